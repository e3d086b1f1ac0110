/*
 * Holds the codecs for texts, stored as a 16-bit length and that many bytes, and emits linkable
 * bodies of the header's inline codecs. Taking each inline function's address in the table forces
 * its body to be emitted here, and the used attribute keeps the table although no code reads it.
 */
#include "byteorder.h"

#include <cstdlib>
#include <cstring>

// The exported copies of the codecs that C++ callers compile in place.
[[gnu::used]] static const void *const exportedCodecs[] = {
    reinterpret_cast<const void *>(&UT_GetEndian),   reinterpret_cast<const void *>(&UT_GetFirstByte),
    reinterpret_cast<const void *>(&UT_ConvertU1),   reinterpret_cast<const void *>(&UT_ConvertChar),
    reinterpret_cast<const void *>(&UT_ConvertU2),   reinterpret_cast<const void *>(&UT_ConvertShort),
    reinterpret_cast<const void *>(&UT_ConvertU4),   reinterpret_cast<const void *>(&UT_ConvertU8),
    reinterpret_cast<const void *>(&UT_ConvertID),   reinterpret_cast<const void *>(&UT_ConvertJShort),
    reinterpret_cast<const void *>(&UT_ConvertJInt), reinterpret_cast<const void *>(&UT_ConvertJTime),
    reinterpret_cast<const void *>(&UT_WriteJShort), reinterpret_cast<const void *>(&UT_WriteJInt),
    reinterpret_cast<const void *>(&UT_WriteJTime),  reinterpret_cast<const void *>(&UT_JShortWidth),
    reinterpret_cast<const void *>(&UT_JIntWidth),   reinterpret_cast<const void *>(&UT_JTimeWidth),
};

extern "C" {

char *UT_ConvertString(const char *p, char swap, int *length) {
  const unsigned n = ut_byteorder::load16(p, swap);
  if (length != nullptr)
    *length = static_cast<int>(n) + 2;
  // The extra zeroed byte ends the text, so a field of length 0 gives an allocated empty string
  // rather than null.
  char *text = static_cast<char *>(std::calloc(n + 1, 1));
  if (text != nullptr)
    std::memcpy(text, p + 2, n);
  return text;
}

int UT_WriteString(char *dest, const char *text) {
  const size_t n = text == nullptr ? 0 : strnlen(text, UT_MAX_STRING_LENGTH);
  // The cut at 65534 lets the length fit 16 bits. "abc" stores 3 and returns 5; no terminator is
  // written.
  const uint16_t word = static_cast<uint16_t>(n);
  std::memcpy(dest, &word, sizeof word);
  if (n != 0)
    std::memcpy(dest + 2, text, n);
  return static_cast<int>(n) + 2;
}
}
