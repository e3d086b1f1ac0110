// Ratio lines with an aim of their own, over the times that ratio.h's
// reporter collected in this run.
#ifndef VT_BENCH_COMMON_AIMS_H
#define VT_BENCH_COMMON_AIMS_H

#include <cstdio>

#include "ratio.h"

namespace aims {

// Time of a benchmark of this run, 0 when it did not run.
inline double timeOf(const ratio::Reporter &r, const char *name) {
  const auto it = r.times.find(name);
  return it == r.times.end() ? 0.0 : it->second;
}

// "ratio <what>: <measured / reference>", with the verdict against aim
// (at most aim; 0: a reference line without a verdict).
inline void print(const char *what, double measured, double reference, double aim) {
  if (measured <= 0 || reference <= 0)
    return;
  const double r = measured / reference;
  if (aim <= 0)
    std::printf("ratio %s: %.2f (reference)\n", what, r);
  else
    std::printf("ratio %s: %.2f (aim at most %.2f: %s)\n", what, r, aim, r <= aim ? "within aim" : "above aim");
}

}  // namespace aims

#endif
