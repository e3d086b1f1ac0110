/* The whole profile as one JSON object, for scripts:
     "snapshot": the file read, "kind": 0 (flat) or 1 (with its tree),
     "run": {"application", "agent", "host", "os", "os_version", "machine",
             "speed_hz", "locale", "date"} (date: seconds since 1970),
     "times": {"vm_start_ms", "counting_from_ms", "snapshot_ms"},
     "sampling": {"interval_ms", "rounds", "samples"} and for kind 1 also
             "way", "measurement", "granularity", "interval_us", "lost",
             "unsampled_threads", "node_bound", "bound_reached",
             "inlined_frames_kept",
     "methods": [{"id", "class", "name", "signature", "readable", "source",
             "first_line", "lines", "self", "total"}], every method,
     "tree": null for kind 0, else {"nodes": [{"parent" (-1 for the root),
             "kind" ("root", "method", "[native code]", "[in the VM]",
             "[GC]", "[truncated]", "[other]", "[unknown]"), "method" (id, 0
             when none),
             "line", "total", "self": {"running", "blocked", "waiting",
             "sleeping", "native"}}], "threads": [{"name", "self": {...}}]}.
   Counts are of the samples kept (see --grep). */
#ifndef VT_VTSNAP_PROFILE_JSON_H
#define VT_VTSNAP_PROFILE_JSON_H

#include <cstdio>

#include "profile_data.h"

/* Writes the object and a line break to out. Returns false when writing
   failed. */
bool writeProfileJson(const char *path, const ProfileData &data, std::FILE *out);

#endif
