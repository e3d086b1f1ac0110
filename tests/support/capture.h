// Runs a piece of code with standard output and standard error sent to
// files, and hands back what it wrote on each.
#ifndef VT_TESTS_SUPPORT_CAPTURE_H
#define VT_TESTS_SUPPORT_CAPTURE_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

struct Captured {
  std::string out;
  std::string err;
};

inline std::string drain(FILE *f) {
  std::string s;
  std::rewind(f);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    s.append(chunk, n);
  std::fclose(f);
  return s;
}

inline Captured capture(const std::function<void()> &body) {
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  FILE *out = std::tmpfile();
  FILE *err = std::tmpfile();
  const int savedOut = dup(1), savedErr = dup(2);
  dup2(fileno(out), 1);
  dup2(fileno(err), 2);
  body();
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  return {drain(out), drain(err)};
}

#endif
