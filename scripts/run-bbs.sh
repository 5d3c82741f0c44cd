#!/usr/bin/env bash
# Sets up, builds and runs the BBS (bbshost; --help lists its options).
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the board and what it starts (the door shell and the doors).
BBS_TARGETS=bbshost bash scripts/setup.sh build
exec build/bin/bbshost "$@"
