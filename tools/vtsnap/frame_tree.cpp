#include "frame_tree.h"

#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>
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

size_t hashOf(std::string_view s) { return std::hash<std::string_view>()(s); }

// A pair of numbers spread over every bit: the tables take the low bits,
// and std::hash of an integer is the integer itself here, which leaves
// the children of one parent, whose labels are near in number, in one
// run of slots that probes walk through.
size_t mix(uint32_t a, uint32_t b) {
  uint64_t h = (static_cast<uint64_t>(a) << 32 | b) + 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return static_cast<size_t>(h ^ (h >> 31));
}

// The slot of table that holds a number same() takes, or the empty one
// where it would go.
template <class Same> uint32_t &slotOf(std::vector<uint32_t> &table, size_t hash, Same same) {
  const size_t mask = table.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask)
    if (table[i] == 0 || same(table[i] - 1))
      return table[i];
}

// Doubles table once it is three quarters full, placing the numbers by
// hash.
template <class Hash> void roomFor(std::vector<uint32_t> &table, size_t used, Hash hash) {
  if (4 * (used + 1) <= 3 * table.size())
    return;
  std::vector<uint32_t> old(table.size() * 2, 0);
  old.swap(table);
  for (uint32_t n : old)
    if (n != 0)
      slotOf(table, hash(n - 1), [](uint32_t) { return false; }) = n;
}

}  // namespace

PageBytes::PageBytes(PageBytes &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PageBytes &PageBytes::operator=(PageBytes &&other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  return *this;
}

PageBytes::~PageBytes() {
  if (data_ != nullptr)
    munmap(data_, capacity_);
}

void PageBytes::append(std::string_view s) {
  if (s.empty())
    return;
  if (s.size() > capacity_ - size_) {
    // Pages not yet written cost no memory, so the room doubles freely.
    size_t want = std::max({2 * capacity_, size_ + s.size(), size_t{1} << 16});
    want = (want + 4095) & ~size_t{4095};
    void *p = data_ == nullptr ? mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : mremap(data_, capacity_, want, MREMAP_MAYMOVE);
    if (p == MAP_FAILED)
      throw std::bad_alloc();
    data_ = static_cast<char *>(p);
    capacity_ = want;
  }
  std::memcpy(data_ + size_, s.data(), s.size());
  size_ += s.size();
}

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
