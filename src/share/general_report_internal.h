/* The library's report of exhausted memory; for its own units. Not
   installed. */
#ifndef VT_GENERAL_REPORT_INTERNAL_H
#define VT_GENERAL_REPORT_INTERNAL_H

#include "general_report.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the four-line report of a failed allocation at file and line on
   standard error and ends the process with status 1. */
void MallocFailed(const char *file, int line) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
