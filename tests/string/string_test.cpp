/*
 * Checks the string helpers for comparison, backward search, suffix test and heap copy, mainly at
 * their edges: empty strings, null pointers and patterns longer than the text. Comparison and
 * suffix cases sit in tables, so a new case is one more row. Search results are compared as
 * pointers, because the position found is what matters.
 */
#include "general_string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {
// Reduces a comparison result to -1, 0 or 1, so the table fixes the order and not the size of the
// difference.
int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

TEST(StringCompare, CaseInsensitiveOrder) {
  struct Case {
    const char *a, *b;
    // Since zero selects the unbounded compare, no row can ask for a bounded compare of length
    // zero.
    int n;  // 0: UT_strcasecmp, else UT_strncasecmp with n
    int sign;
  } cases[] = {
      {"abc", "ABD", 0, -1},       {"ABC", "abc", 0, 0},   {"abcd", "abc", 0, 1},  {"", "", 0, 0},
      {"[", "a", 0, -1},    // '[' sorts below 'a', above 'A'
      {"\xe9", "a", 0, 1},  // unsigned: a high byte sorts above ASCII
      {"-VT_quiet", "-vt_", 4, 0}, {"-vt", "-vt_", 4, -1}, {"-Vx_", "-vt_", 4, 1}, {"abX", "abY", 2, 0},
      {"ab", "ab", 10, 0},         {"ab", "abc", 3, -1},
  };
  for (const auto &c : cases) {
    const int r = c.n == 0 ? UT_strcasecmp(c.a, c.b) : UT_strncasecmp(c.a, c.b, c.n);
    EXPECT_EQ(sign(r), c.sign) << c.a << " / " << c.b << " n=" << c.n;
  }
  EXPECT_EQ(UT_strcasecmp("aBc", "abd"), 'c' - 'd');
}

TEST(StringSearch, LastOccurrence) {
  const char *s = "a/b/c";
  EXPECT_EQ(UT_strrstr(s, "/"), s + 3);
  EXPECT_EQ(UT_strrstr(s, "b/"), s + 2);
  EXPECT_EQ(UT_strrstr(s, "a/b/c"), s);
  EXPECT_EQ(UT_strrstr(s, "x"), nullptr);
  EXPECT_EQ(UT_strrstr("ab", "abc"), nullptr);
  const char *rep = "aaaa";
  // Matches may overlap: "aa" starts at offsets 0, 1 and 2, and the last start wins.
  EXPECT_EQ(UT_strrstr(rep, "aa"), rep + 2);
  const char *near = "abcabd";  // last char matches at a candidate that fails
  EXPECT_EQ(UT_strrstr(near, "abc"), near);
  const char *e = "abc";
  // An empty or null pattern matches at the terminator, offset 3; a null text gives null.
  EXPECT_EQ(UT_strrstr(e, ""), e + 3);
  EXPECT_EQ(UT_strrstr(e, nullptr), e + 3);
  EXPECT_EQ(UT_strrstr(nullptr, "a"), nullptr);
}

TEST(StringSuffix, ExactCaseAndNonEmpty) {
  struct Case {
    const char *s, *suffix;
    int result;
  } cases[] = {
      {"page.html", ".html", 1},
      {"page.HTML", ".html", 0},
      {".htm", ".htm", 1},
      {"x.htm", ".html", 0},
      {"abc", "", 0},
      {"", "", 0},
      {nullptr, "a", 0},
      {"a", nullptr, 0},
      {"tm", ".htm", 0},
      {"ahtml", ".html", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(UT_EndsWith(c.s, c.suffix), c.result)
        << (c.s ? c.s : "<null>") << " / " << (c.suffix ? c.suffix : "<null>");
}

TEST(StringCopy, HeapCopyOrNull) {
  const char *text = "-vt_input=opts";
  char *copy = UT_strAlloc(text, __FILE__, __LINE__);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  std::free(copy);
  // An empty string still gets its own block to free; null comes back for null input.
  char *empty = UT_strAlloc("", __FILE__, __LINE__);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  std::free(empty);
  EXPECT_EQ(UT_strAlloc(nullptr, __FILE__, __LINE__), nullptr);
}
