/*
 * Checks how option strings are split, how a single value is taken from them, how names are
 * compared and how a list of options is searched, largely through tables of inputs and expected
 * results. The helpers parse and valueOf copy what the C functions return into C++ strings and
 * free the originals, so a test can compare values without handling memory. A null pointer becomes
 * the text "<null>" on the way, which keeps a missing result apart from an empty string.
 */
#include "parseOption.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Parsed {
  std::string name;
  std::vector<std::string> items;
  int count;
  bool nullArray;
};

Parsed parse(const char *option) {
  char *name = nullptr;
  // An odd start value: if the call left the count unset, -7 would reach the caller and fail its
  // comparison, while the loops below would run zero times.
  int count = -7;
  char **items = UT_parseOption(option, &name, &count);
  // Whether the array was null has to be noted here, since the pointer is freed before the return.
  Parsed p{name != nullptr ? name : "<null>", {}, count, items == nullptr};
  for (int i = 0; i < count; ++i)
    p.items.push_back(items[i]);
  if (items != nullptr) {
    EXPECT_EQ(items[count], nullptr) << "array ends with a null entry";
  }
  // The caller owns three kinds of allocation: each item, the array itself and the name. The items
  // go first because they are reached through the array.
  for (int i = 0; i < count; ++i)
    std::free(items[i]);
  std::free(items);
  std::free(name);
  return p;
}

// Takes ownership of v: the text is copied before the free, so the argument must not be used
// afterwards.
std::string valueOf(char *v) {
  std::string s = v != nullptr ? v : "<null>";
  std::free(v);
  return s;
}

}  // namespace

TEST(ParseOption, SplitsNameAndItems) {
  struct Case {
    const char *option;
    const char *name;
    std::vector<std::string> items;
  } cases[] = {
      {"-vt_function=coverage,,threads", "-vt_function", {"coverage", "threads"}},
      {"-vt_batch", "-vt_batch", {}},
      {"-vt_vm=", "-vt_vm", {}},
      {"-Dx=a=b", "-Dx", {"a=b"}},
      {"-vt_vm=,java2,", "-vt_vm", {"java2"}},
      {"-o=,", "-o", {}},
      {"==x=1", "==x", {"1"}},
      {"===", "===", {}},
      {"-a=One,tWo,-Da=b", "-a", {"One", "tWo", "-Da=b"}},
      {"", "", {}},
      {nullptr, "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option != nullptr ? c.option : "<null>");
    Parsed p = parse(c.option);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.items, c.items);
    EXPECT_EQ(p.count, static_cast<int>(c.items.size()));
    // No items means a null array, not an array holding just the end entry: "-vt_vm=" gives count
    // 0 and a null pointer.
    EXPECT_EQ(p.nullArray, c.items.empty());
  }
}

TEST(ParseOption, NameAndCountReceiversMayBeNull) {
  char **items = UT_parseOption("-x=a,b", nullptr, nullptr);
  ASSERT_NE(items, nullptr);
  EXPECT_STREQ(items[0], "a");
  EXPECT_STREQ(items[1], "b");
  std::free(items[0]);
  std::free(items[1]);
  std::free(items);
}

TEST(ParseOption, SingleValueOnlyWhenExactlyOneItem) {
  struct Case {
    const char *option;
    const char *value;
  } cases[] = {
      {"-vt_vm", "<null>"},        {"-vt_vm=", "<null>"},     {"-vt_vm=jdk117,java2", "<null>"},
      {"-vt_vm=,java2,", "java2"}, {"-vt_vm=Java2", "Java2"}, {"-Dx=a=b", "a=b"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(valueOf(UT_getOptionValue(c.option)), c.value) << c.option;
}

TEST(CompareOption, MatchesNameWithoutCaseUpToEquals) {
  struct Case {
    const char *option;
    const char *name;
    int result;
  } cases[] = {
      {"-VT_HELP", "-vt_help", 1},
      {"-vt_help=", "-vt_help", 1},
      {"-vt_helpme", "-vt_help", 0},
      {"-vt_he", "-vt_help", 0},
      {"-VT_Quiet=true", "-vt_quiet", 1},
      {"-vt_quietly", "-vt_quiet", 0},
      {nullptr, "-vt_help", 0},
      {nullptr, "", 1},
      {nullptr, nullptr, 1},
      {"", nullptr, 1},
      {"=x", nullptr, 1},
      {"x", "", 0},
      {"\xc4=1", "\xe4", 0},  // no case folding outside ASCII
  };
  for (const Case &c : cases)
    EXPECT_EQ(UT_compareOption(c.option, c.name), c.result)
        << (c.option ? c.option : "<null>") << " / " << (c.name ? c.name : "<null>");
}

TEST(OptionListValue, FirstMatchingEntryWithinCount) {
  char a[] = "-vt_vm=java2", b[] = "-VT_VM=jdk11", c[] = "-vt_vm=a,b", d[] = "-x";
  char *list[] = {d, a, b, nullptr, c};
  // A count of 3 covers d, a and b. Both a and b match, and a comes first, so the result is
  // "java2" and not "jdk11". With a count of 1 only d is seen.
  EXPECT_EQ(valueOf(UT_getOptionListValue(list, 3, "-vt_vm")), "java2");
  EXPECT_EQ(valueOf(UT_getOptionListValue(list, 1, "-vt_vm")), "<null>");
  // A count of -1 walks up to the null entry. Here d does match "-x", but it has no value to give.
  EXPECT_EQ(valueOf(UT_getOptionListValue(list, -1, "-x")), "<null>");  // no item
  // A null entry ends the walk, also when the count goes further.
  char *afterNull[] = {d, nullptr, a};
  EXPECT_EQ(valueOf(UT_getOptionListValue(afterNull, 3, "-vt_vm")), "<null>");
  EXPECT_EQ(valueOf(UT_getOptionListValue(afterNull, -1, "-vt_vm")), "<null>");
  // The first match decides even when it has several items.
  char *several[] = {c, a, nullptr};
  // The walk stops at c, whose "a,b" is two items and so no single value; it does not go on to a,
  // which would give "java2".
  EXPECT_EQ(valueOf(UT_getOptionListValue(several, -1, "-vt_vm")), "<null>");
  EXPECT_EQ(UT_getOptionListValue(nullptr, 3, "-vt_vm"), nullptr);
  EXPECT_EQ(UT_getOptionListValue(list, 3, nullptr), nullptr);
}
