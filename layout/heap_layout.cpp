/*
 * Turns heap figures into four byte sections and back. Writing maps profile indices to snapshot
 * ids, checks limits, fills exactly sized buffers and passes them on with the symbol table.
 * Reading goes the other way: the symbol table comes first, because its classes and methods are
 * what the ids in the heap records are checked against. The field order in buildHeapSections and
 * readHeapSections is the format itself, so a change to one needs the same change in the other.
 */
#include "heap_layout.h"

#include <climits>

#include "section_codec.h"
#include "snapshot_util.h"

namespace {

// The high half gets its own statement because C++ leaves open which operand of | is evaluated
// first. Words 1 and 2 give 4294967298.
uint64_t u64(Snap_SectionReader &r) {
  const uint64_t high = r.u32();
  return high << 32 | r.u32();
}

}  // namespace

// Every check comes before the first write, so out is unchanged when this returns false.
bool buildHeapSections(const HeapData &data, HeapSections &out) {
  const HeapInfo &i = data.info;
  // The three counts are stored as u32 words below, and a larger one would be cut by the casts.
  if (data.sites.size() > UINT32_MAX || data.histogram.size() > UINT32_MAX || data.garbage.size() > UINT32_MAX)
    return false;
  size_t site_bytes = 0;
  for (const HeapSite &s : data.sites) {
    if (s.frames.size() > kMaxHeapFrames)
      return false;
    // A site with 3 frames takes 88 + 12 = 100 bytes. The sum must match what the loop below
    // writes, since the buffer is sized once and filled without further bounds checks.
    site_bytes += kHeapSiteSize + 4 * s.frames.size();
  }
  for (uint32_t g : data.garbage)
    if (g >= data.sites.size())
      return false;
  // Dividing the limit avoids a product that could overflow; it allows 89478485 rows of 24 bytes.
  if (site_bytes > static_cast<size_t>(INT_MAX) || data.histogram.size() > INT_MAX / kHistogramRowSize)
    return false;

  out.info.assign(kHeapInfoSize, 0);
  char *p = out.info.data();
  // Eight u32 words and then four u64 words fill the 64 bytes exactly. The last word here is the
  // reserved one, which the reader requires to be 0.
  for (uint32_t w : {i.flags, i.interval_bytes, i.max_frames, i.young, static_cast<uint32_t>(data.sites.size()),
                     static_cast<uint32_t>(data.histogram.size()), static_cast<uint32_t>(data.garbage.size()), 0u})
    put32(p, w);
  for (uint64_t w : {i.samples, i.collections, i.dropped, i.walk_us})
    put64(p, w);

  out.sites.assign(site_bytes, 0);
  p = out.sites.data();
  for (const HeapSite &s : data.sites) {
    put32(p, s.cls);
    put32(p, static_cast<uint32_t>(s.frames.size()));
    for (uint64_t w : {s.samples, s.sampled_bytes, s.bytes, s.objects, s.live_bytes, s.live_objects,
                       s.collected_objects, s.collected_bytes, s.young_objects, s.survived})
      put64(p, w);
    for (uint32_t f : s.frames)
      put32(p, f);
  }

  out.histogram.assign(kHistogramRowSize * data.histogram.size(), 0);
  p = out.histogram.data();
  for (const HistogramRow &r : data.histogram) {
    put32(p, r.cls);
    put32(p, 0);
    put64(p, r.instances);
    put64(p, r.bytes);
  }

  out.garbage.assign(4 * data.garbage.size(), 0);
  p = out.garbage.data();
  for (uint32_t g : data.garbage)
    put32(p, g);
  return true;
}

// Works on a copy, so the caller's data keeps its profile indices.
bool writeHeapSnapshot(const Profile &profile, const HeapData &data, const Snap_RunInfo &run,
                       const Snap_SnapshotTimes &times, const SnapshotPlace &place, std::string &name,
                       std::string &problem) {
  const std::vector<uint32_t> method_ids = symbolMethodIds(profile);
  // Class ids are the classes' places in profile order, from 1.
  HeapData written = data;
  // Index 0 becomes class id 1. A frame index beyond the profile's methods becomes 0, an id that
  // readHeapSections refuses, so callers must pass indices of this same profile.
  for (HeapSite &s : written.sites) {
    s.cls += 1;
    for (uint32_t &f : s.frames)
      f = f < method_ids.size() ? method_ids[f] : 0;
  }
  for (HistogramRow &r : written.histogram)
    r.cls += 1;
  std::vector<char> symbols;
  HeapSections sections;
  if (!buildSymbolTable(profile, run, times, symbols) || !buildHeapSections(written, sections)) {
    problem = "the heap analysis is too large for a snapshot";
    return false;
  }
  // The entries point into symbols and sections, which must stay unchanged until writeSnapshot
  // returns.
  std::vector<SectionOut> out = {
      {UT_SECTION_SYMBOL_TABLE, "SymbolTable", symbols.data(), symbols.size()},
      {kHeapInfoSection, "Heap Info", sections.info.data(), sections.info.size()},
      {kAllocSitesSection, "Alloc Sites", sections.sites.data(), sections.sites.size()},
      {kHistogramSection, "Histogram", sections.histogram.data(), sections.histogram.size()},
      {kGarbageMonitorSection, "Garbage Mon", sections.garbage.data(), sections.garbage.size()},
  };
  return writeSnapshot(kHeapSnapshotKind, out, place, name, problem);
}

// "Heap Info" is read first because its counts bound the other sections, and the garbage entries
// last because they index the sites. After a failure out may be partly filled and must not be
// used.
bool readHeapSections(const SectionBytes &info_bytes, const SectionBytes &site_bytes,
                      const SectionBytes &histogram_bytes, const SectionBytes &garbage_bytes, uint32_t class_count,
                      const std::function<bool(int32_t)> &known_method, HeapData &out, std::string &problem) {
  Snap_SectionReader w = readerOf(info_bytes);
  if (info_bytes.size != kHeapInfoSize)
    return damaged(problem, "Heap Info");
  HeapInfo &i = out.info;
  i.flags = w.u32();
  i.interval_bytes = w.u32();
  i.max_frames = w.u32();
  i.young = w.u32();
  const uint32_t site_count = w.u32(), row_count = w.u32(), garbage_count = w.u32(), reserved = w.u32();
  i.samples = u64(w);
  i.collections = u64(w);
  i.dropped = u64(w);
  i.walk_us = u64(w);
  // Four flag bits are defined, so 0x10 or above is refused.
  if (!w.atEnd() || reserved != 0 || i.flags > 0xF || i.max_frames > kMaxHeapFrames)
    return damaged(problem, "Heap Info");
  // Id 0 names no class, and with a class_count of 0 no id passes.
  const auto known_class = [class_count](uint32_t id) { return id >= 1 && id <= class_count; };

  Snap_SectionReader s = readerOf(site_bytes);
  // Each record takes at least its fixed part: a count that cannot fit is
  // refused before anything is reserved for it.
  if (site_count > site_bytes.size / kHeapSiteSize)
    return damaged(problem, "Alloc Sites");
  out.sites.reserve(site_count);
  for (uint32_t n = 0; n < site_count; ++n) {
    HeapSite site;
    site.cls = s.u32();
    const uint32_t depth = s.u32();
    site.samples = u64(s);
    site.sampled_bytes = u64(s);
    site.bytes = u64(s);
    site.objects = u64(s);
    site.live_bytes = u64(s);
    site.live_objects = u64(s);
    site.collected_objects = u64(s);
    site.collected_bytes = u64(s);
    site.young_objects = u64(s);
    site.survived = u64(s);
    // One check covers all the reads above, before any value is used. Bounding depth here keeps
    // the resize below to 16384 bytes for a site.
    if (!s.ok() || depth > kMaxHeapFrames || !known_class(site.cls) ||
        site.live_bytes > site.bytes || site.live_objects > site.objects ||
        site.young_objects > site.collected_objects)
      return damaged(problem, "Alloc Sites");
    site.frames.resize(depth);
    for (uint32_t &f : site.frames) {
      f = s.u32();
      // The range test comes before the cast, so the lookup gets a positive id. Without
      // known_method only the range is checked.
      if (!s.ok() || f == 0 || f > INT32_MAX || (known_method && !known_method(static_cast<int32_t>(f))))
        return damaged(problem, "Alloc Sites");
    }
    out.sites.push_back(std::move(site));
  }
  if (!s.atEnd())
    return damaged(problem, "Alloc Sites");

  // The exact size, 72 bytes for 3 rows, is settled before the resize, so a false count cannot
  // cause a large allocation and the loop needs no end check.
  if (histogram_bytes.size != kHistogramRowSize * static_cast<size_t>(row_count) ||
      (row_count != 0 && histogram_bytes.data == nullptr))
    return damaged(problem, "Histogram");
  Snap_SectionReader h = readerOf(histogram_bytes);
  out.histogram.resize(row_count);
  for (HistogramRow &r : out.histogram) {
    r.cls = h.u32();
    const uint32_t zero = h.u32();
    r.instances = u64(h);
    r.bytes = u64(h);
    // The row before is reached through the vector's contiguous storage, so the first row is
    // exempt. Equal sizes pass: 500, 500, 300 is accepted, 300, 500 is not.
    if (zero != 0 || !known_class(r.cls) || (&r != &out.histogram.front() && r.bytes > (&r - 1)->bytes))
      return damaged(problem, "Histogram");
  }

  if (garbage_bytes.size != 4 * static_cast<size_t>(garbage_count) ||
      (garbage_count != 0 && garbage_bytes.data == nullptr))
    return damaged(problem, "Garbage Mon");
  Snap_SectionReader g = readerOf(garbage_bytes);
  out.garbage.resize(garbage_count);
  // These are places from 0, unlike the ids from 1: index 3 needs at least four sites. Their
  // ranking is not checked.
  for (uint32_t &index : out.garbage) {
    index = g.u32();
    if (index >= out.sites.size())
      return damaged(problem, "Garbage Mon");
  }
  return true;
}

bool isHeapSnapshot(const std::vector<SnapshotSection> &sections) {
  for (const SnapshotSection &s : sections)
    if (s.type == kHeapInfoSection)
      return true;
  return false;
}

// The section list is filled as soon as the file opens, so callers have it even when a later step
// fails.
bool readHeapSnapshot(const char *path, HeapReading &out, std::vector<SnapshotSection> &sections,
                      std::string &problem) {
  auto file = std::make_shared<SnapshotReading>();
  if (!file->open(path, problem))
    return false;
  sections = file->sections();
  SectionBytes symbols, info, sites, histogram, garbage;
  if (!file->section(UT_SECTION_SYMBOL_TABLE, symbols, problem) || !file->section(kHeapInfoSection, info, problem) ||
      !file->section(kAllocSitesSection, sites, problem) || !file->section(kHistogramSection, histogram, problem) ||
      !file->section(kGarbageMonitorSection, garbage, problem))
    return false;
  // The shared file is handed over before the table is read, so it stays open as long as the
  // reading that refers to its bytes.
  out.file = file;
  if (!readSymbolTable(symbols, out, problem))
    return false;
  // The table's texts are read again from the file where a view shows them.
  file->release(symbols);
  // Needs the symbol table already read: both the class count and the method lookup come from out.
  if (!readHeapSections(info, sites, histogram, garbage, static_cast<uint32_t>(out.classes.size()),
                        [&out](int32_t id) { return out.method(id) != nullptr; }, out.data, problem))
    return false;
  // The heap's records are copied out: their pages go back.
  for (const SectionBytes *s : {&info, &sites, &histogram, &garbage})
    file->release(*s);
  return true;
}
