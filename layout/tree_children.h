/* The children of each node of a tree whose nodes name their parents,
   parents before children, in two flat arrays: what the walks down a
   tree of millions of nodes need, in place of a list per node.
   Header-only. */
#ifndef VT_LAYOUT_TREE_CHILDREN_H
#define VT_LAYOUT_TREE_CHILDREN_H

#include <cstddef>
#include <cstdint>
#include <vector>

class TreeChildren {
public:
  /* For nodes 0 to nodes - 1, node 0 the root; parentOf(i) names the
     parent of node i > 0, a node before it (others are left out). The
     children of each node come in index order. */
  template <class ParentOf> TreeChildren(size_t nodes, ParentOf parentOf) : first_(nodes + 1, 0) {
    // Counts, summed so that first_[p] ends p's children; filling from
    // the last node back then leaves it at their start, in index order,
    // with no second array of positions.
    for (size_t i = 1; i < nodes; ++i)
      if (parentOf(i) < i)
        ++first_[parentOf(i)];
    for (size_t i = 1; i <= nodes; ++i)
      first_[i] += first_[i - 1];
    kids_.resize(first_[nodes]);
    for (size_t i = nodes; i-- > 1;)
      if (parentOf(i) < i)
        kids_[--first_[parentOf(i)]] = static_cast<uint32_t>(i);
  }

  const uint32_t *begin(size_t node) const { return kids_.data() + first_[node]; }
  const uint32_t *end(size_t node) const { return kids_.data() + first_[node + 1]; }
  /* The children of node, to reorder in place. */
  uint32_t *begin(size_t node) { return kids_.data() + first_[node]; }
  uint32_t *end(size_t node) { return kids_.data() + first_[node + 1]; }

private:
  std::vector<uint32_t> first_;  // node i's children are kids_[first_[i], first_[i + 1])
  std::vector<uint32_t> kids_;
};

#endif
