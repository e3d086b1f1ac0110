/* A tree of frames with a value each, the common ground of the views that
   draw or fold stacks: profile samples, allocated bytes. Node 0 is the
   root, which stands for no frame; every other node names its parent,
   which comes before it. */
#ifndef VT_VTSNAP_FRAME_TREE_H
#define VT_VTSNAP_FRAME_TREE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

/* Who a frame's code belongs to; the flame graph colours them apart. */
enum class FrameKind : uint8_t {
  Program,  // the program's own code
  Jdk,      // the Java runtime's classes (java., javax., jdk., sun., com.sun.)
  Native,   // native code, the VM itself, a thread state
};

/* The kind of a Java frame by its class name (dots or slashes). */
FrameKind frameKindOfClass(const std::string &class_name);

/* What the folded stacks and the flame graph walk: frames numbered from
   0, the root, which stands for no frame; every other frame names its
   parent, which comes before it. Labels and details are composed when
   asked for, so that a source of millions of frames need hold none of
   its texts. */
class FrameSource {
public:
  std::string unit = "samples";  // what value counts

  virtual ~FrameSource() = default;
  /* The number of frames, the root included (at least 1). */
  virtual size_t frames() const = 0;
  virtual uint32_t parent(uint32_t frame) const = 0;
  virtual FrameKind kind(uint32_t frame) const = 0;
  /* The frame's own value (self samples, bytes). */
  virtual uint64_t value(uint32_t frame) const = 0;
  /* Appends the frame as a person reads it to out; the root's is "". */
  virtual void label(uint32_t frame, std::string &out) const = 0;
  /* Appends what is shown beside the frame on demand (source file and
     line) to out; "" when nothing is. */
  virtual void detail(uint32_t frame, std::string &out) const = 0;
  /* Called now and then between texts while they are composed: a source
     may give back the pages it composes them from. */
  virtual void rest() const {}
};

/* Frames whose texts are composed between two calls of rest(). */
constexpr size_t kFramesBetweenRests = size_t{1} << 16;

/* Bytes in pages of their own, grown by moving the pages rather than
   copying them, so that a store of many megabytes never holds its old
   and its new room at once. */
class PageBytes {
public:
  PageBytes() = default;
  PageBytes(PageBytes &&other) noexcept;
  PageBytes &operator=(PageBytes &&other) noexcept;
  ~PageBytes();
  /* Appends s; throws std::bad_alloc when no memory is left. */
  void append(std::string_view s);
  const char *data() const { return data_; }
  size_t size() const { return size_; }

private:
  char *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

/* The nodes are small and their texts are kept once each, numbered in the
   order they first came (a node's label, then its detail, node by node;
   text 0 is the empty one), so that trees of millions of frames fit. */
class FrameTree : public FrameSource {
public:
  struct Node {
    uint32_t parent = 0;  // index of the parent; 0 for the root's children
    uint32_t label = 0;   // the frame as a person reads it (a text)
    uint32_t detail = 0;  // shown beside it on demand: source file and line (a text)
    FrameKind kind = FrameKind::Program;
    uint64_t value = 0;  // the node's own value (self samples, bytes)
  };
  std::vector<Node> nodes{Node{}};  // the root is node 0

  FrameTree();

  /* Adds a node under parent and returns its index. */
  uint32_t add(uint32_t parent, std::string_view label, FrameKind kind, uint64_t value, std::string_view detail = "");
  /* Each node's value with that of all nodes below it, by index. */
  std::vector<uint64_t> totals() const;

  /* The number of a text, kept when it is new. */
  uint32_t text(std::string_view s);
  std::string_view textOf(uint32_t text) const {
    return std::string_view(texts_.data() + text_at_[text], text_at_[text + 1] - text_at_[text]);
  }
  size_t textCount() const { return text_at_.size() - 1; }
  std::string_view label(uint32_t node) const { return textOf(nodes[node].label); }
  std::string_view detail(uint32_t node) const { return textOf(nodes[node].detail); }

  size_t frames() const override { return nodes.size(); }
  uint32_t parent(uint32_t frame) const override { return nodes[frame].parent; }
  FrameKind kind(uint32_t frame) const override { return nodes[frame].kind; }
  uint64_t value(uint32_t frame) const override { return nodes[frame].value; }
  void label(uint32_t frame, std::string &out) const override { out += label(frame); }
  void detail(uint32_t frame, std::string &out) const override { out += detail(frame); }

  /* The child of parent with that label, added (with kind, no value and
     no detail) when there is none yet. */
  uint32_t child(uint32_t parent, std::string_view label, FrameKind kind);

  /* Room for nodes nodes in all, so that a tree of known size is not
     grown by doubling. */
  void reserve(size_t nodes) { this->nodes.reserve(nodes); }
  /* Frees what only adding needs, the indexes of texts and children:
     call once the tree is whole, before it is written.
     Adding nodes or texts afterwards throws std::logic_error. */
  void finish();

private:
  // Open addressing over numbers: 0 an empty slot, else the number + 1;
  // at most half full.
  struct Slots {
    std::vector<uint32_t> slots = std::vector<uint32_t>(16, 0);
    size_t used = 0;
  };
  size_t childHash(uint32_t node) const;

  PageBytes texts_;                // every text, back to back
  std::vector<uint32_t> text_at_;  // text i is texts_[text_at_[i], text_at_[i + 1])
  Slots text_index_;               // texts by their bytes
  Slots child_index_;              // nodes made by child, by parent and label
  bool finished_ = false;
};

/* Writes the frames as folded stacks: one line per frame with a value of
   its own, "root frame;...;frame value", frames joined by ";", children
   after their parent in index order. A ";" or line break inside a label
   is written as ":" or a space, so that every line splits back into the
   same frames. Returns false when writing failed. */
bool writeFolded(const FrameSource &frames, std::FILE *out);

#endif
