// What vtlauncher adds to a launch: against a small test VM started
// directly (medians and their difference in milliseconds, aim under 1 ms),
// and, on every installed JDK, real launches of the sample program against
// java itself, without the agent and profiled with the version check on
// (ratio of medians, aim at 1.05 or less) and off. Every sample is one
// process start and wait.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "files.h"
#include "run.h"

namespace {

const std::string kLauncher = VT_LAUNCHER_EXE;
const std::string kTestVm = VT_TEST_VM;
const std::string kClasses = VT_BENCH_CLASSES;

// Runs argv in env, output to /dev/null, in the sample program's directory:
// a program started there is found without a class path, as a user's is.
int run(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  vttest::RunOptions options;
  options.discardOutput = true;
  options.cwd = kClasses;
  return vttest::runProgram(argv[0], argv, env, options).status;
}

// One start and wait of argv, in milliseconds.
double milliseconds(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  const auto start = std::chrono::steady_clock::now();
  run(argv, env);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Medians {
  double subject, reference;  // milliseconds
};
std::map<std::string, Medians> results;
std::string snapshots;  // where the profiled launches write, removed at the end

// Each profiled launch finds the directory as a first one would: the store
// looks at every numbered name already taken before it picks the next.
void clearSnapshots() {
  if (snapshots.empty())
    return;
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(snapshots, ignored))
    std::filesystem::remove(entry.path(), ignored);
}

// Starts the two command lines one after the other in every iteration, so
// that a change of the machine's load falls on both sides alike. The
// iteration time is the subject's; the medians of both sides are kept.
void pair(benchmark::State &state, std::string name, std::vector<std::string> subject,
          std::vector<std::string> reference, std::vector<std::string> env) {
  for (const auto &argv : {subject, reference}) {
    if (run(argv, env) != 0) {
      state.SkipWithError(("does not run: " + argv[0]).c_str());
      return;
    }
  }
  clearSnapshots();
  std::vector<double> a, b;
  for (auto _ : state) {
    b.push_back(milliseconds(reference, env));
    a.push_back(milliseconds(subject, env));
    state.SetIterationTime(a.back() / 1000);
    clearSnapshots();
  }
  const Medians m{median(a), median(b)};
  results[name] = m;
  state.counters["median_ms"] = m.subject;
  state.counters["reference_median_ms"] = m.reference;
  state.counters["ratio"] = m.subject / m.reference;
}

void registerPair(const std::string &name, std::vector<std::string> subject, std::vector<std::string> reference,
                  int iterations, std::vector<std::string> env = vttest::environmentWith({})) {
  benchmark::RegisterBenchmark(name.c_str(), pair, name, subject, reference, env)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(iterations);
}

}  // namespace

int main(int argc, char **argv) {
  registerPair("launcher_cost", {kLauncher, "-vt_function=none", "-vt_java_exe=" + kTestVm, "Foo"}, {kTestVm, "Foo"},
               601);
  // A class path of the caller's would reach every launch.
  unsetenv("CLASSPATH");
  const std::vector<std::string> installed = vttest::splitText(VT_BENCH_JAVAS, ':');
  if (!installed.empty()) {
    char dir[] = "/tmp/vt-launcher-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
      return 1;
    snapshots = dir;
  } else {
    std::printf("no JDK found when building: the real launch is not measured\n");
  }
  for (const std::string &java : installed) {
    // The launcher finds java through PATH, as a user's would.
    const std::string jdkBin = java.substr(0, java.rfind('/'));
    const std::string jdk = std::filesystem::path(jdkBin).parent_path().filename().string();
    const char *path = std::getenv("PATH");
    const auto env = vttest::environmentWith({"PATH=" + jdkBin + ":" + (path ? path : "/usr/bin:/bin")});
    const std::vector<std::string> plain = {java, "-cp", kClasses, "Hello"};
    // A few per cent of a start of some 30 to 60 ms moves by as much from
    // one launch to the next: the medians settle only over a hundred pairs.
    constexpr int kLaunches = 101;
    registerPair("real_launch/" + jdk, {kLauncher, "-vt_function=none", "-cp", kClasses, "Hello"}, plain, kLaunches,
                 env);
    // Profiled, with the version check on (as a user runs it) and off: what
    // the check adds is the difference of the two ratios. And as the quick
    // start runs it, with no class path, against java run so.
    const std::vector<std::string> profiled = {kLauncher, "-vt_function=profile", "-vt_quiet",
                                               "-vt_snapshot_dir=" + snapshots};
    auto with = [](std::vector<std::string> v, std::initializer_list<std::string> more) {
      v.insert(v.end(), more);
      return v;
    };
    registerPair("profiled_launch/" + jdk, with(profiled, {"-cp", kClasses, "Hello"}), plain, kLaunches, env);
    registerPair("profiled_launch_no_class_path/" + jdk, with(profiled, {"Hello"}), {java, "Hello"}, kLaunches, env);
    registerPair("profiled_launch_unchecked/" + jdk, with(profiled, {"-vt_check_vm=false", "-cp", kClasses, "Hello"}),
                 plain, kLaunches, env);
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (const auto &[name, m] : results) {
    if (name == "launcher_cost")
      std::printf("launcher cost: vtlauncher %.3f ms, test VM direct %.3f ms, difference %.3f ms "
                  "(aim < 1 ms), ratio %.3f\n",
                  m.subject, m.reference, m.subject - m.reference, m.subject / m.reference);
    else
      std::printf("%s: vtlauncher %.1f ms, java %.1f ms, difference %.1f ms, ratio %.3f%s\n", name.c_str(), m.subject,
                  m.reference, m.subject - m.reference, m.subject / m.reference,
                  name.rfind("profiled_launch_unchecked", 0) == 0 ? " (reference: the agent without the check)"
                                                                  : " (aim <= 1.05)");
  }
  // Other work on the machine moves the figures: say how busy it was.
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  if (loadavg >> one >> five >> fifteen)
    std::printf("load average %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
  if (!snapshots.empty())
    std::filesystem::remove_all(snapshots);
  return 0;
}
