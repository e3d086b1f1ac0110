// Coverage in real JVMs: the agent loaded as the launcher loads it, the
// snapshot read by vtsnap, and the lines reported run or not checked
// against the marks in the test programs' sources.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "byteorder.h"
#include "coverage_layout.h"
#include "e2e_env.h"
#include "files.h"
#include "general_string.h"
#include "run.h"
#include "snapshot_util.h"

using namespace vttest;

namespace {

const std::string kSources = VT_COVERAGE_SOURCES;

// The JVM of the build first, then every other installed one.
std::vector<std::string> everyJava() {
  std::vector<std::string> javas = {kJava};
  for (const std::string &other : otherJavas())
    javas.push_back(other);
  return javas;
}

// Runs a test program with the agent set to coverage. All agent options travel in the environment,
// one variable each, and the snapshot is looked for in cwd under the program's name, as in
// Covered_1.vtc. A vm_option given by the caller replaces -Xshare:auto, it is not added to it.
RunResult runCovered(const std::string &program, const std::vector<std::string> &options, const std::string &cwd,
                     const std::string &java = kJava, const std::string &vm_option = "-Xshare:auto") {
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + kBin, "VELTRA_ARGS_0=-vt_function=coverage",
                                  "VELTRA_ARGS_1=-vt_program_name=" + program};
  // Numbers 0 and 1 are taken above, so the caller's first option becomes VELTRA_ARGS_2, the
  // second VELTRA_ARGS_3, without a gap.
  for (size_t i = 0; i < options.size(); ++i)
    env.push_back("VELTRA_ARGS_" + std::to_string(i + 2) + "=" + options[i]);
  return runProcess({java, vm_option, "-Xrunveltraagent:", "-cp", kClasses, program}, jvmEnv(env), cwd);
}

// An LCOV trace file as read back: per source file its line counts and
// its functions' counts.
struct Trace {
  std::map<std::string, std::map<int, int>> lines;    // SF -> DA line -> count
  std::map<std::string, int> functions;               // FNDA name -> count
  std::map<std::string, int> records;                 // SF -> records seen
  std::map<std::string, std::pair<int, int>> totals;  // SF -> LH, LF
};

// Has vtsnap turn a snapshot into LCOV and reads the result back. The trace stays behind as
// trace.info in dir and a later call with the same dir uses the same path, so a test that compares
// a directory's files must list them before calling this.
Trace lcov(const std::string &snapshot, const std::string &dir) {
  std::string out = dir + "/trace.info";
  RunResult run = runProcess({kBin + "/vtsnap", "--lcov=" + out, snapshot}, {}, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  Trace t;
  std::istringstream in(readFile(out));
  std::string line, sf;
  // The format is read with one piece of state: sf holds the latest SF name, and the DA, LH and LF
  // lines after it are stored under that name.
  while (std::getline(in, line)) {
    if (line.rfind("SF:", 0) == 0) {
      sf = line.substr(3);
      ++t.records[sf];
    } else if (line.rfind("DA:", 0) == 0) {
      t.lines[sf][std::stoi(line.substr(3))] = std::stoi(line.substr(line.find(',') + 1));
    } else if (line.rfind("FNDA:", 0) == 0) {
      // The order is the reverse of DA, count before name: "FNDA:1,Covered.branch(I)I" is stored
      // as "Covered.branch(I)I" -> 1. Names are not kept apart by source file.
      t.functions[line.substr(line.find(',') + 1)] = std::stoi(line.substr(5));
    } else if (line.rfind("LH:", 0) == 0) {
      t.totals[sf].first = std::stoi(line.substr(3));
    } else if (line.rfind("LF:", 0) == 0) {
      t.totals[sf].second = std::stoi(line.substr(3));
    }
  }
  return t;
}

// The lines of a test program's source (a path) marked //+ (run) and //-
// (not run).
void marks(const std::string &path, std::set<int> &run, std::set<int> &not_run) {
  std::istringstream in(readFile(path));
  std::string line;
  // Lines are counted from 1, as in the trace, so both sets can be looked up there directly. A
  // mark counts only at the very end of its line; a blank after it hides it.
  for (int n = 1; std::getline(in, line); ++n) {
    if (UT_EndsWith(line.c_str(), "//+"))
      run.insert(n);
    if (UT_EndsWith(line.c_str(), "//-"))
      not_run.insert(n);
  }
}

// The trace's lines of source file against the marks of the source at path.
void expectAsMarked(const Trace &t, const std::string &file, const std::string &path) {
  std::set<int> run, not_run;
  marks(path, run, not_run);
  // An unreadable source or one without marks would leave the loops below with nothing to check,
  // and the test would pass unnoticed. Both kinds of mark are required.
  ASSERT_FALSE(run.empty() || not_run.empty()) << path;
  ASSERT_EQ(t.lines.count(file), 1u);
  const std::map<int, int> &da = t.lines.at(file);
  for (int n : run) {
    // The line must be known to be there before at() is called, which throws for a missing key.
    // Lines without a mark are not checked at all, so a new line in the source needs one to be
    // covered here.
    ASSERT_EQ(da.count(n), 1u) << "line " << n;
    EXPECT_EQ(da.at(n), 1) << "line " << n << " should have run";
  }
  for (int n : not_run) {
    ASSERT_EQ(da.count(n), 1u) << "line " << n;
    EXPECT_EQ(da.at(n), 0) << "line " << n << " should not have run";
  }
}

void expectMarkedLines(const Trace &t) {
  expectAsMarked(t, "Covered.java", kSources + "/Covered.java");
  // One record for the file that holds both the class and its inner class.
  EXPECT_EQ(t.records.at("Covered.java"), 1);
  EXPECT_EQ(t.functions.at("Covered$Inner.twice(I)I"), 1);
  // A method that never ran must still be listed, with count 0; at() would throw if it were left
  // out.
  EXPECT_EQ(t.functions.at("Covered.neverCalled()V"), 0);
  EXPECT_EQ(t.functions.at("Covered.lambda$main$0(I)I"), 1);
  EXPECT_EQ(t.functions.at("Covered.lambda$main$1(I)I"), 0);
  EXPECT_EQ(t.functions.at("Covered.runOnThread()V"), 1);
  EXPECT_EQ(t.functions.at("Covered.<clinit>()V"), 1);
}

TEST(CoverageInJvm, MarkedLinesOnEveryInstalledJvmAndNothingOfTheJdk) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : everyJava()) {
    SCOPED_TRACE(java);
    std::string dir = makeTempDir();
    RunResult run = runCovered("Covered", {}, dir, java);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Covered done"), std::string::npos) << run.out;
    // The whole list is compared, so one more line on stderr, such as a warning of the JVM, fails
    // the test as well.
    EXPECT_EQ(linesStartingWith(run.err, ""),
              std::vector<std::string>{"veltraagent: snapshot written to Covered_1.vtc"});
    Trace t = lcov(dir + "/Covered_1.vtc", dir);
    expectMarkedLines(t);
    // Classes of the JDK run in the same process; had any been recorded, their source files would
    // be further keys in this map.
    EXPECT_EQ(t.lines.size(), 1u) << "only the program's own source files";
  }
}

TEST(CoverageInJvm, CodeOfEveryShapeRunsTheSameWithItsProbesAndPassesTheVerifier) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : everyJava()) {
    SCOPED_TRACE(java);
    std::string dir = makeTempDir();
    // The run without the agent sets the output that the run with probes must repeat exactly.
    RunResult plain = runProcess({java, "-cp", kClasses, "CodeShapes"}, {}, dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // With -Xverify:all the JVM also verifies classes it would otherwise load unchecked, so
    // bytecode broken by a probe shows up as a VerifyError.
    RunResult probed = runCovered("CodeShapes", {"-vt_quiet"}, dir, java, "-Xverify:all");
    EXPECT_EQ(probed.status, 0) << probed.err;
    EXPECT_EQ(probed.out, plain.out);
    EXPECT_EQ(probed.err.find("VerifyError"), std::string::npos) << probed.err;
    Trace t = lcov(dir + "/CodeShapes_1.vtc", dir);
    EXPECT_EQ(t.functions.at("CodeShapes.sw(I)I"), 1);
    EXPECT_EQ(t.functions.at("CodeShapes$1.run()V"), 1);
    // The pair is lines hit, then lines found. The division drops the remainder: of 9 lines at
    // least 5 must have run, of 10 at least 6.
    const std::pair<int, int> &totals = t.totals.at("CodeShapes.java");
    EXPECT_GT(totals.first, totals.second / 2) << "most lines run";
  }
}

// An interpreter loop whose code is nearly as long as HotSpot compiles: its
// probes keep it compilable, and its lines stay exact where an exception
// cuts a straight run short (in the loop itself, in a callee, by a throw).
TEST(CoverageInJvm, AMethodNearTheCompiledSizeLimitIsCompiledWithExactLines) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : everyJava()) {
    SCOPED_TRACE(java);
    std::string dir = makeTempDir();
    RunResult plain = runProcess({java, "-cp", kClasses, "NearLimit"}, {}, dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // PrintCompilation makes the JVM print its compilations to stdout, among the program's own
    // output, which is why the two outputs are not compared whole as they are for CodeShapes.
    RunResult probed = runCovered("NearLimit", {"-vt_quiet"}, dir, java, "-XX:+PrintCompilation");
    ASSERT_EQ(probed.status, 0) << probed.err;
    // The compiler's lines may cut into the program's.
    const std::vector<std::string> sum = linesStartingWith(plain.out, "NearLimit ");
    ASSERT_EQ(sum.size(), 1u) << plain.out;
    // Searched for as a substring, since compiler output may stand before it on the same line. The
    // line end is part of the search, so a longer result that merely begins the same does not
    // match.
    EXPECT_NE(probed.out.find(sum[0] + "\n"), std::string::npos) << probed.out;
    // "<time> <id> <flags> <level> NearLimit::run (<size> bytes)", and the
    // same id again with "COMPILE SKIPPED" when the compiler gave it up.
    std::set<std::string> begun, given_up;
    for (const std::string &line : linesStartingWith(probed.out, "")) {
      if (line.find("NearLimit::run ") == std::string::npos)
        continue;
      std::istringstream fields(line);
      std::string time, id;
      fields >> time >> id;
      (line.find("COMPILE SKIPPED") == std::string::npos ? begun : given_up).insert(id);
    }
    // True inclusion means that each compilation begun was given up, and it also holds when begun
    // is empty, so this one check covers both ways of never being compiled. With begun {41, 57}
    // and given_up {57}, compilation 41 went through and the test passes. std::includes needs
    // sorted ranges, which the sets provide.
    EXPECT_FALSE(std::includes(given_up.begin(), given_up.end(), begun.begin(), begun.end()))
        << "NearLimit.run was never compiled:\n"
        << probed.out;
    expectAsMarked(lcov(dir + "/NearLimit_1.vtc", dir), "NearLimit.java", VT_COVERAGE_NEAR_LIMIT);
  }
}

TEST(CoverageInJvm, VtsnapShowsLinesPercentAndTheUncoveredLines) {
  SKIP_WITHOUT_JDK();
  std::string dir = makeTempDir();
  ASSERT_EQ(runCovered("Covered", {"-vt_quiet"}, dir).status, 0);
  RunResult view = runProcess({kBin + "/vtsnap", dir + "/Covered_1.vtc"}, {}, dir);
  ASSERT_EQ(view.status, 0) << view.err;
  std::set<int> run, not_run;
  marks(kSources + "/Covered.java", run, not_run);
  // branch(I)I: its if and first return ran, the second return did not.
  int untaken = 0;
  // The set is in ascending order, so this keeps the lowest line marked //-. That must stay the
  // second return of branch: a //- line put above it in Covered.java would change the number
  // expected below.
  for (int n : not_run)
    if (untaken == 0)
      untaken = n;
  // Two of three lines are 66.66..., shown rounded to one decimal. The blanks belong to the
  // expected text, so a change of column width in vtsnap fails here.
  EXPECT_NE(view.out.find("      2 of 3       66.7%  branch(I)I  uncovered: " + std::to_string(untaken) + "\n"),
            std::string::npos)
      << view.out;
  EXPECT_NE(view.out.find("  neverCalled()V  not entered  uncovered: "), std::string::npos) << view.out;
  EXPECT_NE(view.out.find("Class Covered$Inner (Covered.java): 2 of 2 lines, 100.0%, 2 of 2 methods\n"),
            std::string::npos)
      << view.out;
  EXPECT_NE(view.out.find("Sections     SymbolTable (type 1, "), std::string::npos) << view.out;
  EXPECT_NE(view.out.find("LineCoverage (type 30, "), std::string::npos) << view.out;

  // Cobertura: the classes with their file and rates.
  RunResult xml = runProcess({kBin + "/vtsnap", "--cobertura=" + dir + "/c.xml", dir + "/Covered_1.vtc"}, {}, dir);
  ASSERT_EQ(xml.status, 0) << xml.err;
  std::string report = readFile(dir + "/c.xml");
  // The $ of the inner class stays as it is in XML, while the angle brackets of <clinit> have to
  // be escaped, as the next check shows.
  EXPECT_NE(report.find("<class name=\"Covered$Inner\" filename=\"Covered.java\" line-rate=\"1.0000\""),
            std::string::npos);
  EXPECT_NE(report.find("<method name=\"&lt;clinit&gt;\" signature=\"()V\" line-rate=\"1.0000\""), std::string::npos);
  EXPECT_NE(report.find("</coverage>\n"), std::string::npos);
}

TEST(CoverageInJvm, FiltersIncludeAndExcludeAsAsked) {
  SKIP_WITHOUT_JDK();
  const struct {
    const char *filter;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"-vt_filter=Covered$Inner:E", {"Covered.branch(I)I"}, {"Covered$Inner.twice(I)I", "Covered$Inner.<init>()V"}},
      {"-vt_filter=Covered.branch:I", {"Covered.branch(I)I"}, {"Covered.main([Ljava/lang/String;)V"}},
      {"-vt_filter=Cov*:I,*.parse*:E", {"Covered.main([Ljava/lang/String;)V"}, {"Covered.parse(Ljava/lang/String;)I"}},
      // A JDK class named, one its boot loader prepares before the VM starts.
      {"-vt_filter=java.lang.Integer.parseInt:I",
       {"java.lang.Integer.parseInt(Ljava/lang/String;)I"},
       {"Covered.main([Ljava/lang/String;)V", "java.lang.Integer.valueOf(I)Ljava/lang/Integer;"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.filter);
    std::string dir = makeTempDir();
    RunResult run = runCovered("Covered", {c.filter, "-vt_quiet"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    Trace t = lcov(dir + "/Covered_1.vtc", dir);
    // Only the presence in the trace is asked here, not whether the method ran: a method with
    // count 0 is present, a filtered one has no entry.
    for (const std::string &f : c.present)
      EXPECT_EQ(t.functions.count(f), 1u) << f;
    for (const std::string &f : c.absent)
      EXPECT_EQ(t.functions.count(f), 0u) << f;
  }
  std::string dir = makeTempDir();
  Trace t;
  ASSERT_EQ(runCovered("Covered", {"-vt_filter=java.lang.Integer.parseInt:I", "-vt_quiet"}, dir).status, 0);
  t = lcov(dir + "/Covered_1.vtc", dir);
  // The loop above has shown that the JDK method is listed; this shows that its probes count too.
  // Its file is named with the package path, unlike Covered.java, which has no package.
  EXPECT_EQ(t.functions.at("java.lang.Integer.parseInt(Ljava/lang/String;)I"), 1);
  EXPECT_EQ(t.lines.count("java/lang/Integer.java"), 1u);

  // A bad filter: one line, and the program runs without coverage.
  std::string bad = makeTempDir();
  RunResult run = runCovered("Covered", {"-vt_filter=Covered:maybe"}, bad);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Covered done"), std::string::npos);
  EXPECT_EQ(
      linesStartingWith(run.err, ""),
      std::vector<std::string>{"veltraagent: invalid value for -vt_filter: -vt_filter=Covered:maybe (name:action, "
                               "action I or E); the program runs without coverage"});
  // Without coverage there is no snapshot either, so the working directory stays as empty as it
  // was made.
  EXPECT_TRUE(listDir(bad).empty());
}

// Which of Phases' methods a snapshot counts as entered.
std::string entered(const std::string &snapshot, const std::string &dir) {
  Trace t = lcov(snapshot, dir);
  std::string out;
  for (const char *m : {"before", "mark", "fails", "after"})
    if (t.functions["Phases." + std::string(m) + "()V"] == 1)
      out += std::string(out.empty() ? "" : " ") + m;
  return out;
}

TEST(CoverageInJvm, EachTriggerAction) {
  SKIP_WITHOUT_JDK();
  // The rows show when a trigger acts against the counting of its own method. At entry (E) it acts
  // first: a snapshot on entry to mark holds only "before", and clearing there still leaves mark
  // counted. At exit (X) the method is already in: the same snapshot holds "before mark". In the
  // fourth row recording pauses as before ends and resumes on entry to fails, so mark alone is
  // lost.
  const struct {
    std::vector<std::string> options;
    int status;
    std::map<std::string, std::string> snapshots;  // file -> methods entered
  } cases[] = {
      {{"-vt_trigger=Phases.mark:E:C"}, 0, {{"Phases_1.vtc", "mark fails after"}}},
      {{"-vt_trigger=Phases.mark:E:P"}, 0, {{"Phases_1.vtc", "before"}}},
      {{"-vt_record_from_start=none", "-vt_trigger=Phases.mark:E:R"}, 0, {{"Phases_1.vtc", "mark fails after"}}},
      {{"-vt_trigger=Phases.before:X:P,Phases.fails:E:R"}, 0, {{"Phases_1.vtc", "before fails after"}}},
      {{"-vt_trigger=Phases.mark:E:S:early,Phases.mark:X:S:sub/late.vtc"},
       0,
       {{"early.vtc", "before"}, {"sub/late.vtc", "before mark"}, {"Phases_1.vtc", "before mark fails after"}}},
      // Left by an exception, fails() still ends.
      {{"-vt_trigger=Phases.fails:X:S"},
       0,
       {{"Phases_1.vtc", "before mark fails"}, {"Phases_2.vtc", "before mark fails after"}}},
      {{"-vt_trigger=Phases.mark:X:A:paused"}, 0, {{"paused.vtc", "before mark"}, {"Phases_1.vtc", "before mark"}}},
      {{"-vt_trigger=Phases.mark:X:X:3"}, 3, {{"Phases_1.vtc", "before mark"}}},
      {{"-vt_trigger=Phases.mark:X:X", "-vt_final_snapshot=none"}, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options.back());
    std::string dir = makeTempDir();
    // Made ahead of the run because one row writes sub/late.vtc. It exists in each case, so it is
    // left out of the file list below.
    std::filesystem::create_directory(dir + "/sub");
    std::vector<std::string> options = c.options;
    options.push_back("-vt_quiet");
    RunResult run = runCovered("Phases", options, dir);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, "");
    bool exits = false;
    // Only exit triggers with action X end the program early. The check below works both ways: the
    // closing message must be missing in those cases and present in the others.
    for (const std::string &o : c.options)
      exits = exits || o.find(":X:X") != std::string::npos;
    EXPECT_EQ(run.out.find("Phases done") != std::string::npos, !exits) << run.out;
    // Listed before entered() is called, as that writes trace.info into the same directory.
    std::set<std::string> files;
    for (const std::string &f : listDir(dir))
      if (f != "sub")
        files.insert(f);
    for (const std::string &f : listDir(dir + "/sub"))
      files.insert("sub/" + f);
    std::set<std::string> expected;
    for (const auto &[file, methods] : c.snapshots) {
      expected.insert(file);
      EXPECT_EQ(entered(dir + "/" + file, dir), methods) << file;
      // With the old trace gone, a vtsnap run that writes nothing cannot pass off the previous
      // snapshot's lines as its own.
      unlink((dir + "/trace.info").c_str());
    }
    // Comparing sets catches both a missing snapshot and one nobody asked for, as in the last row,
    // where no file at all may be left.
    EXPECT_EQ(files, expected);
  }
}

TEST(CoverageInJvm, GenhtmlReadsTheTraceFile) {
  SKIP_WITHOUT_JDK();
  if (system("command -v genhtml >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "genhtml is not installed (Debian's lcov package; .ci/setup installs it): the LCOV trace is "
                    "not checked against it";
  std::string dir = makeTempDir();
  ASSERT_EQ(runCovered("Covered", {"-vt_quiet"}, dir).status, 0);
  ASSERT_EQ(runProcess({kBin + "/vtsnap", "--lcov=" + dir + "/cov.info", dir + "/Covered_1.vtc"}, {}, dir).status, 0);
  // Run from the sources, where the trace's file names lead.
  RunResult html = runProcess(
      {"/bin/sh", "-c", "genhtml --quiet --output-directory \"$0\" \"$1\"", dir + "/html", dir + "/cov.info"}, {},
      kSources);
  ASSERT_EQ(html.status, 0) << html.out << html.err;
  // The source page marks as not run exactly the lines the trace says.
  std::string page, functions;
  // The pages are found by file name, since the directories genhtml makes under html are not
  // assumed. If none is found, page stays empty and the counts below differ.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir + "/html")) {
    if (entry.path().filename() == "Covered.java.gcov.html")
      page = readFile(entry.path());
    if (entry.path().filename() == "Covered.java.func.html")
      functions = readFile(entry.path());
  }
  Trace t = lcov(dir + "/Covered_1.vtc", dir);
  size_t not_run = 0, shown = 0;
  for (const auto &[line, count] : t.lines.at("Covered.java"))
    not_run += count == 0;
  for (size_t at = page.find("class=\"lineNoCov\""); at != std::string::npos;
       at = page.find("class=\"lineNoCov\"", at + 1))
    ++shown;
  // Without this, a page and a trace that both show no uncovered line would agree at 0 and prove
  // nothing.
  EXPECT_GT(not_run, 0u);
  EXPECT_EQ(shown, not_run);
  EXPECT_NE(functions.find("Covered.neverCalled()V"), std::string::npos);
}

TEST(CoverageInJvm, ADamagedSnapshotGivesOneLine) {
  SKIP_WITHOUT_JDK();
  std::string dir = makeTempDir();
  ASSERT_EQ(runCovered("Covered", {"-vt_quiet"}, dir).status, 0);
  std::string path = dir + "/Covered_1.vtc";
  // The last bytes of the file are the LineCoverage section's: one more
  // line than its counts allow.
  {
    // The stream lives in this block only: its end closes the file, so the changed bytes are
    // written out before vtsnap reads it.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    SnapshotReading file;
    std::string problem;
    ASSERT_TRUE(file.open(path.c_str(), problem)) << problem;
    SectionBytes lines;
    ASSERT_TRUE(file.section(kLineCoverageSection, lines, problem));
    const char *start = reinterpret_cast<const char *>(UT_FileHeaderInfo(file.id()));
    // The method count, first field of the section, made one larger.
    f.seekp(lines.data - start);
    char more[4];
    // The value put there is 1000, far more methods than Covered has. Its n bytes overwrite what
    // is there, and as nothing is inserted the sections keep their places.
    int n = UT_WriteJInt(more, 1000);
    f.write(more, n);
  }
  RunResult run = runProcess({kBin + "/vtsnap", path}, {}, dir);
  // The message names the section and nothing reaches stdout, so the damage must be found before
  // any of the report is printed.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "vtsnap: " + path + ": damaged LineCoverage section\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
