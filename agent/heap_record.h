/* The allocations a heap analysis has sampled, aggregated by site (the
   class allocated and the allocation stack) and scaled to estimated bytes
   and objects, with what became of each sampled object: still alive, or
   collected after how many collections. Plain data, filled from the VM's
   sampling and free events; the caller serialises the calls, but for
   collectionFinished, which may come from any thread at any time. */
#ifndef VT_AGENT_HEAP_RECORD_H
#define VT_AGENT_HEAP_RECORD_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "heap_layout.h"

/* Sites a run keeps; samples of later sites are counted as dropped. */
constexpr size_t kDefaultHeapSiteCap = 100000;
/* A collected object died young when at most this many collections ended
   between its allocation and its death. The VM tells of deaths after the
   collection that found them has ended, sometimes one or two later. */
constexpr uint32_t kYoungCollections = 2;

/* How many objects of size bytes a sample stands for, with one sample
   about every interval bytes allocated: the chance that an allocation of
   size bytes holds a sampling point is 1 - e^(-size/interval). */
double sampleWeight(uint64_t size, uint32_t interval);

/* The class of an object in source form, from its class signature:
   "Ljava/lang/String;" gives "java.lang.String", "[B" "byte[]" and
   "[[Ljava/lang/Object;" "java.lang.Object[][]". A signature of no known
   form comes back with its slashes as dots. */
std::string objectClassName(const char *signature);

class HeapRecorder {
public:
  HeapRecorder(uint32_t interval_bytes, bool garbage_keep, size_t site_cap = kDefaultHeapSiteCap);

  /* Counts one sampled object of size bytes, of class cls, allocated on
     the stack frames[0] (the allocating frame) to frames[depth - 1].
     Returns the object's tag (from 1, below kFirstClassTag), or 0 when the
     site bound left no room for it. */
  uint64_t addSample(uint32_t cls, const uint32_t *frames, size_t depth, uint64_t size);

  /* A sampled object was collected; tags it did not hand out are passed
     over. */
  void objectFreed(uint64_t tag);

  /* A garbage collection ended. */
  void collectionFinished() { collections_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t collections() const { return collections_.load(std::memory_order_relaxed); }

  /* Tags from here up are not sampled objects' (heap walks use them). */
  static constexpr uint64_t kFirstClassTag = uint64_t{1} << 62;

  /* The sites, most estimated bytes first, and the garbage monitor's list
     of the garbage_monitor sites whose objects died young the most. The
     info's counts of samples, collections and dropped samples are set;
     without garbage kept, sites with nothing alive are left out unless
     the list names them. */
  HeapData data(unsigned garbage_monitor) const;

  uint64_t samples() const { return samples_; }

private:
  struct Site {
    uint32_t cls = 0;
    std::vector<uint32_t> frames;
    uint64_t samples = 0;
    uint64_t sampled_bytes = 0;
    double bytes = 0, objects = 0;
    double live_bytes = 0, live_objects = 0;
    double collected_bytes = 0, collected_objects = 0, young_objects = 0;
    uint64_t survived = 0;
  };
  struct Live {
    uint32_t site = 0;
    uint64_t born = 0;  // collections ended before its allocation
    uint64_t size = 0;
    double weight = 0;
  };

  uint32_t interval_;
  bool keep_;
  size_t cap_;
  std::vector<Site> sites_;
  std::unordered_map<std::string, uint32_t> index_;  // by class and frames
  std::unordered_map<uint64_t, Live> live_;          // by tag
  std::string key_;                                  // scratch of addSample
  uint64_t next_tag_ = 1;
  uint64_t samples_ = 0;
  uint64_t dropped_ = 0;
  std::atomic<uint64_t> collections_{0};
};

#endif
