/* What the thread analysis knows of the program's threads, apart from the
   VM it was read from: each thread as the watcher saw it, the cycles of
   threads waiting for one another's locks, and the findings with their
   report as a person reads it on standard error. */
#ifndef VT_AGENT_THREADS_MODEL_H
#define VT_AGENT_THREADS_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

/* A lock as reports name it: its identity hash and its class. */
struct LockRef {
  uint32_t hash = 0;
  std::string cls;            // dotted class name
  bool synchronizer = false;  // a java.util.concurrent lock rather than a monitor
};

struct StackFrame {
  std::string cls;              // dotted class name
  std::string method;           // method name
  std::string source;           // source file name, empty when unknown
  int line = -1;                // source line; -1 unknown, -2 a native method
  std::vector<LockRef> locked;  // monitors this frame entered and holds
};

/* The states reports tell apart. */
enum class ThreadState : uint8_t {
  Running = 0,
  Blocked = 1,       // waiting to enter a monitor
  Waiting = 2,       // Object.wait, join
  TimedWaiting = 3,  // the same with a timeout
  Parked = 4,        // LockSupport.park (java.util.concurrent)
  TimedParked = 5,
  Sleeping = 6,  // Thread.sleep
  New = 7,
  Ended = 8,
};

/* The name a thread dump gives the state: "RUNNABLE", "BLOCKED (on object
   monitor)", ... */
const char *threadStateText(ThreadState state);

struct ThreadView {
  int64_t id = 0;  // the Java thread id
  std::string name;
  ThreadState state = ThreadState::Running;
  bool daemon = false;
  bool system = false;  // a thread of the VM itself, outside the main thread group
  bool waits = false;   // waiting_for holds the lock it waits to take, or waits on
  LockRef waiting_for;
  int64_t owner = -1;              // id of the thread holding waiting_for, -1 none or unknown
  std::vector<StackFrame> frames;  // innermost first, cut at the report depth
  // The java.util.concurrent locks it holds, where they were looked for
  // (a wait while holding).
  std::vector<LockRef> synchronizers;
  bool filtered_in = true;  // its whole stack holds a class the filters match
  std::string place;        // frameText of its innermost frame outside the Java library
  // Identity hashes of the monitors it holds that the program took: in a
  // frame of its own, in native code, or in a frame too deep to be read.
  // Not kept in snapshots.
  std::vector<uint32_t> program_monitors;
};

/* Whether a thread that waits holds a lock the program took: a monitor of
   program_monitors other than one it is in Object.wait on, or a
   java.util.concurrent lock that is not one the Java library keeps for
   itself (of a library class outside java.util.concurrent.locks, as a
   thread pool's worker is). A wait while holding only such locks is the
   library's own doing. */
bool holdsProgramLock(const ThreadView &view);

/* Whether a class is of the Java library (java., jdk., sun.). */
bool isLibraryClass(const std::string &cls);

/* The cycles of the wait-for graph: each thread waits for at most one
   other (its owner), so cycles are disjoint. Returns each cycle as indexes
   into threads, beginning with its member of the lowest id and following
   the wait-for edges. */
std::vector<std::vector<size_t>> findCycles(const std::vector<ThreadView> &threads);

enum class FindingKind : uint8_t {
  Deadlock = 1,
  Stall = 2,
  HoldWhileWaiting = 3,
  LockOrder = 4,  // a cycle in the order threads took locks, whether or not it deadlocked
};

struct Finding {
  FindingKind kind = FindingKind::Deadlock;
  int64_t when_ms = 0;   // wall clock, ms since 1970, when it was found
  uint32_t seconds = 0;  // a stall: how long the thread had been stopped
  std::string place;     // a hold-while-waiting: "Class.method(File.java:12)"
  // A deadlock's cycle in order; a lock order's edges in order, each the
  // thread that first took the lock in waiting_for holding the previous
  // edge's (the last's for the first), with its stack then; otherwise one
  // thread.
  std::vector<ThreadView> threads;
};

/* "Class.method(File.java:12)", as a thread dump shows a frame. */
std::string frameText(const StackFrame &frame);

/* The report block, ending in a blank line: a heading line ("Found ..."),
   then each thread as a thread dump shows it with its stack. */
std::string formatFinding(const Finding &finding);

#endif
