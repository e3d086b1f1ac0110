#include "general_optionfile.h"

#include "general_search.h"
#include "parseOption.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool isSpace(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }

// Strips white space at both ends, in place.
char *trim(char *line) {
  while (isSpace(*line))
    line++;
  char *end = line + std::strlen(line);
  while (end > line && isSpace(end[-1]))
    *--end = '\0';
  return line;
}

// "-classpath x", "-cp x" and "--class-path x" give the option and its
// value, which stays whole.
bool classPathLine(const char *line, const char *option, UT_OptionFileElement add, void *context) {
  const size_t n = std::strlen(option);
  if (std::strncmp(line, option, n) != 0 || line[n] != ' ')
    return false;
  const char *value = line + n;
  while (*value == ' ')
    value++;
  add(context, option, 1);
  add(context, value, 0);
  return true;
}

}  // namespace

extern "C" int UT_ReadOptionFile(const char *name, UT_OptionFileElement add, void *context) {
  FILE *file = name != nullptr ? std::fopen(name, "r") : (errno = ENOENT, nullptr);
  if (file == nullptr)
    return UT_OPTION_FILE_OPEN_FAILED;
  int result = UT_OPTION_FILE_OK;
  while (char *raw = UT_ReadFileLine(file)) {
    if (UT_ReadFileLineCut()) {
      result = UT_OPTION_FILE_LONG_LINE;
      break;
    }
    char *line = trim(raw);
    if (classPathLine(line, "-classpath", add, context) || classPathLine(line, "-cp", add, context) ||
        classPathLine(line, "--class-path", add, context))
      continue;
    if (UT_compareOption(line, "-vt_input")) {
      result = UT_OPTION_FILE_NESTED;
      break;
    }
    add(context, line, 0);
  }
  // A read error (a directory opens like a file) must not pass for the end
  // of the options.
  if (result == UT_OPTION_FILE_OK && std::ferror(file))
    result = UT_OPTION_FILE_READ_FAILED;
  const int error = errno;
  UT_ReadFileLineForget(file);
  std::fclose(file);
  errno = error;
  return result;
}
