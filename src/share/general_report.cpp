/*
 * Prints reports on standard error and flushes them; UT_Fatal and UT_FatalParam then return, while
 * MallocFailed ends the process through UT_FatalExit.
 */
#include "general_report_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" {

int UT_Fatal(const char *file, int line, const char *text) {
  std::fprintf(stderr, "%s::%d %s\n", file, line, text);
  return std::fflush(stderr);
}

int UT_FatalParam(const char *file, int line, const char *format, ...) {
  std::fprintf(stderr, "%s::%d ", file, line);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  // Gives 0, or EOF when the flush fails.
  return std::fflush(stderr);
}

void UT_FatalExit(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // No newline is added here, unlike in UT_FatalParam, so the format must bring its own.
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
  // exit still runs atexit handlers and static destructors.
  std::exit(1);
}

void MallocFailed(const char *file, int line) {
  UT_FatalExit("Internal error ** vtutil_dll malloc failed at %s %d\n"
               "This was probably caused by a lack of memory.\n"
               "Try either increasing your swap space or\n"
               "reducing the amount of instrumentation requested\n",
               file, line);
}

void UT_SetDebug(void) {}
}
