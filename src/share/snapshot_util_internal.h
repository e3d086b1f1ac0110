/* Helpers shared by the units of the snapshot file store; not for users. */
#ifndef VT_SNAPSHOT_UTIL_INTERNAL_H
#define VT_SNAPSHOT_UTIL_INTERNAL_H

#include "byteorder.h"
#include "snapshot_util.h"

#include <cstddef>

namespace snapshot {

constexpr size_t kHeaderSize = 24;
constexpr size_t kEntrySize = 36;

static_assert(sizeof(SnapshotHeader) == kHeaderSize);
static_assert(sizeof(SectionInfo) == kEntrySize);

// Bytes of a header and a table of n entries.
constexpr size_t tableEnd(size_t n) { return kHeaderSize + kEntrySize * n; }

constexpr long long roundUp8(long long v) { return (v + 7) & ~7LL; }

// Where the first section's data begin: past the table and 36 unused bytes.
constexpr long long dataStart(long long n) { return roundUp8(24 + 36 * (n + 1)); }

inline char headerSwap(const SnapshotHeader *h) { return UT_CheckMagicEndian(h->veltra_magic); }

inline unsigned headerWord(const SnapshotHeader *h, const int &word) {
  return UT_ConvertU4(reinterpret_cast<const char *>(&word), headerSwap(h));
}

inline unsigned entryWord(const SectionInfo *s, const int &word) {
  return UT_ConvertU4(reinterpret_cast<const char *>(&word), UT_CheckSectionEndian(s));
}

// The data address given for entry i of a build record, or null.
const void *buildSource(const SnapshotHeader *record, int i);

// The lowest free file id, or 0 with "Already have maximum 50 files open".
int freeId();

// The entry of an open id, or null with notOpened (a format taking the id)
// in ErrorMessage.
FileSlot *openSlot(int fileid, const char *notOpened);

// Empties an entry, unmapping and closing what it holds quietly; the file
// stays on disk.
void discard(FileSlot &slot);

// Reverses the bytes of a word in place.
inline void reverseWord(int &word) { word = static_cast<int>(__builtin_bswap32(static_cast<unsigned>(word))); }

}  // namespace snapshot

#endif
