#!/bin/sh
# agent_build_test.sh BUILD_DIR SOURCE_DIR JDK_HOME EXAMPLES_DIR VM_PRELOAD
# Installs this build into a scratch prefix, builds the sample agent there
# with find_package(vtutil) and with pkg-config, and loads each into the JDK
# through the installed vtlauncher.
# Exit 0: passed, 1: failed (the reason on standard error), 77: skipped.
set -u
build=$1 source=$2 jdk=$3 examples=$4 preload=$5

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*" >&2; exit 77; }

[ -n "$jdk" ] && [ -f "$jdk/include/jvmti.h" ] || skip "no JDK with JVMTI headers"
command -v pkg-config >/dev/null || skip "pkg-config not found (install pkg-config)"
[ -f "$examples/Hello.class" ] || fail "the sample program $examples/Hello.class is not built"

scratch=$(mktemp -d /tmp/vtlauncher-agent-XXXXXX) || fail "no scratch directory"
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }

# The CMake way.
cmake -S "$source/agent" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DJDK_HOME="$jdk" \
  >"$scratch/cmake.log" 2>&1 && cmake --build "$scratch/cmake-build" >>"$scratch/cmake.log" 2>&1 ||
  { cat "$scratch/cmake.log" >&2; fail "the agent did not build with find_package(vtutil)"; }
# The pkg-config way.
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs vtutil) || fail "pkg-config finds no vtutil"
mkdir "$scratch/pc-build"
c++ -shared -fPIC -o "$scratch/pc-build/libsample_agent.so" "$source/agent/sample_agent.cpp" \
  -I"$jdk/include" -I"$jdk/include/linux" $flags 2>"$scratch/pc.log" ||
  { cat "$scratch/pc.log" >&2; fail "the agent did not build with pkg-config's flags"; }

vmenv=""
[ -n "$preload" ] && vmenv="LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0:handle_segv=0:abort_on_error=1"
cd "$scratch" || fail "cd"
for agent in "$scratch/cmake-build/libsample_agent.so" "$scratch/pc-build/libsample_agent.so"; do
  env -u LD_LIBRARY_PATH -u JAVA_HOME PATH="$prefix/bin:$jdk/bin:/usr/bin:/bin" $vmenv \
    vtlauncher -vt_batch "-agentpath:$agent=greet=a,b,c" -cp "$examples" Hello >"$scratch/run.out" 2>&1 ||
    { cat "$scratch/run.out" >&2; fail "the VM did not run with $agent"; }
  grep -qx "sample agent: greet with 3 items, the last c" "$scratch/run.out" ||
    { cat "$scratch/run.out" >&2; fail "$agent did not run in the VM"; }
done
echo "PASS: the sample agent builds both ways and runs through vtlauncher"
