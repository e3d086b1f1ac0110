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

// The decimal number at text[*at..length), at most nine digits, advancing
// *at; -1 when there is none.
long number(const char *text, size_t length, size_t *at) {
  long n = 0;
  size_t i = *at;
  while (i < length && i - *at < 9 && text[i] >= '0' && text[i] <= '9')
    n = n * 10 + (text[i++] - '0');
  if (i == *at || (i < length && text[i] >= '0' && text[i] <= '9'))
    return -1;
  *at = i;
  return n;
}

// What may follow the number of a version: its end, or the next part.
bool endsNumber(const char *text, size_t length, size_t at) {
  return at == length || std::strchr(".-+_", text[at]) != nullptr;
}

unsigned vendorAndFlavour(const char *text) {
  const unsigned vendor = std::strstr(text, "IBM") ? VENDOR_IBM : VENDOR_OTHER;
  unsigned flavour = 0;
  if (std::strstr(text, "HotSpot"))
    flavour = FLAVOUR_HOTSPOT;
  else if (std::strstr(text, "Classic"))
    flavour = FLAVOUR_CLASSIC;
  return vendor << 8 | flavour;
}

}  // namespace

int currentVersionCode(const char *version, size_t length) {
  size_t at = 0;
  const long major = number(version, length, &at);
  if (major >= 9)
    return endsNumber(version, length, at) ? VER_9 : VER_NONE;
  if (major != 1 || at == length || version[at] != '.')
    return VER_NONE;
  at++;
  const long minor = number(version, length, &at);
  if (minor < 4 || !endsNumber(version, length, at))
    return VER_NONE;
  // 1.9 and later were the first forms of 9.
  return minor <= 8 ? VER_14 : VER_9;
}

unsigned classifyVersionOutput(const char *text) {
  // A vendor's text after the version (a build named Zulu21.30) must not
  // read as a 1.3 VM: the quoted version of a current VM decides first.
  if (const char *quoted = std::strstr(text, "version \"")) {
    const char *version = quoted + std::strlen("version \"");
    if (const char *close = std::strchr(version, '"')) {
      if (const int code = currentVersionCode(version, static_cast<size_t>(close - version)))
        return static_cast<unsigned>(code) | vendorAndFlavour(text);
    }
  }
  unsigned code = VER_NONE;
  if (const char *m = std::strstr(text, "1.1.")) {
    code = m[4] == '7' ? VER_117 : m[4] == '8' ? VER_118 : VER_11;
  } else if (const char *m2 = std::strstr(text, "1.2")) {
    const char c = deciding(m2);
    code = c == '"' || c == '0' ? VER_120 : c == '1' ? VER_121 : c == '2' ? VER_122 : VER_12;
  } else if (const char *m3 = std::strstr(text, "1.3")) {
    code = deciding(m3) == '0' ? VER_130 : VER_13;
  }
  return code | vendorAndFlavour(text);
}

unsigned getVMInfo(const char *exe, const char *flavour) {
  // A current VM says what it is in its installation's release file, which
  // costs far less than starting it. A flavour switch is left to the VM to
  // accept or refuse.
  if (flavour == nullptr) {
    const char *why = nullptr;
    if (const unsigned info = readReleaseFile(exe, &why))
      return info;
    if (debug_launcher) {
      char *line = newText("release file of %s not used: %s", exe, why);
      debugLine(line);
      std::free(line);
    }
  }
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
