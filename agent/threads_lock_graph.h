/* The lock-order graph: an edge from lock A to lock B once some thread
   took B while it held A, with the first thread and stack that did, and
   the locks held every time it was taken (its covers). A cycle is a
   potential deadlock: threads taking the cycle's edges at once would each
   wait for the next. Locks are known by a number of their own (their
   JVMTI tag), so the graph holds no object. Not synchronized. */
#ifndef VT_AGENT_THREADS_LOCK_GRAPH_H
#define VT_AGENT_THREADS_LOCK_GRAPH_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "threads_model.h"

struct LockEdge {
  int64_t from = 0, to = 0;
  uint64_t seen = 0;            // its place in the order edges were first taken
  ThreadView first;             // who first took to holding from, and its stack then
  std::vector<int64_t> covers;  // other locks held each time, sorted
};

class LockGraph {
public:
  /* Whether the edge is known already. */
  bool has(int64_t from, int64_t to) const { return edges_.count({from, to}) != 0; }
  /* Adds a new edge (from != to) taken holding the other locks held
     (those besides from and to are its covers). */
  void add(int64_t from, int64_t to, ThreadView first, const std::vector<int64_t> &held);
  /* Another taking of a known edge: its covers are only the locks held
     every time. Returns whether they lost one. */
  bool narrowCovers(int64_t from, int64_t to, const std::vector<int64_t> &held);
  size_t edges() const { return edges_.size(); }

  /* The cycles not found before (each set of locks once, at most limit of
     them): for each lock on a cycle, the shortest cycle back to it within
     its strongly connected component, as its edges in order from the one
     taken first. With use_covers, a cycle all of whose edges were taken
     holding one same lock is none: that lock keeps the threads apart. */
  std::vector<std::vector<const LockEdge *>> newCycles(bool use_covers, size_t limit);

private:
  std::vector<std::vector<int64_t>> components() const;
  std::map<std::pair<int64_t, int64_t>, LockEdge> edges_;
  std::map<int64_t, std::vector<int64_t>> out_;  // successors of each lock
  std::set<std::vector<int64_t>> found_;         // the lock sets of the cycles given out
};

/* The potential deadlock of a cycle as a finding: each edge's thread, the
   lock it took as what it "waits for", and its stack. */
Finding lockOrderFinding(const std::vector<const LockEdge *> &cycle, int64_t when_ms);

#endif
