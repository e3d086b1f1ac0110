// Cost of coverage, each program run without and with the agent
// (-vt_function=coverage, its snapshot written at exit) side by side: a
// processor-heavy program once warmed, by its own clock over its measured
// rounds after as many rounds of warming up, and the start of a program
// that loads 1500 classes of its own and runs each once, by the wall
// clock of the whole run, and an interpreter loop whose one method is
// nearly as long as HotSpot compiles, by its own clock over all its rounds.
// The runs alternate (without, with, with, without, ...) so that a machine
// busy with other work weighs on both alike; the ratios are of the medians.
// The loop runs twice: without the operations that throw, and with them
// (an exception every 45 operations, each read for the lines it cuts
// short). Aims: at most 1.3 warmed and for the loop, 1.5 for the start.
// Where Debian's rhino is installed, its interpreter (whose main loop is of
// that shape) runs a recursive script, timed by the wall clock; no aim.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"
#include "java_run.h"
#include "ratio.h"

namespace {

std::string g_snapshot_dir;
double g_times[5][2];  // [program][with agent]: median seconds
const char *const kRhino = "/usr/share/java/js.jar";

// Runs program; seconds is its own "steady <ns>" figure when it prints
// one, else the wall time of the run.
bool runJava(const std::vector<std::string> &program, bool with_agent, double &seconds, std::string &why) {
  std::vector<std::string> agent;
  if (with_agent)
    agent = {"-vt_function=coverage", "-vt_quiet", "-vt_snapshot_dir=" + g_snapshot_dir};
  const benchjava::Result run = benchjava::runJava({VT_BENCH_JAVA, {}, agent, VT_BENCH_BIN, program, ""});
  seconds = run.seconds;
  size_t steady = run.run.out.find("steady ");
  if (steady != std::string::npos)
    seconds = std::strtod(run.run.out.c_str() + steady + 7, nullptr) / 1e9;
  why = run.run.err;
  return run.run.status == 0;
}

// program: the class path and what follows it.
void sideBySide(benchmark::State &state, const std::vector<std::string> &program, int index) {
  ratio::sideBySide(
      state, [&program](bool with, double &seconds, std::string &why) { return runJava(program, with, seconds, why); },
      g_times[index]);
}

void BM_WarmedProcessorWork(benchmark::State &state) { sideBySide(state, {"-cp", VT_BENCH_CLASSES, "WarmLoop"}, 0); }
void BM_StartOfManyClasses(benchmark::State &state) { sideBySide(state, {"-cp", VT_BENCH_CLASSES, "ManyClasses"}, 1); }
void BM_InterpreterLoopNearTheSizeLimit(benchmark::State &state) {
  sideBySide(state, {"-cp", VT_BENCH_CLASSES, "NearLimit", "20000", "nothrow"}, 2);
}
void BM_InterpreterLoopNearTheSizeLimitThrowing(benchmark::State &state) {
  sideBySide(state, {"-cp", VT_BENCH_CLASSES, "NearLimit", "20000"}, 4);
}
void BM_RhinoRecursiveScript(benchmark::State &state) {
  if (access(kRhino, R_OK) != 0) {
    state.SkipWithError("rhino is not installed (/usr/share/java/js.jar)");
    return;
  }
  const std::string script = g_snapshot_dir + "/fib.js";
  vttest::writeFile(script, "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\nprint(fib(27));\n");
  sideBySide(state, {"-cp", kRhino, "org.mozilla.javascript.tools.shell.Main", "-opt", "-1", script}, 3);
}
BENCHMARK(BM_WarmedProcessorWork)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_StartOfManyClasses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_InterpreterLoopNearTheSizeLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_InterpreterLoopNearTheSizeLimitThrowing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_RhinoRecursiveScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char **argv) {
  g_snapshot_dir = vttest::makeTempDir();  // removed at exit
  if (g_snapshot_dir.empty())
    return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ratio::print("coverage / without, warmed processor work", g_times[0][1], g_times[0][0], 1.3);
  ratio::print("coverage / without, start of 1500 classes", g_times[1][1], g_times[1][0], 1.5);
  ratio::print("coverage / without, interpreter loop near the compiled size limit", g_times[2][1], g_times[2][0], 1.3);
  ratio::print("coverage / without, the same loop throwing", g_times[4][1], g_times[4][0], 1.3);
  ratio::print("coverage / without, rhino running fib(27) (wall clock)", g_times[3][1], g_times[3][0], 0);
  return 0;
}
