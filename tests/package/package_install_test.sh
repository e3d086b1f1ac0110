#!/bin/sh
# package_install_test.sh BUILD_DIR VERSION JDK_HOME EXAMPLES_DIR VM_PRELOAD
# Exit 0: passed, 1: failed (the reason on standard error), 77: skipped.
set -u
build=$1 version=$2 jdk=$3 examples=$4 preload=$5

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*" >&2; exit 77; }

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v $tool >/dev/null || skip "$tool not found (install dpkg-dev)"
done

scratch=$(mktemp -d /tmp/vtlauncher-package-XXXXXX) || fail "no scratch directory"
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$scratch/pkg/vtlauncher_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb: $(ls "$scratch/pkg")"

# The control fields: the project's version, what the files link, a JDK.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is '$(dpkg-deb -f "$deb" Version)', not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
  case "$depends" in *"$lib "*|*"$lib,"*|*"$lib") ;; *) fail "Depends '$depends' lacks $lib" ;; esac
done
case "$(dpkg-deb -f "$deb" Recommends)" in *jdk*) ;; *) fail "Recommends names no JDK" ;; esac

root=$scratch/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
tools=$root/usr/lib/vtlauncher/bin
for f in vtlauncher vtsnap libvtutil.so; do
  [ -f "$tools/$f" ] || fail "$tools/$f not installed"
done
for f in vtlauncher vtsnap; do
  [ -L "$root/usr/bin/$f" ] || fail "/usr/bin/$f is not a link"
  case "$(readlink "$root/usr/bin/$f")" in /*) fail "/usr/bin/$f links by an absolute path" ;; esac
  [ "$(readlink -f "$root/usr/bin/$f")" = "$(readlink -f "$tools/$f")" ] || fail "/usr/bin/$f does not reach $tools/$f"
done

[ -n "$jdk" ] && [ -x "$jdk/bin/java" ] || skip "no JDK: the installed launcher is not run"
[ -f "$tools/libveltraagent.so" ] || fail "the agent is not installed"
[ -f "$examples/Primes.class" ] || fail "the sample program $examples/Primes.class is not built"

# Started by its bare name through PATH, as a user starts it.
snap=$scratch/snap
mkdir "$snap"
vmenv=""
[ -n "$preload" ] && vmenv="LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0:handle_segv=0:abort_on_error=1"
cd "$scratch" || fail "cd"
env -u LD_LIBRARY_PATH -u JAVA_HOME PATH="$root/usr/bin:$jdk/bin:/usr/bin:/bin" $vmenv \
  vtlauncher -vt_debug=launcher -vt_batch -vt_function=profile -vt_snapshot_dir="$snap" -cp "$examples" Primes \
  >"$scratch/run.out" 2>"$scratch/run.err" ||
  { cat "$scratch/run.out" "$scratch/run.err" >&2; fail "the installed launcher failed"; }
real_tools=$(readlink -f "$tools")
grep -qx "vtlauncher: LD_LIBRARY_PATH=$real_tools" "$scratch/run.out" ||
  { cat "$scratch/run.out" >&2; fail "the launcher did not take $real_tools as its installation directory"; }
[ -f "$snap/Primes_1.vtp" ] || { cat "$scratch/run.err" >&2; fail "no snapshot: $(ls "$snap")"; }

env -u LD_LIBRARY_PATH PATH="$root/usr/bin:/usr/bin:/bin" vtsnap "$snap/Primes_1.vtp" >"$scratch/snap.out" 2>&1 ||
  { cat "$scratch/snap.out" >&2; fail "the installed vtsnap failed"; }
grep -q "Primes" "$scratch/snap.out" || { cat "$scratch/snap.out" >&2; fail "the snapshot names no method of Primes"; }
grep -q "veltraagent $version\$" "$scratch/snap.out" || { cat "$scratch/snap.out" >&2; fail "the run information does not say $version"; }
[ "$("$root/usr/bin/vtsnap" --version)" = "vtsnap $version" ] || fail "vtsnap --version does not say $version"
echo "PASS: $deb installs and runs through /usr/bin"
