/*
 * Turns the launcher's option texts into settings. veltraArgs collects them, withInputFileOptions
 * puts the input file's options in front, and readAgentOptions fills AgentOptions from the merged
 * list. Position in that list is precedence, because lookups take the last occurrence. The readers
 * share one contract: an absent option leaves the setting as it was and succeeds, a bad value
 * returns false with the reason in problem. The overloads taking a vector offer the same readers
 * to the separate analyses.
 */
#include "agent_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general_optionfile.h"
#include "general_search.h"

#include "general_string.h"
#include "parseOption.h"
#include "parseOption_table.h"

std::vector<std::string> veltraArgs() {
  std::vector<std::string> args;
  // The first gap ends the list: with 0, 1 and 3 set, 3 is not read. A variable set to an empty
  // text still counts as an entry.
  for (int n = 0;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "VELTRA_ARGS_%d", n);
    const char *value = std::getenv(name);
    if (value == nullptr)
      break;
    args.emplace_back(value);
  }
  return args;
}

namespace {

// Where the launcher read a relative file: the directory it started in,
// which is the VM's too unless -vt_working_dir moved it; the shell's PWD
// then still names the first.
std::string inputPath(const std::string &name, bool workingDirMoved) {
  // With the directory moved, "opts.txt" and a PWD of "/home/u" give "/home/u/opts.txt". A PWD
  // that is not absolute cannot help, so the name is then used as it stands. The name must not be
  // empty, which the caller has checked.
  const char *pwd = std::getenv("PWD");
  if (name[0] == '/' || !workingDirMoved || pwd == nullptr || pwd[0] != '/')
    return name;
  return std::string(pwd) + "/" + name;
}

// Called for each element of the input file; context is the vector that withInputFileOptions
// passed along. Elements without the -vt_ prefix, in either case, are dropped.
void keepAgentOption(void *context, const char *element, int) {
  if (UT_strncasecmp(element, "-vt_", 4) == 0)
    static_cast<std::vector<std::string> *>(context)->emplace_back(element);
}

// For a failed open or read the reason comes from errno, so it must still hold the value that the
// failure left.
std::string inputFault(int result) {
  switch (result) {
  case UT_OPTION_FILE_OPEN_FAILED:
  case UT_OPTION_FILE_READ_FAILED:
    return std::strerror(errno);
  case UT_OPTION_FILE_LONG_LINE:
    return "a line is longer than " + std::to_string(UT_LINE_SIZE - 1) + " characters";
  default:
    return "it names -vt_input again";
  }
}

}  // namespace

std::vector<std::string> withInputFileOptions(const std::vector<std::string> &args, std::string &problem) {
  problem.clear();
  std::vector<const char *> c_text;
  for (const std::string &arg : args)
    c_text.push_back(arg.c_str());
  const int count = static_cast<int>(c_text.size());
  const int i = UT_findLastOption(c_text.data(), count, "-vt_input");
  // The name is all that follows the first '=', so "-vt_input=a=b" names "a=b". An option with no
  // '=' or nothing after it counts as naming no file, and is no error.
  const size_t eq = i < 0 ? std::string::npos : args[i].find('=');
  if (eq == std::string::npos || eq + 1 == args[i].size())
    return args;
  const std::string name = args[i].substr(eq + 1);
  const bool moved = UT_findLastOption(c_text.data(), count, "-vt_working_dir") >= 0;
  std::vector<std::string> merged;
  const int result = UT_ReadOptionFile(inputPath(name, moved).c_str(), keepAgentOption, &merged);
  // Options gathered before the failure stay behind in merged, so a half-read file has no effect.
  if (result != UT_OPTION_FILE_OK) {
    problem = "-vt_input file " + name + " not read (" + inputFault(result) + "); its options are not used";
    return args;
  }
  // The command line's come last, so that they win.
  merged.insert(merged.end(), args.begin(), args.end());
  return merged;
}

namespace {

// The arguments, and their texts as the library's option calls take them.
struct Args {
  // Holds a reference to the caller's vector and pointers into its strings, so that vector must
  // outlive this object and stay unchanged meanwhile.
  explicit Args(const std::vector<std::string> &args) : text(args) {
    for (const std::string &arg : args)
      c_text.push_back(arg.c_str());
  }
  int count() const { return static_cast<int>(c_text.size()); }

  const std::vector<std::string> &text;
  std::vector<const char *> c_text;
};

// The last argument carrying the option's name, or null.
const std::string *lastOption(const Args &args, const char *name) {
  const int i = UT_findLastOption(args.c_text.data(), args.count(), name);
  return i < 0 ? nullptr : &args.text[i];
}

// The single value of an option, or false when it has none or several.
bool singleValue(const std::string &arg, std::string &value) {
  // The library allocates the value; it is copied before being freed.
  char *v = UT_getOptionValue(arg.c_str());
  if (v == nullptr)
    return false;
  value = v;
  std::free(v);
  return true;
}

std::string invalid(const char *name, const std::string &arg) {
  return std::string("invalid value for ") + name + ": " + arg;
}

// A flag: bare or "true" sets it, "false" clears it, absent leaves it.
bool readFlag(const Args &args, const char *name, bool &flag, std::string &problem) {
  const std::string *arg = lastOption(args, name);
  if (arg == nullptr)
    return true;
  int count = 0;
  char **items = UT_parseOption(arg->c_str(), nullptr, &count);
  // No items, the bare option, means 1; one item is judged by UT_flagValue; several give -1 and
  // are refused like an unknown word.
  const int value = count == 0 ? 1 : count == 1 ? UT_flagValue(items[0]) : -1;
  UT_freeOptionItems(items);
  const bool ok = value >= 0;
  if (ok)
    flag = value == 1;
  else
    problem = invalid(name, *arg);
  return ok;
}

// An option that must carry exactly one value when it is given.
bool readText(const Args &args, const char *name, std::string &text, std::string &problem) {
  const std::string *arg = lastOption(args, name);
  if (arg == nullptr)
    return true;
  if (!singleValue(*arg, text)) {
    problem = invalid(name, *arg);
    return false;
  }
  return true;
}

bool readInterval(const Args &args, unsigned &interval, std::string &problem) {
  const char *name = "-vt_sample_interval";
  std::string text;
  if (!readText(args, name, text, problem))
    return false;
  // When the option is absent, text is still empty and interval keeps the caller's value.
  if (text.empty())
    return true;
  char *end = nullptr;
  errno = 0;
  unsigned long ms = std::strtoul(text.c_str(), &end, 10);
  // strtoul alone would skip leading blanks and take a sign, hence the test for a first digit. The
  // end test refuses "10ms", errno catches overflow, and the range accepts 60000 but not 60001.
  if (errno != 0 || *end != '\0' || text[0] < '0' || text[0] > '9' || ms < 1 || ms > kMaxSampleIntervalMs) {
    problem = invalid(name, *lastOption(args, name)) + " (milliseconds from 1 to " +
              std::to_string(kMaxSampleIntervalMs) + ")";
    return false;
  }
  interval = static_cast<unsigned>(ms);
  return true;
}

}  // namespace

const std::string *lastOption(const std::vector<std::string> &args, const char *name) {
  // The result points into the caller's vector, not into the temporary Args, so it stays valid
  // after the return.
  return lastOption(Args(args), name);
}

bool readFlag(const std::vector<std::string> &args, const char *name, bool &flag, std::string &problem) {
  return readFlag(Args(args), name, flag, problem);
}

bool readText(const std::vector<std::string> &args, const char *name, std::string &text, std::string &problem) {
  return readText(Args(args), name, text, problem);
}

bool readNumber(const std::vector<std::string> &args, const char *name, unsigned low, unsigned high, unsigned all_value,
                unsigned &value, std::string &problem) {
  std::string text;
  if (!readText(args, name, text, problem))
    return false;
  // Absence is tested by itself, so that an empty value goes on to be refused below.
  if (lastOption(args, name) == nullptr)
    return true;
  // With all_value 0, the word "all" falls through to the number check and fails there.
  if (all_value != 0 && UT_strcasecmp(text.c_str(), "all") == 0) {
    value = all_value;
    return true;
  }
  char *end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success.
  errno = 0;
  unsigned long n = std::strtoul(text.c_str(), &end, 10);
  // For a range of 1 to 100, "100" passes while "101", "+5" and "5k" are refused.
  if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || n < low || n > high) {
    problem = invalidOption(args, name) + " (" + std::to_string(low) + " to " + std::to_string(high) +
              (all_value != 0 ? " or all)" : ")");
    return false;
  }
  value = static_cast<unsigned>(n);
  return true;
}

std::string invalidOption(const std::vector<std::string> &args, const char *name) {
  return invalid(name, *lastOption(args, name));
}

// Fills out step by step, so a false return leaves the settings read so far in place. Agent_OnLoad
// relies on this: it looks at function, quiet and warn_level to decide on warnings before it acts
// on the result.
bool readAgentOptions(const std::vector<std::string> &texts, AgentOptions &out, std::string &problem) {
  const Args args(texts);
  // As the launcher chooses: the last recognised item wins, unknown ones
  // are passed over.
  const char *item = nullptr;
  // item stays null when no function is recognised, and out keeps its default of None. The cast
  // holds because AgentFunction takes its values from the UT_FUNC_ constants.
  const int function = UT_selectFunction(args.c_text.data(), args.count(), &item);
  if (item != nullptr) {
    out.function = static_cast<AgentFunction>(function);
    out.function_name = item;
  }
  // Like the launcher's debug lines: the last -vt_debug names what to trace.
  if (const std::string *debug = lastOption(args, "-vt_debug"))
    out.debug = debug->find("agent") != std::string::npos;
  out.warn_level = UT_warnLevel(args.c_text.data(), args.count(), out.warn_level);
  if (!readFlag(args, "-vt_quiet", out.quiet, problem))
    return false;
  if (!readText(args, "-vt_output_file", out.output_file, problem) ||
      !readText(args, "-vt_snapshot_dir", out.snapshot_dir, problem))
    return false;
  if (!readText(args, UT_programNameOption(args.c_text.data(), args.count()), out.program_name, problem))
    return false;
  if (const std::string *arg = lastOption(args, "-vt_final_snapshot")) {
    // A list of kinds; each function writes the kinds that are its own.
    int count = 0;
    char **items = UT_parseOption(arg->c_str(), nullptr, &count);
    // An empty list is refused, since known starts false. One unknown kind spoils the whole list.
    // "none" beside another kind does not win: "none" alone clears final_snapshot, while "none"
    // with "heapdump" leaves it set.
    bool known = count > 0, any = false;
    for (int i = 0; i < count; ++i) {
      bool none = UT_strcasecmp(items[i], "none") == 0;
      known = known && (none || UT_strcasecmp(items[i], "profile") == 0 ||
                        UT_strcasecmp(items[i], "performance") == 0 || UT_strcasecmp(items[i], "heapdump") == 0 ||
                        UT_strcasecmp(items[i], "threads") == 0 || UT_strcasecmp(items[i], "coverage") == 0 ||
                        UT_strcasecmp(items[i], "all") == 0);
      any = any || !none;
    }
    UT_freeOptionItems(items);
    if (!known) {
      problem = invalid("-vt_final_snapshot", *arg) + " (none, performance, heapdump, threads, coverage or all)";
      return false;
    }
    out.final_snapshot = any;
  }
  return readInterval(args, out.interval_ms, problem);
}

std::vector<std::string> unknownOptionWarnings(const std::vector<std::string> &args) {
  std::vector<std::string> lines;
  for (const std::string &arg : args) {
    // Texts without the prefix belong to others and pass silently.
    if (UT_strncasecmp(arg.c_str(), "-vt_", 4) != 0 || UT_findKnownOption(arg.c_str()) != nullptr)
      continue;
    std::string line = "unknown option " + arg;
    // With no near match the pointer is null and the line carries no suggestion.
    if (const UT_KnownOption *nearest = UT_nearestOption(arg.c_str(), UT_OPT_ALL_FUNCTIONS | UT_OPT_LAUNCHER))
      line += std::string(" (did you mean ") + nearest->name + "?)";
    lines.push_back(line + "; it is ignored");
  }
  return lines;
}
