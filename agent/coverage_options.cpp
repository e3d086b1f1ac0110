/*
 * Turns the coverage options into filters and triggers, and answers from them whether a class or
 * method is let in. Each option's value is cut into items and each item into fields at its colons;
 * the first bad value stops the reading with its reason in problem, and what was read before it
 * stays in out. The matching half rests on one glob walk. filtersExcludeClass judges a class by
 * its name alone and filtersInclude settles single methods, so the two must agree on the order of
 * filters and on the default.
 */
#include "coverage_options.h"

#include <cstdlib>

#include "agent_options.h"
#include "general_string.h"
#include "parseOption.h"

namespace {

// The list and each string in it are freed here once copied, so callers hold plain values.
std::vector<std::string> items(const std::string &arg) {
  int count = 0;
  char **list = UT_parseOption(arg.c_str(), nullptr, &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    out.emplace_back(list[i]);
    std::free(list[i]);
  }
  std::free(list);
  return out;
}

// Empty fields are kept: "a::b" gives "a", "" and "b", and an empty item gives one empty field.
// The callers can therefore read f[0] before they check the count.
std::vector<std::string> fields(const std::string &item) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t colon = item.find(':', at);
    out.push_back(item.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos)
      return out;
    at = colon + 1;
  }
}

// A word matched by its first letter or spelled out: "E", "exit", "Exclude".
bool word(const std::string &text, const char *full) {
  // Bit 0x20 turns an ASCII capital into its small letter, so full has to begin with a small
  // letter for the one-letter form to match.
  return (text.size() == 1 && (text[0] | 0x20) == full[0]) || UT_strcasecmp(text.c_str(), full) == 0;
}

bool bad(std::string &problem, const std::vector<std::string> &args, const char *name, const char *why) {
  problem = invalidOption(args, name) + " (" + why + ")";
  return false;
}

bool readFilters(const std::vector<std::string> &args, CoverageOptions &out, std::string &problem) {
  const std::string *arg = lastOption(args, "-vt_filter");
  if (arg == nullptr)
    return true;
  for (const std::string &item : items(*arg)) {
    std::vector<std::string> f = fields(item);
    CoverageFilter filter;
    filter.pattern = f[0];
    if (f.size() != 2 || f[0].empty())
      return bad(problem, args, "-vt_filter", "name:action, action I or E");
    if (word(f[1], "include"))
      filter.include = true;
    else if (word(f[1], "exclude"))
      filter.include = false;
    else
      return bad(problem, args, "-vt_filter", "name:action, action I or E");
    out.filters.push_back(filter);
  }
  return true;
}

bool readTriggers(const std::vector<std::string> &args, CoverageOptions &out, std::string &problem) {
  const char *kForm = "name:event:action[:param], event E or X, action C, P, R, S, A or X";
  const std::string *arg = lastOption(args, "-vt_trigger");
  if (arg == nullptr)
    return true;
  for (const std::string &item : items(*arg)) {
    std::vector<std::string> f = fields(item);
    if (f.size() < 3 || f.size() > 4 || f[0].empty())
      return bad(problem, args, "-vt_trigger", kForm);
    CoverageTrigger t;
    t.pattern = f[0];
    if (word(f[1], "enter"))
      t.event = TriggerEvent::Enter;
    else if (word(f[1], "xit") || word(f[1], "exit"))
      t.event = TriggerEvent::Exit;
    else
      return bad(problem, args, "-vt_trigger", kForm);
    // The order settles shared letters: "S" takes snapshot, which stands before suspend, and "A"
    // reaches the same action as suspend through the asuspend row.
    static const struct {
      const char *name;
      TriggerAction action;
    } kActions[] = {{"clear", TriggerAction::Clear},      {"pause", TriggerAction::Pause},
                    {"resume", TriggerAction::Resume},    {"snapshot", TriggerAction::Snapshot},
                    {"asuspend", TriggerAction::Suspend}, {"suspend", TriggerAction::Suspend},
                    {"xit", TriggerAction::Exit},         {"exit", TriggerAction::Exit}};
    bool known = false;
    for (const auto &a : kActions)
      if (!known && word(f[2], a.name)) {
        t.action = a.action;
        known = true;
      }
    if (!known)
      return bad(problem, args, "-vt_trigger", kForm);
    if (f.size() == 4)
      t.param = f[3];
    if (t.action == TriggerAction::Exit && !t.param.empty()) {
      char *end = nullptr;
      long status = std::strtol(t.param.c_str(), &end, 10);
      // Asking for a digit first shuts out the sign and leading spaces strtol would take, so
      // status is not negative here. *end catches a tail, as in "7x", and a number too large for
      // long comes back as LONG_MAX, which is over 255.
      if (*end != '\0' || t.param[0] < '0' || t.param[0] > '9' || status > 255)
        return bad(problem, args, "-vt_trigger", "the exit status is a number from 0 to 255");
      t.exit_status = static_cast<int>(status);
    }
    out.triggers.push_back(t);
  }
  return true;
}

// none: false; coverage or all: true. Others are refused.
bool readSnapshotChoice(const std::vector<std::string> &args, const char *name, bool allow_flag, bool &value,
                        std::string &problem) {
  const std::string *arg = lastOption(args, name);
  if (arg == nullptr)
    return true;
  std::vector<std::string> v = items(*arg);
  if (v.empty() && allow_flag) {
    value = true;
    return true;
  }
  if (v.size() == 1) {
    const char *t = v[0].c_str();
    if (UT_strcasecmp(t, "none") == 0 || (allow_flag && UT_strcasecmp(t, "false") == 0)) {
      value = false;
      return true;
    }
    if (UT_strcasecmp(t, "coverage") == 0 || UT_strcasecmp(t, "all") == 0 ||
        (allow_flag && UT_strcasecmp(t, "true") == 0)) {
      value = true;
      return true;
    }
  }
  return bad(problem, args, name, "none, coverage or all");
}

}  // namespace

bool readCoverageOptions(const std::vector<std::string> &args, CoverageOptions &out, std::string &problem) {
  return readFilters(args, out, problem) && readTriggers(args, out, problem) &&
         readSnapshotChoice(args, "-vt_final_snapshot", false, out.final_snapshot, problem) &&
         readSnapshotChoice(args, "-vt_record_from_start", true, out.record_from_start, problem);
}

namespace {

// Glob matching with '*' only, by the classic backtracking walk: linear in
// practice, never recursive. With prefix_only the text may end first.
bool globWalk(const std::string &p, const std::string &t, bool prefix_only) {
  // On a mismatch only the last '*' is tried again, taking one more character. With "a*bc" and
  // "abbc", star is 1 and mark 1; the first b matches, the second fails against c, so pi returns
  // to 2 and ti to 2, and "bc" then matches to the end.
  size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  // The text ran out with no mismatch, so some continuation can satisfy what is left of the
  // pattern: "a.B.run" passes for the prefix "a.B.".
  if (prefix_only)
    return true;
  while (pi < p.size() && p[pi] == '*')
    ++pi;
  return pi == p.size();
}

}  // namespace

bool patternMatches(const std::string &pattern, const std::string &text) { return globWalk(pattern, text, false); }

bool patternCanExtend(const std::string &pattern, const std::string &prefix) { return globWalk(pattern, prefix, true); }

bool filtersInclude(const std::vector<CoverageFilter> &filters, const std::string &class_name,
                    const std::string &method_name, bool own_code) {
  const std::string full = class_name + "." + method_name;
  for (auto it = filters.rbegin(); it != filters.rend(); ++it)
    if (patternMatches(it->pattern, class_name) || patternMatches(it->pattern, full))
      return it->include;
  for (const CoverageFilter &f : filters)
    if (f.include)
      return false;
  return own_code;
}

bool filtersExcludeClass(const std::vector<CoverageFilter> &filters, const std::string &class_name, bool own_code) {
  // From the last filter back: one that matches the class name decides for
  // every method no later filter named; a later include filter that could
  // name one of its methods may let that method in.
  const std::string methods = class_name + ".";
  // With "a.B:E,a.B.run:I" the include filter is met first and sets may_include, so the exclude on
  // a.B does not rule the class out. In the opposite order the exclude is met first and does, just
  // as filtersInclude would refuse each method.
  bool may_include = false;
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
    if (patternMatches(it->pattern, class_name))
      return !(it->include || may_include);
    may_include = may_include || (it->include && patternCanExtend(it->pattern, methods));
  }
  // No filter matched the class name. An include filter makes false the default for its methods,
  // so own_code no longer counts.
  for (const CoverageFilter &f : filters)
    if (f.include)
      return !may_include;
  return !(own_code || may_include);
}
