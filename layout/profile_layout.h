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
#include <unordered_map>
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

/* A "SymbolTable" section read back: the records as the library reads
   them, and the methods by their ids. */
struct SymbolTable {
  struct ClassRecord {
    ClassRecord() = default;
    ClassRecord(const ClassRecord &) = delete;
    ClassRecord &operator=(const ClassRecord &) = delete;
    ~ClassRecord() { record.release(); }
    Snap_Class record;  // with its methods (owned) and their lines
  };

  Snap_RunInfo run;
  Snap_SnapshotTimes times;
  std::vector<std::unique_ptr<ClassRecord>> classes;
  std::unordered_map<int32_t, Snap_Method *> methods;  // by id; owned by their classes
};

/* Reads a "SymbolTable" section into out, which holds nothing yet.
   Returns false and "damaged SymbolTable section" when a record or count
   runs past the section's end or bytes follow the last record. */
bool readSymbolTable(const SectionBytes &section, SymbolTable &out, std::string &problem);

/* Reads a "Line Info" section and hangs the lines on the methods of out.
   Returns false and "damaged Line Info section" when a record runs past
   the section's end or bytes follow the last one. */
bool readLineInfo(const SectionBytes &lines, SymbolTable &out, std::string &problem);

/* A profile snapshot read back: its symbol table, the counts of each
   method by its id, and the lines hung on the methods. */
struct ProfileReading : SymbolTable {
  struct Counts {
    uint64_t self = 0;
    uint64_t total = 0;
  };

  uint32_t interval_ms = 0;
  uint64_t rounds = 0;
  uint64_t samples = 0;
  std::unordered_map<int32_t, Counts> counts;  // by method id
};

/* Reads the three sections. Returns false and a reason naming the damaged
   section ("damaged Method Data section") when a record or count runs
   past its section's end. */
bool readProfileSections(const SectionBytes &symbols, const SectionBytes &method_data, const SectionBytes &lines,
                         ProfileReading &out, std::string &problem);

/* Opens a snapshot with the library and reads it, and its section table
   into sections. Returns false and the reason (the library's text in
   ErrorMessage where it failed). The file is closed again. */
bool readProfileSnapshot(const char *path, ProfileReading &out, std::vector<SnapshotSection> &sections,
                         std::string &problem);

#endif
