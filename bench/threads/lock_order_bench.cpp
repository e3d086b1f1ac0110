// Cost of the lock-order analyzer: a lock-heavy program (four threads
// taking two monitors a move, nothing else to do) run plain and with
// -vt_function=threads -vt_analyzers=LO side by side, over 8 accounts (few
// lock pairs, each told to the agent once) and 64 (two thousand pairs a
// thread), by the program's own clock over its measured rounds once
// warmed. The runs alternate so that a busy machine weighs on both alike;
// the ratios are of the medians. Aims: 6 for few pairs, 40 for many.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "java_run.h"
#include "ratio.h"

namespace {

double g_times[2][2];  // [accounts 8, 64][with LO]: median seconds

bool runJava(const char *accounts, bool with_agent, double &seconds, std::string &why) {
  std::vector<std::string> agent;
  if (with_agent)
    agent = {"-vt_function=threads", "-vt_analyzers=LO", "-vt_final_snapshot=none", "-vt_quiet"};
  const benchjava::Result run = benchjava::runJava(
      {VT_BENCH_JAVA, {}, agent, VT_BENCH_BIN, {"-cp", VT_BENCH_CLASSES, "LockHeavy", accounts}, ""});
  size_t steady = run.run.out.find("steady ");
  why = run.run.err;
  if (run.run.status != 0 || steady == std::string::npos)
    return false;
  seconds = std::strtod(run.run.out.c_str() + steady + 7, nullptr) / 1e9;
  return true;
}

void sideBySide(benchmark::State &state, const char *accounts, int index) {
  ratio::sideBySide(
      state, [accounts](bool with, double &seconds, std::string &why) { return runJava(accounts, with, seconds, why); },
      g_times[index]);
}

void BM_FewLockPairs(benchmark::State &state) { sideBySide(state, "8", 0); }
void BM_ManyLockPairs(benchmark::State &state) { sideBySide(state, "64", 1); }
BENCHMARK(BM_FewLockPairs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_ManyLockPairs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ratio::print("lock order / plain, 8 accounts", g_times[0][1], g_times[0][0], 6);
  ratio::print("lock order / plain, 64 accounts", g_times[1][1], g_times[1][0], 40);
  return 0;
}
