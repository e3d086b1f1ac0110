// Helpers shared by the thread and clock tests.
#ifndef VT_TESTS_THREADS_FIXTURES_H
#define VT_TESTS_THREADS_FIXTURES_H

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

// A read-only stream over text, closed when it goes out of scope.
struct TextStream {
  explicit TextStream(const std::string &text) : data(text) { f = fmemopen(data.data(), data.size(), "r"); }
  ~TextStream() {
    if (f != nullptr)
      std::fclose(f);
  }
  TextStream(const TextStream &) = delete;
  TextStream &operator=(const TextStream &) = delete;
  std::string data;
  FILE *f = nullptr;
};

#endif
