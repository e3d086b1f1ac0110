// What vtlauncher adds to a launch: against a small test VM started
// directly (medians and their difference in milliseconds, aim under 1 ms),
// and real launches of the sample program against java itself, without the
// agent and profiled with the version check on (ratio of medians, aim at
// 1.05 or less) and off. Every sample is one process start and wait.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "run.h"

namespace {

const std::string kLauncher = VT_LAUNCHER_EXE;
const std::string kTestVm = VT_TEST_VM;
const std::string kJava = VT_BENCH_JAVA;
const std::string kClasses = VT_BENCH_CLASSES;

// Runs argv with the benchmark's environment, output to /dev/null.
int run(const std::vector<std::string> &argv) {
  static const std::vector<std::string> env = vttest::environmentWith({});
  vttest::RunOptions options;
  options.discardOutput = true;
  return vttest::runProgram(argv[0], argv, env, options).status;
}

// One start and wait of argv, in milliseconds.
double milliseconds(const std::vector<std::string> &argv) {
  const auto start = std::chrono::steady_clock::now();
  run(argv);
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

// Starts the two command lines one after the other in every iteration, so
// that a change of the machine's load falls on both sides alike. The
// iteration time is the subject's; the medians of both sides are kept.
void pair(benchmark::State &state, std::string name, std::vector<std::string> subject,
          std::vector<std::string> reference) {
  for (const auto &argv : {subject, reference}) {
    if (run(argv) != 0) {
      state.SkipWithError(("does not run: " + argv[0]).c_str());
      return;
    }
  }
  std::vector<double> a, b;
  for (auto _ : state) {
    b.push_back(milliseconds(reference));
    a.push_back(milliseconds(subject));
    state.SetIterationTime(a.back() / 1000);
  }
  const Medians m{median(a), median(b)};
  results[name] = m;
  state.counters["median_ms"] = m.subject;
  state.counters["reference_median_ms"] = m.reference;
  state.counters["ratio"] = m.subject / m.reference;
}

void registerPair(const char *name, std::vector<std::string> subject, std::vector<std::string> reference,
                  int iterations) {
  benchmark::RegisterBenchmark(name, pair, name, subject, reference)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(iterations);
}

}  // namespace

int main(int argc, char **argv) {
  registerPair("launcher_cost", {kLauncher, "-vt_function=none", "-vt_java_exe=" + kTestVm, "Foo"}, {kTestVm, "Foo"},
               601);
  if (!kJava.empty()) {
    // The launcher finds java through PATH, as a user's would.
    const std::string jdkBin = kJava.substr(0, kJava.rfind('/'));
    const char *path = std::getenv("PATH");
    setenv("PATH", (jdkBin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    registerPair("real_launch", {kLauncher, "-vt_function=none", "-cp", kClasses, "Hello"},
                 {kJava, "-cp", kClasses, "Hello"}, 31);
    // Profiled, with the version check on (as a user runs it) and off: what
    // the check adds is the difference of the two ratios.
    char dir[] = "/tmp/vt-launcher-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
      return 1;
    snapshots = dir;
    const std::vector<std::string> profiled = {kLauncher, "-vt_function=profile", "-vt_quiet",
                                               "-vt_snapshot_dir=" + snapshots};
    auto with = [](std::vector<std::string> v, std::initializer_list<std::string> more) {
      v.insert(v.end(), more);
      return v;
    };
    registerPair("profiled_launch", with(profiled, {"-cp", kClasses, "Hello"}), {kJava, "-cp", kClasses, "Hello"}, 31);
    registerPair("profiled_launch_unchecked", with(profiled, {"-vt_check_vm=false", "-cp", kClasses, "Hello"}),
                 {kJava, "-cp", kClasses, "Hello"}, 31);
  } else {
    std::printf("no JDK found when building: the real launch is not measured\n");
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
                  name == "profiled_launch_unchecked" ? " (reference: the agent without the check)" : " (aim <= 1.05)");
  }
  if (!snapshots.empty())
    std::filesystem::remove_all(snapshots);
  return 0;
}
