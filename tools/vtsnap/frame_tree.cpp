#include "frame_tree.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

#include "tree_children.h"

FrameKind frameKindOfClass(const std::string &class_name) {
  static const char *const kJdk[] = {"java.", "javax.", "jdk.", "sun.", "com.sun.",
                                     "java/", "javax/", "jdk/", "sun/", "com/sun/"};
  for (const char *prefix : kJdk)
    if (class_name.rfind(prefix, 0) == 0)
      return FrameKind::Jdk;
  return FrameKind::Program;
}

namespace {

// A pair of numbers spread over every bit, since the table takes the low
// bits (std::hash of an integer is the integer itself here).
size_t mix(uint32_t a, uint32_t b) {
  uint64_t h = (static_cast<uint64_t>(a) << 32 | b) + 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return static_cast<size_t>(h ^ (h >> 31));
}

// The slot of table that holds a node same() takes, or the empty one
// where it would go.
template <class Same> uint32_t &slotOf(std::vector<uint32_t> &table, size_t hash, Same same) {
  const size_t mask = table.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask)
    if (table[i] == 0 || same(table[i] - 1))
      return table[i];
}

// Slots for at least n entries at most three quarters full.
size_t slotsFor(size_t n) {
  size_t slots = 16;
  while (3 * slots < 4 * n)
    slots *= 2;
  return slots;
}

}  // namespace

FrameTree::FrameTree(Composer compose, size_t key_count) : compose_(std::move(compose)), key_hash_(key_count, 0) {}

void FrameTree::label(uint32_t frame, std::string &out) const {
  if (nodes[frame].key != kNoKey)
    compose_(nodes[frame].key, out);
}

void FrameTree::reserve(size_t count) {
  nodes.reserve(count);
  kinds_.reserve(count);
  if (children_ == 0 && child_index_.size() < slotsFor(count))
    child_index_.assign(slotsFor(count), 0);
}

uint32_t FrameTree::keyHash(uint32_t key) {
  uint32_t &h = key_hash_[key];
  if (h == 0) {
    scratch_[0].clear();
    compose_(key, scratch_[0]);
    // 0 marks a hash not yet taken.
    h = std::max<uint32_t>(1, static_cast<uint32_t>(std::hash<std::string_view>()(scratch_[0])));
  }
  return h;
}

void FrameTree::finish() {
  std::vector<uint32_t>().swap(key_hash_);
  std::vector<uint32_t>().swap(child_index_);
  finished_ = true;
}

uint32_t FrameTree::child(uint32_t parent, uint32_t key, FrameKind kind) {
  if (finished_)
    throw std::logic_error("a finished frame tree takes no more frames");
  if (4 * (children_ + 1) > 3 * child_index_.size()) {
    std::vector<uint32_t> old(2 * child_index_.size(), 0);
    old.swap(child_index_);
    for (uint32_t n : old)
      if (n != 0)
        slotOf(child_index_, mix(nodes[n - 1].parent, key_hash_[nodes[n - 1].key]), [](uint32_t) { return false; }) =
            n;
  }
  const uint32_t hash = keyHash(key);
  // A sibling of another key is the same frame when its text is.
  auto same = [&](uint32_t n) {
    const Node &node = nodes[n];
    if (node.parent != parent || key_hash_[node.key] != hash)
      return false;
    if (node.key == key)
      return true;
    scratch_[0].clear();
    scratch_[1].clear();
    compose_(key, scratch_[0]);
    compose_(node.key, scratch_[1]);
    return scratch_[0] == scratch_[1];
  };
  uint32_t &slot = slotOf(child_index_, mix(parent, hash), same);
  if (slot == 0) {
    nodes.push_back(Node{parent, key, 0});
    kinds_.push_back(kind);
    slot = static_cast<uint32_t>(nodes.size());
    ++children_;
  }
  return slot - 1;
}

std::vector<uint64_t> FrameTree::totals() const {
  std::vector<uint64_t> total(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i)
    total[i] = nodes[i].value;
  // Parents come first, so one pass from the end adds every subtree.
  for (size_t i = nodes.size(); i-- > 1;)
    total[nodes[i].parent] += total[i];
  return total;
}

bool writeFolded(const FrameSource &frames, std::FILE *out) {
  // Depth first with one running path and, per level, the next child to
  // take, so that memory stays with the depth; children in index order.
  const TreeChildren children(frames.frames(), [&frames](size_t i) { return frames.parent(static_cast<uint32_t>(i)); });
  std::string path, label;
  struct Level {
    const uint32_t *next, *end;
    size_t before;  // path length above this level's children
  };
  std::vector<Level> stack{{children.begin(0), children.end(0), 0}};
  size_t composed = 0;
  while (!stack.empty()) {
    Level &level = stack.back();
    if (level.next == level.end) {
      stack.pop_back();
      continue;
    }
    const uint32_t i = *level.next++;
    const size_t before = level.before;
    path.resize(before);
    if (before > 0)
      path += ';';
    label.clear();
    frames.label(i, label);
    if (++composed % kFramesBetweenRests == 0)
      frames.rest();
    for (char c : label)
      path += c == ';' ? ':' : (c == '\n' || c == '\r') ? ' ' : c;
    if (frames.value(i) > 0 && std::fprintf(out, "%s %" PRIu64 "\n", path.c_str(), frames.value(i)) < 0)
      return false;
    stack.push_back({children.begin(i), children.end(i), path.size()});
  }
  return std::fflush(out) == 0;
}
