#include "agent_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "general_string.h"
#include "parseOption.h"

std::vector<std::string> veltraArgs() {
  std::vector<std::string> args;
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

// The last argument carrying the option's name, or null.
const std::string *lastOption(const std::vector<std::string> &args, const char *name) {
  for (auto it = args.rbegin(); it != args.rend(); ++it)
    if (UT_compareOption(it->c_str(), name))
      return &*it;
  return nullptr;
}

// The single value of an option, or false when it has none or several.
bool singleValue(const std::string &arg, std::string &value) {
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
bool readFlag(const std::vector<std::string> &args, const char *name, bool &flag, std::string &problem) {
  const std::string *arg = lastOption(args, name);
  if (arg == nullptr)
    return true;
  int count = 0;
  char **items = UT_parseOption(arg->c_str(), nullptr, &count);
  bool ok = true;
  if (count == 0)
    flag = true;
  else if (count == 1 && UT_strcasecmp(items[0], "true") == 0)
    flag = true;
  else if (count == 1 && UT_strcasecmp(items[0], "false") == 0)
    flag = false;
  else
    ok = false;
  for (int i = 0; i < count; ++i)
    std::free(items[i]);
  std::free(items);
  if (!ok)
    problem = invalid(name, *arg);
  return ok;
}

// An option that must carry exactly one value when it is given.
bool readText(const std::vector<std::string> &args, const char *name, std::string &text, std::string &problem) {
  const std::string *arg = lastOption(args, name);
  if (arg == nullptr)
    return true;
  if (!singleValue(*arg, text)) {
    problem = invalid(name, *arg);
    return false;
  }
  return true;
}

bool readInterval(const std::vector<std::string> &args, unsigned &interval, std::string &problem) {
  const char *name = "-vt_sample_interval";
  std::string text;
  if (!readText(args, name, text, problem))
    return false;
  if (text.empty())
    return true;
  char *end = nullptr;
  errno = 0;
  unsigned long ms = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || text[0] < '0' || text[0] > '9' || ms < 1 || ms > kMaxSampleIntervalMs) {
    problem = invalid(name, *lastOption(args, name)) + " (milliseconds from 1 to " +
              std::to_string(kMaxSampleIntervalMs) + ")";
    return false;
  }
  interval = static_cast<unsigned>(ms);
  return true;
}

// Walks every -vt_function forward, as the launcher does: the last
// recognised item wins and unknown items are ignored.
void readFunction(const std::vector<std::string> &args, AgentOptions &out) {
  static const struct {
    const char *item;
    AgentFunction function;
  } kFunctions[] = {
      {"none", AgentFunction::None},           {"profile", AgentFunction::Profile},
      {"performance", AgentFunction::Profile}, {"heapdump", AgentFunction::Profile},
      {"coverage", AgentFunction::Coverage},   {"threads", AgentFunction::Threads},
  };
  for (const std::string &arg : args) {
    if (!UT_compareOption(arg.c_str(), "-vt_function"))
      continue;
    int count = 0;
    char **items = UT_parseOption(arg.c_str(), nullptr, &count);
    for (int i = 0; i < count; ++i) {
      for (const auto &f : kFunctions)
        if (UT_strcasecmp(items[i], f.item) == 0) {
          out.function = f.function;
          out.function_name = f.item;
        }
      std::free(items[i]);
    }
    std::free(items);
  }
}

}  // namespace

bool readAgentOptions(const std::vector<std::string> &args, AgentOptions &out, std::string &problem) {
  readFunction(args, out);
  // Like the launcher's debug lines: the last -vt_debug names what to trace.
  if (const std::string *debug = lastOption(args, "-vt_debug"))
    out.debug = debug->find("agent") != std::string::npos;
  if (!readFlag(args, "-vt_quiet", out.quiet, problem))
    return false;
  if (!readText(args, "-vt_output_file", out.output_file, problem) ||
      !readText(args, "-vt_snapshot_dir", out.snapshot_dir, problem))
    return false;
  if (lastOption(args, "-vt_programname") != nullptr) {
    if (!readText(args, "-vt_programname", out.program_name, problem))
      return false;
  } else if (!readText(args, "-vt_program_name", out.program_name, problem)) {
    return false;
  }
  std::string final_snapshot;
  if (!readText(args, "-vt_final_snapshot", final_snapshot, problem))
    return false;
  if (!final_snapshot.empty()) {
    if (UT_strcasecmp(final_snapshot.c_str(), "none") == 0) {
      out.final_snapshot = false;
    } else if (UT_strcasecmp(final_snapshot.c_str(), "profile") == 0) {
      out.final_snapshot = true;
    } else {
      problem = invalid("-vt_final_snapshot", *lastOption(args, "-vt_final_snapshot")) + " (none or profile)";
      return false;
    }
  }
  return readInterval(args, out.interval_ms, problem);
}
