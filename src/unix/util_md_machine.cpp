/*
 * Gathers the host, system, speed, locale and timing facts into a record the caller supplies. The
 * system calls come first; a failed one is passed on as null, and fillComputerSystem turns that
 * into the fallback values.
 */
#include "util_md_machine_internal.h"

#include "general_clockrate.h"
#include "general_string.h"
#include "timing.h"

#include <clocale>
#include <unistd.h>

namespace {

char *copyOf(const char *s) { return UT_strAlloc(s, __FILE__, __LINE__); }

int32_t leadingNumber(const char *s) {
  int32_t n = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    // Stops before a digit that would overflow, keeping those already read: after 214748364 a 7
    // still fits, but an 8 ends the loop.
    if (n > (INT32_MAX - (*s - '0')) / 10)
      break;
    n = n * 10 + (*s - '0');
  }
  return n;
}

}  // namespace

extern "C" {

void fillComputerSystem(ComputerInfo *info, const struct utsname *u, const char *host) {
  if (u != nullptr) {
    info->machine = copyOf(u->machine);
    // A second copy, not a shared pointer, because the caller frees each text separately.
    info->processor = copyOf(u->machine);
    info->os = copyOf(u->sysname);
    info->os_version = leadingNumber(u->release);
  } else {
    info->machine = copyOf("Unknown");
    info->os = copyOf("Unknown");
    info->processor = nullptr;
    info->os_version = 0;
  }
  info->name = copyOf(host != nullptr ? host : "");
}

void UT_GetComputerInfo(ComputerInfo *info) {
  struct utsname u;
  const bool haveUname = uname(&u) == 0;
  char host[2000];
  const bool haveHost = gethostname(host, sizeof host) == 0;
  // gethostname may leave a name it had to cut without a terminator.
  host[sizeof host - 1] = '\0';
  fillComputerSystem(info, haveUname ? &u : nullptr, haveHost ? host : nullptr);
  info->speed = UT_GetClockRate();
  // A copy either way, so every text of the record is released alike.
  const char *locale = std::setlocale(LC_CTYPE, "");
  info->locale = copyOf(locale != nullptr ? locale : "en.8859_1");
  info->timings = static_cast<uint32_t>(UT_GetSupportedTimings());
}
}
