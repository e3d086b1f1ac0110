/* The calling-context tree of a profile and its "CCT Node" section (type 3)
   in a snapshot of kind 1. Such a snapshot holds, in the standard order,
   "SymbolTable" and "Line Info" exactly as the flat profile writes them
   (profile_layout.h), the "CCT Node" section below in place of
   "Method Data", and an empty "Viewer Info". The flat figures of "Method
   Data" are derived from the tree (cctMethodCounts).

   Every word is in the writer's byte order (the section entry tells it),
   a u64 as two u32 words, the high half first, as UT_ConvertU8 reads it;
   every record has a fixed width, so a reader sizes the whole section from
   the header's counts before it reads a node.

   "CCT Node" section:
     header, 64 bytes:
       0  u32  sampling way: 1 asynchronous walk of the interrupted thread,
               2 JVMTI stack traces (the fallback)
       4  u32  measurement: 1 processor time (cpu), 2 elapsed time
       8  u32  granularity: 1 method, 2 line
      12  u32  sampling interval in microseconds
      16  u32  flags: bit 0 inlined frames were kept between safepoints,
               bit 1 the node bound was reached (see "other" nodes)
      20  u32  N, the number of nodes (at least 1: the root)
      24  u32  T, the number of thread records
      28  u32  the bound on N the writer kept to
      32  u64  samples counted (the root's total)
      40  u64  sampling rounds (elapsed) or buffer drains (cpu)
      48  u64  samples lost: taken while the sample buffer was full
      56  u64  threads not sampled: Java threads the profile found no
               place or no timer for (0 in files from before it was
               counted)
     N node records, 64 bytes each; node 0 is the root, and every other
     node's parent comes before it:
       0  u32  parent: index of the parent node; 0xFFFFFFFF for the root
       4  u32  method id of the "SymbolTable" for a method frame, else 0
       8  i32  source line of the frame with granularity line, else 0
               (0 also when the method has no line table)
      12  u16  frame kind (CctKind)
      14  u16  0
      16  u64  total: samples through this node (its own and below)
      24  u64  self samples ending here, by thread state (CctState), five
               words: running, blocked, waiting, sleeping, native
     T thread records, 88 bytes each:
       0  u64  samples of the thread by state, five words as in a node
      40  48 bytes  thread name, NUL-terminated and NUL-padded
   The section holds exactly 64 + 64 N + 88 T bytes.

   Counts add up: a node's total is its five self counts plus its
   children's totals; the root's total is the header's samples; the
   threads' counts in each state add up to the nodes' self counts in it. */
#ifndef VT_LAYOUT_PROFILE_CCT_H
#define VT_LAYOUT_PROFILE_CCT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "profile_layout.h"
#include "snapshot_file.h"
#include "tree_children.h"

constexpr int kProfileTreeSnapshotKind = 1;

constexpr size_t kCctHeaderSize = 64;
constexpr size_t kCctNodeSize = 64;
constexpr size_t kCctThreadSize = 88;
constexpr size_t kCctThreadNameSize = 48;
constexpr uint32_t kCctNoParent = 0xFFFFFFFFu;

/* Nodes a tree keeps by default, root and "other" nodes included: 64 bytes
   each in the snapshot, about twice that in the agent. */
constexpr uint32_t kDefaultCctNodeCap = 100000;
/* Thread records a tree keeps; later names are counted as one
   "(other threads)" record. */
constexpr uint32_t kMaxCctThreads = 1024;

enum class SamplingWay : uint32_t { Async = 1, Jvmti = 2 };
enum class Measurement : uint32_t { Cpu = 1, Elapsed = 2 };
enum class Granularity : uint32_t { Method = 1, Line = 2 };

constexpr uint32_t kCctFlagInlinedFramesKept = 1u << 0;
constexpr uint32_t kCctFlagNodeCapReached = 1u << 1;

/* What a node stands for. Everything but Method is a frame of its own kind
   that stands where no Java method could be named. */
enum class CctKind : uint16_t {
  Root = 0,        // the tree's one root, above every thread's first frame
  Method = 1,      // a Java method (also a native one, or one inlined)
  NativeCode = 2,  // the thread was in code outside Java with no Java frame
  Vm = 3,          // the thread was inside the VM where its stack cannot be walked
  Gc = 4,          // the VM was collecting garbage
  Truncated = 5,   // above it: the top of a stack deeper than the walk takes
  Other = 6,       // paths that came after the node bound was reached
  Unknown = 7,     // a frame whose method could not be named (its class unloaded)
};
constexpr uint16_t kCctKinds = 8;

/* The state a sampled thread was in. Processor-time samples are all
   running. */
enum class CctState : uint8_t { Running = 0, Blocked = 1, Waiting = 2, Sleeping = 3, Native = 4 };
constexpr size_t kCctStates = 5;

struct CctNode {
  uint32_t parent = kCctNoParent;
  uint32_t method = 0;  // method id (in the agent: the Profile's method index until written)
  int32_t line = 0;
  CctKind kind = CctKind::Root;
  uint64_t total = 0;
  uint64_t self[kCctStates] = {};

  uint64_t selfSum() const;
};

struct CctThread {
  std::string name;  // at most kCctThreadNameSize - 1 bytes
  uint64_t self[kCctStates] = {};
};

struct CctInfo {
  SamplingWay way = SamplingWay::Async;
  Measurement measurement = Measurement::Cpu;
  Granularity granularity = Granularity::Method;
  uint32_t interval_us = 0;
  uint32_t flags = 0;
  uint32_t node_cap = kDefaultCctNodeCap;
  uint64_t samples = 0;
  uint64_t rounds = 0;
  uint64_t lost = 0;
  uint64_t unsampled_threads = 0;
};

struct CctTree {
  CctInfo info;
  std::vector<CctNode> nodes;  // nodes[0] is the root once anything is added
  std::vector<CctThread> threads;
};

/* One frame of a sampled path, as the builder takes it. */
struct CctFrame {
  CctKind kind = CctKind::Method;
  uint32_t method = 0;
  int32_t line = 0;
};

/* Builds a tree sample by sample, keeping to a bound on its nodes: once
   seven eighths of the bound are used, the part of a path that has no node
   yet is counted in one "other" node under the deepest node it has (while
   the last eighth lasts), else in the root's "other" node. */
class CctBuilder {
public:
  /* node_cap below 3 is taken as 3. */
  explicit CctBuilder(uint32_t node_cap = kDefaultCctNodeCap);

  /* Counts weight samples of the path frames[0] (the thread's root frame)
     to frames[depth - 1] (where it was), in state, for thread (an index
     from internThread). */
  void add(const CctFrame *frames, size_t depth, CctState state, uint32_t thread, uint64_t weight = 1);

  /* Returns the index of the thread record of that name (cut to fit),
     adding it when new; past kMaxCctThreads, the "(other threads)" one. */
  uint32_t internThread(const std::string &name);

  CctTree &tree() { return tree_; }
  const CctTree &tree() const { return tree_; }

private:
  uint32_t child(uint32_t parent, const CctFrame &frame);
  uint32_t otherUnder(uint32_t parent);

  struct Key {
    uint32_t parent;
    uint32_t method;
    int32_t line;
    uint16_t kind;
    bool operator==(const Key &o) const {
      return parent == o.parent && method == o.method && line == o.line && kind == o.kind;
    }
  };
  struct KeyHash {
    size_t operator()(const Key &k) const;
  };

  CctTree tree_;
  std::unordered_map<Key, uint32_t, KeyHash> index_;
  std::unordered_map<std::string, uint32_t> thread_index_;
  std::vector<uint32_t> path_;  // scratch of add
};

/* Bytes the tree's section takes: 64 + 64 N + 88 T. */
size_t cctSectionSize(const CctTree &tree);

/* Writes the tree into its section in the host's byte order; size must be
   cctSectionSize(tree). Returns false, writing nothing, when it is not. */
bool writeCctSection(const CctTree &tree, char *out, size_t size);

/* Reads a "CCT Node" section, bounded: refuses a header or count that
   does not fit the section, an unknown way, measurement, granularity or
   kind, a parent that does not come before its node (out of range or a
   cycle), counts that do not add up, and, when known_method is given, a
   method id it does not take. Returns false with "damaged CCT Node
   section" in problem. */
bool readCctSection(const SectionBytes &section, CctTree &out, std::string &problem,
                    const std::function<bool(int32_t)> &known_method = nullptr);

/* The children of each node of a tree, in index order. */
inline TreeChildren cctChildren(const CctTree &tree) {
  return TreeChildren(tree.nodes.size(), [&tree](size_t i) { return tree.nodes[i].parent; });
}

/* The flat figures of each method derived from a tree: self is the sum of
   its nodes' self counts, total the samples with the method anywhere on
   their path (a recursive method counts once per sample). Keyed by the
   tree's method ids. */
MethodCounts cctMethodCounts(const CctTree &tree);

/* The text of a state ("running", "blocked", "waiting", "sleeping",
   "native"), of a kind's frame ("[native code]", "[in the VM]", "[GC]",
   "[truncated]", "[other]", "[unknown]"; "" for Root and Method), and of a
   way ("asynchronous stack walk", "JVMTI stack traces"). Static texts. */
const char *cctStateName(CctState state);
const char *cctKindLabel(CctKind kind);
const char *samplingWayName(SamplingWay way);

/* Writes a snapshot of kind 1 from a profile (classes, methods, lines) and
   a tree whose method fields hold the profile's method indices; they are
   written as the snapshot's method ids. Named and refused as
   writeProfileSnapshot does. */
bool writeTreeSnapshot(const Profile &profile, const CctTree &tree, const Snap_RunInfo &run,
                       const Snap_SnapshotTimes &times, const char *directory, const char *fallback,
                       const char *preferred, std::string &name, std::string &problem);

/* A kind-1 snapshot read back: the symbols and lines as readProfileSnapshot
   gives them, with the flat figures derived from the tree, and the tree
   with the snapshot's method ids. */
struct ProfileTreeReading {
  ProfileReading profile;
  CctTree tree;
};

/* Reads a kind-1 snapshot; one without a "CCT Node" section reads as
   readProfileSnapshot reads it, with a tree of no nodes. Returns false and
   the reason (a damaged section by its name, the library's text where it
   failed). */
bool readTreeSnapshot(const char *path, ProfileTreeReading &out, std::vector<SnapshotSection> &sections,
                      std::string &problem);

#endif
