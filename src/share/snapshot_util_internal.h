/* The open-file table, the naming state and the helpers shared by the
   units of the snapshot file store, for them and the tests; not
   installed. */
#ifndef VT_SNAPSHOT_UTIL_INTERNAL_H
#define VT_SNAPSHOT_UTIL_INTERNAL_H

#include "byteorder.h"
#include "snapshot_util.h"

#include <cstddef>

extern "C" {

/* An entry of OpenFiles; all null while free. */
typedef struct FileSlot {
  void *view;             /* shared mapping of the whole file, null while not mapped */
  FileHandle *handle;     /* the open descriptor; non-null exactly while in use */
  SnapshotHeader *header; /* view seen as the file's header */
  char *file_name;        /* heap copy of the path it was opened or created under */
} FileSlot;

/* The open-file table, ids 1 to UT_MAX_OPEN_FILES. */
extern FileSlot OpenFiles[UT_MAX_OPEN_FILES + 1];

/* Next number tried for snapshots named by default. */
extern int snapshotcnt;
/* Every name UT_MakeSnapshotName makes; overwritten by each call. */
extern char snapshotname[UT_SNAPSHOT_NAME_SIZE];
}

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
