/* The heap snapshot (kind 2, ".vth"): where the memory of a run went. It
   holds, in this order, "SymbolTable" (type 1) as the profile writes it
   (profile_layout.h), whose classes name both the methods on allocation
   stacks and the classes of objects, then the four sections below. The
   classes of objects are named in source form: "java.lang.String",
   "byte[]", "java.lang.Object[][]".

   Every word is in the writer's byte order (the section entry tells it),
   a u64 as two u32 words, the high half first (section_codec.h). Records
   have a fixed width but for the frames of a site, whose count comes
   first, so a reader bounds every record before it reads it.

   "Heap Info" (type 20), 64 bytes:
      0  u32  flags: bit 0 allocations were sampled, bit 1 what is known
              of collected objects was kept (-vt_garbage_keep), bit 2 the
              heap histogram was taken, bit 3 recording began at VM start
      4  u32  sampling interval: mean bytes allocated between two samples
      8  u32  most frames kept of an allocation stack
     12  u32  young: a collected object counts as dying young when at
              most this many collections ended between its allocation and
              its death
     16  u32  S, the number of sites
     20  u32  H, the number of histogram rows
     24  u32  G, the number of garbage monitor entries
     28  u32  0 (reserved; a reader refuses anything else)
     32  u64  samples taken
     40  u64  garbage collections that ended while recording
     48  u64  samples counted in no site: the site bound was reached
     56  u64  microseconds the heap walk took
   "Alloc Sites" (type 21), S records of 88 + 4 D bytes:
      0  u32  class id of the objects ("SymbolTable")
      4  u32  D, the number of frames (at most 4096)
      8  u64  samples
     16  u64  bytes of the sampled objects
     24  u64  estimated bytes allocated
     32  u64  estimated objects allocated
     40  u64  of those, estimated bytes still alive at the snapshot
     48  u64  and estimated objects still alive
     56  u64  estimated objects collected
     64  u64  estimated bytes collected
     72  u64  estimated objects collected young
     80  u64  collections survived, summed over the collected samples
     88  D u32 method ids ("SymbolTable"), the allocating frame first
     A site is an allocation stack and the class allocated there. Without
     garbage kept, the allocated figures count only what is still alive.
     Live figures never exceed the allocated ones, nor young the collected.
   "Histogram" (type 22), H records of 24 bytes, most bytes first: the
   live objects of the heap walk by class:
      0  u32  class id ("SymbolTable")
      4  u32  0 (reserved)
      8  u64  instances
     16  u64  shallow bytes
   "Garbage Mon" (type 23), G records of 4 bytes: u32 index of a site in
   "Alloc Sites", the site whose objects die young the most first. */
#ifndef VT_LAYOUT_HEAP_LAYOUT_H
#define VT_LAYOUT_HEAP_LAYOUT_H

#include <cstdint>
#include <string>
#include <functional>
#include <vector>

#include "profile.h"
#include "profile_layout.h"
#include "snapshot_file.h"
#include "snapshot_util_records.h"

constexpr int kHeapSnapshotKind = 2;
constexpr int kHeapInfoSection = 20;
constexpr int kAllocSitesSection = 21;
constexpr int kHistogramSection = 22;
constexpr int kGarbageMonitorSection = 23;

constexpr size_t kHeapInfoSize = 64;
constexpr size_t kHeapSiteSize = 88;  // before its frames
constexpr size_t kHistogramRowSize = 24;
constexpr uint32_t kMaxHeapFrames = 4096;

constexpr uint32_t kHeapFlagSampled = 1u << 0;
constexpr uint32_t kHeapFlagGarbageKept = 1u << 1;
constexpr uint32_t kHeapFlagHistogram = 1u << 2;
constexpr uint32_t kHeapFlagFromStart = 1u << 3;

struct HeapInfo {
  uint32_t flags = 0;
  uint32_t interval_bytes = 0;
  uint32_t max_frames = 0;
  uint32_t young = 0;
  uint64_t samples = 0;
  uint64_t collections = 0;
  uint64_t dropped = 0;
  uint64_t walk_us = 0;
};

struct HeapSite {
  uint32_t cls = 0;              // class id (in the agent: the Profile's class index)
  std::vector<uint32_t> frames;  // method ids (agent: Profile method indices), allocating frame first
  uint64_t samples = 0;
  uint64_t sampled_bytes = 0;
  uint64_t bytes = 0;    // estimated allocated
  uint64_t objects = 0;  // estimated allocated
  uint64_t live_bytes = 0;
  uint64_t live_objects = 0;
  uint64_t collected_objects = 0;
  uint64_t collected_bytes = 0;
  uint64_t young_objects = 0;
  uint64_t survived = 0;  // collections survived by the collected samples, summed
};

struct HistogramRow {
  uint32_t cls = 0;  // class id (agent: Profile class index)
  uint64_t instances = 0;
  uint64_t bytes = 0;
};

/* What a heap snapshot holds beside its symbol table. */
struct HeapData {
  HeapInfo info;
  std::vector<HeapSite> sites;
  std::vector<HistogramRow> histogram;  // most bytes first
  std::vector<uint32_t> garbage;        // site indices, youngest dying first
};

/* The four sections' bytes, in the host's byte order. */
struct HeapSections {
  std::vector<char> info, sites, histogram, garbage;
};

/* Lays out data in its sections, taking class and method fields as they
   are (the caller maps them to ids). Returns false when a site has more
   than kMaxHeapFrames frames, a garbage entry names no site, or a section
   would exceed what a snapshot holds. */
bool buildHeapSections(const HeapData &data, HeapSections &out);

/* Writes a new heap snapshot from a profile's classes and methods and data
   whose class and method fields hold the profile's indices; they are
   written as the snapshot's ids. Named and refused as writeSnapshot
   does. Returns true and the name written; false and the reason. */
bool writeHeapSnapshot(const Profile &profile, const HeapData &data, const Snap_RunInfo &run,
                       const Snap_SnapshotTimes &times, const SnapshotPlace &place, std::string &name,
                       std::string &problem);

/* Reads the four sections, bounded, into out, which holds nothing yet.
   class_count is the number of classes of the symbol table (ids 1 to it);
   known_method, when given, tells the method ids it holds. Refuses a record or
   count that does not fit its section, bytes after the last record, a
   count that differs from "Heap Info", a reserved word that is not 0, an
   id the symbol table does not
   hold, figures that do not add up, and a garbage entry that names no
   site. Returns false with "damaged NAME section" in problem. */
bool readHeapSections(const SectionBytes &info, const SectionBytes &sites, const SectionBytes &histogram,
                      const SectionBytes &garbage, uint32_t class_count,
                      const std::function<bool(int32_t)> &known_method, HeapData &out, std::string &problem);

/* A heap snapshot read back. */
struct HeapReading : SymbolTable {
  HeapData data;
};

/* True when a snapshot with these sections is a heap snapshot. */
bool isHeapSnapshot(const std::vector<SnapshotSection> &sections);

/* Opens a heap snapshot and reads it, and its section table into sections.
   Returns false and the reason (a damaged section by its name, the
   library's text where it failed). The file stays open in out.file. */
bool readHeapSnapshot(const char *path, HeapReading &out, std::vector<SnapshotSection> &sections,
                      std::string &problem);

#endif
