// vtsnap's views of a profile with its calling-context tree (kind 1), on
// snapshots of both byte orders, and trees that are damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "files.h"
#include "run.h"
#include "snapshot_fixtures.h"

using namespace vttest;
using namespace vtsnap_fixtures;

namespace {

// The output with the snapshot's own path taken out.
std::string pathless(std::string out, const std::string &path) {
  // Ends because the word put in does not contain the path. The path must not be empty, as an
  // empty one would be found at 0 each time round.
  for (size_t at; (at = out.find(path)) != std::string::npos;)
    out.replace(at, path.size(), "FILE");
  return out;
}

RunResult view(std::vector<std::string> args, const std::string &path) {
  args.push_back(path);
  return vtsnap(args);
}

// One tree written in both byte orders into one directory. dir is declared first because big's
// initializer uses it and members are initialized in the order of declaration.
struct Files {
  std::string dir = makeTempDir(), big = dir + "/big.vtp", little;
  explicit Files(const CctTree &tree) {
    std::string cct = bigEndianCct(tree);
    writeFile(big, bigEndianSnapshot(2, kClasses, 10, false, &cct));
    little = littleEndianSnapshot(dir, &tree);
  }
};

TEST(VtsnapTree, ViewsShowTheTreeTheSameFromBothByteOrders) {
  Files f(fixtureTree());
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // the whole output, or "" where only both orders are compared
  } cases[] = {
      {{"--tree"},
       "Calling-context tree of 40 samples, frames with at least 1.0% of them, by total\n"
       " Total%    Total   Self%     Self  Frame\n"
       " 100.0%       40    0.0%        0  all\n"
       " 100.0%       40    5.0%        2    app.Main.main(String[]) line 12\n"
       "  75.0%       30   75.0%       30      app.Main.hot(long) line 31\n"
       "  12.5%        5   12.5%        5      app.Main.hot(long) line 32\n"
       "   7.5%        3    7.5%        3      lib.Util.helper()  self: waiting 3\n"},
      {{"--tree", "--min=10", "--sort=self"},
       "Calling-context tree of 40 samples, frames with at least 10.0% of them, by self\n"
       " Total%    Total   Self%     Self  Frame\n"
       " 100.0%       40    0.0%        0  all\n"
       " 100.0%       40    5.0%        2    app.Main.main(String[]) line 12\n"
       "  75.0%       30   75.0%       30      app.Main.hot(long) line 31\n"
       "  12.5%        5   12.5%        5      app.Main.hot(long) line 32\n"},
      {{"--grep=helper", "--tree"},
       "Calling-context tree of 40 samples, frames with at least 1.0% of them, by total\n"
       " Total%    Total   Self%     Self  Frame\n"
       "   7.5%        3    0.0%        0  all\n"
       "   7.5%        3    0.0%        0    app.Main.main(String[]) line 12\n"
       "   7.5%        3    7.5%        3      lib.Util.helper()  self: waiting 3\n"},
      {{"--callers=Main.hot"},
       "Callers of app.Main.hot(long): 35 samples (87.5%), self 35 (87.5%)\n"
       "  Share  Samples  Caller\n"
       " 100.0%       35  app.Main.hot(long)\n"
       " 100.0%       35    app.Main.main(String[]) line 12\n"},
      {{"--lines"},
       "Hottest lines by self samples\n"
       "    Self   Self%    Total  Total%  Line          Method\n"
       "      30   75.0%       30   75.0%  Main.java:31  app.Main.hot(long)\n"
       "       5   12.5%        5   12.5%  Main.java:32  app.Main.hot(long)\n"
       "       2    5.0%       40  100.0%  Main.java:12  app.Main.main(String[])\n"},
      {{"--threads"},
       "Threads by samples (elapsed time: the state each sample found)\n"
       " Samples   Share  running  blocked  waiting sleeping   native  Thread\n"
       "      37   92.5%       37        0        0        0        0  main\n"
       "       3    7.5%        0        0        3        0        0  worker\n"},
      {{"--collapsed"},
       "app.Main.main(String[]) line 12 2\n"
       "app.Main.main(String[]) line 12;app.Main.hot(long) line 31 30\n"
       "app.Main.main(String[]) line 12;app.Main.hot(long) line 32 5\n"
       "app.Main.main(String[]) line 12;lib.Util.helper();[waiting] 3\n"},
      {{}, ""},
      {{"--json"}, ""},
      {{"--grep=hot", "--collapsed"}, ""},
      {{"--signatures", "--tree"}, ""},
  };
  for (const Case &c : cases) {
    RunResult big = view(c.args, f.big), little = view(c.args, f.little);
    std::string shown = c.args.empty() ? "(summary)" : c.args[0];
    ASSERT_EQ(big.status, 0) << shown << ": " << big.err;
    ASSERT_EQ(little.status, 0) << shown << ": " << little.err;
    // The fixed text is held against the big-endian file alone; the comparison below carries it
    // over to the other.
    if (!c.expected.empty()) {
      EXPECT_EQ(big.out, c.expected) << shown;
    }
    EXPECT_EQ(pathless(big.out, f.big), pathless(little.out, f.little)) << shown;
  }

  // The five nodes are the root, main, hot at two lines, and helper. The threads not sampled are
  // counted apart from the two in the tree.
  RunResult summary = view({}, f.big);
  EXPECT_NE(summary.out.find("Sampling     asynchronous stack walk, elapsed time, by line, every 10 ms, inlined frames "
                             "kept\nSamples      40 stacks in 41 rounds, 2 threads not sampled\nTree         5 nodes, 2 threads\n"),
            std::string::npos)
      << summary.out;
  // The method entry merges lines, so hot has self 35, while nodes name their parent by index:
  // helper's parent 1 is main, after the root at 0.
  RunResult json = view({"--json"}, f.big);
  for (const char *part :
       {"\"kind\":1,", "\"granularity\":\"line\"", "\"unsampled_threads\":2,",
        "{\"id\":2,\"class\":\"app.Main\",\"name\":\"hot\",\"signature\":\"(J)J\",\"readable\":"
        "\"app.Main.hot(long)\",\"source\":\"Main.java\",\"first_line\":30,\"lines\":4,\"self\":35,"
        "\"total\":35}",
        "{\"parent\":1,\"kind\":\"method\",\"method\":3,\"line\":0,\"total\":3,\"self\":{\"running\":"
        "0,\"blocked\":0,\"waiting\":3,",
        "{\"name\":\"worker\","})
    EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << json.out;
  RunResult jvm = view({"--signatures", "--tree"}, f.big);
  EXPECT_NE(jvm.out.find("  app.Main.hot(J)J line 31\n"), std::string::npos) << jvm.out;
}

// The flat table of a tree gives the numbers the flat profile gives.
TEST(VtsnapTree, FlatTableOfTheTreeIsTheFlatProfiles) {
  Files f(fixtureTree());
  // Without a tree argument the snapshot is a flat profile.
  std::string flat = littleEndianSnapshot(f.dir);
  // The summary above this heading differs between the two kinds, so the comparison starts here.
  // If the heading is missing, substr throws and the test fails.
  auto table = [](const std::string &out) { return out.substr(out.find("Hottest methods")); };
  for (const char *sort : {"--sort=self", "--sort=total"}) {
    RunResult a = view({sort, "--top=0"}, flat), b = view({sort, "--top=0"}, f.big);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(table(a.out), table(b.out)) << sort;
  }
  // Views that need a tree say so of a flat profile.
  for (const char *v : {"--tree", "--callers=hot", "--lines", "--threads"}) {
    RunResult r = view({v}, flat);
    EXPECT_EQ(r.status, 1) << v;
    EXPECT_EQ(r.err.rfind("vtsnap: " + flat + ": a flat profile (kind 0) has no ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// main -> hot -> hot: a sample in the inner frame is one sample of hot,
// charged to its innermost caller.
TEST(VtsnapTree, CallersCountARecursiveSampleOnce) {
  CctTree t = fixtureTree();
  t.info.granularity = Granularity::Method;
  t.info.measurement = Measurement::Cpu;
  t.nodes.resize(4);
  // A node is parent, method, line, kind, total and self counts. The outer hot has 10 in total, 6
  // of its own and 4 from the inner one; adding both totals would give 14, but the view must show
  // 10.
  t.nodes[1] = CctNode{0, 1, 0, CctKind::Method, 10, {0}};
  t.nodes[2] = CctNode{1, 2, 0, CctKind::Method, 10, {6}};
  t.nodes[3] = CctNode{2, 2, 0, CctKind::Method, 4, {4}};
  // The root, the sample count and the one thread left are all set to the nodes' 10 samples, as
  // totals that do not add up are refused as damage.
  t.nodes[0].total = t.info.samples = 10;
  t.threads.resize(1);
  t.threads[0].self[0] = 10;
  t.threads[0].self[2] = 0;
  Files f(t);
  RunResult r = view({"--callers=hot"}, f.big);
  ASSERT_EQ(r.status, 0) << r.err;
  // The 10 split by who called the innermost hot: 6 came straight from main and 4 from hot, whose
  // own caller main follows one step deeper.
  EXPECT_EQ(r.out, "Callers of app.Main.hot(long): 10 samples (100.0%), self 10 (100.0%)\n"
                   "  Share  Samples  Caller\n"
                   " 100.0%       10  app.Main.hot(long)\n"
                   "  60.0%        6    app.Main.main(String[])\n"
                   "  40.0%        4    app.Main.hot(long)\n"
                   "  40.0%        4      app.Main.main(String[])\n");
  // A pattern that matches nothing ends with status 1, not with an empty result or the status of a
  // usage error.
  RunResult none = view({"--callers=nothing.like.it"}, f.big);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "vtsnap: " + f.big + ": no method with samples matches \"nothing.like.it\"\n");
  RunResult lines = view({"--lines"}, f.big);
  EXPECT_EQ(lines.status, 1);
  EXPECT_NE(lines.err.find("taken by method; profile with -vt_granularity=line"), std::string::npos) << lines.err;
}

TEST(VtsnapTree, DamagedTreesAreRefusedWithOneLine) {
  std::string dir = makeTempDir();
  // Each case breaks one rule. A parent is one of the five nodes and stands before its child,
  // which rules out loops. A node's total is its self plus its children's totals, so main needs 2
  // + 30 + 5 + 3 = 40, not 41. A method id is in the symbol table. The node count fits the
  // section, where 6 is already one too many.
  struct Case {
    const char *what;
    void (*damage)(CctTree &);
    size_t claimed_nodes;  // written in place of the node count when not 0
  } cases[] = {
      {"parent out of range", [](CctTree &t) { t.nodes[2].parent = 9; }, 0},
      {"parent after its node (a cycle)", [](CctTree &t) { t.nodes[1].parent = 3; }, 0},
      {"parent is the node itself", [](CctTree &t) { t.nodes[2].parent = 2; }, 0},
      {"totals do not add up", [](CctTree &t) { t.nodes[1].total = 41; }, 0},
      {"a method the symbol table lacks", [](CctTree &t) { t.nodes[4].method = 99; }, 0},
      {"node count past the section", [](CctTree &) {}, 6},
      {"node count far past the section", [](CctTree &) {}, 0x7FFFFFFF},
  };
  for (const Case &c : cases) {
    CctTree t = fixtureTree();
    c.damage(t);
    std::string cct = bigEndianCct(t);
    // The count is a big-endian 32-bit number at offset 20, so its first byte takes the top 8
    // bits: 6 is written as 00 00 00 06.
    if (c.claimed_nodes != 0)
      for (int k = 0; k < 4; ++k)
        cct[20 + k] = static_cast<char>(c.claimed_nodes >> (8 * (3 - k)));
    std::string path = dir + "/damaged.vtp";
    writeFile(path, bigEndianSnapshot(2, kClasses, 10, false, &cct));
    for (const char *v : {"--top=5", "--tree", "--collapsed", "--json"}) {
      RunResult r = view({v}, path);
      EXPECT_EQ(r.status, 1) << c.what << " " << v;
      // Empty stdout shows that the tree is checked before anything is printed, also for the plain
      // table with --top.
      EXPECT_EQ(r.out, "") << c.what << " " << v;
      EXPECT_EQ(r.err, "vtsnap: " + path + ": damaged CCT Node section\n") << c.what << " " << v;
    }
  }
}

}  // namespace

// A source name wider than its column keeps the start of the file name and
// the line, so every row's method starts at the same place.
TEST(VtsnapTree, ALongSourceNameKeepsTheMethodColumnInLine) {
  std::vector<Class> classes = kClasses;
  classes[0].source = "AVeryLongSourceFileNameOfTheProgram.java";
  const std::string dir = makeTempDir(), path = dir + "/long.vtp";
  const std::string cct = bigEndianCct(fixtureTree());
  writeFile(path, bigEndianSnapshot(2, classes, 10, false, &cct));
  RunResult r = view({}, path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream table(r.out.substr(r.out.find("Hottest methods")));
  std::string line;
  // Passes over the heading to reach the line of column names, which tells where each row's method
  // must start.
  std::getline(table, line);
  std::getline(table, line);
  const size_t column = line.find("Method");
  int rows = 0;
  while (std::getline(table, line) && !line.empty()) {
    // A row names one of the two classes, so the other search gives npos and min picks the real
    // position; a row with neither gives npos and fails.
    const size_t at = std::min(line.find("app.Main"), line.find("lib.Util"));
    EXPECT_EQ(at, column) << line;
    ++rows;
  }
  // Without this count a table with no rows would pass, as the loop would check nothing.
  EXPECT_EQ(rows, 3);
  // The name cut to 22 characters, two dots and the six of :30-33 make 30; the line range is kept
  // whole.
  EXPECT_NE(r.out.find("  AVeryLongSourceFileNam..:30-33 app.Main.hot(long)\n"), std::string::npos) << r.out;
  std::filesystem::remove_all(dir);
}
