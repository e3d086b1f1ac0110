// What vtlauncher adds to a launch: against a small test VM started
// directly (medians and their difference in milliseconds, aim under 1 ms),
// and a real launch of the sample program against java itself (ratio of
// medians, aim at 1.05 or less). Every sample is one process start and wait.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace {

const std::string kLauncher = VT_LAUNCHER_EXE;
const std::string kTestVm = VT_TEST_VM;
const std::string kJava = VT_BENCH_JAVA;
const std::string kClasses = VT_BENCH_CLASSES;

// Runs argv with the benchmark's environment, output to /dev/null.
int run(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

void launches(benchmark::State &state, std::vector<std::string> argv) {
  if (run(argv) != 0) {
    state.SkipWithError(("does not run: " + argv[0]).c_str());
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(run(argv));
}

// Keeps the median of each benchmark for the comparison lines.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> medians;  // milliseconds

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void registerPair(const char *launcherName, std::vector<std::string> viaLauncher,
                  const char *directName, std::vector<std::string> direct, int repetitions) {
  for (auto &[name, argv] : {std::pair{launcherName, viaLauncher}, std::pair{directName, direct}})
    benchmark::RegisterBenchmark(name, launches, argv)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char **argv) {
  registerPair("launcher_cost/vtlauncher", {kLauncher, "-vt_function=none", "-vt_java_exe=" + kTestVm, "Foo"},
               "launcher_cost/test_vm", {kTestVm, "Foo"}, 301);
  if (!kJava.empty()) {
    // The launcher finds java through PATH, as a user's would.
    const std::string jdkBin = kJava.substr(0, kJava.rfind('/'));
    const char *path = std::getenv("PATH");
    setenv("PATH", (jdkBin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    registerPair("real_launch/vtlauncher", {kLauncher, "-vt_function=none", "-cp", kClasses, "Hello"},
                 "real_launch/java", {kJava, "-cp", kClasses, "Hello"}, 21);
  } else {
    std::printf("no JDK found when building: the real launch is not measured\n");
  }

  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto &m = reporter.medians;
  if (m.count("launcher_cost/vtlauncher") && m.count("launcher_cost/test_vm")) {
    const double a = m["launcher_cost/vtlauncher"], b = m["launcher_cost/test_vm"];
    std::printf("launcher cost: vtlauncher %.3f ms, test VM direct %.3f ms, difference %.3f ms "
                "(aim < 1 ms), ratio %.3f\n",
                a, b, a - b, a / b);
  }
  if (m.count("real_launch/vtlauncher") && m.count("real_launch/java")) {
    const double a = m["real_launch/vtlauncher"], b = m["real_launch/java"];
    std::printf("real launch: vtlauncher %.1f ms, java %.1f ms, difference %.1f ms, ratio %.3f (aim <= 1.05)\n",
                a, b, a - b, a / b);
  }
  return 0;
}
