/*
 * Builds each message in a bounded buffer, then prints prefix, text and line end together.
 */
#include "agent_message.h"

#include <cstdarg>
#include <cstdio>

void agentMessage(const char *format, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::fprintf(stderr, "veltraagent: %s\n", line);
  std::fflush(stderr);
}
