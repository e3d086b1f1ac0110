/* The profile views of vtsnap: what a profile snapshot holds, shaped for a
   person (tables, the flame graph) or for other tools (folded stacks). */
#ifndef VT_VTSNAP_VIEW_PROFILE_H
#define VT_VTSNAP_VIEW_PROFILE_H

#include <string>

#include "frame_tree.h"
#include "profile_layout.h"

/* The profile's samples as a frame tree. A flat profile has no stacks:
   each method with samples of its own is one frame under the root. */
FrameTree profileFrameTree(const ProfileReading &profile);

/* Writes the flame graph of the profile read from snapshot to html_path
   and says where on standard output. Returns the exit status: 0, or 1
   after one line on standard error. */
int writeProfileFlame(const char *snapshot, const ProfileReading &profile, const std::string &html_path);

/* Writes the profile's folded stacks on standard output. Returns the exit
   status. */
int printProfileFolded(const char *snapshot, const ProfileReading &profile);

#endif
