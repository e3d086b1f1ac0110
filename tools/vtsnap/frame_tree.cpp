#include "frame_tree.h"

#include <cinttypes>
#include <functional>
#include <stdexcept>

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

size_t hashOf(std::string_view s) { return std::hash<std::string_view>()(s); }

size_t mix(uint64_t a, uint64_t b) { return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b); }

// The slot of table that holds a number same() takes, or the empty one
// where it would go.
template <class Same> uint32_t &slotOf(std::vector<uint32_t> &table, size_t hash, Same same) {
  const size_t mask = table.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask)
    if (table[i] == 0 || same(table[i] - 1))
      return table[i];
}

// Doubles table once it is half full, placing the numbers by hash.
template <class Hash> void roomFor(std::vector<uint32_t> &table, size_t used, Hash hash) {
  if (2 * (used + 1) <= table.size())
    return;
  std::vector<uint32_t> old(table.size() * 2, 0);
  old.swap(table);
  for (uint32_t n : old)
    if (n != 0)
      slotOf(table, hash(n - 1), [](uint32_t) { return false; }) = n;
}

}  // namespace

FrameTree::FrameTree() : text_at_{0} { text(""); }

uint32_t FrameTree::text(std::string_view s) {
  if (finished_)
    throw std::logic_error("a finished frame tree takes no more texts");
  auto hash = [this](uint32_t t) { return hashOf(textOf(t)); };
  roomFor(text_index_.slots, text_index_.used, hash);
  uint32_t &slot = slotOf(text_index_.slots, hashOf(s), [&](uint32_t t) { return textOf(t) == s; });
  if (slot == 0) {
    texts_.append(s);
    text_at_.push_back(static_cast<uint32_t>(texts_.size()));
    slot = static_cast<uint32_t>(textCount());
    ++text_index_.used;
  }
  return slot - 1;
}

void FrameTree::finish() {
  std::vector<uint32_t>().swap(text_index_.slots);
  std::vector<uint32_t>().swap(child_index_.slots);
  finished_ = true;
}

uint32_t FrameTree::add(uint32_t parent, std::string_view label, FrameKind kind, uint64_t value,
                        std::string_view detail) {
  Node n;
  n.parent = parent;
  n.label = text(label);
  n.detail = text(detail);
  n.kind = kind;
  n.value = value;
  nodes.push_back(n);
  return static_cast<uint32_t>(nodes.size() - 1);
}

size_t FrameTree::childHash(uint32_t node) const { return mix(nodes[node].parent, nodes[node].label); }

uint32_t FrameTree::child(uint32_t parent, std::string_view label, FrameKind kind) {
  const uint32_t t = text(label);
  roomFor(child_index_.slots, child_index_.used, [this](uint32_t n) { return childHash(n); });
  uint32_t &slot = slotOf(child_index_.slots, mix(parent, t),
                          [&](uint32_t n) { return nodes[n].parent == parent && nodes[n].label == t; });
  if (slot == 0) {
    slot = add(parent, label, kind, 0) + 1;
    ++child_index_.used;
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

bool writeFolded(const FrameTree &tree, std::FILE *out) {
  // Depth first with one running path and, per level, the next child to
  // take, so that memory stays with the depth; children in index order.
  const TreeChildren children(tree.nodes.size(), [&tree](size_t i) { return tree.nodes[i].parent; });
  std::string path;
  struct Level {
    const uint32_t *next, *end;
    size_t before;  // path length above this level's children
  };
  std::vector<Level> stack{{children.begin(0), children.end(0), 0}};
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
    for (char c : tree.label(i))
      path += c == ';' ? ':' : (c == '\n' || c == '\r') ? ' ' : c;
    if (tree.nodes[i].value > 0 && std::fprintf(out, "%s %" PRIu64 "\n", path.c_str(), tree.nodes[i].value) < 0)
      return false;
    stack.push_back({children.begin(i), children.end(i), path.size()});
  }
  return std::fflush(out) == 0;
}
