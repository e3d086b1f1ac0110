/* The library's reports on standard error: a message tagged with its source
   file and line, and the one way the library ends the process on a failure
   it cannot go on from. */
#ifndef VT_GENERAL_REPORT_H
#define VT_GENERAL_REPORT_H

#include "vt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "file::line text\n" on standard error and flushes it; the caller
   decides what follows. Returns the result of the flush. */
VT_EXPORT int UT_Fatal(const char *file, int line, const char *text);

/* Writes "file::line ", then format with its one value, then "\n" on
   standard error and flushes it. Returns the result of the flush. */
VT_EXPORT int UT_FatalParam(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

/* Writes the text format makes of the arguments on standard error and
   ends the process with status 1. */
VT_EXPORT void UT_FatalExit(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));

/* Kept for callers of the agent side; does nothing. */
VT_EXPORT void UT_SetDebug(void);

#ifdef __cplusplus
}
#endif

#endif
