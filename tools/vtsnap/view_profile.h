/* vtsnap's views of a profile snapshot (kind 0, the flat profile, or kind
   1, with its calling-context tree), chosen by the options. */
#ifndef VT_VTSNAP_VIEW_PROFILE_H
#define VT_VTSNAP_VIEW_PROFILE_H

#include <cstddef>
#include <string>

#include "profile_tree_view.h"

struct ProfileViewOptions {
  enum class View { Summary, Classes, Tree, Callers, Lines, Threads, Collapsed, Json, Flame };
  View view = View::Summary;
  size_t top = 20;           // rows of the tables; 0 for all
  double min_percent = 1.0;  // --tree and --callers leave out frames under it
  bool sort_given = false;
  SortBy sort = SortBy::Self;  // tables by self, the tree by total, unless given
  bool signatures = false;     // method names in the JVM's form
  std::string callers;         // --callers=METHOD
  bool grep_given = false;
  std::string grep;        // --grep=TEXT
  std::string flame_path;  // --flame=FILE.html
};

/* Reads the snapshot at path and shows the chosen view on standard
   output. Returns the exit status: 0, or 1 after one line
   "vtsnap: FILE: reason" on standard error. */
int showProfile(const char *path, const ProfileViewOptions &options);

#endif
