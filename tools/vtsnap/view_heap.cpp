#include "view_heap.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "names.h"
#include "view_common.h"

namespace {

// "104.9 MiB", "512 B": bytes as a person reads them.
std::string bytesText(uint64_t bytes) {
  static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  size_t unit = 0;
  while (v >= 1024 && unit + 1 < sizeof kUnits / sizeof *kUnits) {
    v /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
  else
    std::snprintf(text, sizeof text, "%.1f %s", v, kUnits[unit]);
  return text;
}

// A method of the symbol table as a person reads it; "?" for an id it
// does not hold.
std::string methodName(const HeapReading &heap, uint32_t id) {
  const SymbolTable::Method *m = heap.method(static_cast<int32_t>(id));
  if (m == nullptr)
    return "?";
  return readableMethod(std::string(heap.className(heap.classOf(*m))), std::string(heap.methodName(*m)),
                        std::string(heap.signature(*m)))
      .full();
}

void printStack(const HeapReading &heap, const HeapSite &site, const char *indent) {
  for (uint32_t f : site.frames)
    std::printf("%sat %s\n", indent, methodName(heap, f).c_str());
  if (site.frames.empty())
    std::printf("%s(no Java frames)\n", indent);
}

size_t shownRows(size_t rows, size_t top) { return top != 0 && rows > top ? top : rows; }

}  // namespace

std::string heapClassName(const HeapReading &heap, uint32_t cls) {
  if (cls < 1 || cls > heap.classes.size())
    return "?";
  return std::string(heap.className(heap.classes[cls - 1]));
}

namespace {

// Frees the reading once its frame tree holds all that is written.
void releaseHeap(HeapReading &heap) {
  heap.data = HeapData();
  heap.release();
}

}  // namespace

FrameTree heapFrameTree(const HeapReading &heap) {
  FrameTree tree;
  tree.unit = "bytes";
  // At most a frame per stack entry and one for the class, fewer where
  // stacks share their roots: room reserved and not used costs no memory.
  size_t most = 1;
  for (const HeapSite &site : heap.data.sites)
    most += site.frames.size() + 1;
  tree.reserve(most);
  for (const HeapSite &site : heap.data.sites) {
    uint32_t node = 0;
    for (size_t i = site.frames.size(); i-- > 0;) {
      const SymbolTable::Method *m = heap.method(static_cast<int32_t>(site.frames[i]));
      const std::string cls(m != nullptr ? heap.className(heap.classOf(*m)) : std::string_view());
      node = tree.child(node, methodName(heap, site.frames[i]), frameKindOfClass(cls));
    }
    const std::string cls = heapClassName(heap, site.cls);
    node = tree.child(node, "new " + cls, frameKindOfClass(cls));
    tree.nodes[node].value += site.bytes;
  }
  tree.finish();
  return tree;
}

void printHeapSummary(const char *path, const HeapReading &heap, const std::vector<SnapshotSection> &sections,
                      size_t top) {
  const HeapData &d = heap.data;
  const HeapInfo &i = d.info;
  printRun(path, heap);
  if ((i.flags & kHeapFlagSampled) != 0)
    std::printf("Allocations  %" PRIu64 " samples, one about every %s a thread allocates; stacks to %u frames; %" PRIu64
                " collections%s\n",
                i.samples, bytesText(i.interval_bytes).c_str(), i.max_frames, i.collections,
                (i.flags & kHeapFlagGarbageKept) != 0 ? "" : "; collected objects not kept");
  else
    std::printf("Allocations  not sampled\n");
  if (i.dropped != 0)
    std::printf("             %" PRIu64 " samples found no room among the sites\n", i.dropped);
  printSections(sections);

  uint64_t live_bytes = 0, live_instances = 0;
  for (const HistogramRow &r : d.histogram) {
    live_bytes += r.bytes;
    live_instances += r.instances;
  }
  if ((i.flags & kHeapFlagHistogram) != 0) {
    std::printf("Live objects by class: %s in %" PRIu64 " objects of %zu classes (heap walked in %.1f ms)\n",
                bytesText(live_bytes).c_str(), live_instances, d.histogram.size(), i.walk_us / 1000.0);
    std::printf("%12s %7s %12s  %s\n", "Bytes", "Share", "Instances", "Class");
    for (size_t n = 0; n < shownRows(d.histogram.size(), top); ++n) {
      const HistogramRow &r = d.histogram[n];
      std::printf("%12s %6.1f%% %12" PRIu64 "  %s\n", bytesText(r.bytes).c_str(), percent(r.bytes, live_bytes),
                  r.instances, heapClassName(heap, r.cls).c_str());
    }
  } else {
    std::printf("Live objects by class: the heap was not walked\n");
  }
  if ((i.flags & kHeapFlagSampled) == 0)
    return;

  uint64_t allocated = 0;
  for (const HeapSite &s : d.sites)
    allocated += s.bytes;
  std::printf("\nAllocation sites by estimated bytes: %s in %zu sites\n", bytesText(allocated).c_str(),
              d.sites.size());
  std::printf("%12s %7s %12s %12s %12s  %s\n", "Est. bytes", "Share", "Est. objects", "Live bytes", "Collected",
              "Class, allocated at");
  for (size_t n = 0; n < shownRows(d.sites.size(), top); ++n) {
    const HeapSite &s = d.sites[n];
    std::printf("%12s %6.1f%% %12" PRIu64 " %12s %12s  %s\n", bytesText(s.bytes).c_str(), percent(s.bytes, allocated),
                s.objects, bytesText(s.live_bytes).c_str(), bytesText(s.collected_bytes).c_str(),
                heapClassName(heap, s.cls).c_str());
    printStack(heap, s, std::string(62, ' ').c_str());
  }

  std::printf("\nTemporary objects: the sites whose objects die young the most (within %u collections)\n", i.young);
  if (d.garbage.empty())
    std::printf("  none seen\n");
  else
    std::printf("%12s %12s %12s %7s  %s\n", "Young", "Collected", "Live", "Young%", "Class, allocated at");
  for (size_t n = 0; n < shownRows(d.garbage.size(), top); ++n) {
    const HeapSite &s = d.sites[d.garbage[n]];
    std::printf("%12" PRIu64 " %12" PRIu64 " %12" PRIu64 " %6.1f%%  %s\n", s.young_objects, s.collected_objects,
                s.live_objects, percent(s.young_objects, s.collected_objects), heapClassName(heap, s.cls).c_str());
    printStack(heap, s, std::string(49, ' ').c_str());
  }
}

int printHeapFolded(const char *snapshot, HeapReading &heap) {
  const FrameTree tree = heapFrameTree(heap);
  releaseHeap(heap);
  if (!writeFolded(tree, stdout)) {
    std::fprintf(stderr, "vtsnap: %s: cannot write the folded stacks\n", snapshot);
    return 1;
  }
  return 0;
}

int writeHeapFlame(const char *snapshot, HeapReading &heap, const std::string &html_path) {
  uint64_t bytes = 0;
  for (const HeapSite &s : heap.data.sites)
    bytes += s.bytes;
  std::string title = std::string("Allocated bytes of ") +
                      (heap.run.application != nullptr && *heap.run.application != '\0' ? heap.run.application
                                                                                         : snapshot) +
                      ": " + bytesText(bytes) + " estimated";
  const FrameTree tree = heapFrameTree(heap);
  releaseHeap(heap);
  return writeFlameView(tree, title, html_path);
}
