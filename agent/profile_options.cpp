/*
 * Turns the agent's argument strings into the profile's measurement and granularity settings. A
 * helper reduces each option to a small number, which the reader maps to an enum value or to an
 * error text. The first invalid value ends the reading, so problem names a single option.
 */
#include "profile_options.h"

#include <cstdlib>

#include "general_string.h"
#include "parseOption.h"

namespace {

// The value of the last occurrence of name among args, matched to one of
// two words: 0 or 1, -1 when absent, -2 when it is neither.
int lastChoice(const std::vector<const char *> &args, const char *name, const char *first, const char *second,
               std::string &arg) {
  int i = UT_findLastOption(args.data(), static_cast<int>(args.size()), name);
  if (i < 0)
    return -1;
  // Copied before the value is checked, so the caller can quote the whole argument in its message.
  arg = args[static_cast<size_t>(i)];
  char *value = UT_getOptionValue(args[static_cast<size_t>(i)]);
  int choice = value == nullptr                    ? -2
               : UT_strcasecmp(value, first) == 0  ? 0
               : UT_strcasecmp(value, second) == 0 ? 1
                                                   : -2;
  // The text is freed only after both comparisons; free accepts the null of a missing value.
  std::free(value);
  return choice;
}

}  // namespace

bool readProfileOptions(const std::vector<std::string> &texts, ProfileOptions &out, std::string &problem) {
  std::vector<const char *> args;
  // These pointers borrow from texts, which must stay unchanged while args is in use.
  for (const std::string &t : texts)
    args.push_back(t.c_str());
  std::string arg;
  int measurement = lastChoice(args, "-vt_measurement", "cpu", "elapsed", arg);
  if (measurement == -2) {
    problem = "invalid value for -vt_measurement: " + arg + " (cpu or elapsed)";
    return false;
  }
  // An absent option gives -1 and leaves what out already holds, so the default stands;
  // "-vt_measurement=ELAPSED" gives 1 and selects Elapsed.
  if (measurement >= 0)
    out.measurement = measurement == 0 ? Measurement::Cpu : Measurement::Elapsed;
  int granularity = lastChoice(args, "-vt_granularity", "method", "line", arg);
  // By now out may already hold a new measurement, so on false it can be partly updated.
  if (granularity == -2) {
    problem = "invalid value for -vt_granularity: " + arg + " (method or line)";
    return false;
  }
  if (granularity >= 0)
    out.granularity = granularity == 0 ? Granularity::Method : Granularity::Line;
  return true;
}
