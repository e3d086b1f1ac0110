/*
 * Prints four text reports from a profile's tree: calls downward, callers of matching methods
 * upward, the hottest source lines, and the threads. Each asks needTree first, then gathers and
 * sorts its figures before printing rows. The tree walks keep their own stack in place of
 * recursion, so a very deep tree does not exhaust the call stack. Where a frame has to be undone
 * after its children, it is pushed a second time as a leaving entry.
 */
#include "profile_tree_view.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <tuple>

#include "view_common.h"

namespace {

// Total%, Total, Self%, Self and two spaces: what comes before a frame.
constexpr size_t kCountsWidth = 35;
// Indentation stops growing here; deeper frames show their depth instead.
constexpr size_t kMaxIndent = 40;

// Reports the refusal itself through fail, so a caller just has to return 1.
bool needTree(const char *path, const ProfileData &data, const char *what) {
  if (data.has_tree)
    return true;
  fail(path, std::string("a flat profile (kind 0) has no ") + what + "; profile again with this agent for them");
  return false;
}

// Indentation for a depth, and the marker of a depth past it.
std::string indentFor(size_t depth) {
  // Depth 20 still gets its 40 spaces; depth 21 gets 40 and then "[21] ".
  if (2 * depth <= kMaxIndent)
    return std::string(2 * depth, ' ');
  return std::string(kMaxIndent, ' ') + "[" + std::to_string(depth) + "] ";
}

// "  self: waiting 120, running 3" for the states of an elapsed-time node
// that was not only running; "" otherwise.
std::string statesText(const CctNode &n) {
  // Equal sums mean that no other state has samples, which is also the case for a node without
  // self samples.
  if (n.selfSum() == n.self[static_cast<size_t>(CctState::Running)])
    return "";
  std::vector<std::pair<uint64_t, size_t>> states;
  for (size_t s = 0; s < kCctStates; ++s)
    if (n.self[s] > 0)
      states.push_back({n.self[s], s});
  std::sort(states.begin(), states.end(), [](auto &a, auto &b) { return a.first > b.first; });
  std::string out = "  self:";
  for (size_t k = 0; k < states.size(); ++k)
    out += (k == 0 ? " " : ", ") + std::string(cctStateName(static_cast<CctState>(states[k].second))) + " " +
           std::to_string(states[k].first);
  return out;
}

// The columns add up to kCountsWidth: 7 + 1 + 8 + 1 + 7 + 1 + 8 + 2 = 35. Change both together, or
// names are fitted to the wrong width.
void printCounts(uint64_t total, uint64_t self, uint64_t whole) {
  std::printf("%6.1f%% %8" PRIu64 " %6.1f%% %8" PRIu64 "  ", percent(total, whole), total, percent(self, whole), self);
}

}  // namespace

// Prints depth first, with siblings in the order of the chosen figure, largest first. Sorting
// reorders the child lists in kids; the tree itself stays as it is.
int printTree(const char *path, const ProfileData &data, double min_percent, SortBy sort) {
  if (!needTree(path, data, "calling contexts"))
    return 1;
  const CctTree &tree = data.tree();
  uint64_t whole = data.samples();
  TreeChildren kids = cctChildren(tree);
  auto key = [&](uint32_t i) { return sort == SortBy::Self ? tree.nodes[i].selfSum() : tree.nodes[i].total; };
  for (size_t i = 0; i < tree.nodes.size(); ++i)
    std::sort(kids.begin(i), kids.end(i), [&](uint32_t a, uint32_t b) {
      if (key(a) != key(b))
        return key(a) > key(b);
      // Ties fall back to the total and then to the index, so equal figures print in the same
      // order on each run.
      return tree.nodes[a].total != tree.nodes[b].total ? tree.nodes[a].total > tree.nodes[b].total : a < b;
    });

  std::printf("Calling-context tree of %" PRIu64 " samples, frames with at least %.1f%% of them, by %s\n", whole,
              min_percent, sort == SortBy::Self ? "self" : "total");
  std::printf("%7s %8s %7s %8s  %s\n", "Total%", "Total", "Self%", "Self", "Frame");
  std::vector<std::pair<uint32_t, size_t>> todo = {{0, 0}};
  while (!todo.empty()) {
    auto [i, depth] = todo.back();
    todo.pop_back();
    const CctNode &n = tree.nodes[i];
    // Skipping a node drops its whole subtree. No frame that reaches the limit is lost, as a
    // child's total is part of its parent's.
    if (n.total == 0 || percent(n.total, whole) < min_percent)
      continue;
    std::string indent = indentFor(depth), states = statesText(n);
    // The label gets what counts, indentation and states leave of the line, and at least 1, since
    // the unsigned difference would otherwise wrap.
    size_t used = kCountsWidth + indent.size() + states.size();
    printCounts(n.total, n.selfSum(), whole);
    std::printf("%s%s%s\n", indent.c_str(), data.nodeLabel(i, used < kLineWidth ? kLineWidth - used : 1).c_str(),
                states.c_str());
    // Pushed last to first, so that the first child is popped next.
    for (const uint32_t *k = kids.end(i); k-- != kids.begin(i);)
      todo.push_back({*k, depth + 1});
  }
  return 0;
}

// Works in three steps: inner finds what recursion would count twice, frames_of groups the
// matching frames by method, and each group is merged into an upside-down tree of callers.
// min_percent is measured against the method's own samples, not the whole profile.
int printCallers(const char *path, const ProfileData &data, const std::string &text, double min_percent) {
  if (!needTree(path, data, "calling contexts"))
    return 1;
  const CctTree &tree = data.tree();
  const size_t count = tree.nodes.size();
  // 0 stands for a frame that is no method; matching() turns it down.
  auto methodOf = [&](size_t i) {
    return tree.nodes[i].kind == CctKind::Method ? static_cast<int32_t>(tree.nodes[i].method) : 0;
  };
  // Whether a method's name holds text, by its place in the symbol table
  // (every method of a tree is there): asked once per method.
  const ProfileReading &p = data.profile();
  // -1 means not asked yet, 0 no and 1 yes.
  std::vector<int8_t> matches(p.methods.size(), -1);
  auto matching = [&](int32_t m) {
    const SymbolTable::Method *method = m != 0 ? p.method(m) : nullptr;
    if (method == nullptr)
      return false;
    int8_t &known = matches[static_cast<size_t>(method - p.methods.data())];
    if (known < 0)
      known = data.methodMatches(m, text) ? 1 : 0;
    return known == 1;
  };

  // A method's callers as an upside-down tree, keyed by frame; entry 0 is
  // the method itself.
  struct Up {
    uint32_t node = 0;  // a tree node that shows the frame
    uint64_t value = 0;
    // Maps a frame to an index into Callers::up, which stays right when that vector grows and
    // moves its entries.
    std::map<std::tuple<uint16_t, uint32_t, int32_t>, size_t> callers;
  };
  struct Callers {
    int32_t method;
    uint64_t self = 0;
    std::vector<Up> up;
  };
  // Per node of a matching method, the samples of the same method's
  // frames nearest below it, so that a sample in a recursion counts once,
  // at its innermost frame: one walk, with each method's nearest frame on
  // the path.
  std::vector<uint64_t> inner(count, 0);
  {
    const TreeChildren kids = cctChildren(tree);
    std::map<int32_t, std::vector<uint32_t>> open;
    std::vector<std::pair<uint32_t, bool>> todo = {{0, false}};
    while (!todo.empty()) {
      auto [i, leaving] = todo.back();
      todo.pop_back();
      int32_t m = methodOf(i);
      // Has to come out the same on entering and on leaving, or the lists in open lose their
      // balance. Totals and names do not change in between.
      bool tracked = tree.nodes[i].total > 0 && matching(m);
      if (leaving) {
        if (tracked)
          open[m].pop_back();
        continue;
      }
      if (tracked) {
        std::vector<uint32_t> &frames = open[m];
        // Take A with total 10 that calls A again with total 6: inner of the outer frame becomes
        // 6, so the two weigh 4 and 6, and the sum is 10 rather than 16.
        if (!frames.empty())
          inner[frames.back()] += tree.nodes[i].total;
        frames.push_back(i);
      }
      // Lies below the children on the stack, so it is popped when the whole subtree is done.
      todo.push_back({i, true});
      for (const uint32_t *c = kids.begin(i); c != kids.end(i); ++c)
        todo.push_back({*c, false});
    }
  }
  std::map<int32_t, std::vector<uint32_t>> frames_of;
  for (size_t i = 1; i < count; ++i)
    if (tree.nodes[i].total > 0 && matching(methodOf(i)))
      frames_of[methodOf(i)].push_back(static_cast<uint32_t>(i));
  std::vector<Callers> found;
  for (const auto &entry : frames_of) {
    int32_t m = entry.first;
    Callers c{m, 0, std::vector<Up>(1)};
    for (uint32_t i : entry.second) {
      // A self sample belongs to one node, so recursion needs no correction here.
      c.self += tree.nodes[i].selfSum();
      // Cannot drop below zero: the nearest nested frames lie in separate subtrees under i.
      uint64_t weight = tree.nodes[i].total - inner[i];
      // Each sample went on into a nested call of the same method and is counted there.
      if (weight == 0)
        continue;
      c.up[0].node = i;
      c.up[0].value += weight;
      size_t at = 0;
      // Stops before the root, so "all" is not listed as a caller. The weight is added at each
      // step, so an entry's value is the samples that reached the method along that path.
      for (uint32_t a = tree.nodes[i].parent; a != 0; a = tree.nodes[a].parent) {
        const CctNode &n = tree.nodes[a];
        // The line is part of the key: a method that calls from two lines gives two callers.
        auto k = std::make_tuple(static_cast<uint16_t>(n.kind), n.method, n.line);
        auto it = c.up[at].callers.find(k);
        if (it == c.up[at].callers.end()) {
          // size() is the place that the push_back below fills, so the map entry has to be made
          // first.
          it = c.up[at].callers.emplace(k, c.up.size()).first;
          c.up.push_back({a, 0, {}});
        }
        at = it->second;
        c.up[at].value += weight;
      }
    }
    found.push_back(std::move(c));
  }
  if (found.empty())
    return fail(path, "no method with samples matches \"" + text + "\"");
  // Ties keep the order of frames_of, which is by ascending method id.
  std::stable_sort(found.begin(), found.end(),
                   [](const Callers &a, const Callers &b) { return a.up[0].value > b.up[0].value; });

  for (const Callers &c : found) {
    const std::vector<Up> &up = c.up;
    uint64_t total = up[0].value;
    if (&c != &found.front())
      std::printf("\n");
    std::printf("Callers of %s: %" PRIu64 " samples (%.1f%%), self %" PRIu64 " (%.1f%%)\n",
                data.methodName(c.method, kLineWidth - 60).c_str(), total, percent(total, data.samples()), c.self,
                percent(c.self, data.samples()));
    std::printf("%7s %8s  %s\n", "Share", "Samples", "Caller");
    std::vector<std::pair<size_t, size_t>> todo = {{0, 0}};
    while (!todo.empty()) {
      auto [u, depth] = todo.back();
      todo.pop_back();
      // A caller's value is part of the entry it leads to, so nothing further up this branch can
      // reach the limit either.
      if (percent(up[u].value, total) < min_percent)
        continue;
      std::string indent = indentFor(depth);
      // Share, samples and the gaps take 7 + 1 + 8 + 2 = 18 columns.
      size_t used = 18 + indent.size();
      size_t width = used < kLineWidth ? kLineWidth - used : 1;
      // Entry 0 merges the method's frames from different lines, so it is named without one.
      std::string label = u == 0 ? data.methodName(c.method, width) : data.nodeLabel(up[u].node, width);
      std::printf("%6.1f%% %8" PRIu64 "  %s%s\n", percent(up[u].value, total), up[u].value, indent.c_str(),
                  label.c_str());
      std::vector<size_t> next;
      for (auto &k : up[u].callers)
        next.push_back(k.second);
      // Pushed coldest first, so that the hottest caller comes out first.
      std::sort(next.begin(), next.end(),
                [&](size_t a, size_t b) { return up[a].value != up[b].value ? up[a].value < up[b].value : a > b; });
      for (size_t k : next)
        todo.push_back({k, depth + 1});
    }
  }
  return 0;
}

// Adds up self and total by method and line in one walk, then sorts and prints the first top rows.
// A top of 0 keeps all rows.
int printLines(const char *path, const ProfileData &data, size_t top, SortBy sort) {
  if (!needTree(path, data, "lines"))
    return 1;
  const CctTree &tree = data.tree();
  if (tree.info.granularity != Granularity::Line)
    return fail(path, "the profile was taken by method; profile with -vt_granularity=line for its lines");
  struct Line {
    int32_t method;
    int32_t line;
    uint64_t self = 0, total = 0;
  };
  std::map<std::pair<int32_t, int32_t>, Line> lines;
  std::map<std::pair<int32_t, int32_t>, size_t> on_path;  // frames of the current path
  const TreeChildren kids = cctChildren(tree);
  // Depth first; a line already on the path (recursion) counts once.
  std::vector<std::pair<uint32_t, bool>> todo = {{0, false}};
  while (!todo.empty()) {
    auto [i, leaving] = todo.back();
    todo.pop_back();
    const CctNode &n = tree.nodes[i];
    auto k = std::make_pair(static_cast<int32_t>(n.method), n.line);
    bool counted = n.kind == CctKind::Method && n.line > 0;
    if (leaving) {
      // Undoes the count made on entering. Nodes without samples were skipped before their leaving
      // entry was pushed, so they have nothing to undo.
      if (counted && --on_path[k] == 0)
        on_path.erase(k);
      continue;
    }
    if (n.total == 0)
      continue;
    if (counted) {
      // emplace leaves a row that is already there untouched, so the figures gather in it.
      Line &l = lines.emplace(k, Line{k.first, k.second}).first->second;
      l.self += n.selfSum();
      // Just the outermost frame adds its total: a line with total 10 that recurs below itself
      // with total 6 gets 10, while the self samples of both are added.
      if (on_path[k]++ == 0)
        l.total += n.total;
    }
    todo.push_back({i, true});
    for (const uint32_t *c = kids.begin(i); c != kids.end(i); ++c)
      todo.push_back({*c, false});
  }
  std::vector<Line> rows;
  for (auto &entry : lines)
    rows.push_back(entry.second);
  std::sort(rows.begin(), rows.end(), [&](const Line &a, const Line &b) {
    uint64_t ka = sort == SortBy::Self ? a.self : a.total, kb = sort == SortBy::Self ? b.self : b.total;
    if (ka != kb)
      return ka > kb;
    return std::tie(a.method, a.line) < std::tie(b.method, b.line);
  });
  // Cut before the sources are composed, so rows that are not shown do not widen the column.
  if (top != 0 && rows.size() > top)
    rows.resize(top);

  std::vector<std::string> sources;
  size_t source_width = 6;
  for (const Line &l : rows) {
    std::string file(data.sourceFile(l.method));
    sources.push_back((file.empty() ? "line " : file + ":") + std::to_string(l.line));
    // The column grows from 6 to at most 30; a longer source is printed whole and pushes the rest
    // of its row to the right.
    source_width = std::max(source_width, std::min<size_t>(sources.back().size(), 30));
  }
  std::printf("Hottest lines by %s samples\n", sort == SortBy::Self ? "self" : "total");
  std::printf("%8s %7s %8s %7s  %-*s  %s\n", "Self", "Self%", "Total", "Total%", static_cast<int>(source_width), "Line",
              "Method");
  // The four figures take the same 35 columns as in the tree, though in another order; with the
  // source column and its gap that makes at most 67.
  size_t used = kCountsWidth + source_width + 2;
  for (size_t r = 0; r < rows.size(); ++r) {
    const Line &l = rows[r];
    std::printf("%8" PRIu64 " %6.1f%% %8" PRIu64 " %6.1f%%  %-*s  %s\n", l.self, percent(l.self, data.samples()),
                l.total, percent(l.total, data.samples()), static_cast<int>(source_width), sources[r].c_str(),
                data.methodName(l.method, kLineWidth - used).c_str());
  }
  return 0;
}

// Sorts pointers, so the thread records are neither copied nor moved. The heading and the rows
// both go through the states in index order, which keeps the columns matched.
int printThreads(const char *path, const ProfileData &data) {
  if (!needTree(path, data, "threads"))
    return 1;
  std::vector<const CctThread *> threads;
  for (const CctThread &t : data.tree().threads)
    threads.push_back(&t);
  auto sum = [](const CctThread *t) {
    uint64_t s = 0;
    for (uint64_t v : t->self)
      s += v;
    return s;
  };
  // Threads with equal sums keep their order in the tree.
  std::stable_sort(threads.begin(), threads.end(),
                   [&](const CctThread *a, const CctThread *b) { return sum(a) > sum(b); });
  std::printf("Threads by samples (%s)\n", data.tree().info.measurement == Measurement::Cpu
                                               ? "processor time: every sample is running"
                                               : "elapsed time: the state each sample found");
  std::printf("%8s %7s", "Samples", "Share");
  for (size_t s = 0; s < kCctStates; ++s)
    std::printf(" %8s", cctStateName(static_cast<CctState>(s)));
  std::printf("  %s\n", "Thread");
  for (const CctThread *t : threads) {
    std::printf("%8" PRIu64 " %6.1f%%", sum(t), percent(sum(t), data.samples()));
    for (uint64_t v : t->self)
      std::printf(" %8" PRIu64, v);
    // Printed last and not fitted, so a long name displaces no column.
    std::printf("  %s\n", t->name.c_str());
  }
  return 0;
}
