/* The snapshot file every analysis writes and reads: a new snapshot of a
   given kind made from its sections through the library's store, and a
   snapshot opened for reading with its section table and bytes.

   The store's calls are not guarded: callers serialise writing, opening
   and closing snapshots. Texts of failures are the store's own
   (ErrorMessage) unless said otherwise. */
#ifndef VT_LAYOUT_SNAPSHOT_FILE_H
#define VT_LAYOUT_SNAPSHOT_FILE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

/* Where a new snapshot goes: the directory (null or empty: the current
   one) and the base names, preferred, else fallback, else the store's
   default; with exact, the base name is tried first without a number. */
struct SnapshotPlace {
  const char *directory = nullptr;
  const char *fallback = nullptr;
  const char *preferred = nullptr;
  bool exact = false;
};

/* One section to write: its type, its name (cut to 12 characters) and
   its bytes, which stay the caller's. */
struct SectionOut {
  int type = 0;
  const char *name = nullptr;
  const char *data = nullptr;
  size_t size = 0;
};

/* Writes a new snapshot of kind (the store picks the extension by it)
   holding sections in their order, each in this host's byte order. The
   name is grabbed as UT_GrabFile does, printing nothing; when no name of
   the base can be had, once more with the base "snapshot-PID" (exact).
   The name stays an empty file while the snapshot is built under a
   temporary name in the same directory, flushed to disk and renamed over
   it, so the name never holds part of a snapshot (a process killed
   meanwhile leaves the empty file and the temporary one). A directory the
   process cannot create files in is refused with "Cannot create a
   snapshot in DIR" before the store tries; on any failure neither file is
   left. Returns true and the name written; false and the reason, on one
   line. */
bool writeSnapshot(int kind, const std::vector<SectionOut> &sections, const SnapshotPlace &place, std::string &name,
                   std::string &problem);

/* As writeSnapshot, for the standard snapshot UT_createSnapshot lays out
   from buffer: s1 "SymbolTable" bytes, then s2 "Method Data" bytes (kind
   1: s2 zero "CCT Node" bytes, not taken from buffer), then s3 "Line
   Info" bytes, and an empty "Viewer Info". For kind 1, fill_tree is handed
   the zero-filled "CCT Node" section in the mapping to fill in place
   (false: the snapshot is removed). */
bool writeStandardSnapshot(int kind, const char *buffer, int s1, int s2, int s3, const SnapshotPlace &place,
                           std::string &name, std::string &problem,
                           const std::function<bool(char *, size_t)> &fill_tree = nullptr);

/* One section's bytes as they lie in a file or buffer, with the flag
   that tells they were written in the other byte order. */
struct SectionBytes {
  const char *data = nullptr;
  size_t size = 0;
  char swap = 0;
};

/* An entry of a snapshot's section table. */
struct SnapshotSection {
  int type = 0;
  std::string name;
  int size = 0;
};

/* Opens a snapshot for reading with the library (UT_OpenFileForReading:
   a regular file, mapped private and read-only on disk, its header checked
   before anything else is read). Returns the file id, or 0 and the
   reason. */
int openSnapshotForReading(const char *path, std::string &problem);

/* A snapshot open for reading, closed again when this goes. */
class SnapshotReading {
public:
  SnapshotReading() = default;
  ~SnapshotReading();
  SnapshotReading(const SnapshotReading &) = delete;
  SnapshotReading &operator=(const SnapshotReading &) = delete;

  /* Opens path as openSnapshotForReading does. Returns false and the
     reason, also when a section (but Viewer Info, which is read apart)
     runs past the end of the file: "damaged <name> section: ...". */
  bool open(const char *path, std::string &problem);

  /* The store's id of the open file, 0 while none is open. */
  int id() const { return fileid_; }

  /* The section table as the store finds it, in file order; an entry the
     store cannot look up ends the list. */
  std::vector<SnapshotSection> sections() const;

  /* True when the file has a section of that type. */
  bool has(int type) const;

  /* Points out at the bytes of the section of that type inside the
     mapping (valid while the file is open); not for UT_SECTION_VIEWER_INFO,
     which the store reads into a buffer of its own. Returns false and the
     reason when it is missing or lies outside the file. */
  bool section(int type, SectionBytes &out, std::string &problem) const;

  /* Gives back the memory of the whole pages inside a section of this
     file once its contents have been read out. The mapping is private and
     those pages unchanged, so reading them again reads the file again. */
  void release(const SectionBytes &section) const;

private:
  int fileid_ = 0;
};

#endif
