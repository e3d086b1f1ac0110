#!/bin/sh
# exports_test.sh LIBRARY HEADER...
# The dynamic symbols LIBRARY defines are its public names and nothing
# else: C names UT_*, ErrorMessage and _veltra_*, and the members of the
# Snap_ classes. Every UT_ operation the installed HEADERs name is among
# them, under its plain C name.
# Exit 0: passed, 1: failed (every offending name on standard error).
set -u
lib=$1
shift

fail() { echo "FAIL: $*" >&2; exit 1; }

command -v nm >/dev/null || fail "nm not found (binutils)"
command -v c++filt >/dev/null || fail "c++filt not found (binutils)"
[ -f "$lib" ] || fail "no library $lib"
scratch=$(mktemp -d /tmp/vtlauncher-exports-XXXXXX) || fail "no scratch directory"
trap 'rm -rf "$scratch"' EXIT

nm -D --defined-only "$lib" >"$scratch/nm" || fail "nm cannot read $lib"
awk 'NF >= 3 { print $3 }' "$scratch/nm" | sort -u >"$scratch/defined"
[ -s "$scratch/defined" ] || fail "$lib defines no dynamic symbols"

status=0
# _init and _fini are the toolchain's own entry points, which some linkers
# put in the dynamic table; AddressSanitizer adds __odr_asan.NAME beside
# each exported variable NAME.
while read -r name; do
  case ${name#__odr_asan.} in
  UT_* | ErrorMessage | _veltra_* | _init | _fini) continue ;;
  _Z*)
    case $(echo "$name" | c++filt) in
    Snap_*) continue ;;
    esac
    ;;
  esac
  echo "not public: $name ($(echo "$name" | c++filt))" >&2
  status=1
done <"$scratch/defined"

# What the headers call, and the variables they export, as the library
# must define them.
cat "$@" >"$scratch/headers" || fail "cannot read the headers"
grep -o 'UT_[A-Za-z0-9_]*(' "$scratch/headers" | sed 's/($//' >"$scratch/named"
grep '^VT_EXPORT extern' "$scratch/headers" | sed 's/[[;].*//' | awk '{ print $NF }' >>"$scratch/named"
for name in $(sort -u "$scratch/named"); do
  grep -qx "$name" "$scratch/defined" || { echo "named in a header, not exported: $name" >&2; status=1; }
done

[ $status -eq 0 ] || fail "$lib: its dynamic symbols are not its public names"
echo "PASS: $(wc -l <"$scratch/defined") public names exported, $(sort -u "$scratch/named" | wc -l) of them named in the headers"
