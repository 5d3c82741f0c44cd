#!/bin/sh
# Checks that a shared library exports exactly the functions its header marks
# BBS_EXPORT: the dynamic symbols it defines are those names and nothing else
# (no C++ symbols, nothing of an internal library linked into it).
# Usage: check_exports.sh NM LIBRARY HEADER
set -eu
nm_tool=$1
library=$2
header=$3

expected=$(sed -n 's/^BBS_EXPORT [^(]*[ *]\([A-Z][A-Z0-9]*\)(.*/\1/p' "$header" | LC_ALL=C sort)
actual=$("$nm_tool" -D --defined-only "$library" | awk 'NF { print $NF }' | LC_ALL=C sort)

if [ -z "$expected" ]; then
  echo "no BBS_EXPORT functions found in $header"
  exit 1
fi
if [ "$actual" != "$expected" ]; then
  echo "$(basename "$library") exports differ from the functions of $(basename "$header") (expected < > actual):"
  list="${TMPDIR:-/tmp}/exports_expected.$$"
  printf '%s\n' "$expected" > "$list"
  printf '%s\n' "$actual" | diff "$list" - || true
  rm -f "$list"
  exit 1
fi
echo "$(basename "$library") exports the $(printf '%s\n' "$expected" | wc -l) functions of $(basename "$header") and nothing else"
