/*
 * Records in which order locks are taken, as a graph with an edge from a held lock to the one
 * taken next, and finds cycles in it. Each edge keeps the thread view of its first sighting and
 * its covers, the other locks held then, which later sightings can only narrow. The search first
 * splits the graph into strongly connected components, then looks for a short cycle through each
 * lock in them. The cycles point at edges inside the graph, so they must not outlive it.
 */
#include "threads_lock_graph.h"

#include <algorithm>
#include <deque>
#include <iterator>

namespace {

// Sorted and free of duplicates because the set intersections need sorted input: held {7, 3, 7, 5}
// without 3 and 5 gives {7}.
std::vector<int64_t> without(const std::vector<int64_t> &held, int64_t a, int64_t b) {
  std::vector<int64_t> rest;
  for (int64_t l : held)
    if (l != a && l != b)
      rest.push_back(l);
  std::sort(rest.begin(), rest.end());
  rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
  return rest;
}

}  // namespace

// Taking a lock again while holding it makes no edge, and a known pair keeps its first sighting.
void LockGraph::add(int64_t from, int64_t to, ThreadView first, const std::vector<int64_t> &held) {
  if (from == to || has(from, to))
    return;
  LockEdge &e = edges_[{from, to}];
  e.from = from;
  e.to = to;
  // The new edge is already counted here, so the first gets 1 and later ones get higher numbers.
  e.seen = edges_.size();
  e.first = std::move(first);
  e.covers = without(held, from, to);
  out_[from].push_back(to);
}

// Covers {4, 9} met with 9 and 12 held become {9}, and the result is true. That tells the caller
// that a cycle passed over for a common cover may now count.
bool LockGraph::narrowCovers(int64_t from, int64_t to, const std::vector<int64_t> &held) {
  auto found = edges_.find({from, to});
  if (found == edges_.end() || found->second.covers.empty())
    return false;
  std::vector<int64_t> now = without(held, from, to), kept;
  std::set_intersection(found->second.covers.begin(), found->second.covers.end(), now.begin(), now.end(),
                        std::back_inserter(kept));
  // The kept locks are a subset of the old covers, so comparing sizes is enough.
  const bool lost = kept.size() != found->second.covers.size();
  found->second.covers = std::move(kept);
  return lost;
}

// Tarjan's strongly connected components of more than one lock, walked
// without recursion: a graph of many locks would need a deep stack.
std::vector<std::vector<int64_t>> LockGraph::components() const {
  // index is the order of discovery; low is the smallest index known to be reachable among locks
  // still on the stack.
  struct Mark {
    size_t index = 0, low = 0;
    bool on_stack = false;
  };
  std::map<int64_t, Mark> marks;
  std::vector<int64_t> stack;
  std::vector<std::vector<int64_t>> out;
  size_t next_index = 0;
  static const std::vector<int64_t> kNone;
  auto successors = [this](int64_t n) -> const std::vector<int64_t> & {
    auto found = out_.find(n);
    return found != out_.end() ? found->second : kNone;
  };
  // A lock without outgoing edges needs no walk of its own, as it cannot be on a cycle.
  for (const auto &[root, unused] : out_) {
    if (marks.count(root) != 0)
      continue;
    std::vector<std::pair<int64_t, size_t>> walk = {{root, 0}};  // lock, next successor to look at
    marks[root] = {next_index, next_index, true};
    ++next_index;
    stack.push_back(root);
    while (!walk.empty()) {
      auto &[n, i] = walk.back();
      const std::vector<int64_t> &succ = successors(n);
      if (i < succ.size()) {
        // The position moves on before the push below, which may reallocate walk and leave n and i
        // dangling.
        int64_t m = succ[i++];
        auto found = marks.find(m);
        if (found == marks.end()) {
          marks[m] = {next_index, next_index, true};
          ++next_index;
          stack.push_back(m);
          walk.emplace_back(m, 0);
        } else if (found->second.on_stack) {
          // Only locks still on the stack count; one already put in a finished component cannot
          // lead back here.
          marks[n].low = std::min(marks[n].low, found->second.index);
        }
        continue;
      }
      // Copied because n refers into the entry about to be popped.
      const int64_t done = n;
      walk.pop_back();
      const Mark mark = marks[done];
      // Hands the finished lock's low to the lock it was reached from, as a return from recursion
      // would.
      if (!walk.empty())
        marks[walk.back().first].low = std::min(marks[walk.back().first].low, mark.low);
      // It can reach an earlier lock, so it stays on the stack until that lock's component is
      // closed.
      if (mark.low != mark.index)
        continue;
      std::vector<int64_t> component;
      int64_t m = 0;
      do {
        m = stack.back();
        stack.pop_back();
        marks[m].on_stack = false;
        component.push_back(m);
      } while (m != done);
      if (component.size() > 1) {
        // newCycles searches the component by bisection, which needs this order.
        std::sort(component.begin(), component.end());
        out.push_back(std::move(component));
      }
    }
  }
  return out;
}

// Takes at most one cycle per starting lock, so not every cycle of a dense component is returned.
// Those left when limit is reached are not marked as found, so a later call can still return them.
std::vector<std::vector<const LockEdge *>> LockGraph::newCycles(bool use_covers, size_t limit) {
  std::vector<std::vector<const LockEdge *>> cycles;
  for (const std::vector<int64_t> &component : components())
    for (int64_t start : component) {
      if (cycles.size() >= limit)
        return cycles;
      auto inside = [&component](int64_t n) { return std::binary_search(component.begin(), component.end(), n); };
      // Breadth first from start: the first way back to it is its shortest
      // cycle.
      std::map<int64_t, int64_t> came_from;
      std::deque<int64_t> queue = {start};
      bool closed = false;
      while (!queue.empty() && !closed) {
        int64_t at = queue.front();
        queue.pop_front();
        auto succ = out_.find(at);
        if (succ == out_.end())
          continue;
        for (int64_t n : succ->second) {
          if (n == start) {
            came_from[start] = at;
            closed = true;
            break;
          }
          // The first way to reach a lock is a shortest one, so later ways must not overwrite it.
          if (inside(n) && came_from.emplace(n, at).second)
            queue.push_back(n);
        }
      }
      if (!closed)
        continue;
      // For 1 to 2 to 3 to 1 from start 1, the walk back collects 1, 3, 2; reversed that is 2, 3,
      // 1, and rotated 1, 2, 3.
      std::vector<int64_t> locks;
      int64_t at = start;
      do {
        locks.push_back(at);
        at = came_from[at];
      } while (at != start);
      std::reverse(locks.begin(), locks.end());
      // locks runs backwards from start's predecessor: put start first and
      // follow the edges.
      std::rotate(locks.begin(), std::find(locks.begin(), locks.end(), start), locks.end());
      // The sorted locks identify the cycle, so meeting it again from 2 as 2, 3, 1 gives the same
      // key.
      std::vector<int64_t> key(locks);
      std::sort(key.begin(), key.end());
      if (found_.count(key) != 0)
        continue;
      std::vector<const LockEdge *> cycle;
      // Ends up with the locks that cover every edge: covers {5, 8} and {5} leave 5, a lock that
      // keeps the threads from interleaving.
      std::vector<int64_t> common;
      for (size_t i = 0; i < locks.size(); ++i) {
        const LockEdge &e = edges_.at({locks[i], locks[(i + 1) % locks.size()]});
        if (i == 0) {
          common = e.covers;
        } else {
          std::vector<int64_t> kept;
          std::set_intersection(common.begin(), common.end(), e.covers.begin(), e.covers.end(),
                                std::back_inserter(kept));
          common = std::move(kept);
        }
        cycle.push_back(&e);
      }
      // A gated cycle may lose its gate later; it is not kept as found.
      if (use_covers && !common.empty())
        continue;
      found_.insert(key);
      // The earliest edge goes first, since lockOrderFinding takes the place from the first
      // thread.
      std::rotate(cycle.begin(),
                  std::min_element(cycle.begin(), cycle.end(),
                                   [](const LockEdge *x, const LockEdge *y) { return x->seen < y->seen; }),
                  cycle.end());
      cycles.push_back(std::move(cycle));
    }
  return cycles;
}

// Copies the thread views, so the finding does not depend on the graph afterwards.
Finding lockOrderFinding(const std::vector<const LockEdge *> &cycle, int64_t when_ms) {
  Finding f;
  f.kind = FindingKind::LockOrder;
  f.when_ms = when_ms;
  for (const LockEdge *e : cycle)
    f.threads.push_back(e->first);
  if (!f.threads.empty() && !f.threads[0].frames.empty())
    f.place = frameText(f.threads[0].frames[0]);
  return f;
}
