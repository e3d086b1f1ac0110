/* An interactive flame graph of a frame tree as one self-contained HTML
   file: no network, no outside script. Frames are drawn root at the
   bottom, as wide as their share; a click zooms into a frame and a click
   on one below it (or "Reset zoom", or Escape) zooms back out; the search
   box highlights the frames whose name matches (a text, or /regex/) and
   shows their share; hovering shows the frame, its line and its counts.
   The program's own frames are warm, the JDK's blue, native ones grey. */
#ifndef VT_VTSNAP_FLAME_H
#define VT_VTSNAP_FLAME_H

#include <string>

#include "frame_tree.h"

/* The page for the frames under the heading title. */
std::string flameGraphHtml(const FrameSource &frames, const std::string &title);

/* Writes the page to path (replacing a file there). Returns true, or false
   and the reason. */
bool writeFlameGraph(const FrameSource &frames, const std::string &title, const std::string &path,
                     std::string &problem);

#endif
