// The heap snapshot's section reader on arbitrary bytes. The first input
// byte picks the swap flag, the next the number of classes of the symbol
// table; three u32 lengths (host order) follow that cut the rest into the
// "Heap Info", "Alloc Sites" and "Histogram" sections, and what is left is
// "Garbage Mon". Each section is read from a heap copy of exactly its
// size; methods 1 to 8 are known. Checked: a refusal names a section; what
// is accepted holds its invariants and, in the host's order, writes back
// to the same bytes.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "heap_layout.h"

namespace {

struct Copy {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  Copy(const uint8_t *p, size_t n) : bytes(new char[n == 0 ? 1 : n]), size(n) { std::memcpy(bytes.get(), p, n); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 14)
    return 0;
  const char swap = static_cast<char>(data[0] & 1);
  const uint32_t classes = data[1];
  uint32_t len[3];
  std::memcpy(len, data + 2, sizeof len);
  const uint8_t *p = data + 14;
  size_t left = size - 14;
  std::vector<Copy> parts;
  for (uint32_t n : len) {
    size_t take = n < left ? n : left;
    parts.emplace_back(p, take);
    p += take;
    left -= take;
  }
  parts.emplace_back(p, left);
  auto bytes = [&](size_t i) { return SectionBytes{parts[i].bytes.get(), parts[i].size, swap}; };

  const auto known = [](int32_t id) { return id >= 1 && id <= 8; };
  HeapData out;
  std::string problem;
  if (!readHeapSections(bytes(0), bytes(1), bytes(2), bytes(3), classes, known, out, problem)) {
    FUZZ_CHECK(problem == "damaged Heap Info section" || problem == "damaged Alloc Sites section" ||
               problem == "damaged Histogram section" || problem == "damaged Garbage Mon section");
    return 0;
  }
  for (const HeapSite &s : out.sites) {
    FUZZ_CHECK(s.cls >= 1 && s.cls <= classes);
    FUZZ_CHECK(s.frames.size() <= kMaxHeapFrames);
    FUZZ_CHECK(s.live_bytes <= s.bytes && s.live_objects <= s.objects && s.young_objects <= s.collected_objects);
    for (uint32_t f : s.frames)
      FUZZ_CHECK(known(static_cast<int32_t>(f)));
  }
  for (size_t i = 1; i < out.histogram.size(); ++i)
    FUZZ_CHECK(out.histogram[i].bytes <= out.histogram[i - 1].bytes);
  for (uint32_t g : out.garbage)
    FUZZ_CHECK(g < out.sites.size());

  if (swap == 0) {
    HeapSections again;
    FUZZ_CHECK(buildHeapSections(out, again));
    auto same = [](const std::vector<char> &written, const Copy &read) {
      return written.size() == read.size &&
             (read.size == 0 || std::memcmp(written.data(), read.bytes.get(), read.size) == 0);
    };
    FUZZ_CHECK(same(again.info, parts[0]));
    FUZZ_CHECK(same(again.sites, parts[1]));
    FUZZ_CHECK(same(again.histogram, parts[2]));
    FUZZ_CHECK(same(again.garbage, parts[3]));
  }
  return 0;
}
