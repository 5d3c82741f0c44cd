#!/usr/bin/env bash
# Sets up, builds and runs the BBS.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
exec build/bin/install_demo "$@"
