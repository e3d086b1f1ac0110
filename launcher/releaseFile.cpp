// The release file that a current JDK or JRE keeps in its home, beside bin/:
// lines NAME="value" naming its version and vendor. Read instead of starting
// the VM to ask it.
#include "launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace launcher {

namespace {

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The value of one line "NAME=value" with its quotes taken off; false when
// the line is not of that form.
bool splitLine(std::string_view line, std::string_view &name, std::string_view &value) {
  const size_t eq = line.find('=');
  // An empty name ("=x") and a line without "=" are both refused. Later "=" characters stay in the
  // value, since the first one splits the line.
  if (eq == 0 || eq == std::string_view::npos)
    return false;
  name = line.substr(0, eq);
  for (char c : name)
    if (!isNameChar(c))
      return false;
  value = line.substr(eq + 1);
  if (!value.empty() && value.front() == '"') {
    // The size test catches a lone quote, which is first and last character at once. "17.0.2" in
    // quotes is 8 characters long, and the 6 between them are kept.
    if (value.size() < 2 || value.back() != '"')
      return false;
    value = value.substr(1, value.size() - 2);
  }
  return true;
}

}  // namespace

// Returns 0 with *why set on refusal; on success *why is left untouched. One malformed line
// refuses the whole file, even when JAVA_VERSION was already read.
unsigned classifyReleaseFile(const char *text, size_t size, const char **why) {
  std::string_view rest(text, size);
  if (rest.find('\0') != std::string_view::npos) {
    *why = "a zero byte in the release file";
    return 0;
  }
  bool haveVersion = false;
  int code = VER_NONE;
  unsigned vendor = VENDOR_OTHER;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and a last line without a line end would be
    // read again forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
      continue;
    std::string_view name, value;
    if (!splitLine(line, name, value)) {
      *why = "a line of the release file is not NAME=\"value\"";
      return 0;
    }
    if (name == "JAVA_VERSION") {
      if (haveVersion) {
        *why = "JAVA_VERSION given twice in the release file";
        return 0;
      }
      haveVersion = true;
      code = currentVersionCode(value.data(), value.size());
    } else if (name == "IMPLEMENTOR" && value.find("IBM") != std::string_view::npos) {
      vendor = VENDOR_IBM;
    }
  }
  if (!haveVersion) {
    *why = "no JAVA_VERSION in the release file";
    return 0;
  }
  if (code == VER_NONE) {
    *why = "the release file names no version of 1.4 or later";
    return 0;
  }
  // The version code has to fit the low eight bits, because the vendor starts at bit 8: code 5
  // with vendor 1 would give 5 + 256 = 261.
  return static_cast<unsigned>(code) | vendor << 8;
}

unsigned readReleaseFile(const char *exe, const char **why) {
  char real[PATH_MAX];
  struct stat st;
  // Resolving links first matters: a link in /usr/bin has to lead to the home of the installation
  // it points to.
  if (realpath(exe, real) == nullptr || stat(real, &st) != 0 || !S_ISREG(st.st_mode) || access(real, X_OK) != 0) {
    *why = "not an executable file";
    return 0;
  }
  // <home>/bin/java: the release file lies in <home>.
  std::string path = real;
  // /opt/jdk/bin/java becomes /opt/jdk/bin, then /opt/jdk. For /java the first cut leaves nothing,
  // so the second finds no slash and refuses.
  for (int part = 0; part < 2; part++) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      *why = "no installation above the executable";
      return 0;
    }
    path.resize(slash);
  }
  path += "/release";
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test below then refuses.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = "no release file";
    return 0;
  }
  // One byte above the limit, so that a file that is too long shows itself by filling it.
  std::string text(RELEASE_FILE_MAX + 1, '\0');
  size_t length = 0;
  bool failed = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
  while (!failed && length < text.size()) {
    const ssize_t n = read(fd, text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      failed = true;
    if (n <= 0)
      break;
    length += static_cast<size_t>(n);
  }
  close(fd);
  if (failed) {
    *why = "the release file cannot be read";
    return 0;
  }
  if (length > RELEASE_FILE_MAX) {
    *why = "the release file is too long";
    return 0;
  }
  return classifyReleaseFile(text.data(), length, why);
}

}  // namespace launcher
