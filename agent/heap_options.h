/* The heap analysis's own settings (-vt_function=heapdump), read from the
   same -vt_ options as the agent's (VELTRA_ARGS_<n>). For each option the
   last occurrence wins.

   Defaults:
     -vt_alloc_interval     524288: a sample about every 512 KiB allocated
                            by a thread, which costs little and still
                            finds every site of some weight
     -vt_max_stack_trace    4 frames of each allocation stack; "all" for
                            the whole stack (cut at kAllStackTrace frames)
     -vt_garbage_monitor    10 sites whose objects die young the most
     -vt_garbage_keep       true: collected objects stay in the sites'
                            allocation figures
     -vt_final_snapshot     a list of heapdump (the memory snapshot),
                            performance (or profile: the profile), all
                            (both) and none; without it, what out holds
                            (the heap snapshot alone, or the profile
                            alone for -vt_function=profile)
     -vt_record_from_start  all: allocations are recorded from VM start;
                            none (or performance) records none of them,
                            and the snapshot holds the heap histogram */
#ifndef VT_AGENT_HEAP_OPTIONS_H
#define VT_AGENT_HEAP_OPTIONS_H

#include <string>
#include <vector>

constexpr unsigned kDefaultAllocInterval = 512 * 1024;
constexpr unsigned kMaxAllocInterval = 1u << 30;
constexpr unsigned kDefaultHeapStackFrames = 4;
constexpr unsigned kDefaultGarbageMonitor = 10;
constexpr unsigned kMaxGarbageMonitor = 100000;

struct HeapOptions {
  unsigned interval_bytes = kDefaultAllocInterval;
  unsigned max_frames = kDefaultHeapStackFrames;
  unsigned garbage_monitor = kDefaultGarbageMonitor;
  bool garbage_keep = true;
  bool heap_snapshot = true;     // the final snapshot holds the memory snapshot
  bool profile_snapshot = false;  // and the profile
  bool record_from_start = true;
};

/* Reads the options; an option that is absent leaves its field as the
   caller set it. Returns true with the settings filled; false with a
   one-line reason (no line end) in problem when a value is bad. */
bool readHeapOptions(const std::vector<std::string> &args, HeapOptions &out, std::string &problem);

#endif
