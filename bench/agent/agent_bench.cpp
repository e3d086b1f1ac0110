// Runs a CPU-bound Java program without and with the profiler agent (at its
// default sampling interval, writing its snapshot at exit) and prints the
// ratio of the two. The runs alternate (without, with, with, without, ...)
// so that a machine busy with other work weighs on both alike; the ratios
// are of the medians, of wall-clock time and of the processor time of the
// whole VM. Aim: under 1.10.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"

namespace {

std::string g_snapshot_dir;
double g_wall_ratio = 0, g_cpu_ratio = 0;

struct Cost {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds of the VM
};

bool runJava(bool with_agent, Cost &cost, std::string &why) {
  std::vector<std::string> args = {VT_BENCH_JAVA, "-Xnoclassgc"};
  std::vector<std::string> set;
  if (with_agent) {
    args.push_back("-Xrunveltraagent:");
    set = {std::string("LD_LIBRARY_PATH=") + VT_BENCH_BIN, "VELTRA_ARGS_0=-vt_function=profile",
           "VELTRA_ARGS_1=-vt_quiet", "VELTRA_ARGS_2=-vt_snapshot_dir=" + g_snapshot_dir};
  }
  args.insert(args.end(), {"-cp", VT_BENCH_CLASSES, "CpuBound"});
  const std::vector<std::string> env = vttest::environmentWith(set);
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const vttest::RunResult run = vttest::runProgram(args[0], args, env);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  cost.wall = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
  cost.cpu = run.cpuSeconds;
  why = run.err;
  return run.status == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

void BM_CpuBoundJavaWithAndWithoutAgent(benchmark::State &state) {
  std::vector<double> wall[2], cpu[2];
  int turn = 0;
  for (auto _ : state) {
    // Without, with; then with, without: each pair in the other order.
    for (int k = 0; k < 2; ++k) {
      bool with = ((turn + k) % 2) != 0;
      Cost c;
      std::string why;
      if (!runJava(with, c, why)) {
        state.SkipWithError(("the Java program failed: " + why).c_str());
        return;
      }
      wall[with].push_back(c.wall);
      cpu[with].push_back(c.cpu);
    }
    turn ^= 1;
  }
  g_wall_ratio = median(wall[1]) / median(wall[0]);
  g_cpu_ratio = median(cpu[1]) / median(cpu[0]);
  state.counters["without_ms"] = median(wall[0]) * 1000;
  state.counters["with_ms"] = median(wall[1]) * 1000;
  state.counters["ratio_wall"] = g_wall_ratio;
  state.counters["ratio_cpu"] = g_cpu_ratio;
}
BENCHMARK(BM_CpuBoundJavaWithAndWithoutAgent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

int main(int argc, char **argv) {
  char dir[] = "/tmp/vt_agent_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr)
    return 1;
  g_snapshot_dir = dir;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("ratio with agent / without agent: wall %.3f, processor time %.3f (aim: under 1.10)\n", g_wall_ratio,
              g_cpu_ratio);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
