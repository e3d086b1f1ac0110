/* The library's reports on standard error: a message tagged with its source
   file and line, the one way the library ends the process on a failure it
   cannot go on from, and the fixed report for exhausted memory. */
#ifndef VT_GENERAL_REPORT_H
#define VT_GENERAL_REPORT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "file::line text\n" on standard error and flushes it; the caller
   decides what follows. Returns the result of the flush. */
int UT_Fatal(const char *file, int line, const char *text);

/* Writes "file::line ", then format with its one value, then "\n" on
   standard error and flushes it. Returns the result of the flush. */
int UT_FatalParam(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

/* Writes the text format makes of the arguments on standard error and
   ends the process with status 1. */
void UT_FatalExit(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));

/* Writes the four-line report of a failed allocation at file and line on
   standard error and ends the process with status 1. */
void MallocFailed(const char *file, int line) __attribute__((noreturn));

/* Kept for callers of the agent side; does nothing. */
void UT_SetDebug(void);

#ifdef __cplusplus
}
#endif

#endif
