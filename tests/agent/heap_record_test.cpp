// The heap analysis's plain parts: its options, class names in source
// form, the scaling of samples to estimated bytes, and the sites with what
// became of their objects.
#include "heap_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "heap_options.h"
#include "threads_options.h"

namespace {

// Options the list leaves out keep the defaults set by HeapOptions itself, so the first half reads
// an argument list that sets none of the fields checked. The second half gives each option a value
// unlike its default, so a value that was never stored would show.
TEST(HeapOptions, DefaultsValuesAndRefusals) {
  HeapOptions d;
  std::string problem;
  ASSERT_TRUE(readHeapOptions({"-vt_function=heapdump"}, d, problem));
  EXPECT_EQ(d.interval_bytes, 512u * 1024);
  EXPECT_EQ(d.max_frames, 4u);
  EXPECT_EQ(d.garbage_monitor, 10u);
  EXPECT_TRUE(d.garbage_keep && d.heap_snapshot && d.record_from_start);
  EXPECT_FALSE(d.profile_snapshot);

  HeapOptions o;
  ASSERT_TRUE(readHeapOptions({"-vt_alloc_interval=4096", "-vt_max_stack_trace=all", "-vt_garbage_monitor=0",
                               "-vt_garbage_keep=false", "-vt_final_snapshot=all", "-vt_record_from_start=none"},
                              o, problem))
      << problem;
  EXPECT_EQ(o.interval_bytes, 4096u);
  // The word "all" is accepted where a number is expected and stored as kAllStackTrace, while
  // numbers past the limit are refused further down.
  EXPECT_EQ(o.max_frames, kAllStackTrace);
  EXPECT_EQ(o.garbage_monitor, 0u);
  EXPECT_FALSE(o.garbage_keep || o.record_from_start);
  EXPECT_TRUE(o.heap_snapshot && o.profile_snapshot);

  // The value is a list split at commas and matched without regard to case. Naming one kind
  // switches the other off: "performance" alone clears heap_snapshot, although that is on by
  // default.
  struct Kinds {
    const char *arg;
    bool heap, profile;
  } kinds[] = {{"-vt_final_snapshot=performance", false, true},
               {"-vt_final_snapshot=heapdump,performance", true, true},
               {"-vt_final_snapshot=none", false, false},
               {"-vt_final_snapshot=HEAPDUMP", true, false}};
  for (const Kinds &k : kinds) {
    HeapOptions h;
    ASSERT_TRUE(readHeapOptions({k.arg}, h, problem)) << k.arg;
    EXPECT_EQ(h.heap_snapshot, k.heap) << k.arg;
    EXPECT_EQ(h.profile_snapshot, k.profile) << k.arg;
  }

  // Numbers must be whole and in range: zero bytes, a "k" suffix, no frames and 4097 frames are
  // all refused. In a list, one unknown word refuses the value even when the word before it is
  // good.
  for (const char *bad : {"-vt_alloc_interval=0", "-vt_alloc_interval=512k", "-vt_max_stack_trace=0",
                          "-vt_max_stack_trace=4097", "-vt_garbage_monitor=-1", "-vt_garbage_keep=sometimes",
                          "-vt_final_snapshot=heapdump,coverage", "-vt_record_from_start=later"}) {
    HeapOptions h;
    problem.clear();
    EXPECT_FALSE(readHeapOptions({bad}, h, problem)) << bad;
    // The option's name is the text before the equals sign, so "-vt_alloc_interval=0" gives
    // "-vt_alloc_interval". The rfind at position 0 is a starts-with test, which leaves the rest
    // of the message free to change.
    const std::string name = std::string(bad).substr(0, std::string(bad).find('='));
    EXPECT_EQ(problem.rfind("invalid value for " + name, 0), 0u)
        << problem;
  }
}

// Each leading bracket becomes a pair of brackets after the name. Q is no primitive type's letter,
// so "[Q" comes back as it stands, and so does the empty signature.
TEST(HeapRecord, ObjectClassNamesInSourceForm) {
  const struct {
    const char *signature, *name;
  } cases[] = {
      {"Ljava/lang/String;", "java.lang.String"}, {"[B", "byte[]"},
      {"[[Ljava/lang/Object;", "java.lang.Object[][]"}, {"[[[J", "long[][][]"},
      {"LMain$Inner;", "Main$Inner"},              {"[Q", "[Q"},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(objectClassName(c.signature), c.name) << c.signature;
}

// Samples as the VM takes them: a sampling point about every interval
// bytes (exponential gaps), an allocation sampled when it holds one. The
// scaled samples must give back what was allocated, for objects far
// smaller than the interval, about as large and far larger.
TEST(HeapRecord, ScaledSamplesEstimateTheBytesAndObjectsAllocated) {
  const uint32_t interval = 512 * 1024;
  for (uint64_t size : {24ull, 512ull * 1024, 8ull << 20}) {
    // Seeding with the size repeats the same draws in each run, so the 5% tolerance is not a
    // matter of luck. For 24-byte objects about 8192 of some 179 million are sampled, which puts
    // the expected error near 1%.
    std::mt19937_64 random(size);
    std::exponential_distribution<double> gap(1.0 / interval);
    HeapRecorder r(interval, true);
    const uint64_t total = 4ull << 30, objects = total / size;
    double until = gap(random);
    const uint32_t frame = 7;
    for (uint64_t n = 0; n < objects; ++n) {
      // The variable until is the distance in bytes to the next sampling point. An object that
      // ends before it is passed over and only shortens the distance.
      if (static_cast<double>(size) < until) {
        until -= static_cast<double>(size);
        continue;
      }
      r.addSample(1, &frame, 1, size);
      // A fresh gap can be drawn from the object's end because exponential gaps have no memory. An
      // 8 MiB object spans about 16 points but still gives one sample.
      until = gap(random);
    }
    HeapData d = r.data(0);
    ASSERT_EQ(d.sites.size(), 1u);
    EXPECT_NEAR(static_cast<double>(d.sites[0].bytes), static_cast<double>(total), 0.05 * total) << size;
    EXPECT_NEAR(static_cast<double>(d.sites[0].objects), static_cast<double>(objects), 0.05 * objects) << size;
  }
  // An object of 128 intervals is practically certain to hold a sampling point, so its sample
  // stands for itself alone.
  EXPECT_DOUBLE_EQ(sampleWeight(64ull << 20, 512 * 1024), 1.0);
}

// At an interval of 1000 bytes, about one 16-byte object in 63 is sampled, so the eight
// temporaries stand for roughly 504 objects, while the 1 MiB object stands for one.
TEST(HeapRecord, SitesAreByClassAndStackWithTheFateOfTheirObjects) {
  const uint32_t interval = 1000;
  const uint32_t a[] = {1, 2, 3}, b[] = {4, 2, 3};
  HeapRecorder r(interval, true);
  const uint64_t kept = r.addSample(10, a, 3, 1 << 20);  // large: one object, its bytes
  std::vector<uint64_t> temporaries;
  for (int i = 0; i < 8; ++i)
    temporaries.push_back(r.addSample(11, b, 3, 16));
  r.addSample(12, b, 3, 16);
  const uint64_t old = r.addSample(11, a, 2, 16);  // a shorter stack is a site of its own
  EXPECT_NE(kept, 0u);
  // The collection is reported before the objects it freed. The temporaries have then seen one
  // finished collection, the one that took them, and count as having survived none.
  r.collectionFinished();
  for (size_t i = 0; i < temporaries.size(); ++i)
    r.objectFreed(temporaries[i]);
  r.objectFreed(temporaries[0]);  // told twice: counted once
  r.objectFreed(kept + 1000);    // a tag never handed out
  for (int i = 0; i < 5; ++i)
    r.collectionFinished();
  // Six collections have finished since this object was sampled and the last one took it, which
  // leaves five survived and makes it no young death.
  r.objectFreed(old);  // survived five collections

  HeapData d = r.data(10);
  // The sites are class 10 on a, class 11 on b, class 12 on b, and class 11 on the two-frame
  // stack. Their samples are 1 + 8 + 1 + 1 = 11.
  ASSERT_EQ(d.sites.size(), 4u);
  EXPECT_EQ(d.info.samples, 11u);
  EXPECT_EQ(d.info.collections, 6u);
  // Most estimated bytes first.
  const HeapSite &big = d.sites[0], &temp = d.sites[1];
  EXPECT_EQ(big.cls, 10u);
  EXPECT_EQ(big.frames, std::vector<uint32_t>(a, a + 3));
  EXPECT_EQ(big.objects, 1u);
  EXPECT_EQ(big.live_bytes, big.bytes);
  EXPECT_EQ(big.collected_objects, 0u);

  const double w = sampleWeight(16, interval);
  EXPECT_EQ(temp.cls, 11u);
  EXPECT_EQ(temp.samples, 8u);
  EXPECT_EQ(temp.sampled_bytes, 8u * 16);
  // Weights are summed before rounding. Rounding each sample first could drift from this figure as
  // samples add up.
  EXPECT_EQ(temp.objects, std::llround(8 * w));
  EXPECT_EQ(temp.live_objects, 0u);
  EXPECT_EQ(temp.collected_objects, temp.objects);
  EXPECT_EQ(temp.young_objects, temp.objects);
  EXPECT_EQ(temp.survived, 0u);
  // The two sites left hold one 16-byte sample each and tie in estimated bytes, so they are found
  // by class and stack depth and not by position.
  for (const HeapSite &s : d.sites)
    if (s.cls == 11 && s.frames.size() == 2) {
      EXPECT_EQ(s.young_objects, 0u);
      EXPECT_EQ(s.collected_objects, std::llround(w));
      EXPECT_EQ(s.survived, 5u);
    } else if (s.cls == 12) {
      EXPECT_EQ(s.live_objects, s.objects);
    }
  // Only the temporaries died young.
  EXPECT_EQ(d.garbage, std::vector<uint32_t>{1});
  // The argument of data() bounds the garbage list, whose entries are indices into sites. With 0
  // nothing is listed.
  EXPECT_TRUE(r.data(0).garbage.empty());
}

TEST(HeapRecord, WithoutGarbageKeptOnlyWhatLivesStays) {
  const uint32_t frames[] = {1};
  const uint32_t other[] = {2};
  const uint32_t third[] = {3};
  HeapRecorder r(100, false);
  const uint64_t live = r.addSample(1, frames, 1, 32);
  const uint64_t dead = r.addSample(1, frames, 1, 32);
  for (int i = 0; i < 3; ++i)
    r.objectFreed(r.addSample(2, other, 1, 64));
  r.objectFreed(r.addSample(3, third, 1, 64));
  r.objectFreed(dead);
  (void)live;

  HeapData listed = r.data(1);  // the site of class 2 died young the most
  ASSERT_EQ(listed.sites.size(), 2u);
  // The order of the two sites is not taken for granted here; the one of class 1 is picked
  // wherever it stands.
  const HeapSite &kept = listed.sites[listed.sites[0].cls == 1 ? 0 : 1];
  // Two samples were added at this site and one object died, so the dead one's share has been
  // taken back out.
  EXPECT_EQ(kept.samples, 1u);
  EXPECT_EQ(kept.bytes, kept.live_bytes);
  ASSERT_EQ(listed.garbage.size(), 1u);
  const HeapSite &gone = listed.sites[listed.garbage[0]];
  // A site whose objects are all dead comes back only because the garbage list names it. Its
  // allocation figures are zero, but its young deaths are kept; class 3 misses the single place in
  // the list and is absent.
  EXPECT_EQ(gone.cls, 2u);
  EXPECT_EQ(gone.samples, 0u);
  EXPECT_EQ(gone.bytes, 0u);
  EXPECT_GT(gone.young_objects, 0u);

  EXPECT_EQ(r.data(0).sites.size(), 1u);
}

// Frames 1 and 2 fill the two places, so the stacks of frames 3 and 4 are dropped. They still
// count in info.samples, which makes 4 + 1 = 5 with the repeat of frame 1.
TEST(HeapRecord, SitesPastTheBoundAreCountedAsDropped) {
  HeapRecorder r(100, true, 2);
  for (uint32_t f = 1; f <= 4; ++f)
    r.addSample(1, &f, 1, 8);
  const uint32_t first = 1;
  EXPECT_NE(r.addSample(1, &first, 1, 8), 0u);  // a known site still counts
  HeapData d = r.data(0);
  EXPECT_EQ(d.sites.size(), 2u);
  EXPECT_EQ(d.info.samples, 5u);
  EXPECT_EQ(d.info.dropped, 2u);
}

}  // namespace
