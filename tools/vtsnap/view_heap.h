/* The heap views of vtsnap: where the memory of a run went, from a heap
   snapshot (".vth"): the live objects by class, the allocation sites with
   their estimated bytes and objects, what of them is alive and what was
   collected, and the sites whose objects die young; and the allocated
   bytes by stack as folded stacks or a flame graph. */
#ifndef VT_VTSNAP_VIEW_HEAP_H
#define VT_VTSNAP_VIEW_HEAP_H

#include <cstddef>
#include <string>
#include <vector>

#include "frame_tree.h"
#include "heap_layout.h"

/* The estimated bytes allocated as a frame tree: each site's stack from
   its outermost frame to the allocating one, then the class allocated
   ("new byte[]") holding the site's bytes. The sites' stacks are emptied
   as they are taken; the labels are read from heap's symbol table, which
   must outlive the tree. */
FrameTree heapFrameTree(HeapReading &heap);

/* The class name of a class id, "?" for one the snapshot does not hold. */
std::string heapClassName(const HeapReading &heap, uint32_t cls);

/* Prints the summary: run information, the sampling, the top rows of the
   histogram, of the sites and of the garbage monitor's list (all of them
   when top is 0). */
void printHeapSummary(const char *path, const HeapReading &heap, const std::vector<SnapshotSection> &sections,
                      size_t top);

/* Writes the folded stacks of allocated bytes on standard output, emptying
   heap once its frame tree is made. Returns the exit status: 0, or 1
   after one line on standard error. */
int printHeapFolded(const char *snapshot, HeapReading &heap);

/* Writes the flame graph of allocated bytes to html_path and says where
   on standard output, emptying heap once its frame tree is made. Returns
   the exit status. */
int writeHeapFlame(const char *snapshot, HeapReading &heap, const std::string &html_path);

#endif
