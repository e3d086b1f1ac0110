// The lock-order graph on its own: which cycles it gives, once each, and
// what a cover lock keeps from being one.
#include <gtest/gtest.h>

#include "threads_lock_graph.h"

namespace {

ThreadView by(const char *name) {
  ThreadView v;
  v.name = name;
  return v;
}

// The cycles as "from>to" of each edge, in order.
std::vector<std::string> cyclesOf(LockGraph &g, bool covers = true) {
  std::vector<std::string> out;
  for (const auto &cycle : g.newCycles(covers, 64)) {
    std::string text;
    for (const LockEdge *e : cycle)
      text += std::to_string(e->from) + ">" + std::to_string(e->to) + " ";
    out.push_back(text);
  }
  return out;
}

TEST(LockGraph, EachCycleOnceFromItsFirstEdgeAndNoneWithoutOne) {
  LockGraph g;
  g.add(5, 7, by("t1"), {5});
  g.add(7, 9, by("t2"), {7});
  g.add(1, 2, by("t1"), {1});  // leads nowhere back
  EXPECT_TRUE(cyclesOf(g).empty());
  g.add(9, 5, by("t3"), {9});
  EXPECT_EQ(cyclesOf(g), std::vector<std::string>{"5>7 7>9 9>5 "});
  EXPECT_TRUE(cyclesOf(g).empty()) << "given out once";
  // Another cycle through the same locks' component, and a second
  // component.
  g.add(7, 5, by("t4"), {7});
  g.add(2, 1, by("t5"), {2});
  EXPECT_EQ(cyclesOf(g), (std::vector<std::string>{"1>2 2>1 ", "5>7 7>5 "}));
  const auto again = g.newCycles(true, 64);
  EXPECT_TRUE(again.empty());
  // A lock taken while itself held is no edge.
  g.add(3, 3, by("t6"), {3});
  EXPECT_FALSE(g.has(3, 3));
}

TEST(LockGraph, ALockHeldAcrossEveryEdgeGatesTheCycleUntilAnEdgeIsTakenWithoutIt) {
  LockGraph g;
  g.add(1, 2, by("t1"), {1, 9, 8});
  g.add(2, 1, by("t2"), {2, 9});
  EXPECT_TRUE(cyclesOf(g).empty());
  EXPECT_EQ(cyclesOf(g, false).size(), 1u) << "without covers, the cycle stands";
  LockGraph h;
  h.add(1, 2, by("t1"), {1, 9});
  h.add(2, 1, by("t2"), {2, 9});
  EXPECT_FALSE(h.narrowCovers(1, 2, {1, 9, 4}));
  EXPECT_TRUE(cyclesOf(h).empty());
  EXPECT_TRUE(h.narrowCovers(2, 1, {2}));
  EXPECT_EQ(cyclesOf(h), std::vector<std::string>{"1>2 2>1 "});
}

TEST(LockGraph, TheFindingNamesEachEdgesThreadInCycleOrder) {
  LockGraph g;
  ThreadView first = by("first");
  first.frames = {{"Demo", "ab", "Demo.java", 12, {}}};
  g.add(4, 6, first, {4});
  g.add(6, 4, by("second"), {6});
  auto cycles = g.newCycles(true, 64);
  ASSERT_EQ(cycles.size(), 1u);
  Finding f = lockOrderFinding(cycles[0], 77);
  EXPECT_EQ(f.kind, FindingKind::LockOrder);
  ASSERT_EQ(f.threads.size(), 2u);
  EXPECT_EQ(f.threads[0].name, "first");
  EXPECT_EQ(f.threads[1].name, "second");
  EXPECT_EQ(f.place, "Demo.ab(Demo.java:12)");
}

}  // namespace
