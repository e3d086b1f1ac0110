#include "cpuspeed_internal.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

// Prints what keeps path from being a file of the wanted kind, if anything.
bool checkPath(const char *path, mode_t kind, const char *notKind) {
  struct stat st;
  if (stat(path, &st) != 0) {
    std::fprintf(stderr, "%s does not exist\n", path);
    return false;
  }
  if ((st.st_mode & S_IFMT) != kind) {
    std::fprintf(stderr, "%s is not a %s\n", path, notKind);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

FILE *cpuinfoOpen(void) {
  if (!checkPath("/proc", S_IFDIR, "directory") || !checkPath("/proc/cpuinfo", S_IFREG, "file"))
    return nullptr;
  FILE *f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr)
    std::fputs("could not open /proc/cpuinfo\n", stderr);
  return f;
}

int cpuinfoFindLine(FILE *f, const char *prefix, char line[CPUINFO_LINE_SIZE]) {
  const size_t prefixLen = std::strlen(prefix);
  // Zeroed before each read so that the newline is found even after a NUL
  // byte inside the line.
  while (std::memset(line, 0, CPUINFO_LINE_SIZE), std::fgets(line, CPUINFO_LINE_SIZE, f) != nullptr) {
    if (char *nl = static_cast<char *>(std::memchr(line, '\n', CPUINFO_LINE_SIZE))) {
      *nl = '\0';
    } else {
      // A longer line counts by its first 1023 characters; the rest of it
      // must not pass for a line of its own.
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    if (std::strncmp(line, prefix, prefixLen) == 0)
      return 1;
  }
  return 0;
}

int cpuinfoHasCycleCounter(FILE *f) {
#if defined(__x86_64__) || defined(__i386__)
  char line[CPUINFO_LINE_SIZE];
  return cpuinfoFindLine(f, "flags", line) && std::strstr(line, "tsc") != nullptr ? 1 : 0;
#else
  (void)f;
  return 0;
#endif
}

uint64_t cpuinfoSpeed(FILE *f) {
  char line[CPUINFO_LINE_SIZE];
  if (!cpuinfoFindLine(f, "cpu MHz", line))
    return 1;
  float mhz;
  if (std::sscanf(line + 7, " : %f", &mhz) != 1) {
    std::fputs("error parsing cpu speed\n", stderr);
    return 1;
  }
  // The figure is single precision, as stated; the product is not.
  const double hz = static_cast<double>(mhz) * 1000000.0;
  if (!(hz > 0))
    return 0;
  if (hz >= 18446744073709551615.0)
    return UINT64_MAX;
  return static_cast<uint64_t>(hz);
}

uint64_t statedCpuSpeed(void) {
  FILE *f = cpuinfoOpen();
  if (f == nullptr)
    return 1;
  const uint64_t hz = cpuinfoSpeed(f);
  std::fclose(f);
  return hz;
}

uint32_t UT_cpunormspeed(void) {
  const uint64_t hz = statedCpuSpeed();
  return hz > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(hz);
}

uint64_t readCycleCounter(void) {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return 0;
#endif
}
}
