// The calling-context tree's section reader on arbitrary bytes. The first
// input byte picks the swap flag; the rest is the section, from a heap copy
// of exactly its size. Checked: an accepted section has its root first and
// every parent before its node, writes back to the same bytes (in the
// host's order), and gives flat figures where no method's self exceeds its
// total nor its total the samples; a refusal names the section.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "profile_cct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const char swap = static_cast<char>(data[0] & 1);
  size_t n = size - 1;
  std::unique_ptr<char[]> bytes(new char[n == 0 ? 1 : n]);
  std::memcpy(bytes.get(), data + 1, n);

  CctTree tree;
  std::string problem;
  if (!readCctSection({bytes.get(), n, swap}, tree, problem)) {
    FUZZ_CHECK(problem == "damaged CCT Node section");
    return 0;
  }
  FUZZ_CHECK(!tree.nodes.empty() && tree.nodes[0].parent == kCctNoParent);
  for (size_t i = 1; i < tree.nodes.size(); ++i)
    FUZZ_CHECK(tree.nodes[i].parent < i);
  FUZZ_CHECK(tree.nodes[0].total == tree.info.samples);

  if (swap == 0) {
    std::vector<char> again(cctSectionSize(tree));
    FUZZ_CHECK(again.size() == n);
    FUZZ_CHECK(writeCctSection(tree, again.data(), again.size()));
    // The header's last word is not read.
    FUZZ_CHECK(std::memcmp(again.data(), bytes.get(), 56) == 0);
    FUZZ_CHECK(std::memcmp(again.data() + 64, bytes.get() + 64, n - 64) == 0 || n == 64);
  }
  for (const auto &[id, c] : cctMethodCounts(tree)) {
    FUZZ_CHECK(id != 0);
    FUZZ_CHECK(c.self <= c.total && c.total <= tree.info.samples);
  }
  return 0;
}
