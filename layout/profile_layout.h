/* The profile snapshot's sections, field by field: the writer that lays
   a profile out in them and the bounded reader that takes them back. A
   profile snapshot is of kind 0 (".vtp") with the sections of the
   standard snapshot, in this order; every other kind begins with the
   same "SymbolTable" section, written and read by the calls below.

   Codecs (byteorder.h): u16 two bytes; JShort 1 or 2 bytes, JInt 2 or 4,
   JTime 4 or 8, the first unit telling the width; u8 and u32 as they are;
   a text is a u16 length and that many bytes, no terminator. Every field is in the byte order of
   the writer; each section's table entry tells it.

   "SymbolTable" (type 1):
     run information (Snap_RunInfo): text agent version, u32 0, text
       locale, text host name, u32 processor speed in Hz, text OS name,
       u8 OS version, text machine, JTime start of the run in seconds
       since 1970, u16 0, text application
     snapshot times (Snap_SnapshotTimes): JTime VM start, JTime start of
       counting (clear), JTime snapshot, milliseconds since 1970
     JInt: number of classes C
     C times:
       class record (Snap_Class): u16 id (1..C in order), JTime handle
         (= id), text name ("java.lang.String"), text source file name (""
         when unknown), JInt 0, JShort number of methods M
       M method records (Snap_Method): JInt id (numbered from 1 across the
         classes, in order), u16 class id, text name, text signature
   "Method Data" (type 15):
     JInt: sampling interval in milliseconds
     JTime: sampling rounds; JTime: stacks sampled
     JInt: number of methods N
     N times: JInt method id, JTime self samples (method on top of the
       stack), JTime total samples (method anywhere on it)
   "Line Info" (type 2):
     JInt: number of line records L
     L line records: JInt method id, JShort number of lines (0 when
       unknown), JInt first line
   "Viewer Info" (type 4): empty. */
#ifndef VT_LAYOUT_PROFILE_LAYOUT_H
#define VT_LAYOUT_PROFILE_LAYOUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "profile.h"
#include "snapshot_file.h"
#include "snapshot_util_records.h"

/* Kind of the snapshots written here: a flat profile with method data. */
constexpr int kProfileSnapshotKind = 0;

/* Lays out the "SymbolTable" section of the classes and methods of
   profile (its counts are not used) in out, replacing its contents.
   Method ids follow the classes in profile order and each class's methods
   in its order, from 1. Returns false when the section would not fit the
   sizes a snapshot can hold. */
bool buildSymbolTable(const Profile &profile, const Snap_RunInfo &run, const Snap_SnapshotTimes &times,
                      std::vector<char> &out);

/* The "SymbolTable" id of each of profile's methods, by method index:
   numbered from 1 in class order, each class's methods in its order. */
std::vector<uint32_t> symbolMethodIds(const Profile &profile);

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

/* Writes the sections as a new profile snapshot, as writeStandardSnapshot
   does. Returns true and the name written; false and the reason. */
bool writeProfileSnapshot(const ProfileSections &sections, const char *directory, const char *fallback,
                          const char *preferred, std::string &name, std::string &problem);

/* A "SymbolTable" section read in place: the run and the times as
   records, the classes and methods as compact entries whose texts stay in
   the section's bytes, which must outlive the table (a reader that opens
   the snapshot keeps it open in file). Texts come back as views that end
   at their first NUL, as the record readers read them. */
class SymbolTable {
public:
  struct Class {
    int64_t handle = 0;
    uint32_t text_at = 0;  // offset of its name in the section; its source file name follows
    uint32_t first = 0;    // index in methods of its first method
    uint16_t id = 0;
    int16_t num_methods = 0;
  };
  struct Method {
    int32_t id = 0;
    uint32_t text_at = 0;  // offset of its name in the section; its signature follows
    int32_t start_line = 0;
    int16_t num_lines = 0;
  };

  SymbolTable() = default;
  SymbolTable(const SymbolTable &) = delete;
  SymbolTable &operator=(const SymbolTable &) = delete;

  Snap_RunInfo run;
  Snap_SnapshotTimes times;
  std::vector<Class> classes;    // in file order
  std::vector<Method> methods;   // in file order: each class's methods together, after those of the class before
  std::shared_ptr<const SnapshotReading> file;  // the open snapshot the texts lie in, when a reader opened it

  std::string_view className(const Class &c) const { return textAt(c.text_at); }
  std::string_view sourceName(const Class &c) const { return textAt(nextText(c.text_at)); }
  std::string_view methodName(const Method &m) const { return textAt(m.text_at); }
  std::string_view signature(const Method &m) const { return textAt(nextText(m.text_at)); }

  /* The methods of c, one of classes. */
  const Method *methodsBegin(const Class &c) const { return methods.data() + c.first; }
  const Method *methodsEnd(const Class &c) const { return methods.data() + c.first + c.num_methods; }
  /* The class whose methods hold m, one of methods. */
  const Class &classOf(const Method &m) const;

  /* The method of that id (the last one read when ids repeat), or null. */
  const Method *method(int32_t id) const;
  Method *method(int32_t id) { return const_cast<Method *>(static_cast<const SymbolTable *>(this)->method(id)); }

  /* Frees the classes, the methods and the open file, for a view that has
     taken what it needs; the table holds no class or method after, and
     run's texts, which lie in the file, must not be read. */
  void release();

private:
  friend bool readSymbolTable(const SectionBytes &section, SymbolTable &out, std::string &problem);

  std::string_view textAt(uint32_t at) const;
  uint32_t nextText(uint32_t at) const;

  const char *bytes_ = nullptr;  // the section's bytes
  char swap_ = 0;
  std::vector<uint32_t> by_id_;  // method indices by id, stably; empty when the ids rise in file order
};

/* Reads a "SymbolTable" section into out, which holds nothing yet; the
   section's bytes must outlive out. Returns false and "damaged
   SymbolTable section" when a record or count runs past the section's end
   or bytes follow the last record. */
bool readSymbolTable(const SectionBytes &section, SymbolTable &out, std::string &problem);

/* Reads a "Line Info" section and hangs the lines on the methods of out.
   Returns false and "damaged Line Info section" when a record runs past
   the section's end or bytes follow the last one. */
bool readLineInfo(const SectionBytes &lines, SymbolTable &out, std::string &problem);

/* The sample counts of the methods, by method id: a sorted array rather
   than a hash table, for profiles of millions of methods. */
struct MethodCounts {
  struct Counts {
    uint64_t self = 0;
    uint64_t total = 0;
  };
  using Entry = std::pair<int32_t, Counts>;

  std::vector<Entry> entries;  // sorted by id, one per id

  /* Sorts entries by id and keeps the last of each id. */
  void settle();
  std::vector<Entry>::const_iterator begin() const { return entries.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries.end(); }
  std::vector<Entry>::iterator begin() { return entries.begin(); }
  std::vector<Entry>::iterator end() { return entries.end(); }
  size_t size() const { return entries.size(); }
  std::vector<Entry>::const_iterator find(int32_t id) const;
  /* The counts of id; zero when it has none. */
  Counts operator[](int32_t id) const {
    auto it = find(id);
    return it != end() ? it->second : Counts{};
  }
};

/* A profile snapshot read back: its symbol table, the counts of each
   method by its id, and the lines hung on the methods. */
struct ProfileReading : SymbolTable {
  using Counts = MethodCounts::Counts;

  uint32_t interval_ms = 0;
  uint64_t rounds = 0;
  uint64_t samples = 0;
  MethodCounts counts;
};

/* Reads the three sections. Returns false and a reason naming the damaged
   section ("damaged Method Data section") when a record or count runs
   past its section's end. */
bool readProfileSections(const SectionBytes &symbols, const SectionBytes &method_data, const SectionBytes &lines,
                         ProfileReading &out, std::string &problem);

/* Reads a "Method Data" section into out's counts and sampling figures.
   Returns false and "damaged Method Data section" when a record or count
   runs past the section's end or bytes follow the last record. */
bool readMethodData(const SectionBytes &method_data, ProfileReading &out, std::string &problem);

/* Opens a snapshot with the library and reads it, and its section table
   into sections. Returns false and the reason (the library's text in
   ErrorMessage where it failed). The file stays open in out.file. */
bool readProfileSnapshot(const char *path, ProfileReading &out, std::vector<SnapshotSection> &sections,
                         std::string &problem);

#endif
