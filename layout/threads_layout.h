/* The threads snapshot's sections, field by field: the writer that lays a
   thread analysis out in them and the bounded reader that takes them back.
   A threads snapshot is of kind 4 (".vtp") and holds, in this order:

   "SymbolTable" (type 1): as the profile writes it (profile_layout.h):
     run information, snapshot times (clear = when recording began), and
     the classes and methods of every frame of the findings' stacks, with
     no counts.
   "Threads" (type 40): every thread of the run.
     JInt: number of threads N
     N times:
       JTime Java thread id
       text name
       u8 state (ThreadState: 0 running, 1 blocked on a monitor, 2 waiting,
         3 timed waiting, 4 parked, 5 timed parked, 6 sleeping, 7 new,
         8 ended): at its end, or when the snapshot was taken
       u8 flags: 1 daemon, 2 one of the VM's own threads, 4 processor
         time known
       JTime start, milliseconds since 1970 (when first seen)
       JTime end, milliseconds since 1970; 0 while alive
       JTime processor time in nanoseconds (0 unless flag 4)
   "Findings" (type 41): each finding once, in the order found.
     JInt: number of findings F
     F times:
       u8 kind (FindingKind: 1 deadlock, 2 stall, 3 wait while holding,
         4 lock order: a cycle of locks taken in conflicting orders)
       JTime when found, milliseconds since 1970
       JInt seconds the thread had been stopped (a stall; else 0)
       text place (a wait while holding: "Class.method(File.java:12)"; a
         lock order: where its first edge was taken)
       JInt number of threads T (a deadlock's cycle in order; a lock
         order's edges in order, each the thread that first took its lock
         holding the previous edge's lock, the last edge's for the first;
         else 1)
       T times:
         JTime Java thread id
         text name
         u8 state (as above)
         u8 flags: 1 daemon, 2 the VM's own, 4 waits for or on a lock (a
           lock order: took it), 8 that lock is a java.util.concurrent one,
           16 it holds java.util.concurrent locks (listed after its frames)
         u32 identity hash of that lock; text its class ("" when none)
         JTime id of the thread holding it, plus 1; 0 none
         JInt number of frames K, innermost first (a lock order: when
           the lock was taken, the taking method first)
         K times:
           JInt method id (SymbolTable); 0 unknown
           JInt source line plus 2: 0 a native method, 1 unknown
           JInt number of monitors the frame holds L
           L times: u32 identity hash, text class
         only with flag 16: JInt number of java.util.concurrent locks it
           holds S (1 or more); S times: u32 identity hash, text class
   "Viewer Info" (type 4): empty.

   Codecs as in profile_layout.h; every field in the writer's byte order. */
#ifndef VT_LAYOUT_THREADS_LAYOUT_H
#define VT_LAYOUT_THREADS_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "profile_layout.h"
#include "threads_model.h"

/* Kind of the snapshots written here. */
constexpr int kThreadsSnapshotKind = 4;
constexpr int kThreadsSectionType = 40;
constexpr int kFindingsSectionType = 41;

/* A thread of the run, for the thread list. */
struct ThreadListEntry {
  int64_t id = 0;  // Java thread id
  std::string name;
  ThreadState state = ThreadState::Running;  // at its end, or at the snapshot
  bool daemon = false;
  bool system = false;   // one of the VM's own threads
  int64_t start_ms = 0;  // wall clock when it started or was first seen
  int64_t end_ms = 0;    // when it ended; 0 while alive
  int64_t cpu_ns = -1;   // processor time; -1 unknown
};

/* What a thread analysis writes and reads back. */
struct ThreadsAnalysis {
  std::vector<ThreadListEntry> threads;
  std::vector<Finding> findings;  // frames name their class and method; sources as the VM gave them
};

/* The three supplied sections' bytes. */
struct ThreadsSections {
  std::vector<char> symbols;
  std::vector<char> threads;
  std::vector<char> findings;
};

/* Lays the analysis out in its sections. Returns false when they would
   not fit the sizes a snapshot can hold. */
bool buildThreadsSections(const ThreadsAnalysis &analysis, const Snap_RunInfo &run, const Snap_SnapshotTimes &times,
                          ThreadsSections &out);

/* Writes the sections as a new threads snapshot, as writeSnapshot does.
   Returns true and the name written; false and the reason. */
bool writeThreadsSnapshot(const ThreadsSections &sections, const SnapshotPlace &place, std::string &name,
                          std::string &problem);

/* A threads snapshot read back. Each frame's class and method come from
   the symbol table, its source from its class; a frame of a method the
   table does not hold shows "?". */
struct ThreadsReading {
  SymbolTable symbols;
  ThreadsAnalysis analysis;
};

/* Reads the three sections into out, which holds nothing yet. Returns
   false and "damaged NAME section" when a record or count runs past its
   section's end, a state or kind is unknown, or bytes follow the last
   record. */
bool readThreadsSections(const SectionBytes &symbols, const SectionBytes &threads, const SectionBytes &findings,
                         ThreadsReading &out, std::string &problem);

/* True when a snapshot's sections are those of a threads snapshot. */
bool isThreadsSnapshot(const SnapshotReading &file);

/* Reads the three sections of an open snapshot. Returns false and the
   reason. */
bool readThreadsSnapshot(const SnapshotReading &file, ThreadsReading &out, std::string &problem);

#endif
