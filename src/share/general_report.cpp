#include "general_report.h"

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
  return std::fflush(stderr);
}

void MallocFailed(const char *file, int line) {
  std::fprintf(stderr, "Internal error ** vtutil_dll malloc failed at %s %d\n", file, line);
  std::fputs("This was probably caused by a lack of memory.\n", stderr);
  std::fputs("Try either increasing your swap space or\n", stderr);
  std::fputs("reducing the amount of instrumentation requested\n", stderr);
  std::fflush(stderr);
  std::exit(1);
}

void UT_SetDebug(void) {}
}
