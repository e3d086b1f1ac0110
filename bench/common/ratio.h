// Console output of Google Benchmark, followed by one "ratio" line per pair
// of benchmarks: the measured one's time over its reference's, both taken in
// this run. Each is run five times and the medians are compared, unless the
// command line asks otherwise.
#ifndef VT_BENCH_COMMON_RATIO_H
#define VT_BENCH_COMMON_RATIO_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ratio {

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
  std::map<std::string, double> times;
};

// pairs: (measured, reference) benchmark names. Returns the exit status.
inline int runAndPrint(int argc, char **argv, const std::vector<std::pair<std::string, std::string>> &pairs,
                       double aim) {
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
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto &[measured, reference] : pairs) {
    const auto m = reporter.times.find(measured), r = reporter.times.find(reference);
    if (m == reporter.times.end() || r == reporter.times.end() || r->second <= 0)
      continue;
    std::printf("ratio %s / %s: %.2f%s\n", measured.c_str(), reference.c_str(), m->second / r->second,
                aim > 0 ? (m->second / r->second <= aim ? " (within aim)" : " (above aim)") : "");
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace ratio

#endif
