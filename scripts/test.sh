#!/usr/bin/env bash
# Sets up, builds and runs every test (CTest, labelled per deliverable).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
cd build
ctest --output-on-failure -j"$(nproc)"
