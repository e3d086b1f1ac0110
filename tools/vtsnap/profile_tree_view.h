/* The views of a profile's calling-context tree as text, each line within
   120 columns: top-down (--tree), bottom-up from a method (--callers), the
   hottest lines (--lines) and the threads (--threads). Shares are of all
   samples of the profile unless said otherwise. Each returns the exit
   status: 0, or 1 after one line "vtsnap: FILE: reason" on standard
   error. */
#ifndef VT_VTSNAP_PROFILE_TREE_VIEW_H
#define VT_VTSNAP_PROFILE_TREE_VIEW_H

#include "profile_data.h"

constexpr size_t kLineWidth = 120;

enum class SortBy { Self, Total };

/* Every node with at least min_percent of the samples, children under
   their parent, hottest first by sort. */
int printTree(const char *path, const ProfileData &data, double min_percent, SortBy sort);

/* For each method whose name holds text: its callers, and theirs, with
   their shares of the method's samples, pruned under min_percent. */
int printCallers(const char *path, const ProfileData &data, const std::string &text, double min_percent);

/* The top (0: all) source lines by sort, for a tree taken by line. */
int printLines(const char *path, const ProfileData &data, size_t top, SortBy sort);

/* Each thread's samples and the states they were taken in. */
int printThreads(const char *path, const ProfileData &data);

#endif
