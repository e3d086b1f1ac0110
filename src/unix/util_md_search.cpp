#include "util_md_search.h"

#include "general_search.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char foundPath[UT_FIND_FILE_SIZE];

// Formats into out; false when the text does not fit, so no path is ever
// cut into another, wrong one.
bool join(char *out, std::size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  return n >= 0 && static_cast<std::size_t>(n) < size;
}

// The current directory, or "." when it cannot be determined.
const char *currentDirOrDot(char *buf) { return getcwd(buf, UT_PATH_SIZE) ? buf : "."; }

// Calls f(element, length) for each element of a colon-separated list,
// empty ones included, until f returns true. Returns whether one did.
template <typename F> bool forEachElement(const char *list, F f) {
  for (;;) {
    const std::size_t len = std::strcspn(list, ":");
    if (f(list, static_cast<int>(len)))
      return true;
    if (list[len] == '\0')
      return false;
    list += len + 1;
  }
}

// Joins a list element and a file name: an absolute element as it is, a
// relative one below dir.
bool elementPath(char *out, std::size_t size, const char *dir, const char *elem, int len, const char *file) {
  if (len > 0 && elem[0] == '/')
    return join(out, size, "%.*s/%s", len, elem, file);
  return join(out, size, "%s/%.*s/%s", dir, len, elem, file);
}

}  // namespace

extern "C" {

char *UT_FindInList(const char *variable, const char *const *names, int (*accept)(const char *path)) {
  const char *list = std::getenv(variable);
  if (list == nullptr || names == nullptr || accept == nullptr)
    return nullptr;
  char cwdBuf[UT_PATH_SIZE];
  const char *cwd = currentDirOrDot(cwdBuf);
  const bool found = forEachElement(list, [&](const char *elem, int len) {
    for (const char *const *name = names; *name != nullptr; name++)
      if (elementPath(foundPath, sizeof foundPath, cwd, elem, len, *name) && accept(foundPath))
        return true;
    return false;
  });
  return found ? foundPath : nullptr;
}

char *UT_FindFile(const char *variable, const char *file) {
  if (std::getenv(variable) == nullptr)
    return nullptr;
  const char *const names[] = {file, nullptr};
  if (char *path = UT_FindInList(variable, names, UT_IsFile))
    return path;
  char cwdBuf[UT_PATH_SIZE];
  if (UT_IsFile(file) && join(foundPath, sizeof foundPath, "%s/%s", currentDirOrDot(cwdBuf), file))
    return foundPath;
  return nullptr;
}

char *UT_FindExePath(const char *variable, const char *file) {
  char *path = UT_FindFile(variable, file);
  if (path == nullptr)
    return nullptr;
  char *slash = std::strrchr(path, '/');
  if (slash != nullptr)
    *slash = '\0';
  if (std::strcmp(path, ".") == 0) {
    // Kept in the same buffer, so the caller never has to guess whether the
    // result is theirs to free.
    char cwdBuf[UT_PATH_SIZE];
    if (!join(path, UT_FIND_FILE_SIZE, "%s", currentDirOrDot(cwdBuf)))
      std::strcpy(path, ".");
  }
  return path;
}

char *UT_FindExeHome(const char *program, const char *base) {
  if (program == nullptr)
    return nullptr;
  char cwd[UT_PATH_SIZE];
  char baseBuf[UT_PATH_SIZE];
  if (base == nullptr || base[0] != '/') {
    if (getcwd(cwd, sizeof cwd) == nullptr)
      return nullptr;
    if (base == nullptr)
      base = cwd;
    else if (join(baseBuf, sizeof baseBuf, "%s/%s", cwd, base))
      base = baseBuf;
    else
      return nullptr;
  }

  char candidate[UT_PATH_SIZE];
  bool formed;
  if (program[0] == '/') {
    formed = join(candidate, sizeof candidate, "%s", program);
  } else if (std::strchr(program, '/') != nullptr) {
    formed = join(candidate, sizeof candidate, "%s/%s", base, program);
  } else {
    const char *list = std::getenv("PATH");
    const bool found =
        list != nullptr && forEachElement(list, [&](const char *elem, int len) {
          return elementPath(candidate, sizeof candidate, base, elem, len, program) && UT_IsExecutable(candidate);
        });
    formed = found || join(candidate, sizeof candidate, "%s/%s", base, program);
  }
  if (!formed || !UT_IsExecutable(candidate))
    return nullptr;

  // The root keeps its "/": the directory of /prog is "/", not "/prog".
  char *slash = std::strrchr(candidate, '/');
  slash[slash == candidate ? 1 : 0] = '\0';
  return strdup(candidate);
}
}
