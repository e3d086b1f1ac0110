#!/bin/sh
# headers_test.sh C_COMPILER CXX_COMPILER HEADER...
# The installed headers as an agent author has them, alone in a directory
# of their own: each compiles by itself as C and as C++, so none leans on
# a header that is not installed, and none reads the threads library's
# private fields.
# Exit 0: passed, 1: failed (the reason on standard error).
set -u
cc=$1 cxx=$2
shift 2

fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d /tmp/vtlauncher-headers-XXXXXX) || fail "no scratch directory"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/include"
cp "$@" "$scratch/include/" || fail "cannot copy the headers"

status=0
for header in "$@"; do
  h=$(basename "$header")
  if grep -n '__data\b' "$scratch/include/$h" >&2; then
    echo "$h reads the threads library's private fields" >&2
    status=1
  fi
  echo "#include \"$h\"" >"$scratch/use.c"
  "$cc" -std=c11 -Wall -Wextra -Werror -fsyntax-only -I"$scratch/include" "$scratch/use.c" 2>"$scratch/c.log" ||
    { cat "$scratch/c.log" >&2; echo "$h does not compile alone as C" >&2; status=1; }
  "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -x c++ -I"$scratch/include" "$scratch/use.c" 2>"$scratch/cxx.log" ||
    { cat "$scratch/cxx.log" >&2; echo "$h does not compile alone as C++" >&2; status=1; }
done
[ $status -eq 0 ] || fail "the installed headers do not stand alone"
echo "PASS: $# installed headers compile alone as C and C++"
