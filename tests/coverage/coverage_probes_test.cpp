/*
 * Tests the rewriting of class files with line probes, on classes compiled for the tests and on
 * hand-made data. Most tests load a class, pass it through addLineProbes and check the returned
 * methods, their lines and the probe numbers against each other. One works on a hand-built
 * ProbedMethod, to check how a code offset is turned into the lines already begun. Tests that need
 * a compiled class skip themselves when it is absent.
 */
#include "coverage_probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "files.h"

namespace {

const std::string kClasses = VT_COVERAGE_CLASSES;
const std::string kSources = VT_COVERAGE_SOURCES;

// An empty result is what SKIP_WITHOUT_CLASSES takes to mean that the class was not compiled, so
// it has to be checked before the bytes are used.
std::vector<uint8_t> classFile(const std::string &name) {
  std::string text = vttest::readFile(kClasses + "/" + name + ".class");
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A macro and not a function, since GTEST_SKIP returns from the function it stands in and must end
// the test itself.
#define SKIP_WITHOUT_CLASSES(bytes)                                                                                    \
  do {                                                                                                                 \
    if ((bytes).empty())                                                                                               \
      GTEST_SKIP() << "the test programs were not compiled (no JDK found when building)";                              \
  } while (0)

bool all(const std::string &) { return true; }

TEST(LineProbes, EveryMarkedLineGetsAProbeNumberedInOrder) {
  std::set<int32_t> probed;
  // Numbering starts at 100, not 0, to show that the given first number is kept, and it runs on
  // from the outer class into the inner one.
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
      // Methods take their slots back to back: one that starts at 100 with 4 lines is followed by
      // one that starts at 104.
      EXPECT_EQ(m.first, next) << m.name;
      EXPECT_TRUE(m.runs.empty()) << m.name;
      EXPECT_EQ(m.slots, m.lines.size()) << m.name;
      next += m.slots;
      probed.insert(m.lines.begin(), m.lines.end());
    }
    EXPECT_EQ(next - first, out.probes);
    // Each probe has to add at least six bytes to the class.
    EXPECT_GE(out.bytes.size(), bytes.size() + 6 * out.probes);
  }
  std::istringstream source(vttest::readFile(kSources + "/Covered.java"));
  std::string line;
  // Counts from 1, as line tables do. The set holds the lines of both classes because they share
  // this one source file.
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
  // The predicate is given the bare method name, without its signature.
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
  // When no method is picked, the class must come back byte for byte as it was.
  EXPECT_EQ(none.bytes, bytes);

  ProbedClass full;
  // A limit of 3 is too small for this class, which must fail as a whole and not come back partly
  // probed.
  EXPECT_FALSE(addLineProbes(bytes.data(), bytes.size(), all, 0, 3, "vtagent/CoverageHits", full, problem));
  EXPECT_EQ(problem, "no probes left");
}

// NearLimit.run: nearly 8000 bytes of code, which a probe per line would
// take past what HotSpot compiles.
TEST(LineProbes, AMethodNearTheCompiledSizeLimitGetsAProbeForEachStraightRun) {
  std::vector<uint8_t> bytes = classFile("NearLimit");
  SKIP_WITHOUT_CLASSES(bytes);
  ProbedClass out;
  std::string problem;
  ASSERT_TRUE(addLineProbes(bytes.data(), bytes.size(), all, 10, 1u << 20, "vtagent/CoverageHits", out, problem))
      << problem;
  uint32_t next = 10;
  const ProbedMethod *run = nullptr;
  for (const ProbedMethod &m : out.methods) {
    EXPECT_EQ(m.first, next);
    next += m.slots;
    if (m.name == "run") {
      run = &m;
    } else {
      EXPECT_TRUE(m.runs.empty()) << m.name << " is small and keeps a probe per line";
    }
  }
  EXPECT_EQ(next - 10, out.probes);
  ASSERT_NE(run, nullptr);
  ASSERT_FALSE(run->runs.empty());
  // Each line entry in one run, the runs apart and in order.
  size_t line = 0, probes = 0;
  uint32_t end = 0;
  for (const ProbeRun &r : run->runs) {
    // Runs are half open, so one may begin exactly where the last ended, but they may not overlap.
    EXPECT_LE(end, r.begin);
    EXPECT_LT(r.begin, r.end);
    end = r.end;
    // r.line is the index of the run's first entry in lines; adding up the starts of the earlier
    // runs must give the same number.
    EXPECT_EQ(r.line, line);
    line += r.starts.size();
    for (uint32_t at : r.starts) {
      EXPECT_GE(at, r.begin);
      EXPECT_LT(at, r.end);
      // The address difference is the index of r in the vector, which is what runAt returns.
      EXPECT_EQ(runAt(*run, at), &r - run->runs.data());
    }
    if (r.probe >= 0) {
      // A negative probe means the run has none of its own. The others are numbered from 0 within
      // the method, without gaps.
      EXPECT_EQ(static_cast<size_t>(r.probe), probes++);
    }
  }
  EXPECT_EQ(line, run->lines.size());
  // With runs, a method needs a slot for each line entry and, besides these, one for each probe.
  EXPECT_EQ(run->slots, run->lines.size() + probes);
  EXPECT_LT(probes, run->lines.size() / 2);

  // Probed again, the same lines (and none in the methods the probes
  // added).
  ProbedClass again;
  ASSERT_TRUE(
      addLineProbes(out.bytes.data(), out.bytes.size(), all, 0, 1u << 20, "vtagent/CoverageHits", again, problem))
      << problem;
  ASSERT_EQ(again.methods.size(), out.methods.size());
  for (size_t i = 0; i < again.methods.size(); ++i)
    EXPECT_EQ(again.methods[i].lines, out.methods[i].lines) << again.methods[i].name;
}

// Runs 0 and 1 end before 2 begins (2 is only reached from 1, 1 from 0);
// run 3 is reached from elsewhere; runs 4 and 5 only from each other.
TEST(LineProbes, AFrameInARunMarksTheLinesItBegunAndThoseOfTheRunsBefore) {
  ProbedMethod m;
  m.lines = {10, 11, 12, 13, 14, 15, 16, 17};
  // The last two numbers of a run are its probe and the index of the run before it, each -1 when
  // there is none. Runs 4 and 5 name each other, so a walk back through them has to notice the
  // circle.
  m.runs = {{0, 10, 0, {0, 4}, 0, -1}, {10, 20, 2, {12}, -1, 0}, {20, 30, 3, {20, 25}, 1, 1},
            {30, 40, 5, {30}, 2, -1},  {40, 45, 6, {40}, -1, 5}, {45, 50, 7, {45}, 3, 4}};
  const struct {
    uint32_t at;
    std::vector<uint32_t> lines;  // sorted
  } cases[] = {
      {0, {0}},  {3, {0}},     {4, {0, 1}}, {12, {0, 1, 2}}, {11, {0, 1}}, {24, {0, 1, 2, 3}}, {29, {0, 1, 2, 3, 4}},
      {30, {5}}, {47, {6, 7}},
  };
  // At offset 24, run 2 has begun the line at 20 but not the one at 25, which gives index 3. Going
  // back adds 2 from run 1, then 0 and 1 from run 0.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.at);
    int32_t r = runAt(m, c.at);
    ASSERT_GE(r, 0);
    std::vector<uint32_t> begun;
    linesBegun(m, static_cast<size_t>(r), c.at, begun);
    // Neither order nor repeats matter to this check, so both are removed before comparing.
    std::sort(begun.begin(), begun.end());
    begun.erase(std::unique(begun.begin(), begun.end()), begun.end());
    EXPECT_EQ(begun, c.lines);
  }
  // 50 is the end of the last run and no longer belongs to it.
  EXPECT_EQ(runAt(m, 50), -1);
  m.runs[1].begin = 12;
  EXPECT_EQ(runAt(m, 11), -1) << "between runs";
}

TEST(LineProbes, EveryCutOfAClassFileIsRefused) {
  std::vector<uint8_t> bytes = classFile("Phases");
  SKIP_WITHOUT_CLASSES(bytes);
  // Stops one byte short of the full length, since the whole file is valid. Each shorter piece
  // must fail and say why.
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
