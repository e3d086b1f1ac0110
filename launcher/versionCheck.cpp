// What a java executable really is: its -version output, read through the
// shell, classified by version family, vendor and VM flavour.
#include "launcher.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace launcher {

namespace {

// The character that decides the code, after "1.2" or "1.3" and one
// optional ".".
char deciding(const char *match) {
  const char *p = match + 3;
  if (*p == '.')
    p++;
  return *p;
}

// "<exe>" as one shell word: inside double quotes only these four keep a
// meaning, and a backslash takes it away.
std::string shellQuoted(const char *exe) {
  std::string word = "\"";
  for (const char *p = exe; *p; p++) {
    if (std::strchr("$`\"\\", *p))
      word += '\\';
    word += *p;
  }
  word += '"';
  return word;
}

// A read cut short by a signal is no end of the output: the stream is
// made readable again.
bool interrupted(FILE *pipe) {
  if (!std::ferror(pipe) || errno != EINTR)
    return false;
  std::clearerr(pipe);
  return true;
}

}  // namespace

unsigned classifyVersionOutput(const char *text) {
  unsigned code = VER_NONE;
  if (const char *m = std::strstr(text, "1.1.")) {
    code = m[4] == '7' ? VER_117 : m[4] == '8' ? VER_118 : VER_11;
  } else if (const char *m2 = std::strstr(text, "1.2")) {
    const char c = deciding(m2);
    code = c == '"' || c == '0' ? VER_120 : c == '1' ? VER_121 : c == '2' ? VER_122 : VER_12;
  } else if (const char *m3 = std::strstr(text, "1.3")) {
    code = deciding(m3) == '0' ? VER_130 : VER_13;
  }
  const unsigned vendor = std::strstr(text, "IBM") ? VENDOR_IBM : VENDOR_OTHER;
  unsigned flavour = 0;
  if (std::strstr(text, "HotSpot"))
    flavour = FLAVOUR_HOTSPOT;
  else if (std::strstr(text, "Classic"))
    flavour = FLAVOUR_CLASSIC;
  return code | vendor << 8 | flavour;
}

unsigned getVMInfo(const char *exe, const char *flavour) {
  const std::string command = shellQuoted(exe) + " " + (flavour ? flavour : "") + " -version 2>&1";
  std::fflush(stdout);
  std::fflush(stderr);
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return 0;
  size_t length = 0;
  while (length < BUF_SIZE - 1) {
    const size_t n = std::fread(buf + length, 1, BUF_SIZE - 1 - length, pipe);
    length += n;
    if (n == 0 && !interrupted(pipe))
      break;
  }
  // Drain what is not examined, so that a long output does not end the VM
  // by a broken pipe and turn a good check into a failed one.
  char rest[512];
  while (std::fread(rest, 1, sizeof rest, pipe) > 0 || interrupted(pipe)) {
  }
  const int status = pclose(pipe);
  buf[length] = '\0';
  if (status != 0 || length == 0)
    return 0;
  return classifyVersionOutput(buf);
}

}  // namespace launcher
