#include "frame_tree.h"

#include <cinttypes>

FrameKind frameKindOfClass(const std::string &class_name) {
  static const char *const kJdk[] = {"java.", "javax.", "jdk.", "sun.", "com.sun.",
                                     "java/", "javax/", "jdk/", "sun/", "com/sun/"};
  for (const char *prefix : kJdk)
    if (class_name.rfind(prefix, 0) == 0)
      return FrameKind::Jdk;
  return FrameKind::Program;
}

uint32_t FrameTree::add(uint32_t parent, std::string label, FrameKind kind, uint64_t value, std::string detail) {
  Node n;
  n.parent = parent;
  n.label = std::move(label);
  n.detail = std::move(detail);
  n.kind = kind;
  n.value = value;
  nodes.push_back(std::move(n));
  return static_cast<uint32_t>(nodes.size() - 1);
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
  // Depth first with one running path, so that memory stays with the depth.
  std::vector<std::vector<uint32_t>> children(tree.nodes.size());
  for (size_t i = tree.nodes.size(); i-- > 1;)
    children[tree.nodes[i].parent].push_back(static_cast<uint32_t>(i));
  std::string path;
  std::vector<std::pair<uint32_t, size_t>> stack;  // node, path length before it
  for (uint32_t c : children[0])
    stack.push_back({c, 0});
  while (!stack.empty()) {
    auto [i, before] = stack.back();
    stack.pop_back();
    path.resize(before);
    if (before > 0)
      path += ';';
    for (char c : tree.nodes[i].label)
      path += c == ';' ? ':' : (c == '\n' || c == '\r') ? ' ' : c;
    if (tree.nodes[i].value > 0 && std::fprintf(out, "%s %" PRIu64 "\n", path.c_str(), tree.nodes[i].value) < 0)
      return false;
    for (uint32_t c : children[i])
      stack.push_back({c, path.size()});
  }
  return std::fflush(out) == 0;
}
