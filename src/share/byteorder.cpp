#include "byteorder.h"

#include <cstdlib>
#include <cstring>

namespace {

uint16_t load16(const char *p, char swap) {
  uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return swap == 1 ? __builtin_bswap16(w) : w;
}

uint32_t load32(const char *p, char swap) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return swap == 1 ? __builtin_bswap32(w) : w;
}

// The variable-width forms are read and written without a branch on the
// variant, since real data mixes short and long values unpredictably. The
// second unit is read from the first unit's place when the field is short,
// and written there before the first unit overwrites it, so neither side
// touches a byte beyond the field.

template <typename Unit>
void storeTwo(char *dest, Unit first, Unit second, bool isLong) {
  std::memcpy(dest + (isLong ? sizeof(Unit) : 0), &second, sizeof(Unit));
  std::memcpy(dest, &first, sizeof(Unit));
}

}  // namespace

extern "C" {

int UT_GetEndian(void) { return UT_GetFirstByte(1u) == 1 ? 1 : 0; }

unsigned char UT_GetFirstByte(unsigned int value) {
  unsigned char first;
  std::memcpy(&first, &value, 1);
  return first;
}

unsigned char UT_ConvertU1(const char *p) { return static_cast<unsigned char>(*p); }

int UT_ConvertChar(const char *p) { return static_cast<signed char>(*p); }

unsigned short UT_ConvertU2(const char *p, char swap) { return load16(p, swap); }

short UT_ConvertShort(const char *p, char swap) { return static_cast<short>(load16(p, swap)); }

unsigned int UT_ConvertU4(const char *p, char swap) { return load32(p, swap); }

uint64_t UT_ConvertU8(const char *p, char swap) {
  return (static_cast<uint64_t>(load32(p, swap)) << 32) | load32(p + 4, swap);
}

unsigned int UT_ConvertID(const char *p) { return load32(p, 0); }

char *UT_ConvertString(const char *p, char swap, int *length) {
  const unsigned n = load16(p, swap);
  if (length != nullptr)
    *length = static_cast<int>(n) + 2;
  char *text = static_cast<char *>(std::calloc(n + 1, 1));
  if (text != nullptr)
    std::memcpy(text, p + 2, n);
  return text;
}

short UT_ConvertJShort(const char *p, int *length) {
  const int b0 = static_cast<signed char>(p[0]);
  const bool isLong = b0 < -1;
  const int b1 = static_cast<unsigned char>(p[isLong ? 1 : 0]);
  if (length != nullptr)
    *length = isLong ? 2 : 1;
  return static_cast<short>(isLong ? ((b0 & 0x7F) << 8) | b1 : b0);
}

int UT_ConvertJInt(const char *p, char swap, int *length) {
  const int w0 = static_cast<int16_t>(load16(p, swap));
  const bool isLong = w0 < -1;
  const int w1 = load16(p + (isLong ? 2 : 0), swap);
  if (length != nullptr)
    *length = isLong ? 4 : 2;
  return isLong ? ((w0 & 0x7FFF) << 16) | w1 : w0;
}

int64_t UT_ConvertJTime(const char *p, char swap, int *length) {
  const uint32_t w0 = load32(p, swap);
  const bool isLong = (w0 & 0x80000000u) != 0;
  const uint32_t w1 = load32(p + (isLong ? 4 : 0), swap);
  if (length != nullptr)
    *length = isLong ? 8 : 4;
  return isLong ? static_cast<int64_t>((static_cast<uint64_t>(w0 & 0x7FFFFFFFu) << 32) | w1)
                : static_cast<int64_t>(w0);
}

int UT_WriteString(char *dest, const char *text) {
  const size_t n = text == nullptr ? 0 : strnlen(text, UT_MAX_STRING_LENGTH);
  const uint16_t word = static_cast<uint16_t>(n);
  std::memcpy(dest, &word, sizeof word);
  if (n != 0)
    std::memcpy(dest + 2, text, n);
  return static_cast<int>(n) + 2;
}

int UT_WriteJShort(char *dest, short value) {
  const bool isLong = value > 127;
  const auto first = static_cast<unsigned char>(isLong ? 0x80 | (value >> 8) : value);
  storeTwo(dest, first, static_cast<unsigned char>(value), isLong);
  return isLong ? 2 : 1;
}

int UT_WriteJInt(char *dest, int value) {
  const bool isLong = value > 32767;
  const auto first = static_cast<uint16_t>(isLong ? 0x8000 | (value >> 16) : value);
  storeTwo(dest, first, static_cast<uint16_t>(value), isLong);
  return isLong ? 4 : 2;
}

int UT_WriteJTime(char *dest, int64_t value) {
  const bool isLong = value > 0x7FFFFFFF;
  const uint32_t low = value < 0 ? 0u : static_cast<uint32_t>(value);
  const uint32_t first = isLong ? 0x80000000u | static_cast<uint32_t>(value >> 32) : low;
  storeTwo(dest, first, low, isLong);
  return isLong ? 8 : 4;
}

}
