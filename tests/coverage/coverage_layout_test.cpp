/*
 * Checks that a coverage report survives being encoded into its two sections and read back, from
 * memory and through a snapshot file, and that damaged sections or reports that cannot be
 * represented are refused. The fixture encodes one sample report before each of its tests;
 * symbols() and lines() then give views of the two parts, which a test may shorten or replace
 * before reading. Since the line entries refer to methods in the symbol table, the two parts are
 * read together, and the error text tells which one is damaged.
 */
#include "coverage_layout.h"

#include <gtest/gtest.h>

#include "files.h"
#include "general_string.h"
#include "sample_run.h"
#include "section_codec.h"
#include "snapshot_util.h"

namespace {

CoverageReport sampleReport() {
  CoverageReport r;
  r.classes.push_back({"app.Main", "Main.java", {}});
  r.classes[0].methods.push_back({"main", "([Ljava/lang/String;)V", true, {{10, 1}, {11, 0}, {40000, 1}}});
  r.classes[0].methods.push_back({"never", "()V", false, {{20, 0}}});
  // An empty source name has to come back empty, not be taken for the end of the data or filled
  // from the class before.
  r.classes.push_back({"app.Main$Inner", "", {}});
  r.classes[1].methods.push_back({"<init>", "()V", true, {{5, 1}}});
  return r;
}

class CoverageLayout : public ::testing::Test {
protected:
  void SetUp() override {
    fillRun(run, times);
    // A fatal failure in SetUp keeps the test body from running on sections that were not built.
    ASSERT_TRUE(buildCoverageSections(sampleReport(), run, times, sections));
  }
  SectionBytes symbols() const { return {sections.bytes.data(), static_cast<size_t>(sections.symbols), 0}; }
  SectionBytes lines() const {
    // The line section follows the symbol section directly in one buffer. Both views point into
    // that buffer and own nothing, so they hold only while sections is left unchanged.
    return {sections.bytes.data() + sections.symbols, static_cast<size_t>(sections.lines), 0};
  }
  Snap_RunInfo run;
  Snap_SnapshotTimes times;
  CoverageSections sections;
};

void expectSame(const CoverageReport &a, const CoverageReport &b) {
  // The sizes must agree before the loops index both reports with the same number. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(a.classes.size(), b.classes.size());
  for (size_t c = 0; c < a.classes.size(); ++c) {
    EXPECT_EQ(a.classes[c].name, b.classes[c].name);
    EXPECT_EQ(a.classes[c].source, b.classes[c].source);
    ASSERT_EQ(a.classes[c].methods.size(), b.classes[c].methods.size());
    for (size_t m = 0; m < a.classes[c].methods.size(); ++m) {
      const CoverageMethod &x = a.classes[c].methods[m], &y = b.classes[c].methods[m];
      EXPECT_EQ(x.name + x.signature, y.name + y.signature);
      EXPECT_EQ(x.entered, y.entered) << x.name;
      ASSERT_EQ(x.lines.size(), y.lines.size()) << x.name;
      for (size_t l = 0; l < x.lines.size(); ++l) {
        EXPECT_EQ(x.lines[l].line, y.lines[l].line);
        EXPECT_EQ(x.lines[l].hits, y.lines[l].hits);
      }
    }
  }
}

TEST_F(CoverageLayout, ReadsBackWhatItWrote) {
  CoverageReading back;
  std::string problem;
  ASSERT_TRUE(readCoverageSections(symbols(), lines(), back, problem)) << problem;
  expectSame(back.report(), sampleReport());
  EXPECT_STREQ(back.run.application, "Main");
  EXPECT_EQ(back.run.speed, run.speed);
  EXPECT_EQ(back.times.clearTime, times.clearTime);
}

// Each length from 0 up to one byte short is tried, and the other section stays whole, so the
// problem text must name the section that was cut.
TEST_F(CoverageLayout, EveryCutOfEitherSectionIsRefusedByName) {
  for (size_t cut = 0; cut < static_cast<size_t>(sections.lines); ++cut) {
    SectionBytes l = lines();
    l.size = cut;
    CoverageReading back;
    std::string problem;
    EXPECT_FALSE(readCoverageSections(symbols(), l, back, problem)) << cut;
    EXPECT_EQ(problem, "damaged LineCoverage section") << cut;
  }
  for (size_t cut = 0; cut < static_cast<size_t>(sections.symbols); ++cut) {
    SectionBytes s = symbols();
    s.size = cut;
    CoverageReading back;
    std::string problem;
    EXPECT_FALSE(readCoverageSections(s, lines(), back, problem)) << cut;
    EXPECT_EQ(problem, "damaged SymbolTable section") << cut;
  }
}

// A LineCoverage section of the given fields, all JInts.
std::vector<char> entries(std::initializer_list<int> fields) {
  // Room is taken for the longest form of each field, then cut back to what was written. Leftover
  // bytes would count as data after the last entry, which is an error of its own.
  std::vector<char> out(fields.size() * kJIntMax);
  char *cursor = out.data();
  for (int f : fields)
    putJInt(&cursor, f);
  out.resize(static_cast<size_t>(cursor - out.data()));
  return out;
}

TEST_F(CoverageLayout, EntriesThatDoNotFitTheTableAreRefused) {
  const struct {
    const char *why;
    std::vector<char> bytes;
  } cases[] = {
      {"unknown method", entries({1, 9, 1, 1, 10, 1})},
      {"method twice", entries({2, 3, 1, 1, 5, 1, 3, 0, 1, 5, 0})},
      {"lines out of order", entries({1, 1, 1, 2, 11, 1, 10, 1})},
      {"same line twice", entries({1, 1, 1, 2, 10, 1, 10, 0})},
      {"line 0", entries({1, 1, 1, 1, 0, 1})},
      {"negative count", entries({1, 1, 1, 1, 10, -1})},
      {"unknown flag", entries({1, 1, 2, 0})},
      {"negative entries", entries({-1})},
      {"bytes after the last entry", entries({0, 7})},
  };
  for (const auto &c : cases) {
    SectionBytes l{c.bytes.data(), c.bytes.size(), 0};
    CoverageReading back;
    std::string problem;
    EXPECT_FALSE(readCoverageSections(symbols(), l, back, problem)) << c.why;
    EXPECT_EQ(problem, "damaged LineCoverage section") << c.why;
  }
  // No entries at all: every method without lines, none entered.
  std::vector<char> empty = entries({0});
  CoverageReading back;
  std::string problem;
  ASSERT_TRUE(readCoverageSections(symbols(), {empty.data(), empty.size(), 0}, back, problem)) << problem;
  ASSERT_EQ(back.report().classes.size(), 2u);
  // In the sample, main was entered and has three lines; here both facts are gone, so they come
  // from the line section while names come from the symbol table.
  EXPECT_FALSE(back.report().classes[0].methods[0].entered);
  EXPECT_TRUE(back.report().classes[0].methods[0].lines.empty());
}

TEST_F(CoverageLayout, WrittenAsAKindThreeSnapshotWithItsTwoSections) {
  std::string dir = vttest::makeTempDir();
  std::string name, problem;
  ASSERT_TRUE(writeCoverageSnapshot(sections, {dir.c_str(), "Main", "", false}, name, problem)) << problem;
  EXPECT_EQ(name, dir + "/Main_1.vtc");
  // The exact name first, then numbered on.
  std::string exact;
  ASSERT_TRUE(writeCoverageSnapshot(sections, {dir.c_str(), "Main", "phase", true}, exact, problem)) << problem;
  EXPECT_EQ(exact, dir + "/phase.vtc");
  ASSERT_TRUE(writeCoverageSnapshot(sections, {dir.c_str(), "Main", "phase", true}, exact, problem)) << problem;
  EXPECT_EQ(exact, dir + "/phase_1.vtc");

  SnapshotReading file;
  ASSERT_TRUE(file.open(name.c_str(), problem)) << problem;
  std::vector<SnapshotSection> table = file.sections();
  // Must hold before the two entries are indexed; it also shows that no further section was
  // written.
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].name, "SymbolTable");
  EXPECT_EQ(table[1].type, kLineCoverageSection);
  EXPECT_EQ(table[1].name, "LineCoverage");
  CoverageReading back;
  ASSERT_TRUE(readCoverageSnapshot(file, back, problem)) << problem;
  expectSame(back.report(), sampleReport());
}

TEST(CoverageLayoutBounds, ReportsPastWhatTheRecordsHoldAreRefused) {
  Snap_RunInfo run;
  Snap_SnapshotTimes times;
  fillRun(run, times);
  CoverageSections out;
  CoverageReport twice;
  twice.classes.push_back({"A", "A.java", {{"m", "()V", false, {}}}});
  twice.classes.push_back({"A", "A.java", {{"n", "()V", false, {}}}});
  // The methods differ, so it is the repeated class name that gets the report refused.
  EXPECT_FALSE(buildCoverageSections(twice, run, times, out));
  // Without methods too: merged, the two would read back as one class.
  CoverageReport empty_twice;
  empty_twice.classes.push_back({"", "A.java", {}});
  empty_twice.classes.push_back({"", "B.java", {}});
  EXPECT_FALSE(buildCoverageSections(empty_twice, run, times, out));
  CoverageReport wide;
  wide.classes.push_back({"A", "A.java", {}});
  // The bound is inclusive, so the class gets kMaxClassMethods + 1 methods, one too many. Their
  // names all differ, which rules out a refusal for duplicates.
  for (uint32_t i = 0; i <= kMaxClassMethods; ++i)
    wide.classes[0].methods.push_back({"m" + std::to_string(i), "()V", false, {}});
  EXPECT_FALSE(buildCoverageSections(wide, run, times, out));
}

}  // namespace
