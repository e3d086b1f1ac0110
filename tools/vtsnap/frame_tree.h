/* Frames with a value each, the common ground of the views that draw or
   fold stacks (profile samples, allocated bytes): what those views walk,
   a tree that merges stacks into frames, and the folded stacks. */
#ifndef VT_VTSNAP_FRAME_TREE_H
#define VT_VTSNAP_FRAME_TREE_H

#include <cstdint>
#include <cstdio>
#include <functional>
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

/* A tree of frames that merges siblings of the same label, built stack by
   stack from the root down: each frame names its label by a key, which
   the owner's composer turns into the text, so that a tree of millions of
   frames holds none of its texts. Frames of different keys whose texts
   are the same are one frame, their subtrees merged. */
class FrameTree : public FrameSource {
public:
  /* Appends the text of key to out. */
  using Composer = std::function<void(uint32_t key, std::string &out)>;
  /* The key of the root, whose label is "". */
  static constexpr uint32_t kNoKey = UINT32_MAX;

  struct Node {
    uint32_t parent = 0;    // index of the parent; 0 for the root's children
    uint32_t key = kNoKey;  // the label's key
    uint64_t value = 0;     // the node's own value (self samples, bytes)
  };
  std::vector<Node> nodes{Node{}};  // the root is node 0
  /* What rest() does, when anything: say, give back the pages the texts
     are composed from. */
  std::function<void()> resting;

  /* Keys run from 0 to key_count - 1 and are composed by compose; what
     it reads must outlive the tree. */
  FrameTree(Composer compose, size_t key_count);

  /* The child of parent whose label is the text of key (below key_count),
     added (with kind and no value) when there is none yet. */
  uint32_t child(uint32_t parent, uint32_t key, FrameKind kind);

  /* Composes key's text for what child needs of it now, so that the owner
     can have texts composed in the order they lie. */
  void prepare(uint32_t key) { keyHash(key); }

  /* Each node's value with that of all nodes below it, by index. */
  std::vector<uint64_t> totals() const;

  size_t frames() const override { return nodes.size(); }
  uint32_t parent(uint32_t frame) const override { return nodes[frame].parent; }
  FrameKind kind(uint32_t frame) const override { return kinds_[frame]; }
  uint64_t value(uint32_t frame) const override { return nodes[frame].value; }
  void label(uint32_t frame, std::string &out) const override;
  void detail(uint32_t, std::string &) const override {}
  void rest() const override {
    if (resting)
      resting();
  }

  /* Room for nodes nodes in all, so that a tree of known size is not
     grown by doubling. */
  void reserve(size_t nodes);
  /* Frees what only adding needs, the index of children and the hashes of
     the keys: call once the tree is whole, before it is written. Adding
     nodes afterwards throws std::logic_error. */
  void finish();

private:
  uint32_t keyHash(uint32_t key);

  Composer compose_;
  std::vector<FrameKind> kinds_{FrameKind::Program};  // by node
  std::vector<uint32_t> key_hash_;                    // by key: its text's hash, 0 until asked for (then 1 or more)
  // Open addressing over node numbers: 0 an empty slot, else the node + 1;
  // grown once three quarters full.
  std::vector<uint32_t> child_index_ = std::vector<uint32_t>(16, 0);
  size_t children_ = 0;
  std::string scratch_[2];  // texts composed to tell keys apart
  bool finished_ = false;
};

/* Writes the frames as folded stacks: one line per frame with a value of
   its own, "root frame;...;frame value", frames joined by ";", children
   after their parent in index order. A ";" or line break inside a label
   is written as ":" or a space, so that every line splits back into the
   same frames. Returns false when writing failed. */
bool writeFolded(const FrameSource &frames, std::FILE *out);

#endif
