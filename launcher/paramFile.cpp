// The -vt_input options file, merged into the command line in place of its
// option, and the agent entries of the command line's own -vt_ options.
#include "launcher.h"
#include "messages.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general_optionfile.h"
#include "general_search.h"
#include "general_string.h"
#include "parseOption.h"

namespace launcher {

namespace {

// The expanded vector: 99 elements and the terminating null.
char *expanded[MAX_EXPANDED_ARGS + 1];
int expandedCount = 0;

void appendElement(char *element) {
  if (expandedCount >= MAX_EXPANDED_ARGS)
    launcherFail(msg::TOO_MANY_ARGS, MAX_EXPANDED_ARGS);
  expanded[expandedCount++] = element;
}

// Lines of the file that hold more than one option, named once the
// warning level is known; the file's name.
const char *crowded[MAX_EXPANDED_ARGS];
int crowdedCount = 0;
const char *inputName = "";
// The element before was a class path option, whose value is this one.
bool classPathValue = false;

// A line is one element: a -vt_ option followed by others on its line is
// one option whose value runs to the line's end, and a -vt_ option after
// another word goes to the VM as a word of its own.
bool holdsSeveralOptions(const char *line) {
  const bool agentOption = UT_strncasecmp(line, "-vt_", 4) == 0;
  for (const char *p = line; *p != '\0'; ++p)
    if (std::isspace(static_cast<unsigned char>(p[0])) &&
        ((agentOption && p[1] == '-') || UT_strncasecmp(p + 1, "-vt_", 4) == 0))
      return true;
  return false;
}

// The elements that came from the file, which alone are split into words.
const char *fileElements[MAX_EXPANDED_ARGS];
int fileElementCount = 0;

void appendFileElement(void *, const char *element, int lasting) {
  char *kept = lasting ? const_cast<char *>(element) : copyText(element);
  if (fileElementCount < MAX_EXPANDED_ARGS)
    fileElements[fileElementCount++] = kept;
  if (!lasting && !classPathValue && crowdedCount < MAX_EXPANDED_ARGS && holdsSeveralOptions(kept))
    crowded[crowdedCount++] = kept;
  classPathValue = lasting != 0;
  appendElement(kept);
}

void readParamFile(const char *arg) {
  const char *eq = std::strchr(arg, '=');
  const char *name = eq ? eq + 1 : "";
  inputName = name;
  classPathValue = false;
  switch (UT_ReadOptionFile(eq ? name : nullptr, appendFileElement, nullptr)) {
  case UT_OPTION_FILE_OK:
    return;
  case UT_OPTION_FILE_OPEN_FAILED:
    std::perror(msg::INPUT_OPEN_ERRNO);
    launcherError(msg::INPUT_OPEN_FAILED, name);
  case UT_OPTION_FILE_LONG_LINE:
    refuseTooLong(msg::LONG_INPUT_LINE, UT_LINE_SIZE - 1, newText(msg::LONG_INPUT_WHERE, name));
  case UT_OPTION_FILE_NESTED:
    launcherFail(msg::INPUT_IN_INPUT);
  default:
    std::perror(msg::INPUT_READ_ERRNO);
    launcherError(msg::INPUT_READ_FAILED, name);
  }
}

}  // namespace

char **expandParamFileArgs(int *argcInOut, char **argv) {
  // Once per launch; starting afresh lets a test or fuzz target call it again.
  expandedCount = 0;
  crowdedCount = 0;
  fileElementCount = 0;
  bool haveInput = false;
  for (int i = 0; i < *argcInOut; i++) {
    char *arg = argv[i];
    if (arg && UT_strncasecmp(arg, "-vt_", 4) == 0)
      addAgentArg(arg);
    appendElement(arg);
    if (UT_compareOption(arg, "-vt_input")) {
      if (haveInput)
        launcherFail(msg::INPUT_TWICE);
      haveInput = true;
      readParamFile(arg);
    }
  }
  expanded[expandedCount] = nullptr;
  *argcInOut = expandedCount;
  return expanded;
}

bool fromInputFile(const char *element) {
  for (int i = 0; i < fileElementCount; i++)
    if (fileElements[i] == element)
      return true;
  return false;
}

void warnCrowdedInputLines() {
  for (int i = 0; i < crowdedCount; i++) {
    char *text = newText(msg::CROWDED_INPUT_LINE, inputName, crowded[i]);
    warning(1, text);
    std::free(text);
  }
  crowdedCount = 0;
}

char *fixInputArgPath(char *arg) {
  if (arg == nullptr || std::strncmp(arg, "-vt_input=", 10) != 0)
    return nullptr;
  const char *name = arg + 10;
  const size_t length = std::strcspn(name, "=");
  if (length == 0)
    return nullptr;
  char file[PATH_BUF_SIZE];
  if (length >= sizeof file)
    return nullptr;
  std::memcpy(file, name, length);
  file[length] = '\0';
  if (UT_IsFile(file))
    return nullptr;
  char path[PATH_BUF_SIZE];
  const int n = std::snprintf(path, sizeof path, "%s/%s", launch_dir, file);
  if (n < 0 || n >= static_cast<int>(sizeof path) || !UT_IsFile(path))
    return nullptr;
  return newText("-vt_input=%s", path);
}

}  // namespace launcher
