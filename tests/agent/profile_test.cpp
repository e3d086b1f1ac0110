/*
 * Feeds made-up names and stacks into a Profile and checks its counts, its lookups and its limits,
 * all in memory. A class is interned first, because its methods are interned under the index it
 * was given. Stacks then carry method indexes, innermost frame first.
 */
#include "profile.h"

#include <gtest/gtest.h>

namespace {

TEST(Profile, SelfCountsTheTopAndTotalCountsEachMethodOncePerStack) {
  Profile p;
  uint32_t c = p.internClass("app.Main", "Main.java");
  uint32_t main = p.internMethod(c, "main", "([Ljava/lang/String;)V", 10, 5);
  uint32_t fib = p.internMethod(c, "fib", "(I)I", 20, 3);
  uint32_t stack1[] = {fib, fib, fib, main};  // recursion
  uint32_t stack2[] = {main};
  // The sample still counts and fib and main gain a total, but no method gains a self count, so
  // the selves add up to 2 of 3 samples.
  uint32_t stack3[] = {kNoEntry, fib, main};  // top frame unknown to the VM
  p.addStack(stack1, 4);
  p.addStack(stack2, 1);
  p.addStack(stack3, 3);
  EXPECT_EQ(p.samples, 3u);
  EXPECT_EQ(p.methods[fib].self, 1u);
  EXPECT_EQ(p.methods[fib].total, 2u);
  EXPECT_EQ(p.methods[main].self, 1u);
  EXPECT_EQ(p.methods[main].total, 3u);
}

TEST(Profile, MethodsAreKeptPerClassAndFoundAgain) {
  Profile p;
  uint32_t a = p.internClass("A", "A.java");
  uint32_t b = p.internClass("B", "");
  EXPECT_EQ(p.internClass("A", "other"), a);
  uint32_t am = p.internMethod(a, "run", "()V", 1, 2);
  uint32_t bm = p.internMethod(b, "run", "()V", 7, 1);
  EXPECT_NE(am, bm);
  // Class, name and signature form the key; a repeat keeps the first line numbers, so start_line
  // stays 1.
  EXPECT_EQ(p.internMethod(a, "run", "()V", 99, 99), am);
  EXPECT_NE(p.internMethod(a, "run", "(I)V", 0, 0), am);
  EXPECT_EQ(p.classes[a].methods, (std::vector<uint32_t>{am, 2}));
  EXPECT_EQ(p.classes[b].methods, (std::vector<uint32_t>{bm}));
  EXPECT_EQ(p.methods[am].start_line, 1);
  // No class has index 7.
  EXPECT_EQ(p.internMethod(7, "x", "()V", 0, 0), kNoEntry);
}

TEST(Profile, BoundsOfTheSnapshotRecordsAreKept) {
  Profile p;
  for (uint32_t i = 0; i < kMaxProfileClasses; ++i)
    ASSERT_EQ(p.internClass("C" + std::to_string(i), ""), i);
  EXPECT_EQ(p.internClass("one too many", ""), kNoEntry);
  // A full table still finds the names it holds.
  EXPECT_EQ(p.internClass("C0", ""), 0u);

  for (uint32_t i = 0; i < kMaxClassMethods; ++i)
    ASSERT_NE(p.internMethod(0, "m" + std::to_string(i), "()V", 0, 0), kNoEntry);
  EXPECT_EQ(p.internMethod(0, "full", "()V", 0, 0), kNoEntry);
  // The method limit applies to each class separately.
  EXPECT_NE(p.internMethod(1, "full", "()V", 0, 0), kNoEntry);

  uint32_t big = p.internMethod(2, "huge", "()V", 5, 100000);
  // Line values out of range are clamped, not refused.
  EXPECT_EQ(p.methods[big].num_lines, kMaxLineCount);
  uint32_t odd = p.internMethod(2, "odd", "()V", -3, -1);
  EXPECT_EQ(p.methods[odd].start_line, 0);
  EXPECT_EQ(p.methods[odd].num_lines, 0);
}

}  // namespace
