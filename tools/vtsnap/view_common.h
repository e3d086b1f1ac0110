/* What vtsnap's views of every kind share: the one-line failure, the run
   and the times every snapshot begins with, the section table and the
   classes in their record forms. Output goes to standard output. */
#ifndef VT_VTSNAP_VIEW_COMMON_H
#define VT_VTSNAP_VIEW_COMMON_H

#include <cstdint>
#include <string>
#include <vector>

#include "frame_tree.h"
#include "profile_layout.h"

/* Writes "vtsnap: PATH: REASON" on one line to standard error (line ends
   inside the reason become blanks). Returns 1, the status for it. */
int fail(const char *path, std::string reason);

/* "2026-12-21 08:03:11.250 UTC" for milliseconds since 1970. */
std::string timeText(int64_t ms);

/* The text with <, >, & and " written as the HTML and XML entities. */
std::string htmlEscaped(const std::string &s);

/* The text, or "-" when it is absent or empty. */
const char *shown(const char *text);

/* part of whole in percent; 0 when whole is 0. */
double percent(uint64_t part, uint64_t whole);

/* The snapshot's path, application, agent, host and times, a line each. */
void printRun(const char *path, const SymbolTable &table);

/* "Sections" and the table's entries on one line, then a blank line. */
void printSections(const std::vector<SnapshotSection> &sections);

/* Gives back the memory of the pages of the table's section in the file it
   was read from (when it was), which are read again where a name is next
   composed from them. */
void releaseSymbolPages(const SymbolTable &table);

/* Every class and method of the table in their one-line record forms. */
void printClasses(const SymbolTable &table);

/* Writes the flame graph of the frames under title to html_path and says where
   on standard output. Returns the exit status: 0, or 1 after one line on
   standard error. */
int writeFlameView(const FrameSource &frames, const std::string &title, const std::string &html_path);

#endif
