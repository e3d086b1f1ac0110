/* A tree of frames with a value each, the common ground of the views that
   draw or fold stacks: profile samples, allocated bytes. Node 0 is the
   root, which stands for no frame; every other node names its parent,
   which comes before it. */
#ifndef VT_VTSNAP_FRAME_TREE_H
#define VT_VTSNAP_FRAME_TREE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

/* Who a frame's code belongs to; the flame graph colours them apart. */
enum class FrameKind : uint8_t {
  Program,  // the program's own code
  Jdk,      // the Java runtime's classes (java., javax., jdk., sun., com.sun.)
  Native,   // native code, the VM itself, a thread state
};

/* The kind of a Java frame by its class name (dots or slashes). */
FrameKind frameKindOfClass(const std::string &class_name);

struct FrameTree {
  struct Node {
    uint32_t parent = 0;  // index of the parent; 0 for the root's children
    std::string label;    // the frame as a person reads it
    std::string detail;   // shown beside it on demand: source file and line
    FrameKind kind = FrameKind::Program;
    uint64_t value = 0;  // the node's own value (self samples, bytes)
  };
  std::vector<Node> nodes{Node{}};  // the root is node 0
  std::string unit = "samples";     // what value counts

  /* Adds a node under parent and returns its index. */
  uint32_t add(uint32_t parent, std::string label, FrameKind kind, uint64_t value, std::string detail = "");
  /* Each node's value with that of all nodes below it, by index. */
  std::vector<uint64_t> totals() const;
};

/* Writes the tree as folded stacks: one line per node with a value of its
   own, "root frame;...;frame value", frames joined by ";". A ";" or line
   break inside a label is written as ":" or a space, so that every line
   splits back into the same frames. Returns false when writing failed. */
bool writeFolded(const FrameTree &tree, std::FILE *out);

#endif
