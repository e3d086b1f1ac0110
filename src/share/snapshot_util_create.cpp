/*
 * Names, creates and fills new snapshot files, holding each open one in a slot of OpenFiles under
 * its id. A grab has UT_MakeSnapshotName search for a free name, built in the shared snapshotname
 * buffer, then claims it with UT_LockFile and tries a further number when that fails. The id then
 * goes to UT_createSnapshot or UT_CreateGenericSnapshot, which lay out the sections, map the file
 * and copy header and data into the view. UT_CreateFile locks and fills in one call. snapshotname
 * and snapshotcnt are plain globals, so two threads must not name snapshots at the same time.
 */
#include "snapshot_util_internal.h"

#include "file_md_internal.h"
#include "general_error.h"
#include "general_report.h"
#include "general_string.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace snapshot;

namespace {

const char kDefaultBase[] = "snapshot";
// Room for a number and an extension after the longest base used.
constexpr size_t kBaseRoom = 4086;

bool given(const char *text) { return text != nullptr && text[0] != '\0'; }

// Composes the candidate numbered n into snapshotname; false when it does
// not fit.
bool compose(const char *directory, const char *base, int n, const char *extension, int exact) {
  char *out = snapshotname;
  const size_t room = sizeof snapshotname;
  int r;
  if (directory != nullptr) {
    // Number 0 stands for no number yet: base app with .vtp gives app.vtp when exact is set and
    // app_1.vtp otherwise, while 2 gives app_2.vtp either way.
    if (n != 0)
      r = std::snprintf(out, room, "%s%c%s_%d%s", directory, '/', base, n, extension);
    else if (exact)
      r = std::snprintf(out, room, "%s%c%s%s", directory, '/', base, extension);
    else
      r = std::snprintf(out, room, "%s%c%s_1%s", directory, '/', base, extension);
  } else {
    if (n != 0)
      r = std::snprintf(out, room, "%s_%d%s", base, n, extension);
    else if (exact)
      r = std::snprintf(out, room, "%s%s", base, extension);
    else
      r = std::snprintf(out, room, "%s_1%s", base, extension);
  }
  // snprintf returns the length the whole name needs, so a result equal to room already means a
  // lost character.
  return r >= 0 && static_cast<size_t>(r) < room;
}

const char *extensionOf(int kind) {
  switch (kind) {
  case 3:
    return ".vtc";
  case 2:
    return ".vth";
  default:
    return ".vtp";
  }
}

// Fills every offset_tab of a build record and returns the file length,
// or -1 with errno set when the sections cannot be laid out in a file of
// 32-bit offsets.
long long layOut(SnapshotHeader *record) {
  const int n = record->number_sections;
  if (n < 1) {
    errno = EINVAL;
    return -1;
  }
  // Four sections start at 208: 24 + 36 * 5 is 204, rounded up to 8. A first section of 5 bytes
  // then puts the second at 216.
  long long offset = dataStart(n);
  for (int i = 0; i < n; ++i) {
    SectionInfo &s = record->sections[i];
    if (s.size_tab < 0) {
      errno = EINVAL;
      return -1;
    }
    if (offset > INT_MAX) {
      errno = EFBIG;
      return -1;
    }
    s.offset_tab = static_cast<int>(offset);
    offset += roundUp8(s.size_tab);
  }
  // The loop tests only where each section starts; the end of the last one becomes the file length
  // and needs its own test.
  if (offset > INT_MAX) {
    errno = EFBIG;
    return -1;
  }
  return offset;
}

// Names and creates a new empty snapshot; exhausted tells that every
// attempt was made and failed.
char *grab(const char *directory, const char *fallback, const char *preferred, int *fileid, int kind, int exact,
           bool &exhausted) {
  const char *extension = extensionOf(kind);
  // With neither name given, base stays null, which makes UT_MakeSnapshotName use the default base
  // and advance snapshotcnt.
  const char *base = given(preferred) ? preferred : given(fallback) ? fallback : nullptr;
  int counter = 0;
  for (int attempt = 0; attempt < UT_GRAB_ATTEMPTS; ++attempt) {
    char *name = UT_MakeSnapshotName(directory, base, extension, &counter, exact);
    if (name == nullptr) {
      // Longer numbers cannot make it fit: give up at once.
      UT_ErrorHandler("Could not create lock file");
      return nullptr;
    }
    // The lock can fail because the name was taken after the search; counter has moved on by then.
    // A full open-file table uses up the attempts in the same way.
    const int id = UT_LockFile(name);
    if (id != 0) {
      if (fileid != nullptr)
        *fileid = id;
      return name;
    }
  }
  exhausted = true;
  return nullptr;
}

}  // namespace

extern "C" {

int snapshotcnt = 0;
char snapshotname[UT_SNAPSHOT_NAME_SIZE];

char *UT_MakeSnapshotName(const char *directory, const char *base, const char *extension, int *counter, int exact) {
  if (extension == nullptr)
    extension = "";
  // An empty directory counts as none; if kept, it would put the name under the root, as in
  // /app.vtp.
  if (!given(directory))
    directory = nullptr;
  const char *name = kDefaultBase;
  int n = snapshotcnt;
  // A base that is missing, empty or too long with its extension gives way to the default one, and
  // the number then comes from snapshotcnt instead of counter.
  if (given(base) && std::strlen(base) + std::strlen(extension) <= kBaseRoom) {
    name = base;
    n = counter != nullptr ? *counter : 1;
  }
  for (;; ++n) {
    if (n > UT_MAX_SNAPSHOT_NUMBER)
      UT_FatalExit("Too many snapshots (%d) in working directory\n", n);
    if (!compose(directory, name, n, extension, exact)) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    // Only the status is asked; UT_GrabFile creates exclusively, since the
    // name can be taken before then.
    struct stat st;
    if (!UT_StatFile_md(snapshotname, &st))
      break;
  }
  // The next search starts after the number just handed out: when app.vtp (0) cannot be locked,
  // app_1.vtp is next.
  if (counter != nullptr)
    *counter = n + 1;
  if (base == nullptr)
    snapshotcnt = n + 1;
  return snapshotname;
}

int UT_LockFile(const char *path) {
  // The slot is looked for first, so that a full table leaves no new file behind.
  const int id = freeId();
  if (id == 0)
    return 0;
  FileHandle *h = RealLockFile(path);
  if (h == nullptr)
    return 0;
  OpenFiles[id].handle = h;
  OpenFiles[id].file_name = UT_strAlloc(path, __FILE__, __LINE__);
  return id;
}

char *UT_GrabFileQuietly(const char *directory, const char *fallback, const char *preferred, int *fileid, int kind,
                         int exact) {
  bool exhausted = false;
  return grab(directory, fallback, preferred, fileid, kind, exact, exhausted);
}

char *UT_GrabFile(const char *directory, const char *fallback, const char *preferred, int *fileid, int kind,
                  int exact) {
  bool exhausted = false;
  char *name = grab(directory, fallback, preferred, fileid, kind, exact, exhausted);
  // A name that does not fit leaves exhausted false, since grab has reported that case itself.
  if (exhausted)
    std::fprintf(stderr, "Unable to open snapshot file after %d attempts\n", UT_GRAB_ATTEMPTS);
  return name;
}

int UT_CreateFile(const char *path, const void *data, int size) {
  const int id = UT_LockFile(path);
  if (id == 0)
    return 0;
  FileSlot &slot = OpenFiles[id];
  if (UT_RealCreateSnapshot(slot.handle, path, data, size, &slot.view) == nullptr) {
    discard(slot);
    return 0;
  }
  slot.header = static_cast<SnapshotHeader *>(slot.view);
  if (data != nullptr)
    std::memcpy(slot.view, data, static_cast<size_t>(size));
  if (!UT_FlushViewFile(slot.view, 0)) {
    UT_ErrorHandler("could not flush info file");
    discard(slot);
    return 0;
  }
  return id;
}

// Writes record into the file already open under fileid. Once the slot is found, any failure
// discards it, so the id must not be used afterwards. The record stays the caller's to free.
int UT_CreateGenericSnapshot(int fileid, SnapshotHeader *record) {
  FileSlot *slot = openSlot(fileid, "CreateSnapshot failed, fileid %d has not been opened");
  if (slot == nullptr)
    return 0;
  // layOut also stores the offsets in record, so it has to run before the header is copied into
  // the view.
  const long long length = record == nullptr ? (errno = EINVAL, -1) : layOut(record);
  if (length < 0) {
    UT_ErrorHandler("Could not seek to extend file");
    discard(*slot);
    return 0;
  }
  if (UT_RealCreateSnapshot(slot->handle, slot->file_name, "dummy", static_cast<int>(length), &slot->view) == nullptr) {
    discard(*slot);
    return 0;
  }
  char *view = static_cast<char *>(slot->view);
  slot->header = reinterpret_cast<SnapshotHeader *>(view);
  UT_MemCpyRealHeader(view, record);
  for (int i = 0; i < record->number_sections; ++i) {
    const SectionInfo &s = record->sections[i];
    // A section without a source is not copied, but its table entry and its room in the file
    // remain.
    const void *source = buildSource(record, i);
    if (source == nullptr)
      continue;
    char *at = view + s.offset_tab;
    std::memcpy(at, source, static_cast<size_t>(s.size_tab));
    // A 5-byte section gets 3 zero bytes, up to the next offset layOut gave.
    std::memset(at + s.size_tab, 0, static_cast<size_t>(roundUp8(s.size_tab) - s.size_tab));
  }
  return fileid;
}

// For kind 1 the second section has no data in buffer, so the line info follows the symbol table
// directly: with s1 = 100 and s2 = 40 it is read from 100, for other kinds from 140.
int UT_createSnapshot(int kind, int fileid, const char *buffer, int s1, int s2, int s3) {
  SnapshotHeader *record = UT_NewHeader(4);
  if (record == nullptr)
    return 0;
  // The supplied sections lie back to back in buffer.
  const auto part = [buffer](long long offset) { return buffer != nullptr && offset >= 0 ? buffer + offset : nullptr; };
  UT_AddSectionInfo(record, 1, UT_SECTION_SYMBOL_TABLE, 1, "SymbolTable", s1, part(0));
  if (kind == 1) {
    // Left zero, to be filled in place through UT_Read.
    UT_AddSectionInfo(record, 1, UT_SECTION_CCT_NODE, 1, "CCT Node", s2, nullptr);
    UT_AddSectionInfo(record, 1, UT_SECTION_LINE_INFO, 1, "Line Info", s3, part(s1));
  } else {
    UT_AddSectionInfo(record, 1, UT_SECTION_METHOD_DATA, 1, "Method Data", s2, part(s1));
    // Added as long long, since the sum of two int sizes can pass INT_MAX.
    UT_AddSectionInfo(record, 1, UT_SECTION_LINE_INFO, 1, "Line Info", s3, part(static_cast<long long>(s1) + s2));
  }
  UT_AddSectionInfo(record, 1, UT_SECTION_VIEWER_INFO, 1, "Viewer Info", 0, nullptr);
  const int result = UT_CreateGenericSnapshot(fileid, record);
  UT_FreeHeader(record);
  return result;
}
}
