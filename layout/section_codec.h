/* What every layout's writer and reader share: the room the codec fields
   take, writing them at a cursor, and the bounded reader over a section
   with the one refusal text. Header-only. */
#ifndef VT_LAYOUT_SECTION_CODEC_H
#define VT_LAYOUT_SECTION_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "byteorder.h"
#include "snapshot_file.h"
#include "snapshot_util_records.h"

// Most bytes of the fields written with the codecs.
constexpr size_t kJIntMax = 4;
constexpr size_t kJTimeMax = 8;

// JTime carries 0 to 2^63 - 1; the counts never come near it.
inline int64_t asJTime(uint64_t v) {
  return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}

inline void putJInt(char **cursor, int v) { *cursor += UT_WriteJInt(*cursor, v); }
inline void putJTime(char **cursor, uint64_t v) { *cursor += UT_WriteJTime(*cursor, asJTime(v)); }

/* Fixed-width words at a cursor, in the writer's byte order: a u32 as it
   lies in memory, a u64 as two u32 words, the high half first, as
   UT_ConvertU8 reads it. */
inline void put32(char *&p, uint32_t v) {
  std::memcpy(p, &v, 4);
  p += 4;
}
inline void put64(char *&p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v >> 32));
  put32(p, static_cast<uint32_t>(v));
}

/* The bounded reader over a section's bytes. */
inline Snap_SectionReader readerOf(const SectionBytes &s) {
  return Snap_SectionReader(s.data, s.data + s.size, s.swap);
}

/* Sets problem to "damaged NAME section" and returns false. */
inline bool damaged(std::string &problem, const char *section) {
  problem = std::string("damaged ") + section + " section";
  return false;
}

#endif
