/*
 * Checks the library's printf-style output and its error reports against exact text. Calls run
 * inside capture, which hands back what went to stdout and stderr, so a test can compare both
 * streams as well as the return value. A table of calls with their expected text drives the
 * Formatter suite; the other tests cover pointers, the UT_Fatal family, a C caller and the exit in
 * MallocFailed, which needs a child process.
 */
#include "general_report_internal.h"
#include "util_md_printf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture.h"

namespace {

struct PrintCase {
  const char *label;
  // A closure because the rows pass different variadic arguments; it must run inside capture, not
  // while the table is built.
  std::function<int()> call;
  const char *out;
  const char *err;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of a raw byte
// dump.
void PrintTo(const PrintCase &c, std::ostream *os) { *os << c.label; }

const char *kUnsupported = "UT_vprintf: unsupported format specifier ";

class Formatter : public ::testing::TestWithParam<PrintCase> {};

TEST_P(Formatter, WritesAndCounts) {
  const PrintCase &c = GetParam();
  // No valid count is -1, so a call that stores no result fails even where the expected text is
  // empty.
  int n = -1;
  Captured got = capture([&] { n = c.call(); });
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, c.err);
  // The count covers stdout alone: "%-5d|" with 42 must return 6 although a complaint also goes to
  // stderr.
  EXPECT_EQ(n, static_cast<int>(std::string(c.out).size()));
}

// Gives one complaint line per character of chars, in order.
std::string unsupported(const char *chars) {
  std::string s;
  for (const char *p = chars; *p; ++p)
    s += std::string(kUnsupported) + *p + "\n";
  return s;
}

// PrintCase keeps bare pointers into these strings, so they must outlive the tests.
const std::string kMinus = unsupported("-");
const std::string kStar = unsupported("*");
const std::string kN = unsupported("n");
const std::string kO = unsupported("o");
const std::string kEBig = unsupported("E");
const std::string kL = unsupported("L");

// Some rows depend on argument widths: %hd keeps the low 16 bits, so 70000 prints as 70000 - 65536
// = 4464, and %ld takes an int. In the star row the '*' is dropped without using up an argument,
// so 3 goes to the first %d and 4 to the second. The last argument turns labels into test names,
// so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Formatter,
    ::testing::Values(
        PrintCase{"mixed", [] { return UT_printf("%5.2f|%s|%c", 3.14159, (const char *)nullptr, 'x'); },
                  " 3.14|(null)|x", ""},
        PrintCase{"percent", [] { return UT_printf("100%%"); }, "100%", ""},
        PrintCase{"empty", [] { return UT_printf(""); }, "", ""},
        PrintCase{"null_format", [] { return UT_printf(nullptr); }, "", ""},
        PrintCase{"minus_reported_and_kept", [] { return UT_printf("%-5d|", 42); }, "42   |", kMinus.c_str()},
        PrintCase{"backslash_pair", [] { return UT_printf("a\\nb"); }, "a\\nb", ""},
        PrintCase{"backslash_shields_percent", [] { return UT_printf("\\%d"); }, "\\%d", ""},
        PrintCase{"trailing_backslash", [] { return UT_printf("x\\"); }, "x\\", ""},
        PrintCase{"integers", [] { return UT_printf("%x %X %u %hd %5c", 255, 255, -1, 70000, 'q'); },
                  "ff FF 4294967295 4464     q", ""},
        PrintCase{"l_takes_32_bits", [] { return UT_printf("%ld,%lx,%d", -1, 16, 7); }, "-1,10,7", ""},
        PrintCase{"precision_text", [] { return UT_printf("[%.2s][%6s]", "abcdef", "ab"); }, "[ab][    ab]", ""},
        PrintCase{"doubles", [] { return UT_printf("%e %g", 1.5, 0.25); }, "1.500000e+00 0.25", ""},
        // The format ends inside a directive: it is written as it stands.
        PrintCase{"ends_in_spec", [] { return UT_printf("a%5"); }, "a%5", ""},
        PrintCase{"o_is_no_conversion", [] { return UT_printf("%o"); }, "%o", kO.c_str()},
        PrintCase{"E_is_no_conversion", [] { return UT_printf("%E"); }, "%E", kEBig.c_str()},
        // A full buffer: the directive is written out and no value is
        // taken, so the next conversion still gets the first value.
        PrintCase{"full_buffer", [] { return UT_printf("%123456d|%d", 5); }, "%123456d|5", ""},
        // Seven characters fill the buffer but for its terminator.
        PrintCase{"longest_directive", [] { return UT_printf("%-10.3f|", 2.5); }, "2.500     |", kMinus.c_str()},
        // Characters that would make the standard formatter read another
        // argument, or write through one, are reported and not passed on.
        PrintCase{"star", [] { return UT_printf("%*d,%d", 3, 4); }, "3,4", kStar.c_str()},
        PrintCase{"n", [] { return UT_printf("%nd", 42); }, "42", kN.c_str()},
        PrintCase{"long_double_length", [] { return UT_printf("%Lf", 0.5); }, "0.500000", kL.c_str()}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(Formatter, PointerConversion) {
  int x = 0;
  char expected[64];
  // The address differs from run to run, so the C library's own %p supplies the expected text.
  std::snprintf(expected, sizeof expected, "%p", static_cast<void *>(&x));
  int n = 0;
  Captured got = capture([&] { n = UT_printf("%p", static_cast<void *>(&x)); });
  EXPECT_EQ(got.out, expected);
  EXPECT_EQ(n, static_cast<int>(got.out.size()));
}

TEST(Reports, FatalTagsFileAndLineAndReturns) {
  // Starting from -1 shows that the zeros below were really returned.
  int r1 = -1, r2 = -1, r3 = -1;
  Captured got = capture([&] {
    r1 = UT_Fatal("src/share/general", 12, "bad");
    r2 = UT_FatalParam("src/share/snapshot_util", 40, "value %d too big", 70000);
    r3 = UT_FatalParam("f", 1, "no file %s", "a.txt");
  });
  EXPECT_EQ(got.err, "src/share/general::12 bad\n"
                     "src/share/snapshot_util::40 value 70000 too big\n"
                     "f::1 no file a.txt\n");
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(r2, 0);
  EXPECT_EQ(r3, 0);
  UT_SetDebug();
}

// The linkage must match the C definition, or the name would be mangled and the link fail.
extern "C" int vt_c_caller(void);

TEST(Reports, CallableFromC) {
  int wrong = -1;
  Captured got = capture([&] { wrong = vt_c_caller(); });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(got.out, "7 from C\n");
  EXPECT_EQ(got.err, "c::1 from C\n");
}

TEST(Reports, MallocFailedEndsWithStatusOne) {
  // StrEq compares the child's whole stderr, so an extra line would fail too.
  EXPECT_EXIT(MallocFailed("src/share/snapshot_util", 77), ::testing::ExitedWithCode(1),
              ::testing::StrEq("Internal error ** vtutil_dll malloc failed at src/share/snapshot_util 77\n"
                               "This was probably caused by a lack of memory.\n"
                               "Try either increasing your swap space or\n"
                               "reducing the amount of instrumentation requested\n"));
}

}  // namespace
