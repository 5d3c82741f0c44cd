#!/usr/bin/env bash
# Sets up, builds and runs the BBS (bbshost; --help lists its options).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
exec build/bin/bbshost "$@"
