/* Byte-order codecs: fixed- and variable-width fields of snapshot data.

   Fields are written in the host's byte order. A reader takes a swap flag:
   1 means the field comes from a machine of the other order and its bytes
   are reversed; any other value reads the bytes as they lie.

   No codec moves a cursor, keeps state or reports an error. Readers of
   variable-width forms store the bytes the field occupies through their
   last argument when it is not null; writers return the bytes they wrote.
   Writers never check room: a text needs at most 2 + 65534 bytes, a JShort
   2, a JInt 4, a JTime 8. Readers trust their input. */
#ifndef VT_BYTEORDER_H
#define VT_BYTEORDER_H

#include "vt_export.h"

#include <stdint.h>

/* C++ callers compile the fixed-size codecs in place (one per field adds
   up); the library exports each of them too, for C callers. */
#ifdef __cplusplus
#include <cstring>
#define UT_CODEC_INLINE inline
extern "C" {
#else
#define UT_CODEC_INLINE
#endif

/* Longest text UT_WriteString stores; longer texts are cut to it. */
#define UT_MAX_STRING_LENGTH 65534

/* Returns 1, the byte-order flag of a little-endian host (0: big-endian). */
VT_EXPORT UT_CODEC_INLINE int UT_GetEndian(void);

/* Returns the byte stored at the lowest address of value on this host. */
VT_EXPORT UT_CODEC_INLINE unsigned char UT_GetFirstByte(unsigned int value);

/* Fixed-width readers; each returns the field's value. */
VT_EXPORT UT_CODEC_INLINE unsigned char UT_ConvertU1(const char *p);
VT_EXPORT UT_CODEC_INLINE int UT_ConvertChar(const char *p);
VT_EXPORT UT_CODEC_INLINE unsigned short UT_ConvertU2(const char *p, char swap);
VT_EXPORT UT_CODEC_INLINE short UT_ConvertShort(const char *p, char swap);
VT_EXPORT UT_CODEC_INLINE unsigned int UT_ConvertU4(const char *p, char swap);
/* Two 32-bit words, the high half first, each read with swap. */
VT_EXPORT UT_CODEC_INLINE uint64_t UT_ConvertU8(const char *p, char swap);
/* The 32-bit word as it lies, never converted. */
VT_EXPORT UT_CODEC_INLINE unsigned int UT_ConvertID(const char *p);

/* A 16-bit length n and n bytes. Returns a NUL-terminated heap copy owned
   by the caller (free), or null when out of memory; *length gets n + 2 in
   either case. */
VT_EXPORT char *UT_ConvertString(const char *p, char swap, int *length);
/* Bytes the variable-width field at p occupies, told by its first unit
   (the only bytes read): a JShort 1 or 2, a JInt 2 or 4, a JTime 4 or 8. */
VT_EXPORT UT_CODEC_INLINE int UT_JShortWidth(const char *p);
VT_EXPORT UT_CODEC_INLINE int UT_JIntWidth(const char *p, char swap);
VT_EXPORT UT_CODEC_INLINE int UT_JTimeWidth(const char *p, char swap);
/* Variable-width readers; each returns the value, *length 1-2, 2-4, 4-8. */
VT_EXPORT UT_CODEC_INLINE short UT_ConvertJShort(const char *p, int *length);
VT_EXPORT UT_CODEC_INLINE int UT_ConvertJInt(const char *p, char swap, int *length);
VT_EXPORT UT_CODEC_INLINE int64_t UT_ConvertJTime(const char *p, char swap, int *length);

/* Writers, in the host's order; each returns the bytes written. A null
   text is written as the empty text. */
VT_EXPORT int UT_WriteString(char *dest, const char *text);
VT_EXPORT UT_CODEC_INLINE int UT_WriteJShort(char *dest, short value);
VT_EXPORT UT_CODEC_INLINE int UT_WriteJInt(char *dest, int value);
VT_EXPORT UT_CODEC_INLINE int UT_WriteJTime(char *dest, int64_t value);

#ifdef __cplusplus
}

namespace ut_byteorder {

inline uint16_t load16(const char *p, char swap) {
  uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return swap == 1 ? __builtin_bswap16(w) : w;
}

inline uint32_t load32(const char *p, char swap) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return swap == 1 ? __builtin_bswap32(w) : w;
}

// The variable-width forms are read and written without a branch on the
// variant, since real data mix short and long values unpredictably: the
// variant becomes a mask (all ones for long) that selects between the two
// results. The second unit is read from the first unit's place when the
// field is short, and written there before the first unit overwrites it,
// so neither side touches a byte beyond the field.

template <typename Unit> inline void storeTwo(char *dest, Unit first, Unit second, unsigned isLong) {
  std::memcpy(dest + isLong * sizeof(Unit), &second, sizeof(Unit));
  std::memcpy(dest, &first, sizeof(Unit));
}

template <typename T> inline T pick(T mask, T ifLong, T ifShort) { return (ifLong & mask) | (ifShort & ~mask); }

// Whether a field is in its long form, from its first unit: a JShort's
// first byte or a JInt's first word below -1 taken as signed (0x80 to
// 0xFE, 0x8000 to 0xFFFE), a JTime's first word with its top bit set.
inline unsigned jshortIsLong(unsigned b0) { return b0 - 0x80u < 0x7Fu; }
inline unsigned jintIsLong(unsigned w0) { return w0 - 0x8000u < 0x7FFFu; }
inline uint32_t jtimeIsLong(uint32_t w0) { return w0 >> 31; }

}  // namespace ut_byteorder

extern "C" {

inline int UT_GetEndian(void) { return UT_GetFirstByte(1u) == 1 ? 1 : 0; }

inline unsigned char UT_GetFirstByte(unsigned int value) {
  unsigned char first;
  std::memcpy(&first, &value, 1);
  return first;
}

inline unsigned char UT_ConvertU1(const char *p) { return static_cast<unsigned char>(*p); }

inline int UT_ConvertChar(const char *p) { return static_cast<signed char>(*p); }

inline unsigned short UT_ConvertU2(const char *p, char swap) { return ut_byteorder::load16(p, swap); }

inline short UT_ConvertShort(const char *p, char swap) { return static_cast<short>(ut_byteorder::load16(p, swap)); }

inline unsigned int UT_ConvertU4(const char *p, char swap) { return ut_byteorder::load32(p, swap); }

inline uint64_t UT_ConvertU8(const char *p, char swap) {
  return (static_cast<uint64_t>(ut_byteorder::load32(p, swap)) << 32) | ut_byteorder::load32(p + 4, swap);
}

inline unsigned int UT_ConvertID(const char *p) { return ut_byteorder::load32(p, 0); }

inline int UT_JShortWidth(const char *p) {
  return static_cast<int>(1 + ut_byteorder::jshortIsLong(static_cast<unsigned char>(p[0])));
}

inline int UT_JIntWidth(const char *p, char swap) {
  return static_cast<int>(2 + 2 * ut_byteorder::jintIsLong(ut_byteorder::load16(p, swap)));
}

inline int UT_JTimeWidth(const char *p, char swap) {
  return static_cast<int>(4 + 4 * ut_byteorder::jtimeIsLong(ut_byteorder::load32(p, swap)));
}

inline short UT_ConvertJShort(const char *p, int *length) {
  const unsigned b0 = static_cast<unsigned char>(p[0]);
  const unsigned isLong = ut_byteorder::jshortIsLong(b0);
  const unsigned b1 = static_cast<unsigned char>(p[isLong]);
  if (length != nullptr)
    *length = static_cast<int>(1 + isLong);
  const int shortValue = static_cast<signed char>(b0);
  const int longValue = static_cast<int>(((b0 & 0x7Fu) << 8) | b1);
  return static_cast<short>(ut_byteorder::pick(-static_cast<int>(isLong), longValue, shortValue));
}

inline int UT_ConvertJInt(const char *p, char swap, int *length) {
  const unsigned w0 = ut_byteorder::load16(p, swap);
  const unsigned isLong = ut_byteorder::jintIsLong(w0);
  const unsigned w1 = ut_byteorder::load16(p + 2 * isLong, swap);
  if (length != nullptr)
    *length = static_cast<int>(2 + 2 * isLong);
  const int shortValue = static_cast<int16_t>(w0);
  const int longValue = static_cast<int>(((w0 & 0x7FFFu) << 16) | w1);
  return ut_byteorder::pick(-static_cast<int>(isLong), longValue, shortValue);
}

inline int64_t UT_ConvertJTime(const char *p, char swap, int *length) {
  const uint32_t w0 = ut_byteorder::load32(p, swap);
  const uint32_t isLong = ut_byteorder::jtimeIsLong(w0);
  const uint32_t w1 = ut_byteorder::load32(p + 4 * isLong, swap);
  if (length != nullptr)
    *length = static_cast<int>(4 + 4 * isLong);
  const uint64_t longValue = (static_cast<uint64_t>(w0 & 0x7FFFFFFFu) << 32) | w1;
  return static_cast<int64_t>(ut_byteorder::pick(-static_cast<uint64_t>(isLong), longValue, uint64_t{w0}));
}

inline int UT_WriteJShort(char *dest, short value) {
  const unsigned isLong = value > 127;
  const auto v = static_cast<unsigned>(value);
  const unsigned first = ut_byteorder::pick(-isLong, 0x80u | (v >> 8), v);
  ut_byteorder::storeTwo(dest, static_cast<unsigned char>(first), static_cast<unsigned char>(v), isLong);
  return static_cast<int>(1 + isLong);
}

inline int UT_WriteJInt(char *dest, int value) {
  const unsigned isLong = value > 32767;
  const auto v = static_cast<unsigned>(value);
  const unsigned first = ut_byteorder::pick(-isLong, 0x8000u | (v >> 16), v);
  ut_byteorder::storeTwo(dest, static_cast<uint16_t>(first), static_cast<uint16_t>(v), isLong);
  return static_cast<int>(2 + 2 * isLong);
}

inline int UT_WriteJTime(char *dest, int64_t value) {
  const uint32_t isLong = value > 0x7FFFFFFF;
  const auto v = static_cast<uint64_t>(value);
  // A negative value is written as the one word 0.
  const uint32_t low = static_cast<uint32_t>(v) & (value < 0 ? 0u : ~0u);
  const uint32_t first = ut_byteorder::pick(-isLong, 0x80000000u | static_cast<uint32_t>(v >> 32), low);
  ut_byteorder::storeTwo(dest, first, low, isLong);
  return static_cast<int>(4 + 4 * isLong);
}
}
#endif

#endif
