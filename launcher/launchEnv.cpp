// The environment the VM inherits: the installation directory on the search
// paths, and the agent's options as numbered VELTRA_ARGS_<n> entries.
#include "launcher.h"
#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "general_search.h"

extern char **environ;

namespace launcher {

char *newText(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  char *text = length < 0 ? nullptr : static_cast<char *>(std::malloc(length + 1));
  if (text == nullptr)
    launcherError(msg::NO_MEMORY);
  va_start(args, format);
  std::vsnprintf(text, length + 1, format, args);
  va_end(args);
  return text;
}

char *copyText(const char *text) {
  char *copy = strdup(text);
  if (copy == nullptr)
    launcherError(msg::NO_MEMORY);
  return copy;
}

int addEnv(char *entry) {
  // putenv keeps the text itself, which lives until exit.
  return putenv(entry) == 0;
}

void addAgentArg(const char *arg) {
  const int length = std::snprintf(buf, sizeof buf, "VELTRA_ARGS_%d=%s", num_veltra_args, arg);
  if (length < 0 || length >= BUF_SIZE)
    refuseTooLong(newText(msg::LONG_AGENT_ENTRY, num_veltra_args), BUF_SIZE - 1);
  num_veltra_args++;
  debugLine(buf);
  addEnv(copyText(buf));
}

namespace {

// Puts dir in front of the search list in variable.
void prependToPath(const char *variable, const char *dir) {
  const char *old = std::getenv(variable);
  char *entry = old && *old ? newText("%s=%s%c%s", variable, dir, ':', old) : newText("%s=%s", variable, dir);
  addEnv(entry);
  debugLine(entry);
}

// Whether entry is VELTRA_ARGS_<digits>=...
bool isAgentEntry(const char *entry) {
  static const char prefix[] = "VELTRA_ARGS_";
  if (std::strncmp(entry, prefix, sizeof prefix - 1) != 0)
    return false;
  const char *p = entry + sizeof prefix - 1;
  const size_t digits = std::strspn(p, "0123456789");
  return digits > 0 && p[digits] == '=';
}

// Entries a parent left behind would reach the agent beside this launch's
// own, or in the gaps after them.
void dropInheritedAgentArgs() {
  for (char **e = environ; e != nullptr && *e != nullptr;) {
    if (!isAgentEntry(*e)) {
      e++;
      continue;
    }
    const std::string name(*e, std::strchr(*e, '='));
    unsetenv(name.c_str());
    e = environ;  // unsetenv moves the entries
  }
}

// A launcher started through a symbolic link (a package's /usr/bin entry)
// belongs to the installation the link points into: the directory of the
// link's final target replaces dir. dir itself when the program is no link
// or the target cannot be resolved.
char *followProgramLink(char *dir, const char *program) {
  const char *slash = std::strrchr(program, '/');
  const char *name = slash ? slash + 1 : program;
  char path[PATH_BUF_SIZE];
  const int n = std::snprintf(path, sizeof path, "%s/%s", dir, name);
  struct stat st;
  if (n < 0 || n >= PATH_BUF_SIZE || lstat(path, &st) != 0 || !S_ISLNK(st.st_mode))
    return dir;
  char target[PATH_MAX];
  if (realpath(path, target) == nullptr)
    return dir;
  char *cut = std::strrchr(target, '/');
  cut[cut == target ? 1 : 0] = '\0';
  return copyText(target);
}

}  // namespace

void setupEnv(const char *program) {
  dropInheritedAgentArgs();
  char *found = UT_FindExeHome(program, launch_dir);
  if (found == nullptr)
    return;
  char *dir = followProgramLink(found, program);
  if (dir != found)
    free(found);
  prog_dir = dir;
  prependToPath("PATH", dir);
  prependToPath("LD_LIBRARY_PATH", dir);
}

}  // namespace launcher
