/* A profile as a snapshot file: the layout of the three sections the agent
   fills, written through the library's snapshot store and records and read
   back by vtsnap. The snapshot is of kind 0 (".vtp"), with sections in the
   order of the standard snapshot:

   "SymbolTable" (type 1):
     run-information record (Snap_RunInfo)
     snapshot-times record (Snap_SnapshotTimes)
     JInt: number of classes C
     C times: class record (Snap_Class, id 1..C, num_methods M), then its M
              method records (Snap_Method), ids numbered from 1 across classes
   "Method Data" (type 15):
     JInt: sampling interval in milliseconds
     JTime: sampling rounds; JTime: stacks sampled
     JInt: number of methods N
     N times: JInt method id, JTime self samples, JTime total samples
   "Line Info" (type 2):
     JInt: number of line records L
     L line records (method id, num_lines, start_line), 0 lines when unknown
   "Viewer Info" (type 4): empty.

   Every field is in the byte order of the writer; each section's entry
   tells it. */
#ifndef VT_AGENT_PROFILE_SNAPSHOT_H
#define VT_AGENT_PROFILE_SNAPSHOT_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "profile.h"
#include "snapshot_util_records.h"

/* Kind of the snapshots written here: a flat profile with method data. */
constexpr int kProfileSnapshotKind = 0;

/* The three supplied sections, back to back as UT_createSnapshot takes
   them. */
struct ProfileSections {
  std::vector<char> bytes;
  int symbols = 0;      // "SymbolTable" bytes
  int method_data = 0;  // "Method Data" bytes
  int lines = 0;        // "Line Info" bytes
};

/* Lays the profile out in its sections. Returns false when they would not
   fit the sizes a snapshot can hold. */
bool buildProfileSections(const Profile &profile, const Snap_RunInfo &run, const Snap_SnapshotTimes &times,
                          ProfileSections &out);

/* Writes a new snapshot named by UT_GrabFile from directory (null: the
   current one) and the base names (preferred, else fallback, else the
   default). Returns true and the name written; false and the reason (a
   directory it cannot create files in is refused before the store tries). */
bool writeProfileSnapshot(const ProfileSections &sections, const char *directory, const char *fallback,
                          const char *preferred, std::string &name, std::string &problem);

/* One section's bytes as read from a file, with its own swap flag. */
struct SectionBytes {
  const char *data = nullptr;
  size_t size = 0;
  char swap = 0;
};

/* A snapshot read back: the records as the library reads them, and the
   counts of each method by its id. */
struct ProfileReading {
  struct ClassRecord {
    ClassRecord() = default;
    ClassRecord(const ClassRecord &) = delete;
    ClassRecord &operator=(const ClassRecord &) = delete;
    ~ClassRecord() { record.release(); }
    Snap_Class record;  // with its methods and their lines
  };
  struct Counts {
    uint64_t self = 0;
    uint64_t total = 0;
  };

  Snap_RunInfo run;
  Snap_SnapshotTimes times;
  std::vector<std::unique_ptr<ClassRecord>> classes;
  uint32_t interval_ms = 0;
  uint64_t rounds = 0;
  uint64_t samples = 0;
  std::unordered_map<int32_t, Counts> counts;  // by method id
};

/* Reads the three sections. Returns false and a reason naming the damaged
   section when a record or count runs past its section's end. */
bool readProfileSections(const SectionBytes &symbols, const SectionBytes &method_data, const SectionBytes &lines,
                         ProfileReading &out, std::string &problem);

/* A snapshot file's sections as they lie, for the reader. */
struct SnapshotSection {
  int type = 0;
  std::string name;
  int size = 0;
};

/* Opens a snapshot for reading with the library (UT_OpenFile, which maps
   it for writing). A file this process may read but not write is read
   through a private copy. Returns the file id, or 0 and the reason. */
int openSnapshotForReading(const char *path, std::string &problem);

/* Opens a snapshot with the library and reads it. Returns false and the
   reason (the library's text in ErrorMessage where it failed). The file
   is closed again. */
bool readProfileSnapshot(const char *path, ProfileReading &out, std::vector<SnapshotSection> &sections,
                         std::string &problem);

#endif
