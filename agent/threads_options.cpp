/*
 * Turns the -vt_ arguments of the thread analysis into a ThreadsOptions and answers questions
 * about the result. readThreadsOptions runs the readers one after another and stops at the first
 * bad value, whose reason stays in problem. Settings read before that point are already stored in
 * out, so a caller that gets false holds a partly changed struct. Options that are absent leave
 * the struct's defaults standing. classMatchesFilters later works on the filter list, which is
 * stored here with dots in place of slashes.
 */
#include "threads_options.h"

#include <cerrno>
#include <cstdlib>

#include "agent_options.h"
#include "general_string.h"
#include "parseOption.h"

namespace {

struct NamedAnalyzer {
  const char *name;
  unsigned bit;
};
// One table serves both directions: readAnalyzers looks up a bit by name, analyzerName a name by
// bit. No bit in it is 0, so 0 can mean that no name matched.
constexpr NamedAnalyzer kAnalyzers[] = {
    {"DD", kAnalyzerDD}, {"HW", kAnalyzerHW}, {"LO", kAnalyzerLO},
    {"HB", kAnalyzerHB}, {"LC", kAnalyzerLC}, {"CB", kAnalyzerCB},
};

// The items of an option's value list, or false when it has none.
bool items(const std::string &arg, std::vector<std::string> &out) {
  // The strings and the array holding them are both released here, after each string is copied.
  // Items are appended, so out must be empty beforehand if only the new ones are wanted.
  int count = 0;
  char **list = UT_parseOption(arg.c_str(), nullptr, &count);
  for (int i = 0; i < count; ++i) {
    out.emplace_back(list[i]);
    std::free(list[i]);
  }
  std::free(list);
  return count > 0;
}

bool readAnalyzers(const std::vector<std::string> &args, unsigned &analyzers, std::string &problem) {
  const char *name = "-vt_analyzers";
  const std::string *arg = lastOption(args, name);
  if (arg == nullptr)
    return true;
  std::vector<std::string> list;
  if (!items(*arg, list)) {
    problem = invalidOption(args, name);
    return false;
  }
  // Bits gather in a local and reach analyzers only when the whole list is good, so a bad item
  // leaves the old set. "DD,LO" gives 1 | 4 = 5; "none" adds nothing, so "none,DD" still gives 1.
  unsigned bits = 0;
  for (const std::string &item : list) {
    if (UT_strcasecmp(item.c_str(), "all") == 0) {
      for (const NamedAnalyzer &a : kAnalyzers)
        bits |= a.bit;
      continue;
    }
    if (UT_strcasecmp(item.c_str(), "none") == 0)
      continue;
    unsigned bit = 0;
    for (const NamedAnalyzer &a : kAnalyzers)
      if (UT_strcasecmp(item.c_str(), a.name) == 0)
        bit = a.bit;
    if (bit == 0) {
      problem = invalidOption(args, name) + " (all, none or DD, HW, LO, HB, LC, CB)";
      return false;
    }
    bits |= bit;
  }
  analyzers = bits;
  return true;
}

bool readRecordFromStart(const std::vector<std::string> &args, bool &record, std::string &problem) {
  const char *name = "-vt_record_from_start";
  std::string text;
  if (!readText(args, name, text, problem))
    return false;
  // Without the option there is no word to compare, and record keeps the value the caller gave it.
  if (lastOption(args, name) == nullptr)
    return true;
  if (UT_strcasecmp(text.c_str(), "all") == 0 || UT_strcasecmp(text.c_str(), "threads") == 0) {
    record = true;
  } else if (UT_strcasecmp(text.c_str(), "none") == 0) {
    record = false;
  } else {
    problem = invalidOption(args, name) + " (all, threads or none)";
    return false;
  }
  return true;
}

}  // namespace

const char *analyzerName(unsigned analyzer) {
  // Equality, not a mask test: a combination such as DD and HW together (3) yields "?".
  for (const NamedAnalyzer &a : kAnalyzers)
    if (a.bit == analyzer)
      return a.name;
  return "?";
}

bool classMatchesFilters(const std::vector<std::string> &filters, const std::string &class_name) {
  if (filters.empty())
    return true;
  for (const std::string &f : filters) {
    // "com.acme.*" compares the first 9 characters, so com.acme.Cache matches and com.acmeX does
    // not. A lone "*" compares none and matches every class.
    if (!f.empty() && f.back() == '*') {
      if (class_name.compare(0, f.size() - 1, f, 0, f.size() - 1) == 0)
        return true;
    } else if (class_name == f) {
      return true;
    }
  }
  return false;
}

bool readThreadsOptions(const std::vector<std::string> &args, ThreadsOptions &out, std::string &problem) {
  if (!readAnalyzers(args, out.analyzers, problem))
    return false;
  // Each entry is bound by reference to a field of out, so readFlag works on the setting itself.
  const struct {
    const char *name;
    bool &flag;
  } flags[] = {
      {"-vt_report_deadlocks", out.report_deadlocks},         {"-vt_report_stalls", out.report_stalls},
      {"-vt_block_can_stall", out.block_can_stall},           {"-vt_DD_exit", out.exit_on_deadlock},
      {"-vt_track_system_threads", out.track_system_threads}, {"-vt_write_to_console", out.write_to_console},
      {"-vt_LO_maintain_covers", out.maintain_covers},
  };
  for (const auto &f : flags)
    if (!readFlag(args, f.name, f.flag, problem))
      return false;
  if (!readNumber(args, "-vt_DD_threshold", 1, kMaxDeadlockThresholdSec, 0, out.threshold_sec, problem) ||
      !readNumber(args, "-vt_max_stack_trace", 1, kAllStackTrace, kAllStackTrace, out.max_stack_trace, problem) ||
      !readNumber(args, "-vt_verbosity", 0, 3, 0, out.verbosity, problem) ||
      !readRecordFromStart(args, out.record_from_start, problem))
    return false;
  if (const std::string *arg = lastOption(args, "-vt_threads_filter")) {
    out.filters.clear();
    if (!items(*arg, out.filters)) {
      problem = invalidOption(args, "-vt_threads_filter");
      return false;
    }
    // Class names as the user writes them, with dots or slashes.
    for (std::string &f : out.filters)
      for (char &ch : f)
        if (ch == '/')
          ch = '.';
  }
  return true;
}
