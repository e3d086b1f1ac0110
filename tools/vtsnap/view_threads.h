/* The threads view of vtsnap: what a threads snapshot holds, for a
   person: the run, every thread with its state and times, and each
   finding as the agent reported it. */
#ifndef VT_VTSNAP_VIEW_THREADS_H
#define VT_VTSNAP_VIEW_THREADS_H

#include <string>

#include "threads_layout.h"

/* Prints the threads snapshot read from path. */
void printThreadsReading(const char *path, const ThreadsReading &reading, const std::vector<SnapshotSection> &sections);

/* Reads the threads snapshot open in file and prints it. Returns false and
   the reason, having printed nothing, when a section is damaged. */
bool printThreadsSnapshot(const char *path, const SnapshotReading &file, std::string &problem);

#endif
