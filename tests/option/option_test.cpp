/*
 * Checks how option strings are split, matched by name, searched for in lists and looked up in the
 * table of known options. Most tests run a table of literal inputs through one library call, with
 * null and empty strings among them. Results that arrive as heap memory go through parse or
 * valueOf, which copy them into C++ strings and free the originals, so the assertions work on
 * plain values. The known-option tests first check the ordering and ownership of the table, then
 * that misspelt names lead to the nearest entry.
 */
#include "general_string.h"
#include "parseOption.h"
#include "parseOption_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A copy of one parse result that outlives the library's memory; nullArray is kept apart because
// an empty items vector cannot tell a null array from an empty one.
struct Parsed {
  std::string name;
  std::vector<std::string> items;
  int count;
  bool nullArray;
};

Parsed parse(const char *option) {
  char *name = nullptr;
  // Preset to a value the parser has to overwrite: left at -7, it would fail the count comparison
  // in the test.
  int count = -7;
  char **items = UT_parseOption(option, &name, &count);
  Parsed p{name != nullptr ? name : "<null>", {}, count, items == nullptr};
  for (int i = 0; i < count; ++i)
    p.items.push_back(items[i]);
  // With no items there is no array at all, so the closing null entry is checked just when an
  // array came back.
  if (items != nullptr) {
    EXPECT_EQ(items[count], nullptr) << "array ends with a null entry";
  }
  for (int i = 0; i < count; ++i)
    std::free(items[i]);
  std::free(items);
  std::free(name);
  return p;
}

// Takes over v and frees it. Null becomes a visible marker, so a missing value cannot pass for an
// empty one.
std::string valueOf(char *v) {
  std::string s = v != nullptr ? v : "<null>";
  std::free(v);
  return s;
}

}  // namespace

TEST(ParseOption, SplitsNameAndItems) {
  // Leading equals signs belong to the name, and the next one ends it: "==x=1" gives "==x" and
  // "1". Later ones stay in the item, as in "a=b". Commas separate items and empty pieces are
  // dropped, so "=," gives none.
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
    EXPECT_EQ(p.nullArray, c.items.empty());
  }
}

TEST(ParseOption, NameAndCountReceiversMayBeNull) {
  // Without a count receiver, a caller has just the closing null entry to find the end of the
  // array.
  char **items = UT_parseOption("-x=a,b", nullptr, nullptr);
  ASSERT_NE(items, nullptr);
  EXPECT_STREQ(items[0], "a");
  EXPECT_STREQ(items[1], "b");
  std::free(items[0]);
  std::free(items[1]);
  std::free(items);
}

TEST(ParseOption, SingleValueOnlyWhenExactlyOneItem) {
  // Empty pieces do not count as items, so "=,java2," still has a single value, while two real
  // items give null just as none does.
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
  // Null on either side acts as an empty name. That is why "=x" matches a null name: nothing
  // stands before its equals sign.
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
  // With a count of 3 the walk sees d, a and b, and a wins over b, which matches too but comes
  // later. With a count of 1 it sees d alone.
  char *list[] = {d, a, b, nullptr, c};
  EXPECT_EQ(valueOf(UT_getOptionListValue(list, 3, "-vt_vm")), "java2");
  EXPECT_EQ(valueOf(UT_getOptionListValue(list, 1, "-vt_vm")), "<null>");
  // A count of -1 sets no limit, so the null entry ends the walk; "-x" is found but has no value
  // to return.
  EXPECT_EQ(valueOf(UT_getOptionListValue(list, -1, "-x")), "<null>");  // no item
  // A null entry ends the walk, also when the count goes further.
  char *afterNull[] = {d, nullptr, a};
  EXPECT_EQ(valueOf(UT_getOptionListValue(afterNull, 3, "-vt_vm")), "<null>");
  EXPECT_EQ(valueOf(UT_getOptionListValue(afterNull, -1, "-vt_vm")), "<null>");
  // The first match decides even when it has several items.
  char *several[] = {c, a, nullptr};
  EXPECT_EQ(valueOf(UT_getOptionListValue(several, -1, "-vt_vm")), "<null>");
  EXPECT_EQ(UT_getOptionListValue(nullptr, 3, "-vt_vm"), nullptr);
  EXPECT_EQ(UT_getOptionListValue(list, 3, nullptr), nullptr);
}

TEST(OptionHelpers, FlagValuesAndLastOccurrence) {
  // The whole value has to match, in either case; anything else, null included, gives -1 so that
  // callers can tell it from a plain false.
  struct Flag {
    const char *value;
    int flag;
  } flags[] = {{"true", 1}, {"TRUE", 1}, {"False", 0}, {"yes", -1}, {"", -1}, {"truex", -1}, {nullptr, -1}};
  for (const Flag &f : flags)
    EXPECT_EQ(UT_flagValue(f.value), f.flag) << (f.value ? f.value : "<null>");

  const char *args[] = {"-vt_quiet=false", nullptr, "-VT_QUIET", "-vt_quietly", "x"};
  // The last match wins, even one without a value. The null at index 1 is stepped over here,
  // whereas UT_getOptionListValue stops at one.
  EXPECT_EQ(UT_findLastOption(args, 5, "-vt_quiet"), 2);
  EXPECT_EQ(UT_findLastOption(args, 2, "-vt_quiet"), 0);  // entries past the count are not looked at
  EXPECT_EQ(UT_findLastOption(args, 5, "-vt_vm"), -1);
  EXPECT_EQ(UT_findLastOption(nullptr, 5, "-vt_vm"), -1);

  // -vt_programname wins wherever it stands; without it, -vt_program_name.
  const char *both[] = {"-vt_programname=A", "-vt_program_name=B"};
  EXPECT_STREQ(UT_programNameOption(both, 2), "-vt_programname");
  EXPECT_STREQ(UT_programNameOption(both + 1, 1), "-vt_program_name");
  // With neither option present the answer is still a name, not null.
  EXPECT_STREQ(UT_programNameOption(nullptr, 0), "-vt_program_name");
}

TEST(OptionHelpers, FunctionFromEveryFunctionOption) {
  // Later choices override earlier ones, both across options and within one list: "coverage,none"
  // ends as none. Unknown items leave the choice as it was, so "HeapDump,bogus" keeps the profile
  // function, and its item comes back in lower case.
  struct Case {
    std::vector<const char *> args;
    int function;
    const char *item;  // null: no item selected
  } cases[] = {
      {{"-vt_function=coverage", "x", "-vt_function=threads"}, UT_FUNC_THREADS, "threads"},
      {{"-vt_function=coverage,none"}, UT_FUNC_NONE, "none"},
      {{"-VT_FUNCTION=HeapDump,bogus"}, UT_FUNC_PROFILE, "heapdump"},
      {{"-vt_function=profile", "-vt_function=bogus"}, UT_FUNC_PROFILE, "profile"},
      {{"-vt_functions=coverage", "-vt_function", nullptr}, UT_FUNC_NONE, nullptr},
      {{}, UT_FUNC_NONE, nullptr},
  };
  for (const Case &c : cases) {
    // Preset so that a call which never writes the receiver is caught, above all where null is
    // expected.
    const char *item = "untouched";
    EXPECT_EQ(UT_selectFunction(c.args.data(), static_cast<int>(c.args.size()), &item), c.function);
    EXPECT_EQ(item == nullptr ? std::string("<null>") : item, c.item ? c.item : "<null>");
  }
}

TEST(KnownOptions, TableIsSortedUniqueAndOwned) {
  int count = 0;
  const UT_KnownOption *table = UT_knownOptions(&count);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(table[i].name);
    EXPECT_EQ(std::strncmp(table[i].name, "-vt_", 4), 0);
    EXPECT_NE(table[i].owners, 0u);
    // Lookup ends an option's name at the equals sign, so a table name containing one could not be
    // matched.
    EXPECT_EQ(std::strchr(table[i].name, '='), nullptr);
    if (i > 0) {
      EXPECT_LT(UT_strcasecmp(table[i - 1].name, table[i].name), 0);  // sorted, so also no name twice
    }
    // Found by any spelling of its name, with or without a value.
    const std::string upper = std::string("-VT_") + (table[i].name + 4);
    // Compares addresses: the lookup has to return the table's own entry, whatever the case of the
    // prefix and whatever value follows.
    EXPECT_EQ(UT_findKnownOption((upper + "=x,y").c_str()), &table[i]);
  }
  EXPECT_EQ(UT_findKnownOption("-vt_quietly"), nullptr);
  EXPECT_EQ(UT_findKnownOption(nullptr), nullptr);
}

TEST(KnownOptions, NearestNameWithinReach) {
  // The reach grows with the length of the name: "-vt_sampel_intervall" is two edits away, a swap
  // and an extra letter, and is still matched, while two edits are too many for "-vt_x". The mask
  // limits the candidates to options of the given owners.
  struct Case {
    const char *option;
    unsigned mask;
    const char *nearest;  // null: none within reach
  } cases[] = {
      {"-vt_quite", ~0u, "-vt_quiet"},  // two neighbours swapped: one edit
      {"-VT_QUIT=true", ~0u, "-vt_quiet"},
      {"-vt_fucntion=profile", ~0u, "-vt_function"},
      {"-vt_sampel_intervall=5", UT_OPT_PROFILE, "-vt_sample_interval"},
      {"-vt_vn", ~0u, "-vt_vm"},
      {"-vt_mv", ~0u, "-vt_vm"},  // a swap is one edit, within reach of the shortest names
      {"-vt_x", ~0u, nullptr},    // two edits from -vt_vm: too many for a name that short
      {"-vt_quiet", ~0u, "-vt_quiet"},
      {"-vt_Programname", UT_OPT_LAUNCHER, "-vt_programname"},
      {"-vt_java_hme", UT_OPT_THREADS, nullptr},  // the launcher's own option, outside the mask
      {"-vt_dd_exi", UT_OPT_THREADS, "-vt_DD_exit"},
      {"-vt_completely_different", ~0u, nullptr},
      {"", ~0u, nullptr},
      {nullptr, ~0u, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option ? c.option : "<null>");
    const UT_KnownOption *got = UT_nearestOption(c.option, c.mask);
    // EXPECT_STREQ takes two nulls as equal and null against text as different, so both kinds of
    // row share this line.
    EXPECT_STREQ(got ? got->name : nullptr, c.nearest);
  }
  // A name too long to compare has no nearest, even one close to a known name.
  const std::string longName = "-vt_quiet" + std::string(UT_NEAREST_NAME_MAX, 'x');
  // The name is nine characters longer than UT_NEAREST_NAME_MAX, so it stays over the limit
  // whatever that constant is.
  EXPECT_EQ(UT_nearestOption(longName.c_str(), ~0u), nullptr);
  EXPECT_EQ(UT_nearestOption(std::string(100000, 'q').c_str(), ~0u), nullptr);
}
