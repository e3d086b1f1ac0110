// The heap snapshot's layout: written through the store and read back as
// it was, in either byte order, and damaged sections refused by name.
#include "heap_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "general_string.h"

namespace {

char *copy(const char *s) { return UT_strAlloc(s, __FILE__, __LINE__); }

// Two program methods on the stacks, and classes of objects: indices of
// the profile, as the agent holds them.
struct Fixture {
  Profile profile;
  HeapData data;
  Fixture() {
    // Indices count from 0 in the order of interning: app.Main, byte[] and String are classes 0, 1
    // and 2, and main and fill are methods 0 and 1. The ids expected further down depend on this
    // order.
    uint32_t app = profile.internClass("app.Main", "Main.java");
    uint32_t main = profile.internMethod(app, "main", "([Ljava/lang/String;)V", 3, 9);
    uint32_t fill = profile.internMethod(app, "fill", "()V", 20, 4);
    uint32_t bytes = profile.internClass("byte[]", "");
    uint32_t strings = profile.internClass("java.lang.String", "");
    // The figures after the flags all differ, so two fields exchanged in writing or reading would
    // not compare equal.
    data.info = {kHeapFlagSampled | kHeapFlagHistogram, 524288, 4, 2, 1234, 17, 3, 4500};
    HeapSite kept;
    kept.cls = bytes;
    // Frames run from the top of the stack down: fill allocated, called by main.
    kept.frames = {fill, main};
    kept.samples = 100;
    kept.sampled_bytes = 104857600;
    // The value needs more than 32 bits, so losing or misplacing the high word would change it.
    kept.bytes = kept.live_bytes = 6000000000ull;  // past 2^32
    kept.objects = kept.live_objects = 100;
    HeapSite temp;
    temp.cls = strings;
    temp.frames = {main};
    temp.samples = 9;
    // Nine samples at an interval of 524288 bytes make 4718592 bytes, or 196608 objects of 24
    // bytes. All of them are collected, so the live figures stay at zero.
    temp.bytes = 4718592;
    temp.objects = temp.collected_objects = 196608;
    temp.collected_bytes = 4718592;
    temp.young_objects = 190000;
    temp.survived = 3;
    // A site with no frames is valid and must not upset the reading of what follows a stack of
    // length zero.
    HeapSite native;  // no Java frame
    native.cls = bytes;
    native.samples = 1;
    native.bytes = native.objects = 1;
    data.sites = {kept, temp, native};
    // Rows go from most bytes to least. The reader refuses them the other way round, so a row
    // added here has to keep that order.
    data.histogram = {{bytes, 8000, 105000000}, {strings, 700, 16800}};
    // This is the index of temp in data.sites, not a class or method id.
    data.garbage = {1};
  }
};

// Every field is compared by hand, so a field added to HeapSite, HeapInfo or HistogramRow must be
// added here too, or its loss on the way through a file would pass unnoticed.
bool sameData(const HeapData &a, const HeapData &b) {
  auto siteEq = [](const HeapSite &x, const HeapSite &y) {
    return x.cls == y.cls && x.frames == y.frames && x.samples == y.samples && x.sampled_bytes == y.sampled_bytes &&
           x.bytes == y.bytes && x.objects == y.objects && x.live_bytes == y.live_bytes &&
           x.live_objects == y.live_objects && x.collected_objects == y.collected_objects &&
           x.collected_bytes == y.collected_bytes && x.young_objects == y.young_objects && x.survived == y.survived;
  };
  const HeapInfo &i = a.info, &j = b.info;
  bool same = i.flags == j.flags && i.interval_bytes == j.interval_bytes && i.max_frames == j.max_frames &&
              i.young == j.young && i.samples == j.samples && i.collections == j.collections &&
              i.dropped == j.dropped && i.walk_us == j.walk_us && a.sites.size() == b.sites.size() &&
              a.histogram.size() == b.histogram.size() && a.garbage == b.garbage;
  // The sizes were compared first and same stops the loop, so b is never indexed past its end.
  for (size_t n = 0; same && n < a.sites.size(); ++n)
    same = siteEq(a.sites[n], b.sites[n]);
  for (size_t n = 0; same && n < a.histogram.size(); ++n)
    same = a.histogram[n].cls == b.histogram[n].cls && a.histogram[n].instances == b.histogram[n].instances &&
           a.histogram[n].bytes == b.histogram[n].bytes;
  return same;
}

// The data with the snapshot's ids: classes and methods from 1.
HeapData withIds(HeapData d) {
  // Only classes and methods move from index to id: frames {1, 0} become {2, 1}. The garbage list
  // stays as it is, since its entries index the sites. The argument is a copy, so the caller's
  // data keeps its indices.
  for (HeapSite &s : d.sites) {
    ++s.cls;
    for (uint32_t &f : s.frames)
      ++f;
  }
  for (HistogramRow &r : d.histogram)
    ++r.cls;
  return d;
}

// The data goes in with the profile's indices and is expected back with the snapshot's ids, which
// is why the comparison runs through withIds.
TEST(HeapSnapshot, WrittenThroughTheStoreAndReadBackWithItsNames) {
  Fixture f;
  Snap_RunInfo run;
  run.version = copy("veltraagent test");
  run.application = copy("app.Main");
  Snap_SnapshotTimes times;
  times.vmStartTime = 1700000000000;
  times.clearTime = 1700000000100;
  times.currentTime = 1700000005000;
  const std::string dir = vttest::makeTempDir();
  std::string name, problem;
  ASSERT_TRUE(writeHeapSnapshot(f.profile, f.data, run, times, {dir.c_str(), "app.Main", nullptr}, name, problem))
      << problem;
  EXPECT_EQ(name.substr(name.size() - 4), ".vth");

  HeapReading back;
  std::vector<SnapshotSection> sections;
  ASSERT_TRUE(readHeapSnapshot(name.c_str(), back, sections, problem)) << problem;
  EXPECT_TRUE(isHeapSnapshot(sections));
  std::vector<int> types;
  for (const SnapshotSection &s : sections)
    types.push_back(s.type);
  // The heap's own four sections follow the section of type 1, and their order in the file is part
  // of what is checked.
  EXPECT_EQ(types, (std::vector<int>{1, 20, 21, 22, 23}));
  EXPECT_TRUE(sameData(back.data, withIds(f.data)));
  EXPECT_STREQ(back.run.application, "app.Main");
  ASSERT_EQ(back.classes.size(), 3u);
  // The vector counts from 0 while ids count from 1, so position 1 is the class with id 2. The
  // method lookup below takes an id, and id 2 is fill.
  EXPECT_EQ(back.className(back.classes[1]), "byte[]");
  ASSERT_NE(back.method(2), nullptr);
  EXPECT_EQ(back.methodName(*back.method(2)), "fill");
}

// Each word in the other byte order.
std::vector<char> swapped(const std::vector<char> &bytes) {
  std::vector<char> out(bytes);
  // Reversing four bytes at a time is right for 64-bit figures too: they are stored as two words,
  // high half first, and the halves keep their places in either byte order.
  for (size_t i = 0; i + 4 <= out.size(); i += 4)
    std::reverse(out.begin() + i, out.begin() + i + 4);
  return out;
}

// Each section is held in bytes of its own, so a test can copy the set and damage one without
// touching the rest.
struct Built {
  std::vector<char> info, sites, histogram, garbage;
};

// A swap of 1 tells the reader that the bytes are in the other order. The default limits fit the
// Fixture: class ids 1 to 3 and method ids 1 to 2.
bool read(const Built &b, char swap, HeapData &out, std::string &problem, uint32_t classes = 3,
          int32_t methods = 2) {
  auto bytes = [swap](const std::vector<char> &v) { return SectionBytes{v.data(), v.size(), swap}; };
  return readHeapSections(bytes(b.info), bytes(b.sites), bytes(b.histogram), bytes(b.garbage), classes,
                          [methods](int32_t id) { return id >= 1 && id <= methods; }, out, problem);
}

// The data must already carry ids from 1, because the reader refuses class id 0. Callers therefore
// pass the Fixture's data through withIds first.
Built build(const HeapData &d) {
  HeapSections s;
  EXPECT_TRUE(buildHeapSections(d, s));
  return {s.info, s.sites, s.histogram, s.garbage};
}

TEST(HeapSnapshot, SectionsOfTheOtherByteOrderReadTheSame) {
  const HeapData d = withIds(Fixture().data);
  Built b = build(d);
  Built other{swapped(b.info), swapped(b.sites), swapped(b.histogram), swapped(b.garbage)};
  HeapData back;
  std::string problem;
  ASSERT_TRUE(read(other, 1, back, problem)) << problem;
  EXPECT_TRUE(sameData(back, d));
}

// Words of the sites section: the first site's class, its frame count,
// its live bytes (high half) and its first frame.
constexpr size_t kClassWord = 0, kDepthWord = 4, kLiveBytesHigh = 40, kFirstFrame = 88;

// The word is written in the machine's own order, so the result has to be read with swap 0.
// Nothing checks the offset; it must leave four bytes inside the section.
void putWord(std::vector<char> &bytes, size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

TEST(HeapSnapshot, DamagedSectionsAreRefusedByName) {
  const Built good = build(withIds(Fixture().data));
  // The message names the section where the contradiction shows, which need not be the one
  // damaged. Setting the site count in Heap Info to 4, when three sites are stored, leaves that
  // section well formed and makes Alloc Sites the damaged one. Likewise garbage index 3 is refused
  // because three sites have indices 0 to 2.
  struct Case {
    const char *what;
    void (*damage)(Built &);
    const char *problem;
  } cases[] = {
      {"info cut short", [](Built &b) { b.info.pop_back(); }, "damaged Heap Info section"},
      {"unknown flags", [](Built &b) { putWord(b.info, 0, 0x100); }, "damaged Heap Info section"},
      {"reserved word set", [](Built &b) { putWord(b.info, 28, 1); }, "damaged Heap Info section"},
      {"histogram's reserved word set", [](Built &b) { putWord(b.histogram, 4, 1); }, "damaged Histogram section"},
      {"more sites than it holds", [](Built &b) { putWord(b.info, 16, 4); }, "damaged Alloc Sites section"},
      {"a count no section can hold", [](Built &b) { putWord(b.info, 16, 0xFFFFFFFF); },
       "damaged Alloc Sites section"},
      {"fewer sites than it holds", [](Built &b) { putWord(b.info, 16, 2); }, "damaged Alloc Sites section"},
      {"frames past the end", [](Built &b) { putWord(b.sites, kDepthWord, 1000); }, "damaged Alloc Sites section"},
      {"too deep a stack", [](Built &b) { putWord(b.sites, kDepthWord, 5000); }, "damaged Alloc Sites section"},
      {"class id 0", [](Built &b) { putWord(b.sites, kClassWord, 0); }, "damaged Alloc Sites section"},
      {"class id past the table", [](Built &b) { putWord(b.sites, kClassWord, 4); }, "damaged Alloc Sites section"},
      {"unknown method", [](Built &b) { putWord(b.sites, kFirstFrame, 9); }, "damaged Alloc Sites section"},
      {"more alive than allocated", [](Built &b) { putWord(b.sites, kLiveBytesHigh, 0xFFFF); },
       "damaged Alloc Sites section"},
      {"a byte after the last site", [](Built &b) { b.sites.push_back(0); }, "damaged Alloc Sites section"},
      {"histogram cut short", [](Built &b) { b.histogram.resize(b.histogram.size() - 4); },
       "damaged Histogram section"},
      {"histogram out of order", [](Built &b) { std::swap_ranges(b.histogram.begin(), b.histogram.begin() + 24,
                                                                 b.histogram.begin() + 24); },
       "damaged Histogram section"},
      {"histogram class unknown", [](Built &b) { putWord(b.histogram, 0, 77); }, "damaged Histogram section"},
      {"garbage names no site", [](Built &b) { putWord(b.garbage, 0, 3); }, "damaged Garbage Mon section"},
      {"garbage count off", [](Built &b) { putWord(b.info, 24, 2); }, "damaged Garbage Mon section"},
  };
  for (const Case &c : cases) {
    // A fresh copy keeps one case's damage out of the next.
    Built b = good;
    c.damage(b);
    HeapData out;
    std::string problem;
    EXPECT_FALSE(read(b, 0, out, problem)) << c.what;
    EXPECT_EQ(problem, c.problem) << c.what;
  }
  HeapData out;
  std::string problem;
  // The undamaged sections must still be accepted, otherwise the refusals above could come from
  // something all the cases share.
  EXPECT_TRUE(read(good, 0, out, problem)) << problem;
}

}  // namespace
