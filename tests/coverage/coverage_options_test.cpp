/*
 * Tests how the coverage options are read and how class and method names are matched against
 * filters. The first three tests hand argument lists to readCoverageOptions and look at the filled
 * structure or at the problem text. The last two leave parsing out and give patterns and
 * hand-built filter lists straight to the matching functions. Each test makes its own data, so
 * they can run in any order.
 */
#include "coverage_options.h"

#include <gtest/gtest.h>

namespace {

// Neither argument touches the four fields checked here. The reader has to let them pass, because
// it is handed options that are not about filters, triggers or snapshots too.
TEST(CoverageOptions, DefaultsRecordFromStartWithAFinalSnapshot) {
  CoverageOptions o;
  std::string problem;
  ASSERT_TRUE(readCoverageOptions({"-vt_function=coverage", "-vt_quiet"}, o, problem)) << problem;
  EXPECT_TRUE(o.filters.empty());
  EXPECT_TRUE(o.triggers.empty());
  EXPECT_TRUE(o.final_snapshot);
  EXPECT_TRUE(o.record_from_start);
}

TEST(CoverageOptions, FiltersAndTriggersInTheirShortAndLongForms) {
  CoverageOptions o;
  std::string problem;
  // The filter option comes twice, the second time in capitals: its name is matched without regard
  // to case, and the later value replaces the earlier, so the pattern "ignored" leaves no entry.
  ASSERT_TRUE(readCoverageOptions({"-vt_filter=ignored:I", "-VT_FILTER=com.acme.*:i,com.acme.Gen*:Exclude",
                                   "-vt_trigger=T.setUp:E:C,T.tearDown:xit:S:after/tear,Main.run:X:x:3,a.b:enter:A",
                                   "-vt_final_snapshot=none", "-vt_record_from_start=none"},
                                  o, problem))
      << problem;
  ASSERT_EQ(o.filters.size(), 2u);
  EXPECT_EQ(o.filters[0].pattern, "com.acme.*");
  EXPECT_TRUE(o.filters[0].include);
  EXPECT_EQ(o.filters[1].pattern, "com.acme.Gen*");
  EXPECT_FALSE(o.filters[1].include);
  ASSERT_EQ(o.triggers.size(), 4u);
  EXPECT_EQ(o.triggers[0].action, TriggerAction::Clear);
  EXPECT_EQ(o.triggers[0].event, TriggerEvent::Enter);
  EXPECT_EQ(o.triggers[1].event, TriggerEvent::Exit);
  EXPECT_EQ(o.triggers[1].action, TriggerAction::Snapshot);
  EXPECT_EQ(o.triggers[1].param, "after/tear");
  // A letter is read by its place. In Main.run:X:x:3 the third field x is the action Exit, and the
  // 3 after it becomes the exit status, where T.tearDown has a text parameter.
  EXPECT_EQ(o.triggers[2].action, TriggerAction::Exit);
  EXPECT_EQ(o.triggers[2].exit_status, 3);
  EXPECT_EQ(o.triggers[3].action, TriggerAction::Suspend);
  EXPECT_FALSE(o.final_snapshot);
  EXPECT_FALSE(o.record_from_start);
}

TEST(CoverageOptions, BadValuesNameTheOption) {
  const struct {
    const char *arg;
    const char *named;
  } cases[] = {
      {"-vt_filter=com.acme", "-vt_filter"},
      {"-vt_filter=com.acme:maybe", "-vt_filter"},
      {"-vt_filter=:I", "-vt_filter"},
      {"-vt_filter=a:I:x", "-vt_filter"},
      {"-vt_trigger=a.b:E", "-vt_trigger"},
      {"-vt_trigger=a.b:Q:C", "-vt_trigger"},
      {"-vt_trigger=a.b:E:Z", "-vt_trigger"},
      {"-vt_trigger=a.b:X:X:256", "-vt_trigger"},
      {"-vt_trigger=a.b:X:X:-1", "-vt_trigger"},
      {"-vt_trigger=a.b:E:S:p:q", "-vt_trigger"},
      {"-vt_final_snapshot=profile", "-vt_final_snapshot"},
      {"-vt_record_from_start=later", "-vt_record_from_start"},
  };
  // The exit statuses 256 and -1 lie just outside what one byte holds.
  for (const auto &c : cases) {
    CoverageOptions o;
    std::string problem;
    EXPECT_FALSE(readCoverageOptions({c.arg}, o, problem)) << c.arg;
    // rfind from position 0 can only match at the very start, so the message must open with the
    // option's name and the whole argument. What follows is left open.
    EXPECT_EQ(problem.rfind(std::string("invalid value for ") + c.named + ": " + c.arg, 0), 0u) << problem;
  }
}

TEST(CoverageOptions, PatternsMatchWholeNamesAndTellWhatCouldFollow) {
  const struct {
    const char *pattern, *text;
    // extends asks whether the text, or the text with more added, could match: "Main." fails
    // against "Main.run" but may grow into it, while "MainX" never can.
    bool matches, extends;
  } cases[] = {
      {"com.acme.*", "com.acme.Parser", true, true},
      {"com.acme.*", "com.acmex.Parser", false, false},
      {"*.Parser", "com.acme.Parser", true, true},
      {"Main", "Main", true, true},
      {"Main", "MainX", false, false},
      {"Main.run", "Main.", false, true},
      {"M*n.r*", "Main.", false, true},
      {"a*b*c", "aXbYbZc", true, true},
      {"*", "", true, true},
      {"", "", true, true},
      {"x", "", false, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(patternMatches(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
    EXPECT_EQ(patternCanExtend(c.pattern, c.text), c.extends) << c.pattern << " " << c.text;
  }
}

TEST(CoverageOptions, TheLastMatchingFilterDecidesAndIncludesNarrow) {
  const std::vector<CoverageFilter> none;
  // Order matters: com.acme.gen.Keep.run matches all three and the last lets it in, while
  // com.acme.gen.Keep.walk stops at the second and stays out.
  const std::vector<CoverageFilter> ordered = {
      {"com.acme.*", true}, {"com.acme.gen.*", false}, {"com.acme.gen.Keep.run", true}};
  const std::vector<CoverageFilter> exclude_only = {{"*Test", false}};
  const struct {
    const std::vector<CoverageFilter> *filters;
    const char *cls, *method;
    bool own, included;
  } cases[] = {
      {&none, "Main", "run", true, true},
      {&none, "java.lang.String", "length", false, false},
      {&ordered, "com.acme.Parser", "parse", true, true},
      {&ordered, "com.acme.gen.Lexer", "next", true, false},
      {&ordered, "com.acme.gen.Keep", "run", true, true},
      {&ordered, "com.acme.gen.Keep", "walk", true, false},
      {&ordered, "Main", "run", true, false},  // an include filter names all that is wanted
      {&exclude_only, "ParserTest", "run", true, false},
      {&exclude_only, "Parser", "run", true, true},
      {&exclude_only, "java.util.List", "size", false, false},
  };
  for (const auto &c : cases) {
    // Where no filter matches and none includes, own decides: with exclude_only, Parser is in and
    // java.util.List is out.
    EXPECT_EQ(filtersInclude(*c.filters, c.cls, c.method, c.own), c.included) << c.cls << "." << c.method;
    // A class skipped on its name alone must hold no method the filters let in.
    if (filtersExcludeClass(*c.filters, c.cls, c.own)) {
      EXPECT_FALSE(c.included) << c.cls << "." << c.method;
    }
  }
  EXPECT_TRUE(filtersExcludeClass(ordered, "com.acme.gen.Lexer", true));
  // The exclude filter covers Keep by name, but the later include still wants its run method, so
  // the class can't be skipped whole.
  EXPECT_FALSE(filtersExcludeClass(ordered, "com.acme.gen.Keep", true));
  EXPECT_TRUE(filtersExcludeClass(none, "java.lang.String", false));
}

}  // namespace
