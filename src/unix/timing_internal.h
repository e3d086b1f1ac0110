/* The clocks' reader of a thread's statistics line, for the tests and the
   fuzz target; not installed. */
#ifndef VT_TIMING_INTERNAL_H
#define VT_TIMING_INTERNAL_H

#include "timing.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Finds the user and system times (fields 14 and 15) in the len bytes of a
   statistics line, counting fields after the command name's closing
   parenthesis. Returns 1 and their sum in *ticks, or 0 when the line has
   no such fields. */
int statLineTicks(const char *text, size_t len, uint64_t *ticks);

#ifdef __cplusplus
}
#endif

#endif
