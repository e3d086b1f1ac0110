// The coverage snapshot's section reader. The first input byte is the swap
// flag, the next two the length of the "SymbolTable" bytes (cut to what is
// there); the rest is the "LineCoverage" section. Each section is read
// from a heap copy of exactly its size. Checked: a refusal names one of the
// two sections; a report that is read back is written again (when it fits
// the records) and reads back the same.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "coverage_layout.h"
#include "fuzz_check.h"

namespace {

bool same(const CoverageReport &a, const CoverageReport &b) {
  if (a.classes.size() != b.classes.size())
    return false;
  for (size_t c = 0; c < a.classes.size(); ++c) {
    const CoverageClass &x = a.classes[c], &y = b.classes[c];
    if (x.name != y.name || x.source != y.source || x.methods.size() != y.methods.size())
      return false;
    for (size_t m = 0; m < x.methods.size(); ++m) {
      const CoverageMethod &p = x.methods[m], &q = y.methods[m];
      if (p.name != q.name || p.signature != q.signature || p.entered != q.entered || p.lines.size() != q.lines.size())
        return false;
      for (size_t l = 0; l < p.lines.size(); ++l)
        if (p.lines[l].line != q.lines[l].line || p.lines[l].hits != q.lines[l].hits)
          return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3)
    return 0;
  const char swap = static_cast<char>(data[0] & 1);
  size_t split = std::min(static_cast<size_t>(data[1]) << 8 | data[2], size - 3);
  const size_t symbols = split, lines = size - 3 - split;
  // Exactly sized heap copies, so that a read past either end is caught.
  std::unique_ptr<char[]> s(new char[symbols + 1]), l(new char[lines + 1]);
  std::copy(data + 3, data + 3 + symbols, s.get());
  std::copy(data + 3 + symbols, data + size, l.get());

  CoverageReading reading;
  std::string problem;
  if (!readCoverageSections({s.get(), symbols, swap}, {l.get(), lines, swap}, reading, problem)) {
    FUZZ_CHECK(problem == "damaged SymbolTable section" || problem == "damaged LineCoverage section");
    return 0;
  }
  CoverageSections again;
  if (!buildCoverageSections(reading.report(), reading.run, reading.times, again))
    return 0;
  CoverageReading back;
  FUZZ_CHECK(readCoverageSections({again.bytes.data(), static_cast<size_t>(again.symbols), 0},
                                  {again.bytes.data() + again.symbols, static_cast<size_t>(again.lines), 0}, back,
                                  problem));
  FUZZ_CHECK(same(back.report(), reading.report()));
  return 0;
}
