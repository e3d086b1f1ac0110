// The profiler's cost: Java programs run plain, with the agent at its
// default interval (10 ms) and at 1 ms, and under the JDK's flight recorder
// with its profile settings as a reference, side by side. The runs take
// turns (each round in another order) so that a machine busy with other
// work weighs on all alike; the ratios are of the medians of the processor
// time of the whole VM (user and system), and of wall-clock time. Programs:
// a CPU-bound program of our own, and the JDK's compiler compiling the
// java.util sources of an installed JDK's src.zip where one has them.
// Aims: at most 1.03 at the default interval, 1.05 at 1 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "java_compiler.h"
#include "java_run.h"
#include "ratio.h"

namespace {

std::string g_dir;  // scratch: snapshots, recordings, the compiler's sources and output

struct Program {
  std::string java;               // the JVM that runs it
  std::vector<std::string> args;  // after the VM options
};

enum Config { Plain, Agent10, Agent1, Recorder, kConfigs };
const char *const kConfigNames[kConfigs] = {"plain", "agent at 10 ms", "agent at 1 ms",
                                            "flight recorder, profile settings"};

struct Cost {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds of the VM
};

bool run(const Program &p, Config config, Cost &cost, std::string &why) {
  benchjava::Run r;
  r.java = p.java;
  r.agent_dir = VT_BENCH_BIN;
  if (config == Agent10 || config == Agent1)
    r.agent = {"-vt_function=profile", "-vt_quiet", "-vt_snapshot_dir=" + g_dir,
               std::string("-vt_sample_interval=") + (config == Agent1 ? "1" : "10")};
  else if (config == Recorder)
    r.vm = {"-XX:StartFlightRecording=settings=profile,filename=" + g_dir + "/cost.jfr"};
  r.program = p.args;
  r.cwd = g_dir;
  const benchjava::Result result = benchjava::runJava(r);
  cost.wall = result.seconds;
  cost.cpu = result.run.cpuSeconds;
  why = result.run.err.substr(0, 500);
  return result.run.status == 0;
}

struct Result {
  std::string program;
  double cpu[kConfigs] = {};
  double wall[kConfigs] = {};
};
std::vector<Result> g_results;

void measure(benchmark::State &state, const std::string &name, const Program &p) {
  std::vector<double> wall[kConfigs], cpu[kConfigs];
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < kConfigs; ++k) {
      Config c = static_cast<Config>((round + k) % kConfigs);
      Cost cost;
      std::string why;
      if (!run(p, c, cost, why)) {
        state.SkipWithError((name + " failed: " + why).c_str());
        return;
      }
      wall[c].push_back(cost.wall);
      cpu[c].push_back(cost.cpu);
    }
    ++round;
  }
  Result r;
  r.program = name;
  for (int c = 0; c < kConfigs; ++c) {
    r.cpu[c] = ratio::median(cpu[c]);
    r.wall[c] = ratio::median(wall[c]);
    state.counters[std::string("cpu_s ") + kConfigNames[c]] = r.cpu[c];
  }
  g_results.push_back(r);
}

void BM_CpuBound(benchmark::State &state) {
  measure(state, "CpuBound", {VT_BENCH_JAVA, {"-cp", VT_BENCH_CLASSES, "CpuBound"}});
}
BENCHMARK(BM_CpuBound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_JavaCompiler(benchmark::State &state) {
  static const CompilerRun compiler = javaCompilerRun(g_dir, false);
  static const Program p{compiler.java, compiler.args};
  if (p.java.empty()) {
    state.SkipWithError("no installed JDK has its src.zip; the compiler's run is left out");
    return;
  }
  measure(state, "javac java.util", p);
}
BENCHMARK(BM_JavaCompiler)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  char dir[] = "/tmp/vt_agent_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr)
    return 1;
  g_dir = dir;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Result &r : g_results) {
    std::printf("%s: processor time (s)", r.program.c_str());
    for (int c = 0; c < kConfigs; ++c)
      std::printf("%s %s %.2f", c == 0 ? "" : ",", kConfigNames[c], r.cpu[c]);
    std::printf("\n");
    ratio::print(r.program + " processor time, agent at 10 ms / plain", r.cpu[Agent10], r.cpu[Plain], 1.03);
    ratio::print(r.program + " processor time, agent at 1 ms / plain", r.cpu[Agent1], r.cpu[Plain], 1.05);
    ratio::print(r.program + " processor time, flight recorder / plain", r.cpu[Recorder], r.cpu[Plain], 0);
    ratio::print(r.program + " wall time, agent at 1 ms / plain", r.wall[Agent1], r.wall[Plain], 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
