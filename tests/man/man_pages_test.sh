#!/bin/sh
# man_pages_test.sh MAN_DIR VTLAUNCHER VTSNAP OPTION_TABLE
# The built man pages format without warnings, carry a NAME line that
# lexgrog reads, and name every option the programs' own usage texts list
# and every option of the table the launcher and the agent know them by
# (OPTION_TABLE, the library's source), usage text or not.
# Exit 0: passed, 1: failed (the reason on standard error), 77: skipped.
set -u
dir=$1 launcher=$2 vtsnap=$3 table=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in man lexgrog; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not found (install man-db and groff-base)" >&2; exit 77; }
done

for page in "$dir/vtlauncher.1" "$dir/vtsnap.1" "$dir/libvtutil.3"; do
  [ -f "$page" ] || fail "$page not built"
  warnings=$(man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
  lexgrog "$page" >/dev/null || fail "$page: lexgrog finds no NAME section"
  grep -q "@VERSION@" "$page" && fail "$page: the version is not filled in"
done

# Every option of the usage texts, in the page's source with its "\-" plain.
missing=""
for option in $("$launcher" 2>&1 | grep -o -- '-vt_[A-Za-z0-9_]*' | sort -u); do
  sed 's/\\-/-/g' "$dir/vtlauncher.1" | grep -q -- "$option" || missing="$missing $option"
done
[ -f "$table" ] || fail "$table not found"
for option in $(grep -o '{"-vt_[A-Za-z0-9_]*"' "$table" | tr -d '{"' | sort -u); do
  sed 's/\\-/-/g' "$dir/vtlauncher.1" | grep -q -- "$option\b" || missing="$missing $option"
done
for option in $("$vtsnap" --help 2>&1 | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  sed 's/\\-/-/g' "$dir/vtsnap.1" | grep -q -- "$option" || missing="$missing $option"
done
[ -z "$missing" ] || fail "options missing from the man pages:$missing"
echo "PASS"
