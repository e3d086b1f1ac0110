// Console output of Google Benchmark, followed by one "ratio" line per pair
// of benchmarks: the measured one's time over its reference's, both taken in
// this run, with the verdict against its aim.
#ifndef VT_BENCH_COMMON_RATIO_H
#define VT_BENCH_COMMON_RATIO_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ratio {

// The median of a run's figures; 0 for none.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Keeps each benchmark's time: the median where it was repeated.
class Reporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.error_occurred)
        continue;
      if (r.run_type == Run::RT_Iteration && times.count(r.run_name.str()) == 0)
        times[r.run_name.str()] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time of a benchmark of this run, 0 when it did not run.
  double timeOf(const std::string &name) const {
    const auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> times;
};

// "ratio <what>: <measured / reference>", with the verdict against aim
// (at most aim; 0: a reference line without a verdict). Nothing when either
// did not run.
// Runs a program without and with what is measured once each an
// iteration, taking turns at going first so that a machine busy with other
// work weighs on both alike. run(with, seconds, why) gives one run's time,
// false with the reason when it failed (the benchmark is then skipped).
// Fills medians ([0] without, [1] with) and the state's counters.
template <class Run> void sideBySide(benchmark::State &state, Run run, double medians[2]) {
  std::vector<double> times[2];
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      bool with = ((turn + k) % 2) != 0;
      double seconds = 0;
      std::string why;
      if (!run(with, seconds, why)) {
        state.SkipWithError(("the Java program failed: " + why).c_str());
        return;
      }
      times[with].push_back(seconds);
    }
    turn ^= 1;
  }
  for (int with = 0; with < 2; ++with)
    medians[with] = median(times[with]);
  state.counters["without_ms"] = medians[0] * 1000;
  state.counters["with_ms"] = medians[1] * 1000;
  state.counters["ratio"] = medians[1] / medians[0];
}

inline void print(const std::string &what, double measured, double reference, double aim) {
  if (measured <= 0 || reference <= 0)
    return;
  const double r = measured / reference;
  if (aim <= 0)
    std::printf("ratio %s: %.2f (reference)\n", what.c_str(), r);
  else
    std::printf("ratio %s: %.2f (aim at most %.2f: %s)\n", what.c_str(), r, aim, r <= aim ? "within aim" : "above aim");
}

// Runs the benchmarks the command line names into reporter: five times each,
// compared by their medians, unless the command line sets the repetitions.
inline void runRepeated(int argc, char **argv, Reporter &reporter) {
  std::vector<char *> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5", aggregates = "--benchmark_report_aggregates_only=true";
  bool chosen = false;
  for (int i = 1; i < argc; ++i)
    chosen = chosen || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  if (!chosen) {
    args.push_back(repetitions.data());
    args.push_back(aggregates.data());
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
}

struct Pair {
  std::string measured, reference;  // benchmark names
  double aim;                       // at most this ratio; 0: no verdict
};

// runRepeated, then one line "ratio <measured> / <reference>" per pair.
// Returns the exit status.
inline int runAndPrint(int argc, char **argv, const std::vector<Pair> &pairs) {
  Reporter reporter;
  runRepeated(argc, argv, reporter);
  for (const Pair &p : pairs)
    print(p.measured + " / " + p.reference, reporter.timeOf(p.measured), reporter.timeOf(p.reference), p.aim);
  benchmark::Shutdown();
  return 0;
}

}  // namespace ratio

#endif
