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
#include "general_string.h"
#include "profile_layout.h"
#include "run.h"

using namespace vttest;

namespace {

const std::string kVtsnap = VT_E2E_BIN "/vtsnap";

// Fields in the order and width a big-endian writer gives them.
struct BigEndian {
  std::string b;
  void u8(unsigned v) { b += static_cast<char>(v & 0xFF); }
  void u16(unsigned v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void text(const std::string &s) {
    u16(static_cast<unsigned>(s.size()));
    b += s;
  }
  void jshort(int v) {
    if (v > 127) {
      u8(0x80 | (v >> 8));
      u8(v);
    } else {
      u8(v);
    }
  }
  void jint(int v) {
    if (v > 32767) {
      u16(0x8000 | (v >> 16));
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
    }
  }
  void jtime(int64_t v) {
    if (v > 2147483647) {
      u32(0x80000000u | static_cast<uint32_t>(v >> 32));
      u32(static_cast<uint32_t>(v));
    } else {
      u32(static_cast<uint32_t>(v < 0 ? 0 : v));
    }
  }
  void pad8() {
    while (b.size() % 8 != 0)
      u8(0);
  }
};

// The profile every fixture holds: app.Main.hot hottest, then main.
struct Method {
  int id;
  const char *name, *signature;
  int start, lines;
  int64_t self, total;
};
struct Class {
  int id;
  const char *name, *source;
  std::vector<Method> methods;
};
const std::vector<Class> kClasses = {
    {1,
     "app.Main",
     "Main.java",
     {{1, "main", "([Ljava/lang/String;)V", 10, 7, 2, 40}, {2, "hot", "(J)J", 30, 4, 35, 35}}},
    {2, "lib.Util", "", {{3, "helper", "()I", 0, 0, 3, 3}}},
};

// A whole snapshot as a big-endian host writes it; with a negative count
// of methods in "Method Data" and none after it when told.
std::string bigEndianSnapshot(int identifier = 2, const std::vector<Class> &classes = kClasses, int interval = 10,
                              bool negative_count = false) {
  BigEndian sym, md, li;
  // Run information, times.
  sym.text("veltraagent 0.1.0");
  sym.u32(0);
  sym.text("C");
  sym.text("bighost");
  sym.u32(1000000000);
  sym.text("AIX");
  sym.u8(7);
  sym.text("ppc64");
  sym.jtime(1700000000);
  sym.u16(0);
  sym.text("Main");
  sym.jtime(1700000000000);
  sym.jtime(1700000000100);
  sym.jtime(1700000001100);
  sym.jint(static_cast<int>(classes.size()));
  int methods = 0;
  for (const Class &c : classes) {
    sym.u16(c.id);
    sym.jtime(c.id);
    sym.text(c.name);
    sym.text(c.source);
    sym.jint(0);
    sym.jshort(static_cast<int>(c.methods.size()));
    for (const Method &m : c.methods) {
      sym.jint(m.id);
      sym.u16(c.id);
      sym.text(m.name);
      sym.text(m.signature);
      ++methods;
    }
  }
  md.jint(interval);
  md.jtime(41);
  md.jtime(40);
  md.jint(negative_count ? -1 : methods);
  li.jint(methods);
  for (const Class &c : classes)
    for (const Method &m : c.methods) {
      if (!negative_count) {
        md.jint(m.id);
        md.jtime(m.self);
        md.jtime(m.total);
      }
      li.jint(m.id);
      li.jshort(m.lines);
      li.jint(m.start);
    }

  const BigEndian *data[4] = {&sym, &md, &li, nullptr};
  const int types[4] = {1, 15, 2, 4};
  const char *names[4] = {"SymbolTable", "Method Data", "Line Info", "Viewer Info"};
  BigEndian f;
  uint32_t total = static_cast<uint32_t>(sym.b.size() + md.b.size() + li.b.size());
  f.u32(0xCABE6DFE);
  f.u32(identifier);
  f.u32(0);
  f.u32(total);
  f.u32(4);
  f.u32(4);
  uint32_t offset = 208;
  for (int i = 0; i < 4; ++i) {
    uint32_t size = data[i] != nullptr ? static_cast<uint32_t>(data[i]->b.size()) : 0;
    f.u32(0);  // big-endian mark
    f.u32(types[i]);
    f.u32(1);
    f.u32(offset);
    f.u32(size);
    std::string name(names[i]);
    name.resize(12, '\0');
    f.b += name;
    f.u32(0);
    offset += (size + 7) / 8 * 8;
  }
  f.b.resize(208, '\0');
  for (int i = 0; i < 3; ++i) {
    f.b += data[i]->b;
    f.pad8();
  }
  return f.b;
}

RunResult vtsnap(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {kVtsnap};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, {}, "/");
}

// The output with the line naming the file left out.
std::string withoutPath(const std::string &out) {
  std::string result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Snapshot     ", 0) != 0)
      result += line + "\n";
  return result;
}

TEST(Vtsnap, BigEndianSnapshotShowsItsHottestMethodsAndClasses) {
  std::string dir = makeTempDir();
  std::string path = dir + "/big.vtp";
  writeFile(path, bigEndianSnapshot());

  RunResult run = vtsnap({path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const char *expected[] = {
      "Application  Main",
      "Agent        veltraagent 0.1.0",
      "Host         bighost: AIX 7 on ppc64, 1000 MHz, locale C",
      "VM started   2023-11-14 22:13:20.000 UTC",
      "Snapshot at  2023-11-14 22:13:21.100 UTC (1.000 s of counting)",
      "Samples      40 stacks in 41 rounds, one round every 10 ms",
      "Sections     SymbolTable (type 1, ",
      "      35   87.5%       35   87.5%  Main.java:30-33                app.Main.hot(J)J",
      "       3    7.5%        3    7.5%  -                              lib.Util.helper()I",
      "       2    5.0%       40  100.0%  Main.java:10-16                app.Main.main([Ljava/lang/String;)V",
  };
  size_t at = 0;
  for (const char *line : expected) {
    size_t found = run.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.out;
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

  run = vtsnap({"--top=1", path});
  EXPECT_NE(run.out.find("app.Main.hot(J)J"), std::string::npos);
  EXPECT_EQ(run.out.find("lib.Util.helper"), std::string::npos);
}

// Methods of equal self counts: the greater total first, then the lower
// id, whatever order the file lists them in.
TEST(Vtsnap, MethodsOfEqualSelfCountsByTotalThenId) {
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
  for (const std::string &row : linesStartingWith(run.out, " "))
    if (row.find("app.Ties.") != std::string::npos)
      order.push_back(row.substr(row.rfind(' ') + 1));
  EXPECT_EQ(order, (std::vector<std::string>{"app.Ties.d()V", "app.Ties.b()V", "app.Ties.c()V", "app.Ties.a()V"}))
      << run.out;
}

// The same profile as this host writes it, through the library.
std::string littleEndianSnapshot(const std::string &dir) {
  Profile p;
  for (const Class &c : kClasses) {
    uint32_t ci = p.internClass(c.name, c.source);
    for (const Method &m : c.methods) {
      uint32_t mi = p.internMethod(ci, m.name, m.signature, m.start, m.lines);
      p.methods[mi].self = static_cast<uint64_t>(m.self);
      p.methods[mi].total = static_cast<uint64_t>(m.total);
    }
  }
  p.samples = 40;
  p.rounds = 41;
  p.interval_ms = 10;
  auto copy = [](const char *s) { return UT_strAlloc(s, __FILE__, __LINE__); };
  Snap_RunInfo run;
  run.version = copy("veltraagent 0.1.0");
  run.locale = copy("C");
  run.name = copy("bighost");
  run.speed = 1000000000;
  run.os = copy("AIX");
  run.os_version = 7;
  run.machine = copy("ppc64");
  run.date = 1700000000;
  run.application = copy("Main");
  Snap_SnapshotTimes times;
  times.vmStartTime = 1700000000000;
  times.clearTime = 1700000000100;
  times.currentTime = 1700000001100;
  ProfileSections sections;
  std::string name, problem;
  EXPECT_TRUE(buildProfileSections(p, run, times, sections));
  EXPECT_TRUE(writeProfileSnapshot(sections, dir.c_str(), "little", "", name, problem)) << problem;
  return name;
}

TEST(Vtsnap, SnapshotsOfBothByteOrdersReadTheSame) {
  std::string dir = makeTempDir();
  std::string big = dir + "/big.vtp";
  writeFile(big, bigEndianSnapshot());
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
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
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
  EXPECT_EQ(listDir(dir), std::vector<std::string>{"big.vtp"});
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
  damaged_counts[good.find("bighost") - 2] = '\x7f';  // host name runs far past its section
  std::string cut_table = good.substr(0, 100);
  std::string cut_data = good.substr(0, good.size() - 40);
  struct Case {
    const char *file;
    std::string bytes;
    const char *reason;
    bool header_sound = false;  // --header shows it
  } cases[] = {
      {"text.vtp", "this is not a snapshot at all\n", "Invalid snapshot file"},
      {"empty.vtp", "", "Could not map view of file::Invalid argument"},
      {"old.vtp", bigEndianSnapshot(1),
       "The snapshot file was generated by an earlier release of Veltra Profiler and cannot be read by this version"},
      {"counts.vtp", damaged_counts, "damaged SymbolTable section", true},
      {"interval.vtp", bigEndianSnapshot(2, kClasses, -1), "damaged Method Data section", true},
      {"methods.vtp", bigEndianSnapshot(2, kClasses, 10, true), "damaged Method Data section", true},
      {"table.vtp", cut_table, "Invalid snapshot file"},
      {"data.vtp", cut_data, "Read failed, Illegal file type 15", true},
  };
  for (const Case &c : cases) {
    std::string path = dir + "/" + c.file;
    writeFile(path, c.bytes);
    for (const char *mode : {"", "--classes", "--header"}) {
      if (c.header_sound && std::string(mode) == "--header")
        continue;
      std::vector<std::string> args;
      if (*mode != '\0')
        args.push_back(mode);
      args.push_back(path);
      RunResult run = vtsnap(args);
      EXPECT_EQ(run.status, 1) << c.file << " " << mode;
      EXPECT_EQ(run.out, "") << c.file << " " << mode;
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

TEST(Vtsnap, UsageErrorsShowTheUsage) {
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"--bogus", "x.vtp"}, {"a.vtp", "b.vtp"}, {"--header", "--classes", "x"}, {"--top=many", "x"}}) {
    RunResult run = vtsnap(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("Usage: vtsnap ", 0), 0u) << run.err;
  }
}

}  // namespace
