#include "coverage_probes.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "files.h"

namespace {

const std::string kClasses = VT_COVERAGE_CLASSES;
const std::string kSources = VT_COVERAGE_SOURCES;

std::vector<uint8_t> classFile(const std::string &name) {
  std::string text = vttest::readFile(kClasses + "/" + name + ".class");
  return std::vector<uint8_t>(text.begin(), text.end());
}

#define SKIP_WITHOUT_CLASSES(bytes)                                                                                    \
  do {                                                                                                                 \
    if ((bytes).empty())                                                                                               \
      GTEST_SKIP() << "the test programs were not compiled (no JDK found when building)";                              \
  } while (0)

bool all(const std::string &) { return true; }

TEST(LineProbes, EveryMarkedLineGetsAProbeNumberedInOrder) {
  std::set<int32_t> probed;
  uint32_t next = 100;
  for (const char *name : {"Covered", "Covered$Inner"}) {
    std::vector<uint8_t> bytes = classFile(name);
    SKIP_WITHOUT_CLASSES(bytes);
    ProbedClass out;
    std::string problem;
    ASSERT_TRUE(addLineProbes(bytes.data(), bytes.size(), all, next, 1000, "vtagent/CoverageHits", out, problem))
        << problem;
    EXPECT_EQ(out.name, name);
    EXPECT_EQ(out.source, "Covered.java");
    EXPECT_EQ(classFileName(out.bytes.data(), out.bytes.size()), name);
    const uint32_t first = next;
    for (const ProbedMethod &m : out.methods) {
      EXPECT_EQ(m.first, next) << m.name;
      next += static_cast<uint32_t>(m.lines.size());
      probed.insert(m.lines.begin(), m.lines.end());
    }
    EXPECT_EQ(next - first, out.probes);
    EXPECT_GE(out.bytes.size(), bytes.size() + 6 * out.probes);
  }
  std::istringstream source(vttest::readFile(kSources + "/Covered.java"));
  std::string line;
  for (int n = 1; std::getline(source, line); ++n)
    if (line.size() >= 3 &&
        (line.compare(line.size() - 3, 3, "//+") == 0 || line.compare(line.size() - 3, 3, "//-") == 0)) {
      EXPECT_EQ(probed.count(n), 1u) << "line " << n;
    }
}

TEST(LineProbes, OnlyTheMethodsAskedForAndNoneBeyondTheLimit) {
  std::vector<uint8_t> bytes = classFile("Covered");
  SKIP_WITHOUT_CLASSES(bytes);
  ProbedClass out;
  std::string problem;
  ASSERT_TRUE(addLineProbes(
      bytes.data(), bytes.size(), [](const std::string &m) { return m == "branch"; }, 0, 1000, "vtagent/CoverageHits",
      out, problem));
  ASSERT_EQ(out.methods.size(), 1u);
  EXPECT_EQ(out.methods[0].signature, "(I)I");
  EXPECT_EQ(out.methods[0].lines.size(), out.probes);

  ProbedClass none;
  ASSERT_TRUE(addLineProbes(
      bytes.data(), bytes.size(), [](const std::string &) { return false; }, 0, 1000, "vtagent/CoverageHits", none,
      problem));
  EXPECT_EQ(none.probes, 0u);
  EXPECT_EQ(none.bytes, bytes);

  ProbedClass full;
  EXPECT_FALSE(addLineProbes(bytes.data(), bytes.size(), all, 0, 3, "vtagent/CoverageHits", full, problem));
  EXPECT_EQ(problem, "no probes left");
}

TEST(LineProbes, EveryCutOfAClassFileIsRefused) {
  std::vector<uint8_t> bytes = classFile("Phases");
  SKIP_WITHOUT_CLASSES(bytes);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    ProbedClass out;
    std::string problem;
    EXPECT_FALSE(addLineProbes(part.data(), part.size(), all, 0, 1000, "vtagent/CoverageHits", out, problem)) << cut;
    EXPECT_FALSE(problem.empty()) << cut;
  }
  const uint8_t not_class[] = {0xCA, 0xFE, 0xBA, 0xBF, 0, 0, 0, 52};
  ProbedClass out;
  std::string problem;
  EXPECT_FALSE(addLineProbes(not_class, sizeof not_class, all, 0, 1000, "vtagent/CoverageHits", out, problem));
  EXPECT_EQ(problem, "not a class file");
  EXPECT_EQ(classFileName(not_class, sizeof not_class), "");
}

}  // namespace
