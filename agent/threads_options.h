/* The thread analysis's own settings, read from the same -vt_ options as
   the agent's (VELTRA_ARGS_<n>). For each option the last occurrence wins.

   Defaults, chosen so that a plain -vt_function=threads shows what a user
   looks for and nothing that is only noise:
     -vt_analyzers            DD,HW (LO, which rewrites the program's
                              classes as they load, only when asked)
     -vt_LO_maintain_covers   true: a lock-order cycle whose every edge was
                              taken holding one same lock is no deadlock
     -vt_report_deadlocks     true
     -vt_report_stalls        true
     -vt_block_can_stall      false: waiting for a lock is contention, not a stall
     -vt_DD_threshold         5 seconds
     -vt_DD_exit              false; true ends the program with kDeadlockExitStatus
     -vt_track_system_threads false
     -vt_write_to_console     true
     -vt_threads_filter       none (every thread)
     -vt_max_stack_trace      16 frames; "all" for the whole stack
     -vt_record_from_start    all
     -vt_verbosity            0 */
#ifndef VT_AGENT_THREADS_OPTIONS_H
#define VT_AGENT_THREADS_OPTIONS_H

#include <string>
#include <vector>

/* Status the program ends with after a deadlock report when -vt_DD_exit
   is set. */
constexpr int kDeadlockExitStatus = 100;

constexpr unsigned kDefaultDeadlockThresholdSec = 5;
constexpr unsigned kMaxDeadlockThresholdSec = 86400;
constexpr unsigned kDefaultMaxStackTrace = 16;
/* What "all" means for -vt_max_stack_trace: deeper stacks are cut here. */
constexpr unsigned kAllStackTrace = 4096;

/* The analyzers of -vt_analyzers, as bits. */
enum ThreadAnalyzer : unsigned {
  kAnalyzerDD = 1u << 0,  // deadlocks and stalls
  kAnalyzerHW = 1u << 1,  // hold while waiting
  kAnalyzerLO = 1u << 2,  // lock order
  kAnalyzerHB = 1u << 3,  // happens-before
  kAnalyzerLC = 1u << 4,  // lock covers
  kAnalyzerCB = 1u << 5,  // chatterbox
};

struct ThreadsOptions {
  unsigned analyzers = kAnalyzerDD | kAnalyzerHW;
  bool report_deadlocks = true;
  bool report_stalls = true;
  bool block_can_stall = false;
  unsigned threshold_sec = kDefaultDeadlockThresholdSec;
  bool exit_on_deadlock = false;
  bool track_system_threads = false;
  bool write_to_console = true;
  bool maintain_covers = true;
  std::vector<std::string> filters;  // class names, a trailing '*' matching any rest
  unsigned max_stack_trace = kDefaultMaxStackTrace;
  bool record_from_start = true;
  unsigned verbosity = 0;
};

/* Reads the options. Returns true with the settings filled; false with a
   one-line reason (no line end) in problem when a value is bad. */
bool readThreadsOptions(const std::vector<std::string> &args, ThreadsOptions &out, std::string &problem);

/* The name of one analyzer bit ("DD", "HW", ...). */
const char *analyzerName(unsigned analyzer);

/* True when the class name (dotted) matches a filter item: equal, or
   beginning with the item's text before a trailing '*'. An empty filter
   list matches every class. */
bool classMatchesFilters(const std::vector<std::string> &filters, const std::string &class_name);

#endif
