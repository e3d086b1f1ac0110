#include "profile_cct.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "byteorder.h"
#include "section_codec.h"
#include "snapshot_util.h"

uint64_t CctNode::selfSum() const {
  uint64_t sum = 0;
  for (uint64_t s : self)
    sum += s;
  return sum;
}

size_t CctBuilder::KeyHash::operator()(const Key &k) const {
  uint64_t h = (static_cast<uint64_t>(k.parent) << 32) ^ k.method;
  h ^= (static_cast<uint64_t>(static_cast<uint32_t>(k.line)) << 16) ^ k.kind;
  h *= 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

CctBuilder::CctBuilder(uint32_t node_cap) {
  tree_.info.node_cap = node_cap < 3 ? 3 : node_cap;
  tree_.nodes.emplace_back();
}

uint32_t CctBuilder::otherUnder(uint32_t parent) {
  CctFrame other{CctKind::Other, 0, 0};
  Key key{parent, 0, 0, static_cast<uint16_t>(CctKind::Other)};
  auto it = index_.find(key);
  if (it != index_.end())
    return it->second;
  // The last node is kept for the root's "other", so there is always a
  // place to count in.
  if (parent != 0 && tree_.nodes.size() + 1 >= tree_.info.node_cap)
    return otherUnder(0);
  CctNode node;
  node.parent = parent;
  node.kind = other.kind;
  uint32_t index = static_cast<uint32_t>(tree_.nodes.size());
  tree_.nodes.push_back(node);
  index_.emplace(key, index);
  return index;
}

uint32_t CctBuilder::child(uint32_t parent, const CctFrame &frame) {
  Key key{parent, frame.kind == CctKind::Method ? frame.method : 0, frame.line, static_cast<uint16_t>(frame.kind)};
  auto it = index_.find(key);
  if (it != index_.end())
    return it->second;
  // An eighth of the bound is kept for "other" nodes, so that what comes
  // late still counts under the path it shares with what came early.
  if (tree_.nodes.size() + 1 + tree_.info.node_cap / 8 >= tree_.info.node_cap) {
    tree_.info.flags |= kCctFlagNodeCapReached;
    return kCctNoParent;
  }
  CctNode node;
  node.parent = parent;
  node.method = key.method;
  node.line = frame.line;
  node.kind = frame.kind;
  uint32_t index = static_cast<uint32_t>(tree_.nodes.size());
  tree_.nodes.push_back(node);
  index_.emplace(key, index);
  return index;
}

void CctBuilder::add(const CctFrame *frames, size_t depth, CctState state, uint32_t thread, uint64_t weight) {
  // The path is found first and counted after, since a path that ends in
  // the root's "other" node counts in none of the nodes it found.
  path_.clear();
  uint32_t at = 0;
  for (size_t i = 0; i < depth; ++i) {
    // A root or "other" frame from outside would make a second root or
    // merge paths; they only come from the builder itself.
    if (frames[i].kind == CctKind::Root || frames[i].kind == CctKind::Other)
      continue;
    uint32_t next = child(at, frames[i]);
    if (next == kCctNoParent) {
      next = otherUnder(at);
      if (tree_.nodes[next].parent != at)
        path_.clear();
      path_.push_back(next);
      break;
    }
    path_.push_back(next);
    at = next;
  }
  tree_.nodes[0].total += weight;
  for (uint32_t n : path_)
    tree_.nodes[n].total += weight;
  at = path_.empty() ? 0 : path_.back();
  tree_.nodes[at].self[static_cast<size_t>(state)] += weight;
  tree_.info.samples += weight;
  if (thread >= tree_.threads.size())
    thread = internThread("(unnamed)");
  tree_.threads[thread].self[static_cast<size_t>(state)] += weight;
}

uint32_t CctBuilder::internThread(const std::string &name) {
  std::string cut = name.substr(0, kCctThreadNameSize - 1);
  // A name is cut at a NUL as it will be read back.
  cut.resize(std::strlen(cut.c_str()));
  if (tree_.threads.size() >= kMaxCctThreads - 1 && thread_index_.find(cut) == thread_index_.end())
    cut = "(other threads)";
  auto it = thread_index_.find(cut);
  if (it != thread_index_.end())
    return it->second;
  uint32_t index = static_cast<uint32_t>(tree_.threads.size());
  tree_.threads.push_back(CctThread{cut, {}});
  thread_index_.emplace(cut, index);
  return index;
}

size_t cctSectionSize(const CctTree &tree) {
  return kCctHeaderSize + kCctNodeSize * tree.nodes.size() + kCctThreadSize * tree.threads.size();
}

namespace {

bool damaged(std::string &problem) {
  problem = "damaged CCT Node section";
  return false;
}

bool addInto(uint64_t &sum, uint64_t v) { return !__builtin_add_overflow(sum, v, &sum); }

}  // namespace

bool writeCctSection(const CctTree &tree, char *out, size_t size) {
  if (size != cctSectionSize(tree) || tree.nodes.empty() || tree.nodes.size() > UINT32_MAX ||
      tree.threads.size() > UINT32_MAX)
    return false;
  char *p = out;
  const CctInfo &i = tree.info;
  put32(p, static_cast<uint32_t>(i.way));
  put32(p, static_cast<uint32_t>(i.measurement));
  put32(p, static_cast<uint32_t>(i.granularity));
  put32(p, i.interval_us);
  put32(p, i.flags);
  put32(p, static_cast<uint32_t>(tree.nodes.size()));
  put32(p, static_cast<uint32_t>(tree.threads.size()));
  put32(p, i.node_cap);
  put64(p, i.samples);
  put64(p, i.rounds);
  put64(p, i.lost);
  put64(p, i.unsampled_threads);
  for (const CctNode &n : tree.nodes) {
    put32(p, n.parent);
    put32(p, n.method);
    put32(p, static_cast<uint32_t>(n.line));
    uint32_t kind = static_cast<uint16_t>(n.kind);
    // The kind is the first u16 of its word in memory order.
    uint16_t words[2] = {static_cast<uint16_t>(kind), 0};
    std::memcpy(p, words, 4);
    p += 4;
    put64(p, n.total);
    for (uint64_t s : n.self)
      put64(p, s);
  }
  for (const CctThread &t : tree.threads) {
    for (uint64_t s : t.self)
      put64(p, s);
    char name[kCctThreadNameSize] = {};
    std::strncpy(name, t.name.c_str(), kCctThreadNameSize - 1);
    std::memcpy(p, name, kCctThreadNameSize);
    p += kCctThreadNameSize;
  }
  return true;
}

bool readCctSection(const SectionBytes &section, CctTree &out, std::string &problem,
                    const std::function<bool(int32_t)> &known_method) {
  const char *p = section.data;
  const char swap = section.swap;
  if (p == nullptr || section.size < kCctHeaderSize)
    return damaged(problem);
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(UT_ConvertU4(p + at, swap)); };
  auto u64 = [&](size_t at) { return static_cast<uint64_t>(UT_ConvertU8(p + at, swap)); };

  CctInfo &info = out.info;
  uint32_t way = u32(0), measurement = u32(4), granularity = u32(8);
  if (way < 1 || way > 2 || measurement < 1 || measurement > 2 || granularity < 1 || granularity > 2)
    return damaged(problem);
  info.way = static_cast<SamplingWay>(way);
  info.measurement = static_cast<Measurement>(measurement);
  info.granularity = static_cast<Granularity>(granularity);
  info.interval_us = u32(12);
  info.flags = u32(16);
  uint64_t nodes = u32(20), threads = u32(24);
  info.node_cap = u32(28);
  info.samples = u64(32);
  info.rounds = u64(40);
  info.lost = u64(48);
  info.unsampled_threads = u64(56);
  // Both counts are below 2^32, so the size cannot overflow 64 bits.
  if (nodes == 0 || kCctHeaderSize + kCctNodeSize * nodes + kCctThreadSize * threads != section.size)
    return damaged(problem);

  out.nodes.assign(static_cast<size_t>(nodes), CctNode{});
  std::vector<uint64_t> below(static_cast<size_t>(nodes), 0);
  uint64_t state_sums[kCctStates] = {};
  for (size_t i = 0; i < nodes; ++i) {
    const size_t at = kCctHeaderSize + kCctNodeSize * i;
    CctNode &n = out.nodes[i];
    n.parent = u32(at);
    n.method = u32(at + 4);
    n.line = static_cast<int32_t>(u32(at + 8));
    uint16_t kind = UT_ConvertU2(p + at + 12, swap);
    if (kind >= kCctKinds || UT_ConvertU2(p + at + 14, swap) != 0)
      return damaged(problem);
    n.kind = static_cast<CctKind>(kind);
    n.total = u64(at + 16);
    for (size_t s = 0; s < kCctStates; ++s) {
      n.self[s] = u64(at + 24 + 8 * s);
      if (!addInto(state_sums[s], n.self[s]))
        return damaged(problem);
    }
    // Parents come first: that alone rules out a parent out of range and
    // every cycle.
    bool root = i == 0;
    if (root != (n.parent == kCctNoParent) || (!root && n.parent >= i) || root != (n.kind == CctKind::Root))
      return damaged(problem);
    if ((n.kind == CctKind::Method) != (n.method != 0))
      return damaged(problem);
    if (known_method && n.kind == CctKind::Method && !known_method(static_cast<int32_t>(n.method)))
      return damaged(problem);
  }
  // Children come after their parents, so walking backwards sums each
  // node's children before the node is checked.
  for (size_t i = static_cast<size_t>(nodes); i-- > 0;) {
    const CctNode &n = out.nodes[i];
    uint64_t sum = below[i];
    for (uint64_t s : n.self)
      if (!addInto(sum, s))
        return damaged(problem);
    if (sum != n.total || (i != 0 && !addInto(below[n.parent], n.total)))
      return damaged(problem);
  }
  if (out.nodes[0].total != info.samples)
    return damaged(problem);

  out.threads.assign(static_cast<size_t>(threads), CctThread{});
  uint64_t thread_sums[kCctStates] = {};
  for (size_t t = 0; t < threads; ++t) {
    const size_t at = kCctHeaderSize + kCctNodeSize * static_cast<size_t>(nodes) + kCctThreadSize * t;
    CctThread &th = out.threads[t];
    for (size_t s = 0; s < kCctStates; ++s) {
      th.self[s] = u64(at + 8 * s);
      if (!addInto(thread_sums[s], th.self[s]))
        return damaged(problem);
    }
    // NUL-padded: a byte after the terminator is damage, not a hidden tail.
    const char *name = p + at + 8 * kCctStates;
    const char *end = static_cast<const char *>(std::memchr(name, '\0', kCctThreadNameSize));
    if (end == nullptr || std::any_of(end, name + kCctThreadNameSize, [](char c) { return c != '\0'; }))
      return damaged(problem);
    th.name = name;
  }
  for (size_t s = 0; s < kCctStates; ++s)
    if (thread_sums[s] != state_sums[s])
      return damaged(problem);
  return true;
}

MethodCounts cctMethodCounts(const CctTree &tree) {
  MethodCounts counts;
  const size_t n = tree.nodes.size();
  // outer[i]: no ancestor of node i is a frame of its method, so its total
  // counts for the method. Found with one walk down each path, keeping how
  // often each method stands on the path so far. Every method frame gives
  // an entry; those of one method are added up after.
  const TreeChildren children = cctChildren(tree);
  std::unordered_map<uint32_t, uint32_t> on_path;
  std::vector<std::pair<uint32_t, bool>> stack;  // node, children done
  if (n != 0)
    stack.emplace_back(0, false);
  while (!stack.empty()) {
    auto [i, done] = stack.back();
    const CctNode &node = tree.nodes[i];
    bool method = node.kind == CctKind::Method;
    if (done) {
      stack.pop_back();
      if (method && --on_path[node.method] == 0)
        on_path.erase(node.method);
      continue;
    }
    stack.back().second = true;
    if (method) {
      MethodCounts::Counts c;
      c.self = node.selfSum();
      if (on_path[node.method]++ == 0)
        c.total = node.total;
      counts.entries.emplace_back(static_cast<int32_t>(node.method), c);
    }
    for (const uint32_t *c = children.begin(i); c != children.end(i); ++c)
      stack.emplace_back(*c, false);
  }
  std::stable_sort(counts.entries.begin(), counts.entries.end(),
                   [](const MethodCounts::Entry &a, const MethodCounts::Entry &b) { return a.first < b.first; });
  size_t kept = 0;
  for (size_t i = 0; i < counts.entries.size(); ++i) {
    if (kept > 0 && counts.entries[kept - 1].first == counts.entries[i].first) {
      counts.entries[kept - 1].second.self += counts.entries[i].second.self;
      counts.entries[kept - 1].second.total += counts.entries[i].second.total;
    } else {
      counts.entries[kept++] = counts.entries[i];
    }
  }
  counts.entries.resize(kept);
  return counts;
}


const char *cctStateName(CctState state) {
  switch (state) {
  case CctState::Running:
    return "running";
  case CctState::Blocked:
    return "blocked";
  case CctState::Waiting:
    return "waiting";
  case CctState::Sleeping:
    return "sleeping";
  case CctState::Native:
    return "native";
  }
  return "";
}

const char *cctKindLabel(CctKind kind) {
  switch (kind) {
  case CctKind::NativeCode:
    return "[native code]";
  case CctKind::Vm:
    return "[in the VM]";
  case CctKind::Gc:
    return "[GC]";
  case CctKind::Truncated:
    return "[truncated]";
  case CctKind::Other:
    return "[other]";
  case CctKind::Unknown:
    return "[unknown]";
  case CctKind::Root:
  case CctKind::Method:
    break;
  }
  return "";
}

const char *samplingWayName(SamplingWay way) {
  return way == SamplingWay::Async ? "asynchronous stack walk" : "JVMTI stack traces";
}

bool writeTreeSnapshot(const Profile &profile, const CctTree &tree, const Snap_RunInfo &run,
                       const Snap_SnapshotTimes &times, const char *directory, const char *fallback,
                       const char *preferred, std::string &name, std::string &problem) {
  ProfileSections sections;
  if (!buildProfileSections(profile, run, times, sections)) {
    problem = "the profile is too large for a snapshot";
    return false;
  }
  const std::vector<uint32_t> ids = symbolMethodIds(profile);
  CctTree written = tree;
  // A VM that ends before its first sample still gets a profile: a root
  // with nothing under it.
  if (written.nodes.empty())
    written.nodes.emplace_back();
  for (CctNode &n : written.nodes)
    if (n.kind == CctKind::Method)
      n.method = n.method < ids.size() ? ids[n.method] : 0;
  size_t size = cctSectionSize(written);
  if (size > static_cast<size_t>(INT32_MAX) - sections.bytes.size()) {
    problem = "the profile is too large for a snapshot";
    return false;
  }
  // The tree stands for the method data: the buffer holds the symbols and
  // then the lines.
  std::vector<char> buffer(sections.bytes.begin(), sections.bytes.begin() + sections.symbols);
  buffer.insert(buffer.end(), sections.bytes.end() - sections.lines, sections.bytes.end());
  SnapshotPlace place{directory, fallback, preferred};
  return writeStandardSnapshot(kProfileTreeSnapshotKind, buffer.data(), sections.symbols, static_cast<int>(size),
                               sections.lines, place, name, problem,
                               [&](char *cct, size_t cct_size) { return writeCctSection(written, cct, cct_size); });
}

bool readTreeSnapshot(const char *path, ProfileTreeReading &out, std::vector<SnapshotSection> &sections,
                      std::string &problem) {
  auto file = std::make_shared<SnapshotReading>();
  if (!file->open(path, problem))
    return false;
  sections = file->sections();
  if (!file->has(UT_SECTION_CCT_NODE))
    return readProfileSnapshot(path, out.profile, sections, problem);
  SectionBytes symbols, cct, lines;
  if (!file->section(UT_SECTION_SYMBOL_TABLE, symbols, problem) || !file->section(UT_SECTION_CCT_NODE, cct, problem) ||
      !file->section(UT_SECTION_LINE_INFO, lines, problem))
    return false;
  ProfileReading &p = out.profile;
  p.file = file;
  // The lines and the nodes are copied out: their pages go back once read;
  // so do the table's, whose texts are read again where a view shows them.
  if (!readSymbolTable(symbols, p, problem))
    return false;
  file->release(symbols);
  if (!readLineInfo(lines, p, problem))
    return false;
  file->release(lines);
  if (!readCctSection(cct, out.tree, problem, [&p](int32_t id) { return p.method(id) != nullptr; }))
    return false;
  file->release(cct);
  p.counts = cctMethodCounts(out.tree);
  p.rounds = out.tree.info.rounds;
  p.samples = out.tree.info.samples;
  p.interval_ms = out.tree.info.interval_us / 1000;
  return true;
}
