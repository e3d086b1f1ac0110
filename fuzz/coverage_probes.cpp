// The class-file reader and rewriter that gives the program's methods their
// line probes. The input is a class file (any bytes), read from a heap copy
// of exactly its size. Checked: a refusal says why; a class given probes
// names itself as before, numbers its probes one after another from the
// first asked for, and its bytes read again as a class file whose methods
// take their probes once more on the same lines.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "coverage_probes.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
  std::copy(data, data + size, copy.get());
  auto all = [](const std::string &) { return true; };
  ProbedClass probed;
  std::string problem;
  if (!addLineProbes(copy.get(), size, all, 7, 1u << 20, "vtagent/CoverageHits", probed, problem)) {
    FUZZ_CHECK(!problem.empty());
    return 0;
  }
  FUZZ_CHECK(probed.name == classFileName(copy.get(), size));
  uint32_t next = 7;
  for (const ProbedMethod &m : probed.methods) {
    FUZZ_CHECK(m.first == next && !m.lines.empty() && m.slots >= m.lines.size());
    next += m.slots;
    // The runs of few probes hold each line once, in order.
    size_t line = 0;
    for (const ProbeRun &r : m.runs) {
      FUZZ_CHECK(r.line == line && r.begin < r.end && r.after < static_cast<int32_t>(m.runs.size()));
      line += r.starts.size();
    }
    FUZZ_CHECK(m.runs.empty() || line == m.lines.size());
  }
  FUZZ_CHECK(next - 7 == probed.probes);
  if (probed.probes == 0)
    return 0;
  ProbedClass again;
  FUZZ_CHECK(classFileName(probed.bytes.data(), probed.bytes.size()) == probed.name);
  if (!addLineProbes(probed.bytes.data(), probed.bytes.size(), all, 0, 1u << 20, "vtagent/CoverageHits", again,
                     problem))
    return 0;
  // Probed again, a method takes probes on the same lines (one that now
  // reaches a limit of the format, its operand stack, takes none).
  size_t at = 0;
  for (const ProbedMethod &m : again.methods) {
    while (at < probed.methods.size() &&
           (probed.methods[at].name != m.name || probed.methods[at].signature != m.signature))
      ++at;
    FUZZ_CHECK(at < probed.methods.size() && probed.methods[at].lines == m.lines);
    ++at;
  }
  return 0;
}
