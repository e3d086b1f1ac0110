/* The steps of the processor-speed reader, for the clocks, the clock rate
   and the tests; not installed. */
#ifndef VT_CPUSPEED_INTERNAL_H
#define VT_CPUSPEED_INTERNAL_H

#include "cpuspeed.h"

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of a /proc/cpuinfo line buffer: 1023 characters and the terminator. */
#define CPUINFO_LINE_SIZE 1024

/* Checks that /proc is a directory and /proc/cpuinfo a regular file and
   opens it. Returns the stream (the caller closes it), or null after
   printing the reason on standard error. */
FILE *cpuinfoOpen(void);

/* Reads f up to the first line beginning with prefix and leaves that line
   (its first 1023 characters, without the newline) in line. Returns 1 when
   found, 0 at end of file. */
int cpuinfoFindLine(FILE *f, const char *prefix, char line[CPUINFO_LINE_SIZE]);

/* Returns 1 when the first "flags" line of f names "tsc", 0 otherwise. */
int cpuinfoHasCycleCounter(FILE *f);

/* Returns the hertz stated by the first "cpu MHz" line of f: 1 when there
   is none, and 1 after printing "error parsing cpu speed" when it cannot
   be parsed. Not cut to 32 bits. */
uint64_t cpuinfoSpeed(FILE *f);

/* UT_cpunormspeed before the cut to 32 bits. */
uint64_t statedCpuSpeed(void);

/* Returns the processor's cycle counter, 0 where there is none. */
uint64_t readCycleCounter(void);

#ifdef __cplusplus
}
#endif

#endif
