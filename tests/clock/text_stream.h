// A stream over a text, for the clock tests that read system files.
#ifndef VT_TESTS_CLOCK_TEXT_STREAM_H
#define VT_TESTS_CLOCK_TEXT_STREAM_H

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
