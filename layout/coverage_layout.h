/* Coverage as a snapshot file of kind 3 (".vtc"): which lines and methods
   of the recorded classes ran. Writer and bounded reader side by side, for
   the agent (which writes) and vtsnap (which reads). The codecs are those
   of profile_layout.h. Two sections:

   "SymbolTable" (type 1), written and read as for every kind
     (profile_layout.h): run information, snapshot times (the start of
     counting is when recording began or was last cleared), the classes
     recorded (source file name as the class file gives it) and their
     methods, ids numbered from 1 across the classes.
   "LineCoverage" (type 30):
     JInt: number of method entries N
     N times:
       JInt: method id, of a method of the symbol table, each at most once
       JInt: flags; bit 0 set when the method was entered, the others 0
       JInt: number of lines L
       L times: JInt line number (ascending, each once, from 1), JInt
         times run (0 not run, 1 run: a probe fires once and counts no
         further)
     A method of the table without an entry has no lines.

   Every field is in the byte order of the writer; each section's table
   entry tells it. */
#ifndef VT_LAYOUT_COVERAGE_LAYOUT_H
#define VT_LAYOUT_COVERAGE_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "profile_layout.h"
#include "snapshot_file.h"
#include "snapshot_util_records.h"

/* Kind of the snapshots written here; the store names them ".vtc". */
constexpr int kCoverageSnapshotKind = 3;
constexpr int kLineCoverageSection = 30;
constexpr const char *kLineCoverageName = "LineCoverage";

struct CoverageLine {
  int32_t line = 0;   // source line number
  uint32_t hits = 0;  // 0 not run, else run
};

struct CoverageMethod {
  std::string name;                 // "parse", "<init>", "lambda$main$0"
  std::string signature;            // "(Ljava/lang/String;)I"
  bool entered = false;             // the method ran
  std::vector<CoverageLine> lines;  // ascending by line
};

struct CoverageClass {
  std::string name;    // "com.acme.Parser$Token"
  std::string source;  // "Parser.java", "" when the class file has none
  std::vector<CoverageMethod> methods;
};

/* The classes recorded, in the order they were prepared. */
struct CoverageReport {
  std::vector<CoverageClass> classes;
};

/* The two sections, back to back in bytes. */
struct CoverageSections {
  std::vector<char> bytes;
  int symbols = 0;  // "SymbolTable" bytes
  int lines = 0;    // "LineCoverage" bytes
};

/* Lays the report out in its sections. Returns false when it would not fit
   what the records and a snapshot can hold (65535 classes, 32511 methods a
   class, 2^31 bytes) or names a class twice. */
bool buildCoverageSections(const CoverageReport &report, const Snap_RunInfo &run, const Snap_SnapshotTimes &times,
                           CoverageSections &out);

/* Writes the sections as a new ".vtc" snapshot, as writeSnapshot does.
   Returns true and the name written; false and the reason. */
bool writeCoverageSnapshot(const CoverageSections &sections, const SnapshotPlace &place, std::string &name,
                           std::string &problem);

/* A coverage snapshot read back in place: its symbol table and, per
   method of the table, where its lines lie in the "LineCoverage" bytes,
   which must outlive the reading as the table's do. */
struct CoverageReading : SymbolTable {
  struct Entry {
    uint32_t lines_at = 0;  // offset of its first line in the section
    uint32_t lines = 0;     // number of lines
    bool entered = false;
  };
  std::vector<Entry> entries;  // by place in the table's methods
  SectionBytes line_bytes;     // the "LineCoverage" section

  /* The method at place index of the table's methods, with its name,
     signature and lines. */
  CoverageMethod coverageOf(size_t index) const;
  /* The whole report: every class of the table with its methods. */
  CoverageReport report() const;
};

/* Reads the two sections into out, which holds nothing yet. Returns false
   and "damaged SymbolTable section" or "damaged LineCoverage section"
   when a record or count runs past its section, an entry names no method
   of the table or names one twice, or lines are not in ascending order. */
bool readCoverageSections(const SectionBytes &symbols, const SectionBytes &lines, CoverageReading &out,
                          std::string &problem);

/* Reads an open snapshot's two sections, giving back their pages once
   checked (they are read again where a view asks for them). Returns false
   and the reason. */
bool readCoverageSnapshot(const SnapshotReading &file, CoverageReading &out, std::string &problem);

#endif
