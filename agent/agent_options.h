/* The agent's settings, read from the -vt_ options that the launcher hands
   over as VELTRA_ARGS_0, VELTRA_ARGS_1, ... Options of the launcher and of
   other functions are passed over. */
#ifndef VT_AGENT_OPTIONS_H
#define VT_AGENT_OPTIONS_H

#include <string>
#include <vector>

#include "parseOption_table.h"

/* The analysis asked for with -vt_function; the values of the launcher's
   own choice of function. */
enum class AgentFunction {
  None = UT_FUNC_NONE,
  Profile = UT_FUNC_PROFILE,
  Coverage = UT_FUNC_COVERAGE,
  Threads = UT_FUNC_THREADS
};

constexpr unsigned kDefaultSampleIntervalMs = 10;
constexpr unsigned kMaxSampleIntervalMs = 60000;

struct AgentOptions {
  AgentFunction function = AgentFunction::None;
  std::string function_name;                        // the -vt_function item that chose it
  bool quiet = false;                               // -vt_quiet: no notices on standard error
  int warn_level = 2;                               // -vt_warn: 0 or less, no warnings
  bool final_snapshot = true;                       // -vt_final_snapshot=none clears it
  std::string output_file;                          // -vt_output_file: base name of the snapshot
  std::string snapshot_dir;                         // -vt_snapshot_dir: where it goes
  std::string program_name;                         // -vt_program_name (or -vt_programname)
  bool debug = false;                               // the last -vt_debug holds "agent"
  unsigned interval_ms = kDefaultSampleIntervalMs;  // -vt_sample_interval
};

/* The entries VELTRA_ARGS_<n> of the environment, from 0 up to the first
   missing one. */
std::vector<std::string> veltraArgs();

/* The agent's options of the -vt_input file that args name (the -vt_
   lines, read as the launcher reads the file), followed by args, so that
   those of the command line win; args alone when none is named. When the
   file cannot be read whole, args alone and a one-line reason (no line
   end) in problem, which is otherwise left empty. A relative name is taken
   from where the launcher read it: the VM's directory, or, with
   -vt_working_dir, the directory in PWD. */
std::vector<std::string> withInputFileOptions(const std::vector<std::string> &args, std::string &problem);

/* Reads the options. For each option the last occurrence wins, except
   -vt_function, whose last recognised item wins. Returns true with the
   settings filled; false with a one-line reason (no line end) in problem
   when a value is bad. The function, the warning level and quiet (unless
   its own value is the bad one) are read before any other. */
bool readAgentOptions(const std::vector<std::string> &args, AgentOptions &out, std::string &problem);

/* One line (no line end) for each -vt_ option among args that no function
   and not the launcher knows, naming the nearest known option when one is
   close. */
std::vector<std::string> unknownOptionWarnings(const std::vector<std::string> &args);

/* For each function's own options. The last argument carrying the option's
   name, or null. */
const std::string *lastOption(const std::vector<std::string> &args, const char *name);
/* A flag: bare or "true" sets it, "false" clears it, absent leaves it.
   Returns false with the reason in problem for any other value. */
bool readFlag(const std::vector<std::string> &args, const char *name, bool &flag, std::string &problem);
/* An option that must carry exactly one value when given: its value (left
   alone when absent). Returns false with the reason in problem. */
bool readText(const std::vector<std::string> &args, const char *name, std::string &text, std::string &problem);
/* A whole number from low to high, or "all" (any case) giving all_value
   when that is not 0: its value (left alone when absent). Returns false
   with the reason, naming the range, in problem. */
bool readNumber(const std::vector<std::string> &args, const char *name, unsigned low, unsigned high, unsigned all_value,
                unsigned &value, std::string &problem);
/* "invalid value for NAME: ARG" for the last argument of that name, which
   is given. */
std::string invalidOption(const std::vector<std::string> &args, const char *name);

#endif
