// Runs a heavily contended Java program (eight threads on three monitors
// and two locks for a fixed time, with waits and a queue) without and with
// the thread analysis (DD and HW at their defaults, writing its snapshot at
// exit) and prints the ratio of the work done without to the work done
// with: above 1 is what the analysis costs. The runs alternate (without,
// with, with, without, ...) so that a machine busy with other work weighs
// on both alike; the ratio is of the medians. Aim: at most 1.05.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "java_run.h"
#include "ratio.h"

namespace {

std::string g_snapshot_dir;
double g_work_without = 0, g_work_with = 0;

// The program's count of work done, or -1 when it failed.
double runContended(bool with_agent, std::string &why) {
  benchjava::Run r;
  r.java = VT_BENCH_JAVA;
  r.agent_dir = VT_BENCH_BIN;
  if (with_agent)
    r.agent = {"-vt_function=threads", "-vt_quiet", "-vt_snapshot_dir=" + g_snapshot_dir};
  r.program = {"-cp", VT_BENCH_CLASSES, "ThreadCases", "contended", "2000"};
  const vttest::RunResult run = benchjava::runJava(r).run;
  why = run.err;
  size_t at = run.out.find("ThreadCases work ");
  if (run.status != 0 || at == std::string::npos)
    return -1;
  return std::strtod(run.out.c_str() + at + 17, nullptr);
}

void BM_ContendedJavaWithAndWithoutThreadAnalysis(benchmark::State &state) {
  std::vector<double> work[2];
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      bool with = ((turn + k) % 2) != 0;
      std::string why;
      double done = runContended(with, why);
      if (done <= 0) {
        state.SkipWithError(("the Java program failed: " + why).c_str());
        return;
      }
      work[with].push_back(done);
    }
    turn ^= 1;
  }
  g_work_without = ratio::median(work[0]);
  g_work_with = ratio::median(work[1]);
  state.counters["work_without"] = g_work_without;
  state.counters["work_with"] = g_work_with;
}
BENCHMARK(BM_ContendedJavaWithAndWithoutThreadAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

int main(int argc, char **argv) {
  char dir[] = "/tmp/vt_threads_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr)
    return 1;
  g_snapshot_dir = dir;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ratio::print("work without / with the thread analysis", g_work_without, g_work_with, 1.05);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
