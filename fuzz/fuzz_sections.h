// Three snapshot sections made of one fuzz input: the first byte is the
// swap flag, the next two little-endian words the sizes of the first and
// second sections (cut to what is there); the third takes the rest. Each
// section lies in a heap copy of exactly its size, so that reading past
// its end is caught.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "snapshot_file.h"

struct FuzzSections {
  /* ok is false for an input shorter than its five-byte head. */
  FuzzSections(const uint8_t *data, size_t size) {
    if (size < 5)
      return;
    const char swap = static_cast<char>(data[0] & 1);
    size_t sizes[3] = {word(data + 1), word(data + 3), 0};
    data += 5;
    size -= 5;
    sizes[0] = std::min(sizes[0], size);
    sizes[1] = std::min(sizes[1], size - sizes[0]);
    sizes[2] = size - sizes[0] - sizes[1];
    for (int i = 0; i < 3; ++i) {
      copies[i].reset(new char[sizes[i] == 0 ? 1 : sizes[i]]);
      if (sizes[i] != 0)
        std::memcpy(copies[i].get(), data, sizes[i]);
      parts[i] = {copies[i].get(), sizes[i], swap};
      data += sizes[i];
    }
    ok = true;
  }

  bool ok = false;
  SectionBytes parts[3];

private:
  static size_t word(const uint8_t *p) { return static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8; }
  std::unique_ptr<char[]> copies[3];
};
