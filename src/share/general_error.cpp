/*
 * Formats failure texts into one shared buffer, each replacing the last. The setters save errno on
 * entry and restore it before returning, so callers can still test it.
 */
#include "general_error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {

char ErrorMessage[UT_ERROR_MESSAGE_SIZE];

void UT_ErrorHandler(const char *text) {
  const int err = errno;
  // strerrordesc_np says "no description" with a null result, where strerror
  // would make one up ("Unknown error N").
  const char *desc = strerrordesc_np(err);
  if (desc != nullptr)
    std::snprintf(ErrorMessage, sizeof ErrorMessage, "%s::%s", text, desc);
  else
    std::snprintf(ErrorMessage, sizeof ErrorMessage, "%s::error number %d", text, err);
  errno = err;
}

void UT_ErrorHandlerf(const char *format, ...) {
  const int err = errno;
  // A separate buffer is needed because UT_ErrorHandler prints this text into ErrorMessage, and
  // snprintf's source and target must not overlap.
  char text[UT_ERROR_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Formatting may have changed errno, which UT_ErrorHandler is about to describe.
  errno = err;
  UT_ErrorHandler(text);
}

void UT_SetErrorMessage(const char *format, ...) {
  const int err = errno;
  va_list args;
  va_start(args, format);
  std::vsnprintf(ErrorMessage, sizeof ErrorMessage, format, args);
  va_end(args);
  errno = err;
}

char *UT_ErrorMessage(void) { return ErrorMessage; }
}
