/*
 * Checks that a tree of sampled call stacks survives being turned into section bytes and into a
 * snapshot file, and that damaged bytes are refused. A small tree with known figures is built,
 * written to a buffer, then swapped to the other byte order or harmed at chosen offsets, and read
 * again. The helpers that swap and harm bytes know the layout of header, nodes and threads, so
 * they must change together with it. Further tests compare the tree's figures with the flat
 * profile's and hold the node and thread tables to their bounds.
 */
#include "profile_cct.h"

#include <byteswap.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "general_string.h"

namespace {

CctFrame m(uint32_t method, int32_t line = 0) { return CctFrame{CctKind::Method, method, line}; }

// main -> a -> b three times, main -> a twice, main -> b once (b on its
// own), a recursive path main -> a -> a -> b, and a thread in native code.
CctBuilder sampleTree() {
  // Eight samples in all: seven pass through main and one is in native code. The damage cases
  // below rely on these totals and on the order of the add calls, which fixes the index of each
  // node.
  CctBuilder b;
  b.tree().info.interval_us = 1000;
  b.tree().info.rounds = 9;
  b.tree().info.unsampled_threads = 4;
  uint32_t t1 = b.internThread("main"), t2 = b.internThread("worker");
  // Frames are given root first, the reverse of what Profile::addStack takes.
  CctFrame mab[] = {m(1), m(2, 14), m(3)};
  CctFrame maab[] = {m(1), m(2, 14), m(2, 15), m(3)};
  CctFrame mb[] = {m(1), m(3)};
  CctFrame native[] = {CctFrame{CctKind::NativeCode, 0, 0}};
  // The last argument is how often the stack was seen, and leaving it out means once. The next
  // call passes a length of 2, so it uses the same array but ends at a.
  b.add(mab, 3, CctState::Running, t1, 3);
  b.add(mab, 2, CctState::Waiting, t2, 2);
  b.add(mb, 2, CctState::Running, t1);
  b.add(maab, 4, CctState::Blocked, t2);
  b.add(native, 1, CctState::Native, t2);
  return b;
}

std::vector<char> written(const CctTree &t) {
  // The buffer has exactly the size the tree asks for. The reader refuses a section one byte
  // shorter.
  std::vector<char> bytes(cctSectionSize(t));
  EXPECT_TRUE(writeCctSection(t, bytes.data(), bytes.size()));
  return bytes;
}

// The section as a machine of the other byte order writes it.
std::vector<char> swapped(std::vector<char> b) {
  auto s32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    v = bswap_32(v);
    std::memcpy(&b[at], &v, 4);
  };
  // A 64-bit figure is stored high word first in either byte order, so each half is swapped where
  // it stands and the halves are not exchanged.
  auto s64 = [&](size_t at) {
    s32(at);
    s32(at + 4);
  };
  // The counts are taken before anything is swapped. Read after the header loop, they would be in
  // the other byte order and the loops below would run far past the section.
  uint32_t nodes, threads;
  std::memcpy(&nodes, &b[20], 4);
  std::memcpy(&threads, &b[24], 4);
  for (size_t at = 0; at < 32; at += 4)
    s32(at);
  // The header's first 32 bytes are single words and the next 32 are four 64-bit figures.
  for (size_t at = 32; at < 64; at += 8)
    s64(at);
  for (size_t i = 0; i < nodes; ++i) {
    size_t at = kCctHeaderSize + kCctNodeSize * i;
    s32(at);
    s32(at + 4);
    s32(at + 8);
    // The kind is a 16-bit value at bytes 12 and 13, so only these two change places; the two
    // bytes after them stay as they are.
    std::swap(b[at + 12], b[at + 13]);
    // Six 64-bit figures fill the rest of a node: its total at 16, then five self counts, one for
    // each state, from 24.
    for (size_t w = 16; w < 64; w += 8)
      s64(at + w);
  }
  // Only the five counts at the front of a thread's record are swapped. Its name follows at byte
  // 40 and is plain characters, which have no byte order.
  for (size_t t = 0; t < threads; ++t)
    for (size_t w = 0; w < 40; w += 8)
      s64(kCctHeaderSize + kCctNodeSize * nodes + kCctThreadSize * t + w);
  return b;
}

TEST(CctTree, ReadsBackAsBuiltInEitherByteOrder) {
  CctBuilder b = sampleTree();
  const CctTree &t = b.tree();
  // root, main, a@14, b, b (under main), a@15, b, [native code]
  ASSERT_EQ(t.nodes.size(), 8u);
  EXPECT_EQ(t.info.samples, 8u);
  std::vector<char> native = written(t);
  // The same expectations hold for both orders: 0 reads the bytes as written, 1 reads the swapped
  // copy and must arrive at the same tree.
  for (char swap : {0, 1}) {
    std::vector<char> bytes = swap ? swapped(native) : native;
    CctTree r;
    std::string problem;
    ASSERT_TRUE(readCctSection({bytes.data(), bytes.size(), swap}, r, problem)) << problem;
    EXPECT_EQ(r.info.interval_us, 1000u);
    EXPECT_EQ(r.info.rounds, 9u);
    EXPECT_EQ(r.info.unsampled_threads, 4u);
    EXPECT_EQ(r.info.samples, 8u);
    ASSERT_EQ(r.nodes.size(), t.nodes.size());
    // Nodes are compared position by position, because parents are stored as indices and would
    // point elsewhere if the order changed.
    for (size_t i = 0; i < t.nodes.size(); ++i) {
      EXPECT_EQ(r.nodes[i].parent, t.nodes[i].parent) << i;
      EXPECT_EQ(r.nodes[i].method, t.nodes[i].method) << i;
      EXPECT_EQ(r.nodes[i].line, t.nodes[i].line) << i;
      EXPECT_EQ(r.nodes[i].kind, t.nodes[i].kind) << i;
      EXPECT_EQ(r.nodes[i].total, t.nodes[i].total) << i;
      EXPECT_EQ(std::memcmp(r.nodes[i].self, t.nodes[i].self, sizeof t.nodes[i].self), 0) << i;
    }
    ASSERT_EQ(r.threads.size(), 2u);
    // Threads keep the order in which they were interned, so worker is at index 1. Its two Waiting
    // samples and one Native sample come from separate add calls.
    EXPECT_EQ(r.threads[1].name, "worker");
    EXPECT_EQ(r.threads[1].self[static_cast<size_t>(CctState::Waiting)], 2u);
    EXPECT_EQ(r.threads[1].self[static_cast<size_t>(CctState::Native)], 1u);
  }
}

// The flat figures from a tree are the ones the flat profile counts from
// the same stacks, recursion included.
TEST(CctTree, FlatCountsMatchTheFlatProfile) {
  Profile flat;
  uint32_t cls = flat.internClass("C", "");
  // This table maps the small numbers 1 to 3 used by sampleTree to the flat profile's own indices.
  // Entry 0 only fills the place, since 0 names no method in the tree.
  uint32_t ids[4] = {0, flat.internMethod(cls, "main", "()V", 0, 0), flat.internMethod(cls, "a", "()V", 0, 0),
                     flat.internMethod(cls, "b", "()V", 0, 0)};
  auto stack = [&](std::vector<uint32_t> root_first, int times) {
    // Stacks are written here root first, as in sampleTree, and turned round because addStack
    // wants the top frame first.
    std::vector<uint32_t> top_first(root_first.rbegin(), root_first.rend());
    for (uint32_t &f : top_first)
      f = ids[f];
    for (int i = 0; i < times; ++i)
      flat.addStack(top_first.data(), top_first.size());
  };
  stack({1, 2, 3}, 3);
  stack({1, 2}, 2);
  stack({1, 3}, 1);
  // This is the recursive stack. In the tree a has two nodes, with totals 6 and 1, yet only 6
  // stacks contain it, so adding up node totals would give 7. Both sides have to settle this the
  // same way.
  stack({1, 2, 2, 3}, 1);

  // The native sample has no counterpart in the flat profile above. That does no harm, as only the
  // methods are compared and that sample belongs to none.
  auto counts = cctMethodCounts(sampleTree().tree());
  for (uint32_t id = 1; id <= 3; ++id) {
    EXPECT_EQ(counts[id].self, flat.methods[ids[id]].self) << id;
    EXPECT_EQ(counts[id].total, flat.methods[ids[id]].total) << id;
  }
}

// Writes in the machine's own byte order, which is why the harmed bytes are read with a swap of 0.
void put32(std::vector<char> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
// The high word goes first whatever the machine's order, matching the section. A plain 8-byte copy
// would exchange the halves on a little-endian machine.
void put64(std::vector<char> &b, size_t at, uint64_t v) {
  put32(b, at, static_cast<uint32_t>(v >> 32));
  put32(b, at + 4, static_cast<uint32_t>(v));
}
size_t node(size_t i) { return kCctHeaderSize + kCctNodeSize * i; }

TEST(CctTree, DamageIsRefused) {
  const std::vector<char> good = written(sampleTree().tree());
  // Each case breaks one rule of a section that is otherwise good. Parents must come before their
  // children, so node 2 with parent 3 is refused although node 3 exists. The true counts are 8
  // nodes and 2 threads, so 9, 7 and 3 contradict the section's size. Node 2 has a total of 6, so
  // 7 no longer matches its self counts and children.
  struct Case {
    const char *what;
    void (*harm)(std::vector<char> &);
  } cases[] = {
      {"zero-filled, as the store reserves it", [](std::vector<char> &b) { std::fill(b.begin(), b.end(), 0); }},
      {"parent out of range", [](std::vector<char> &b) { put32(b, node(3), 1000); }},
      {"parent is the node itself", [](std::vector<char> &b) { put32(b, node(3), 3); }},
      {"parent after the node (a cycle)", [](std::vector<char> &b) { put32(b, node(2), 3); }},
      {"a second root", [](std::vector<char> &b) { put32(b, node(2), kCctNoParent); }},
      {"node count past the section", [](std::vector<char> &b) { put32(b, 20, 9); }},
      {"node count short of the section", [](std::vector<char> &b) { put32(b, 20, 7); }},
      {"thread count past the section", [](std::vector<char> &b) { put32(b, 24, 3); }},
      {"a total that does not add up", [](std::vector<char> &b) { put64(b, node(2) + 16, 7); }},
      {"a self count that does not add up", [](std::vector<char> &b) { put64(b, node(3) + 24, 4); }},
      {"samples other than the root's total", [](std::vector<char> &b) { put64(b, 32, 9); }},
      {"threads that do not add up", [](std::vector<char> &b) { put64(b, kCctHeaderSize + kCctNodeSize * 8, 5); }},
      {"counts that wrap around",
       [](std::vector<char> &b) {
         // In 64 bits UINT64_MAX plus 1 is 0, so a huge self count beside a total of 0 tests that
         // sums are not merely compared after wrapping.
         put64(b, node(7) + 24 + 32, UINT64_MAX);
         put64(b, node(7) + 16, 0);
       }},
      {"an unknown kind", [](std::vector<char> &b) { put32(b, node(7) + 12, 99); }},
      {"a method frame without a method", [](std::vector<char> &b) { put32(b, node(1) + 4, 0); }},
      {"an unknown measurement", [](std::vector<char> &b) { put32(b, 4, 3); }},
      {"a thread name without its end",
       [](std::vector<char> &b) { std::memset(&b[kCctHeaderSize + kCctNodeSize * 8 + 40], 'x', 48); }},
  };
  for (const Case &c : cases) {
    std::vector<char> b = good;
    c.harm(b);
    CctTree r;
    std::string problem;
    EXPECT_FALSE(readCctSection({b.data(), b.size(), 0}, r, problem)) << c.what;
    // Unlike the heap's sections, one message serves for all damage, so the case's own text is
    // needed to tell which one failed.
    EXPECT_EQ(problem, "damaged CCT Node section") << c.what;
  }
  // The sizes are nothing at all, one byte less than a header and one byte less than the whole, so
  // the size has to be checked before the counts in the header are used.
  for (size_t size : {size_t{0}, kCctHeaderSize - 1, good.size() - 1}) {
    std::vector<char> cut(good.begin(), good.begin() + static_cast<long>(size));
    CctTree r;
    std::string problem;
    EXPECT_FALSE(readCctSection({cut.data(), cut.size(), 0}, r, problem)) << size;
  }
  CctTree r;
  std::string problem;
  // The last argument is optional and asks whether a method id exists. The reads above leave it
  // out and accept ids 1 to 3; with it, the same good bytes are refused because b has id 3.
  auto known = [](int32_t id) { return id == 1 || id == 2; };  // no method 3
  EXPECT_FALSE(readCctSection({good.data(), good.size(), 0}, r, problem, known));
}

// Very many distinct stacks stay within the bound and keep every sample.
TEST(CctTree, NodesStayWithinTheBound) {
  CctBuilder b(64);
  uint32_t t = b.internThread("main");
  for (uint32_t i = 0; i < 2000; ++i) {
    // Unbounded, these stacks would need 4009 nodes: the root, one, seven, and then 2000 at each
    // of the last two levels. The limit of 64 is reached early on.
    CctFrame path[] = {m(1), m(2 + i % 7), m(100 + i), m(5000 + i)};
    b.add(path, 4, CctState::Running, t);
  }
  const CctTree &tree = b.tree();
  EXPECT_LE(tree.nodes.size(), 64u);
  EXPECT_NE(tree.info.flags & kCctFlagNodeCapReached, 0u);
  std::vector<char> bytes = written(tree);
  CctTree r;
  std::string problem;
  // The reader insists that totals add up, so this also shows that samples arriving after the
  // limit were still counted somewhere consistent.
  ASSERT_TRUE(readCctSection({bytes.data(), bytes.size(), 0}, r, problem)) << problem;
  EXPECT_EQ(r.info.samples, 2000u);
  // The methods near the root keep their counts; what came late is "other".
  auto counts = cctMethodCounts(r);
  // Method 1 got its node from the first stack, before the limit was reached, so each later stack
  // still passes through it.
  EXPECT_EQ(counts[1].total, 2000u);
  uint64_t other = 0;
  for (const CctNode &n : r.nodes)
    if (n.kind == CctKind::Other)
      other += n.total;
  EXPECT_GT(other, 0u);
}

TEST(CctTree, ThreadNamesAreBounded) {
  CctBuilder b;
  std::string longName(100, 'n');
  EXPECT_EQ(b.tree().threads.size(), 0u);
  uint32_t first = b.internThread(longName);
  // One byte of the fixed-size name field is kept for the terminator, and the reader refuses a
  // name that lacks it.
  EXPECT_EQ(b.tree().threads[first].name.size(), kCctThreadNameSize - 1);
  for (uint32_t i = 0; i < kMaxCctThreads + 10; ++i)
    b.internThread("t" + std::to_string(i));
  // More names are interned than there are places. Names that come too late share one entry, which
  // itself takes up one of the places.
  EXPECT_EQ(b.tree().threads.size(), kMaxCctThreads);
  EXPECT_EQ(b.tree().threads[b.internThread("late")].name, "(other threads)");
}

char *copy(const char *s) { return UT_strAlloc(s, __FILE__, __LINE__); }

// A kind-1 file: written from a profile and a tree of its method indices,
// read back with the snapshot's ids, the flat figures derived from it.
TEST(CctTree, SnapshotFileReadsBack) {
  Profile p;
  uint32_t cls = p.internClass("app.Main", "Main.java");
  uint32_t run_m = p.internMethod(cls, "run", "()V", 3, 9);
  uint32_t hot_m = p.internMethod(cls, "hot", "(I)D", 20, 2);
  CctBuilder b;
  b.tree().info.measurement = Measurement::Elapsed;
  b.tree().info.granularity = Granularity::Line;
  b.tree().info.interval_us = 10000;
  // The frames carry the profile's method indices, and the file has ids of its own. The ids are
  // therefore looked up through the class after reading and not compared with run_m and hot_m.
  CctFrame path[] = {m(run_m, 5), m(hot_m, 21)};
  // Four samples end in hot and six in run itself, so run has self 6 and total 10, and hot has
  // self 4.
  b.add(path, 2, CctState::Running, b.internThread("main"), 4);
  b.add(path, 1, CctState::Sleeping, b.internThread("main"), 6);

  Snap_RunInfo run;
  run.version = copy("v");
  run.locale = copy("C");
  run.name = copy("h");
  run.os = copy("Linux");
  run.machine = copy("x86_64");
  run.application = copy("Main");
  Snap_SnapshotTimes times;
  std::string dir = std::filesystem::temp_directory_path() / "vt_cct_XXXXXX";
  // mkdtemp replaces the trailing X's in place, so dir holds the real name afterwards. The
  // directory is new and empty, which is why the file name expected below ends in _1.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string name, problem;
  ASSERT_TRUE(writeTreeSnapshot(p, b.tree(), run, times, dir.c_str(), "Main", "", name, problem)) << problem;
  EXPECT_EQ(name, dir + "/Main_1.vtp");

  ProfileTreeReading r;
  std::vector<SnapshotSection> sections;
  ASSERT_TRUE(readTreeSnapshot(name.c_str(), r, sections, problem)) << problem;
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[1].type, 3);
  EXPECT_EQ(sections[1].name, "CCT Node");
  EXPECT_EQ(r.tree.info.measurement, Measurement::Elapsed);
  EXPECT_EQ(r.tree.info.granularity, Granularity::Line);
  EXPECT_EQ(r.profile.samples, 10u);
  // The tree holds the interval in microseconds and the flat figures in milliseconds: 10000
  // becomes 10.
  EXPECT_EQ(r.profile.interval_ms, 10u);
  const SymbolTable::Class &c = r.profile.classes[0];
  ASSERT_EQ(c.num_methods, 2);
  const SymbolTable::Method *methods = r.profile.methodsBegin(c);
  int32_t run_id = methods[0].id, hot_id = methods[1].id;
  EXPECT_EQ(methods[1].start_line, 20);
  EXPECT_EQ(r.profile.counts[run_id].self, 6u);
  EXPECT_EQ(r.profile.counts[run_id].total, 10u);
  EXPECT_EQ(r.profile.counts[hot_id].self, 4u);
  // Node 0 is the root and node 1 is run, so the path's second frame is node 2. Its method was
  // rewritten to the snapshot's id, while its line came through unchanged.
  EXPECT_EQ(r.tree.nodes[2].method, static_cast<uint32_t>(hot_id));
  EXPECT_EQ(r.tree.nodes[2].line, 21);

  // The flat reader alone does not mistake it for a flat profile.
  ProfileReading flat;
  sections.clear();
  // The flat reader has to fail here, because the file holds a tree section and its flat figures
  // are only derived when that is read.
  EXPECT_FALSE(readProfileSnapshot(name.c_str(), flat, sections, problem));

  // A VM that ends before its first sample still leaves a readable profile.
  Profile none;
  ASSERT_TRUE(writeTreeSnapshot(none, CctTree{}, run, times, dir.c_str(), "Empty", "", name, problem)) << problem;
  ProfileTreeReading empty;
  ASSERT_TRUE(readTreeSnapshot(name.c_str(), empty, sections, problem)) << problem;
  // With no samples the tree reads back as its root alone, so callers can rely on node 0 being
  // there.
  ASSERT_EQ(empty.tree.nodes.size(), 1u);
  EXPECT_EQ(empty.tree.info.samples, 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
