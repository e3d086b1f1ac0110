// The heap analysis's cost. An allocation-heavy Java program runs without
// and with -vt_function=heapdump at the default sampling interval (taking
// its final snapshot), the runs alternating so that a busy machine weighs
// on both alike; the ratio of the medians of wall-clock time is aimed at
// 1.05 at most. The same program is profiled with the profile alone and
// with the heap snapshot beside it (-vt_final_snapshot=all): a profile
// alone takes no heap capability, so it should cost what profiling costs
// and no more, and the heap snapshot should add about what heapdump costs
// alone. Then a program holding 1 GiB of live objects ends under
// the analysis, and the final snapshot's heap walk is timed against the
// full collection that comes before it in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "heap_layout.h"
#include "java_run.h"
#include "ratio.h"

namespace {

std::string g_dir;
double g_with = 0, g_without = 0;
double g_plain = 0, g_profile = 0, g_profile_heap = 0;
double g_walk_ms = 0, g_gc_ms = 0;

const std::vector<std::string> kHeapdump = {"-vt_function=heapdump", "-vt_debug=agent"};

// Runs program with the agent given these options, or without it when there
// are none.
bool runJava(const char *program, const std::vector<std::string> &agent, const std::vector<std::string> &vm,
             double &seconds, std::string &err) {
  std::vector<std::string> options;
  if (!agent.empty()) {
    options = {"-vt_snapshot_dir=" + g_dir};
    options.insert(options.end(), agent.begin(), agent.end());
  }
  const benchjava::Result run =
      benchjava::runJava({VT_BENCH_JAVA, vm, options, VT_BENCH_BIN, {"-cp", VT_BENCH_CLASSES, program}, ""});
  seconds = run.seconds;
  err = run.run.err;
  return run.run.status == 0;
}

// The number that follows text in err, or -1.
double numberAfter(const std::string &err, const std::string &text) {
  const size_t at = err.find(text);
  return at == std::string::npos ? -1 : std::atof(err.c_str() + at + text.size());
}

void BM_AllocHeavyWithAndWithoutHeapdump(benchmark::State &state) {
  std::vector<double> times[2];
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool with = ((turn + k) % 2) != 0;
      double seconds = 0;
      std::string err;
      if (!runJava("AllocHeavy", with ? kHeapdump : std::vector<std::string>{}, {"-Xmx512m"}, seconds, err)) {
        state.SkipWithError(("the Java program failed: " + err).c_str());
        return;
      }
      times[with].push_back(seconds);
    }
    turn ^= 1;
  }
  g_without = ratio::median(times[0]);
  g_with = ratio::median(times[1]);
  state.counters["without_ms"] = g_without * 1000;
  state.counters["with_ms"] = g_with * 1000;
}
BENCHMARK(BM_AllocHeavyWithAndWithoutHeapdump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_AllocHeavyProfiledWithAndWithoutTheHeapSnapshot(benchmark::State &state) {
  const std::vector<std::string> arms[] = {
      {},
      {"-vt_function=profile"},
      {"-vt_function=profile", "-vt_final_snapshot=all"},
  };
  constexpr int kArms = 3;
  std::vector<double> times[kArms];
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < kArms; ++k) {
      const int arm = (turn + k) % kArms;
      double seconds = 0;
      std::string err;
      if (!runJava("AllocHeavy", arms[arm], {"-Xmx512m"}, seconds, err)) {
        state.SkipWithError(("the Java program failed: " + err).c_str());
        return;
      }
      times[arm].push_back(seconds);
    }
    turn = (turn + 1) % kArms;
  }
  g_plain = ratio::median(times[0]);
  g_profile = ratio::median(times[1]);
  g_profile_heap = ratio::median(times[2]);
  state.counters["plain_ms"] = g_plain * 1000;
  state.counters["profile_ms"] = g_profile * 1000;
  state.counters["profile_heap_ms"] = g_profile_heap * 1000;
}
BENCHMARK(BM_AllocHeavyProfiledWithAndWithoutTheHeapSnapshot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

void BM_HeapWalkOf1GiB(benchmark::State &state) {
  std::vector<double> walk, gc;
  for (auto _ : state) {
    double seconds = 0;
    std::string err;
    if (!runJava("BigHeap", kHeapdump, {"-Xms2g", "-Xmx2g"}, seconds, err)) {
      state.SkipWithError(("the Java program failed: " + err).c_str());
      return;
    }
    const double g = numberAfter(err, "full collection in "), w = numberAfter(err, " classes in ");
    if (g < 0 || w < 0) {
      state.SkipWithError(("no timings in the agent's lines: " + err).c_str());
      return;
    }
    gc.push_back(g);
    walk.push_back(w);
  }
  g_walk_ms = ratio::median(walk);
  g_gc_ms = ratio::median(gc);
  state.counters["walk_ms"] = g_walk_ms;
  state.counters["full_gc_ms"] = g_gc_ms;
}
BENCHMARK(BM_HeapWalkOf1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  g_dir = vttest::makeTempDir();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ratio::print("heapdump run / plain run (AllocHeavy, wall clock)", g_with, g_without, 1.05);
  ratio::print("profile alone / plain run (AllocHeavy, wall clock)", g_profile, g_plain, 0);
  ratio::print("profile with heap snapshot / profile alone (AllocHeavy, wall clock)", g_profile_heap, g_profile, 1.05);
  if (g_walk_ms > 0)
    std::printf("heap walk of 1 GiB (8 Mi objects): %.1f ms; the full collection before it: %.1f ms\n", g_walk_ms,
                g_gc_ms);
  ratio::print("heap walk / full collection (1 GiB)", g_walk_ms, g_gc_ms, 0);
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
