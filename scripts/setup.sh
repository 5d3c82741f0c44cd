#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing) and
# builds it into build/ (or the folder given as $1, with extra CMake options
# after it). BBS_TARGETS names the targets to build (default: everything).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          libncurses-dev libcrypt-dev libdb-dev liblmdb-dev libsqlite3-dev tmux telnet clang libclang-rt-14-dev
          lrzsz unzip zip libssh-dev openssh-client libboost-dev chromium)
# Node and npm for the web page's xterm.js and its browser test (any Node the
# machine already has will do; Debian's otherwise).
command -v npm >/dev/null || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# xterm.js for the web page and playwright-core for its test, as
# web/package-lock.json pins them.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi

build_dir="${1:-build}"
shift || true
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
read -r -a targets <<< "${BBS_TARGETS:-all}"
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"
