// Property checks for the fuzz targets: a broken property aborts, which both
// libFuzzer and the corpus replay report as a finding.
#ifndef VT_FUZZ_FUZZ_CHECK_H
#define VT_FUZZ_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void fuzz_fail(const char *what, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : fuzz_fail(#cond, __FILE__, __LINE__))

// Splits fuzz input into NUL-free pieces at each 0 byte, so one input can
// feed several text arguments to a target.
struct FuzzTexts {
  std::string text;
  size_t pos = 0;
  FuzzTexts(const uint8_t *data, size_t size) : text(reinterpret_cast<const char *>(data), size) {}
  bool more() const { return pos < text.size(); }
  // The next piece; the empty text once the input is used up.
  std::string next() {
    if (pos >= text.size())
      return std::string();
    size_t end = text.find('\0', pos);
    if (end == std::string::npos)
      end = text.size();
    std::string piece = text.substr(pos, end - pos);
    pos = end + 1;
    return piece;
  }
};

// A fresh directory under /tmp for a target's files, removed with all it
// holds when the process ends.
std::string fuzz_temp_dir(const char *name);

// The whole content of a file; empty when it cannot be read.
std::string fuzz_slurp(const std::string &path);

// Replaces the file with the given bytes.
void fuzz_spit(const std::string &path, const void *data, size_t size);

// Runs f with the descriptor fd (1 or 2) caught in a temporary file and
// returns what was written to it. A crash inside f reports into that file.
std::string fuzz_capture(int fd, void (*f)(void *), void *arg);

template <typename F> std::string fuzz_capture(int fd, F f) {
  return fuzz_capture(
      fd, [](void *p) { (*static_cast<F *>(p))(); }, &f);
}

#endif
