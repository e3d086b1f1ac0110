/*
 * Shows a heap snapshot as tables of live classes, allocation sites and short-lived objects, or
 * turns its allocation stacks into a frame tree for folded stacks and flame graphs. The tables
 * read the sites and leave them unchanged. The tree path consumes them: heapFrameTree empties the
 * stacks while it builds, then the callers drop the rest of the heap data before writing. The
 * symbol table has to outlive the tree, since frame labels are composed from it on demand.
 */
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
  // Divides until the value is below 1024 or the last unit is reached: 1536 gives "1.5 KiB",
  // 110000000 gives "104.9 MiB", and 5000 TiB stays in TiB. Below 1024 the exact integer is
  // printed.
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

// A top of 0 means no limit; otherwise the smaller of the two, so the loops never index past the
// rows.
size_t shownRows(size_t rows, size_t top) { return top != 0 && rows > top ? top : rows; }

}  // namespace

// Class numbers start at 1, so class 1 is classes[0]; 0 and numbers past the table give "?".
std::string heapClassName(const HeapReading &heap, uint32_t cls) {
  if (cls < 1 || cls > heap.classes.size())
    return "?";
  return std::string(heap.className(heap.classes[cls - 1]));
}

namespace {

// Frees the sites once the frame tree holds all that is written; the
// symbol table stays for the labels.
void releaseSites(HeapReading &heap) { heap.data = HeapData(); }

}  // namespace

// Uses up the stacks of heap.data, so anything that prints them must run before it. The returned
// tree refers to heap through its callbacks; heap must stay in place as long as the tree is used.
FrameTree heapFrameTree(HeapReading &heap) {
  // A frame's key is its method's place in the table's methods, then come
  // a method the table does not hold and the classes allocated, from
  // "new ?" on.
  const uint32_t methods = static_cast<uint32_t>(heap.methods.size());
  // With 100 methods and 20 classes, keys 0 to 99 are methods, 100 is the unknown method, 101 is
  // "new ?" and 102 to 121 are classes 1 to 20, which makes 122 keys.
  const uint32_t unknown = methods, classes = methods + 1;
  FrameTree tree(
      [&heap, unknown, classes](uint32_t key, std::string &out) {
        if (key < unknown) {
          const SymbolTable::Method &m = heap.methods[key];
          out += readableMethod(std::string(heap.className(heap.classOf(m))), std::string(heap.methodName(m)),
                                std::string(heap.signature(m)))
                     .full();
        } else if (key == unknown) {
          out += '?';
        } else {
          out += "new ";
          out += heapClassName(heap, key - classes);
        }
      },
      size_t{classes} + 1 + heap.classes.size());
  tree.unit = "bytes";
  tree.resting = [&heap] { releaseSymbolPages(heap); };
  // At most a frame per stack entry and one for the class, fewer where
  // stacks share their roots: room reserved and not used costs no memory.
  size_t most = 1;
  for (const HeapSite &site : heap.data.sites)
    most += site.frames.size() + 1;
  tree.reserve(most);
  // Kinds by class, found once each.
  std::vector<uint8_t> kinds(heap.classes.size(), 0xFF);
  // 0xFF marks a class whose kind has not been looked up yet, so the name is read once per class.
  // A null class, which stands for a method not in the table, counts as Program.
  auto kindOf = [&](const SymbolTable::Class *c) {
    if (c == nullptr)
      return FrameKind::Program;
    uint8_t &k = kinds[static_cast<size_t>(c - heap.classes.data())];
    if (k == 0xFF)
      k = static_cast<uint8_t>(frameKindOfClass(std::string(heap.className(*c))));
    return static_cast<FrameKind>(k);
  };
  // The key is the method's offset in heap.methods, which works because method() points into that
  // array.
  auto methodKey = [&](uint32_t id) {
    const SymbolTable::Method *m = heap.method(static_cast<int32_t>(id));
    return m != nullptr ? static_cast<uint32_t>(m - heap.methods.data()) : unknown;
  };
  // A class number out of range becomes 0 and so lands on the "new ?" key instead of running past
  // the key range.
  auto classKey = [&](const HeapSite &site) {
    return classes + (site.cls >= 1 && site.cls <= heap.classes.size() ? site.cls : 0);
  };
  // The texts are first composed in the order they lie in the table, which
  // gives its pages back as it goes: stacks name them in any order.
  std::vector<bool> used(size_t{classes} + 1 + heap.classes.size());
  for (const HeapSite &site : heap.data.sites) {
    for (uint32_t f : site.frames)
      used[methodKey(f)] = true;
    used[classKey(site)] = true;
  }
  size_t composed = 0;
  for (uint32_t key = 0; key < used.size(); ++key) {
    if (!used[key])
      continue;
    tree.prepare(key);
    // The results are dropped on purpose: the calls fill kinds while the names are being read in
    // table order, so the tree loop below need not go back to them.
    if (key < unknown)
      kindOf(&heap.classOf(heap.methods[key]));
    else if (key > classes)
      kindOf(&heap.classes[key - classes - 1]);
    // Counts composed texts, not keys, so long stretches of unused keys cause no rests.
    if (++composed % kFramesBetweenRests == 0)
      tree.rest();
  }
  // Swapping with an empty vector frees the storage at once; clear() would keep it.
  std::vector<bool>().swap(used);
  tree.rest();
  for (HeapSite &site : heap.data.sites) {
    uint32_t node = 0;
    // Frames are stored innermost first, so the walk runs backwards to start at the root. Frames
    // B, A and class C become the path A, B, "new C". The test before the decrement keeps the
    // unsigned index from wrapping, and a site without frames hangs its class directly under the
    // root.
    for (size_t i = site.frames.size(); i-- > 0;) {
      const uint32_t key = methodKey(site.frames[i]);
      node = tree.child(node, key, kindOf(key < unknown ? &heap.classOf(heap.methods[key]) : nullptr));
    }
    // Each stack is freed as soon as it is in the tree, so the two do not both reach full size in
    // memory.
    std::vector<uint32_t>().swap(site.frames);
    const uint32_t key = classKey(site);
    node = tree.child(node, key, kindOf(key > classes ? &heap.classes[key - classes - 1] : nullptr));
    // Bytes are added to the class node at the end of the path alone; finish() comes after the
    // last of them.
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

  // Summed over all rows, not just those shown, so that shares keep their meaning when top cuts
  // the table.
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
  // The histogram and the sampling have separate flags, so either part can be present without the
  // other; without samples the site tables are left out.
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
    // The class name starts after 61 columns, so 62 blanks set the stack one column further in.
    // The 49 in the table below does the same for its 48 columns.
    printStack(heap, s, std::string(62, ' ').c_str());
  }

  std::printf("\nTemporary objects: the sites whose objects die young the most (within %u collections)\n", i.young);
  if (d.garbage.empty())
    std::printf("  none seen\n");
  else
    std::printf("%12s %12s %12s %7s  %s\n", "Young", "Collected", "Live", "Young%", "Class, allocated at");
  for (size_t n = 0; n < shownRows(d.garbage.size(), top); ++n) {
    // garbage holds positions in d.sites, not sites of its own. The percentage is of the site's
    // collected objects: 90 young of 120 collected give 75.0%.
    const HeapSite &s = d.sites[d.garbage[n]];
    std::printf("%12" PRIu64 " %12" PRIu64 " %12" PRIu64 " %6.1f%%  %s\n", s.young_objects, s.collected_objects,
                s.live_objects, percent(s.young_objects, s.collected_objects), heapClassName(heap, s.cls).c_str());
    printStack(heap, s, std::string(49, ' ').c_str());
  }
}

int printHeapFolded(const char *snapshot, HeapReading &heap) {
  const FrameTree tree = heapFrameTree(heap);
  // The sites are no longer needed once the tree stands, and dropping them makes room before the
  // labels are written.
  releaseSites(heap);
  if (!writeFolded(tree, stdout)) {
    std::fprintf(stderr, "vtsnap: %s: cannot write the folded stacks\n", snapshot);
    return 1;
  }
  return 0;
}

int writeHeapFlame(const char *snapshot, HeapReading &heap, const std::string &html_path) {
  // The sum has to be taken before releaseSites, which leaves no sites to add up. The title names
  // the application, or the snapshot when that is absent or empty.
  uint64_t bytes = 0;
  for (const HeapSite &s : heap.data.sites)
    bytes += s.bytes;
  std::string title = std::string("Allocated bytes of ") +
                      (heap.run.application != nullptr && *heap.run.application != '\0' ? heap.run.application
                                                                                         : snapshot) +
                      ": " + bytesText(bytes) + " estimated";
  const FrameTree tree = heapFrameTree(heap);
  releaseSites(heap);
  return writeFlameView(tree, title, html_path);
}
