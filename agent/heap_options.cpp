/*
 * Numbers and flags go straight to shared readers, while the two list options pass through
 * readList with a callback that judges each item. The callbacks gather into local flags, which
 * reach out only once the whole list has passed. The first bad value ends the reading, so later
 * options are not looked at.
 */
#include "heap_options.h"

#include <cstdlib>

#include "agent_options.h"
#include "general_string.h"
#include "threads_options.h"
#include "parseOption.h"

namespace {

bool is(const char *item, const char *word) { return UT_strcasecmp(item, word) == 0; }

// Items of a list option, each one of words; false when one is not.
template <class Take> bool readList(const std::vector<std::string> &args, const char *name, const char *choices,
                                    Take take, std::string &problem) {
  const std::string *arg = lastOption(args, name);
  if (arg == nullptr)
    return true;
  int count = 0;
  char **items = UT_parseOption(arg->c_str(), nullptr, &count);
  // A list that yields no items fails like one with an unknown word.
  bool ok = count > 0;
  for (int i = 0; i < count && ok; ++i)
    ok = take(items[i]);
  // The items are freed on success and failure alike, so take must not keep the pointers it is
  // given.
  UT_freeOptionItems(items);
  if (!ok)
    problem = invalidOption(args, name) + " (" + choices + ")";
  return ok;
}

}  // namespace

bool readHeapOptions(const std::vector<std::string> &args, HeapOptions &out, std::string &problem) {
  if (!readNumber(args, "-vt_alloc_interval", 1, kMaxAllocInterval, 0, out.interval_bytes, problem) ||
      !readNumber(args, "-vt_max_stack_trace", 1, kAllStackTrace, kAllStackTrace, out.max_frames, problem) ||
      !readNumber(args, "-vt_garbage_monitor", 0, kMaxGarbageMonitor, 0, out.garbage_monitor, problem) ||
      !readFlag(args, "-vt_garbage_keep", out.garbage_keep, problem))
    return false;
  if (lastOption(args, "-vt_final_snapshot") != nullptr) {
    bool heap = false, profile = false;
    if (!readList(
            args, "-vt_final_snapshot", "none, performance, heapdump or all",
            [&](const char *item) {
              const bool all = is(item, "all");
              // Items add up in any order: heapdump with performance sets both flags, and none
              // beside them takes nothing away.
              heap = heap || all || is(item, "heapdump");
              profile = profile || all || is(item, "performance") || is(item, "profile");
              return all || is(item, "heapdump") || is(item, "performance") || is(item, "profile") ||
                     is(item, "none");
            },
            problem))
      return false;
    // A list of none alone clears both fields, even one the caller had set.
    out.heap_snapshot = heap;
    out.profile_snapshot = profile;
  }
  if (lastOption(args, "-vt_record_from_start") != nullptr) {
    bool heap = false;
    if (!readList(
            args, "-vt_record_from_start", "all, heapdump, performance or none",
            [&](const char *item) {
              // performance is accepted but sets nothing, so alone it turns recording off.
              heap = heap || is(item, "all") || is(item, "heapdump");
              return is(item, "all") || is(item, "heapdump") || is(item, "performance") || is(item, "none");
            },
            problem))
      return false;
    out.record_from_start = heap;
  }
  return true;
}
