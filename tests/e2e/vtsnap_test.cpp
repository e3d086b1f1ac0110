// vtsnap on snapshot files as they come: written by this host through the
// library, written by a big-endian host (made byte by byte here as such a
// host lays them out), and files that are not snapshots or are damaged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

#include "files.h"
#include "run.h"
#include "snapshot_fixtures.h"

using namespace vttest;
using namespace vtsnap_fixtures;

namespace {

// Runs vtsnap on files written into fresh temporary directories and checks exit status, stdout and
// stderr. Most inputs come from bigEndianSnapshot, which returns bytes that a test writes out,
// sometimes after cutting or changing them. Three statuses are told apart: 0 for a view shown, 1
// for a file that cannot be read, 2 for wrong arguments. The permission tests run the program as
// an unprivileged user, since root is not held back by mode bits.
TEST(Vtsnap, BigEndianSnapshotShowsItsHottestMethodsAndClasses) {
  std::string dir = makeTempDir();
  std::string path = dir + "/big.vtp";
  writeFile(path, bigEndianSnapshot());

  RunResult run = vtsnap({path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The shares are of the 40 stacks: hot's 35 make 87.5%, and main's own 2 make 5.0% while its
  // total of 40 makes 100.0%. A line range comes from the first line and the line count, so main's
  // 10 with 7 lines gives 10-16; a method with 0 lines shows a dash.
  const char *expected[] = {
      "Application  Main",
      "Agent        veltraagent 0.1.0",
      "Host         bighost: AIX 7 on ppc64, 1000 MHz, locale C",
      "VM started   2023-11-14 22:13:20.000 UTC",
      "Snapshot at  2023-11-14 22:13:21.100 UTC (1.000 s of counting)",
      "Samples      40 stacks in 41 rounds, one round every 10 ms",
      "Sections     SymbolTable (type 1, ",
      "      35   87.5%       35   87.5%  Main.java:30-33 app.Main.hot(long)\n",
      "       3    7.5%        3    7.5%  -               lib.Util.helper()\n",
      "       2    5.0%       40  100.0%  Main.java:10-16 app.Main.main(String[])\n",
  };
  size_t at = 0;
  for (const char *line : expected) {
    size_t found = run.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.out;
    // The next search starts at this match, which makes the order count. After a miss the position
    // stays, so one missing line does not make the later ones fail too.
    if (found != std::string::npos)
      at = found;
  }

  run = vtsnap({"--classes", path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Class app.Main (1), id=1, num_methods=2\n"
                     "Method main(([Ljava/lang/String;)V), id=1, num_lines=7, start_line=10\n"
                     "Method hot((J)J), id=2, num_lines=4, start_line=30\n"
                     "Class lib.Util (2), id=2, num_methods=1\n"
                     "Method helper(()I), id=3, num_lines=0, start_line=0\n");

  run = vtsnap({"--top=1", "--signatures", path});
  EXPECT_NE(run.out.find("app.Main.hot(J)J\n"), std::string::npos);
  EXPECT_EQ(run.out.find("lib.Util.helper"), std::string::npos);
}

// Methods of equal self counts: the greater total first, then the lower
// id, whatever order the file lists them in.
TEST(Vtsnap, MethodsOfEqualSelfCountsByTotalThenId) {
  // Each method is id, name, descriptor, first line, line count, self and total. By self, d leads
  // with 6; of the three with 5, b and c have total 9 against a's 5, and b's id 4 goes before c's
  // 9.
  const std::vector<Class> ties = {{1,
                                    "app.Ties",
                                    "Ties.java",
                                    {{7, "a", "()V", 1, 1, 5, 5},
                                     {9, "c", "()V", 3, 1, 5, 9},
                                     {4, "b", "()V", 2, 1, 5, 9},
                                     {2, "d", "()V", 4, 1, 6, 6}}}};
  std::string path = makeTempDir() + "/ties.vtp";
  writeFile(path, bigEndianSnapshot(2, ties));
  RunResult run = vtsnap({"--top=0", path});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> order;
  // The text after a row's last blank is the method, which holds as long as no parameter list here
  // contains a blank.
  for (const std::string &row : linesStartingWith(run.out, " "))
    if (row.find("app.Ties.") != std::string::npos)
      order.push_back(row.substr(row.rfind(' ') + 1));
  EXPECT_EQ(order, (std::vector<std::string>{"app.Ties.d()", "app.Ties.b()", "app.Ties.c()", "app.Ties.a()"}))
      << run.out;
}

// A method id the table gives twice names the last of its methods, with
// its counts and lines; a class without methods between two others keeps
// its neighbours' methods apart.
TEST(Vtsnap, ARepeatedIdNamesItsLastMethodAndAnEmptyClassOwnsNone) {
  const std::vector<Class> odd = {{1, "app.A", "A.java", {{5, "first", "()V", 10, 1, 7, 7}, {5, "second", "()V", 20, 1, 3, 3}}},
                                  {2, "app.Empty", "E.java", {}},
                                  {3, "app.C", "C.java", {{6, "other", "()V", 30, 2, 1, 1}}}};
  std::string path = makeTempDir() + "/odd.vtp";
  writeFile(path, bigEndianSnapshot(2, odd));
  RunResult run = vtsnap({"--top=0", path});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> rows;
  // Skips both percentages and the two blanks after the second, which leaves the source column
  // with its padding and the method.
  for (const std::string &row : linesStartingWith(run.out, " "))
    if (row.find("app.") != std::string::npos)
      rows.push_back(row.substr(row.find("  ", row.find('%', row.find('%') + 1)) + 2));
  EXPECT_EQ(rows, (std::vector<std::string>{"A.java:20    app.A.second()", "C.java:30-31 app.C.other()"})) << run.out;
  run = vtsnap({"--classes", path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Class app.Empty (2), id=2, num_methods=0\nClass app.C (3), id=3, num_methods=1\n"
                         "Method other(()V), id=6, num_lines=2, start_line=30\n"),
            std::string::npos)
      << run.out;
}

TEST(Vtsnap, SnapshotsOfBothByteOrdersReadTheSame) {
  std::string dir = makeTempDir();
  std::string big = dir + "/big.vtp";
  writeFile(big, bigEndianSnapshot());
  // Unlike bigEndianSnapshot, this writes the file itself and returns its path.
  std::string little = littleEndianSnapshot(dir);
  for (const char *mode : {"--top=0", "--classes"}) {
    RunResult b = vtsnap({mode, big}), l = vtsnap({mode, little});
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(withoutPath(b.out), withoutPath(l.out));
  }
}

TEST(Vtsnap, ASnapshotItMayOnlyReadIsReadAndLeftAsItWas) {
  std::string dir = makeTempDir();
  std::string path = dir + "/big.vtp";
  std::string bytes = bigEndianSnapshot();
  writeFile(path, bytes);
  // Another user needs search permission on the directory to reach the file in it.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  // With no write bit for anyone, opening the file for reading and writing fails for the
  // unprivileged user.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // A first run with --help tells a program this user cannot start, such as one below a private
  // home directory, from a failure to read the snapshot.
  if (runProcessUnprivileged({kVtsnap, "--help"}, "/").status != 0)
    GTEST_SKIP() << "the unprivileged user cannot run " << kVtsnap << " from this build tree";
  for (const char *mode : {"--top=1", "--classes", "--header"}) {
    RunResult run = runProcessUnprivileged({kVtsnap, mode, path}, "/");
    EXPECT_EQ(run.status, 0) << mode << ": " << run.err;
    EXPECT_NE(run.out, "") << mode;
  }
  std::ifstream in(path, std::ios::binary);
  std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, bytes);
  // No scratch or lock file may stay beside the snapshot either.
  EXPECT_EQ(listDir(dir), std::vector<std::string>{"big.vtp"});
}

TEST(Vtsnap, WhatIsNotARegularFileIsRefusedAtOnce) {
  std::string dir = makeTempDir();
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  // Read-only for the reader, so nothing can be opened for writing either.
  const std::string fifo = dir + "/fifo.vtp", folder = dir + "/folder.vtp";
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0444), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
  if (runProcessUnprivileged({kVtsnap, "--help"}, "/").status != 0)
    GTEST_SKIP() << "the unprivileged user cannot run " << kVtsnap << " from this build tree";
  for (const std::string &path : {fifo, folder})
    for (const char *mode : {"--top=1", "--header"}) {
      RunResult run = runProcessUnprivileged({kVtsnap, mode, path}, "/");
      EXPECT_EQ(run.status, 1) << path << " " << mode;
      EXPECT_EQ(run.err, "vtsnap: " + path + ": Not a regular file\n") << mode;
    }
}

TEST(Vtsnap, HeaderDumpOfEitherByteOrder) {
  std::string dir = makeTempDir();
  std::string path = dir + "/big.vtp";
  writeFile(path, bigEndianSnapshot());
  RunResult run = vtsnap({"--header", path});
  ASSERT_EQ(run.status, 0) << run.err;
  // The header reads in this host's order; the entries show as they lie.
  EXPECT_EQ(run.out.rfind("Header: \n\t.veltra_magic     -893489666\n\t.identifier       2\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\t.number_sections  4\n"), std::string::npos);
  EXPECT_NE(run.out.find("\t.sections[3]\n"), std::string::npos);
  EXPECT_NE(run.out.find("\t\t\t\t.name        Method Data\n"), std::string::npos);
  EXPECT_NE(run.out.find("\t\t\t\t.endian      0\n"), std::string::npos);
}

TEST(Vtsnap, UnreadableFilesGiveOneLineAndStatusOne) {
  std::string dir = makeTempDir();
  std::string good = bigEndianSnapshot();
  std::string damaged_counts = good;
  // The count before the name is big-endian, so its second-last byte weighs 256, and 0x7f there
  // makes the count at least 127 * 256 = 32512.
  damaged_counts[good.find("bighost") - 2] = '\x7f';  // host name runs far past its section
  std::string cut_table = good.substr(0, 100);
  // Method Data lies last in the file, so a cut at the end falls into it while the header and
  // section table stay whole.
  std::string cut_data = good.substr(0, good.size() - 40);
  struct Case {
    const char *file;
    std::string bytes;
    const char *reason;
    bool header_sound = false;  // --header shows it
  } cases[] = {
      {"text.vtp", "this is not a snapshot at all\n", "Invalid snapshot file"},
      {"empty.vtp", "", "Invalid snapshot file"},
      {"old.vtp", bigEndianSnapshot(1),
       "The snapshot file was generated by an earlier release of Veltra Profiler and cannot be read by this version"},
      {"counts.vtp", damaged_counts, "damaged SymbolTable section", true},
      {"interval.vtp", bigEndianSnapshot(2, kClasses, -1), "damaged Method Data section", true},
      {"methods.vtp", bigEndianSnapshot(2, kClasses, 10, true), "damaged Method Data section", true},
      {"table.vtp", cut_table, "Invalid snapshot file"},
      {"data.vtp", cut_data, "damaged Method Data section: the file ends inside it", true},
  };
  for (const Case &c : cases) {
    std::string path = dir + "/" + c.file;
    writeFile(path, c.bytes);
    for (const char *mode : {"", "--classes", "--header"}) {
      std::vector<std::string> args;
      // The empty mode stands for the default view and is not passed on, as an empty word would be
      // an argument of its own.
      if (*mode != '\0')
        args.push_back(mode);
      args.push_back(path);
      RunResult run = vtsnap(args);
      // The header dump still succeeds where only the contents of a section are damaged or cut
      // off.
      if (c.header_sound && std::string(mode) == "--header") {
        EXPECT_EQ(run.status, 0) << c.file << ": " << run.err;
        EXPECT_EQ(run.out.rfind("Header:", 0), 0u) << c.file << ": " << run.out;
        continue;
      }
      EXPECT_EQ(run.status, 1) << c.file << " " << mode;
      EXPECT_EQ(run.out, "") << c.file << " " << mode;
      // Every line starts with the empty prefix, so this gets all of stderr; the size is asserted
      // before lines[0] is used.
      std::vector<std::string> lines = linesStartingWith(run.err, "");
      ASSERT_EQ(lines.size(), 1u) << c.file << " " << mode << ": " << run.err;
      EXPECT_EQ(lines[0].rfind("vtsnap: " + path + ": ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    }
  }
  RunResult missing = vtsnap({dir + "/none.vtp"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

TEST(Vtsnap, UsageErrorsShowTheUsageAndNameTheWordNotTaken) {
  // None of the files named is created here, so status 2 rather than 1 also shows that the
  // arguments are judged before a file is opened. With two views the message names the second one.
  struct Case {
    std::vector<std::string> args;
    const char *last_line;
  } cases[] = {
      {{}, "vtsnap: no snapshot file given"},
      {{"--bogus", "x.vtp"}, "vtsnap: unknown option --bogus"},
      {{"a.vtp", "b.vtp"}, "vtsnap: one file at most: a.vtp and b.vtp"},
      {{"--header", "--classes", "x"}, "vtsnap: one view at most: --classes"},
      {{"--tree", "--callers=run", "x"}, "vtsnap: one view at most: --callers=run"},
      {{"--top=many", "x"}, "vtsnap: invalid value: --top=many"},
      {{"--min=200", "x"}, "vtsnap: invalid value: --min=200"},
      {{"--top", "5", "x"}, "vtsnap: --top needs a value: --top=..."},
      {{"--grep=", "x"}, "vtsnap: --grep needs a value: --grep=..."},
  };
  for (const Case &c : cases) {
    RunResult run = vtsnap(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("Usage: vtsnap ", 0), 0u) << run.err;
    std::vector<std::string> lines = linesStartingWith(run.err, "vtsnap: ");
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0], c.last_line);
    // The message has to be the very end of stderr, below the usage text. The extra 1 is for its
    // newline.
    EXPECT_EQ(run.err.substr(run.err.size() - lines[0].size() - 1), lines[0] + "\n");
  }
}

}  // namespace
