#!/bin/sh
# Checks that librecstore.so exports exactly the functions of recstore.h: the
# dynamic symbols it defines are these 24 names and nothing else (no C++
# symbols, nothing of the keyed-file layer).
# Usage: check_exports.sh NM LIBRARY
set -eu
nm_tool=$1
library=$2

expected="FDBADD
FDBCLOSE
FDBFIND
FDBFINDSEQ
FDBOPEN
FDBREADTEXT
FDBUPDATE
MDBADD
MDBCLOSE
MDBFIND
MDBFINDSEQ
MDBOPEN
MDBQUERY
MDBQUICKADD
MDBREADTEXT
MDBUPDATE
UDBADDUSER
UDBAUXINDEX
UDBCLOSE
UDBFINDSEQ
UDBFINDUSER
UDBINIT
UDBOPEN
UDBUPDATEUSER"

symbols=$("$nm_tool" -D --defined-only "$library")
actual=$(printf '%s\n' "$symbols" | awk 'NF { print $NF }' | LC_ALL=C sort)

if [ "$actual" != "$expected" ]; then
  echo "librecstore.so exports differ from the functions of recstore.h (expected < > actual):"
  printf '%s\n' "$expected" > "${TMPDIR:-/tmp}/recstore_expected.$$"
  printf '%s\n' "$actual" | diff "${TMPDIR:-/tmp}/recstore_expected.$$" - || true
  rm -f "${TMPDIR:-/tmp}/recstore_expected.$$"
  exit 1
fi
echo "librecstore.so exports the 24 functions of recstore.h and nothing else"
