/*
 * Keeps running totals per allocation site and moves each sampled object's share between them as
 * it lives and dies. addSample finds or makes the site, credits it with the sample's weight and
 * files the object under a new tag; objectFreed takes that tag and shifts the same weight from
 * live to collected. data then turns the totals into a sorted, rounded copy. Sites are only ever
 * appended, so the indices held by the maps stay valid.
 */
#include "heap_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>

double sampleWeight(uint64_t size, uint32_t interval) {
  if (interval <= 1 || size == 0)
    return 1.0;
  // expm1 keeps the digits that 1 - exp would lose for small objects. With an interval of 524288,
  // a 16-byte object has p of about 0.0000305 and stands for some 32768 objects; one of 524288
  // bytes has p of 0.632 and stands for 1.58.
  const double p = -std::expm1(-static_cast<double>(size) / interval);
  return p > 0 ? 1.0 / p : 1.0;
}

std::string objectClassName(const char *signature) {
  std::string sig = signature != nullptr ? signature : "";
  size_t dims = sig.find_first_not_of('[');
  if (dims == std::string::npos)
    dims = sig.size();
  std::string element = sig.substr(dims), name;
  static const struct {
    char code;
    const char *name;
  } kPrimitives[] = {{'Z', "boolean"}, {'B', "byte"}, {'C', "char"},   {'S', "short"},
                     {'I', "int"},     {'J', "long"}, {'F', "float"}, {'D', "double"}};
  if (element.size() >= 2 && element.front() == 'L' && element.back() == ';') {
    // "[[I" has dims 2 and element "I", giving "int[][]"; a bare "I" has no dims and comes back
    // unchanged.
    name = element.substr(1, element.size() - 2);
  } else if (element.size() == 1 && dims > 0) {
    for (const auto &p : kPrimitives)
      if (p.code == element[0])
        name = p.name;
  }
  if (name.empty()) {
    name = sig;
    // The whole signature still holds its brackets, so no "[]" may be added.
    dims = 0;
  }
  for (char &c : name)
    if (c == '/')
      c = '.';
  for (size_t i = 0; i < dims; ++i)
    name += "[]";
  return name;
}

HeapRecorder::HeapRecorder(uint32_t interval_bytes, bool garbage_keep, size_t site_cap)
    : interval_(interval_bytes), keep_(garbage_keep), cap_(site_cap) {}

uint64_t HeapRecorder::addSample(uint32_t cls, const uint32_t *frames, size_t depth, uint64_t size) {
  ++samples_;
  // Every part has a fixed width, so the raw bytes need no separators to tell two stacks apart.
  key_.assign(reinterpret_cast<const char *>(&cls), sizeof cls);
  key_.append(reinterpret_cast<const char *>(frames), depth * sizeof *frames);
  auto it = index_.find(key_);
  uint32_t index;
  if (it != index_.end()) {
    index = it->second;
  } else {
    // The cap stops new sites only; known ones go on counting.
    if (sites_.size() >= cap_) {
      ++dropped_;
      return 0;
    }
    index = static_cast<uint32_t>(sites_.size());
    Site s;
    s.cls = cls;
    s.frames.assign(frames, frames + depth);
    sites_.push_back(std::move(s));
    index_.emplace(key_, index);
  }
  const double weight = sampleWeight(size, interval_);
  // Taken after the push_back above, which may move the sites.
  Site &s = sites_[index];
  ++s.samples;
  s.sampled_bytes += size;
  s.objects += weight;
  s.bytes += weight * static_cast<double>(size);
  s.live_objects += weight;
  s.live_bytes += weight * static_cast<double>(size);
  const uint64_t tag = next_tag_++;
  live_.emplace(tag, Live{index, collections(), size, weight});
  return tag;
}

void HeapRecorder::objectFreed(uint64_t tag) {
  auto it = live_.find(tag);
  if (it == live_.end())
    return;
  // Copied because the erase destroys the entry.
  const Live l = it->second;
  live_.erase(it);
  Site &s = sites_[l.site];
  const double bytes = l.weight * static_cast<double>(l.size);
  s.live_objects -= l.weight;
  s.live_bytes -= bytes;
  const uint64_t age = collections() - l.born;
  s.collected_objects += l.weight;
  s.collected_bytes += bytes;
  // The collection that took the object is not one it survived: born at 5 and freed at 8, its age
  // is 3 and it survived 2. Age 0 is kept from wrapping below zero.
  s.survived += age == 0 ? 0 : age - 1;
  if (age <= kYoungCollections)
    s.young_objects += l.weight;
  // Only the allocation totals are taken back; the collected and young figures stay, so the
  // garbage monitor can still rank the site.
  if (!keep_) {
    --s.samples;
    s.sampled_bytes -= l.size;
    s.objects -= l.weight;
    s.bytes -= bytes;
  }
}

namespace {

// Repeated adding and subtracting can leave a total slightly below zero, which must not wrap when
// made unsigned.
uint64_t rounded(double v) { return v <= 0 ? 0 : static_cast<uint64_t>(std::llround(v)); }

}  // namespace

HeapData HeapRecorder::data(unsigned garbage_monitor) const {
  std::vector<uint32_t> order(sites_.size());
  for (uint32_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::vector<uint32_t> young;
  for (uint32_t i : order)
    if (sites_[i].young_objects >= 0.5)
      young.push_back(i);
  std::sort(young.begin(), young.end(), [this](uint32_t a, uint32_t b) {
    if (sites_[a].young_objects != sites_[b].young_objects)
      return sites_[a].young_objects > sites_[b].young_objects;
    // Equal sites fall back to their index, so the order is the same on each call.
    return a < b;
  });
  if (young.size() > garbage_monitor)
    young.resize(garbage_monitor);
  std::vector<bool> listed(sites_.size(), false);
  for (uint32_t i : young)
    listed[i] = true;
  std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    if (sites_[a].bytes != sites_[b].bytes)
      return sites_[a].bytes > sites_[b].bytes;
    return a < b;
  });

  HeapData out;
  out.info.samples = samples_;
  out.info.collections = collections();
  out.info.dropped = dropped_;
  out.info.young = kYoungCollections;
  std::vector<uint32_t> place(sites_.size(), UINT32_MAX);
  for (uint32_t i : order) {
    const Site &s = sites_[i];
    // Listed sites stay even when empty, because the garbage list below needs a place for each of
    // them.
    if (!keep_ && s.samples == 0 && !listed[i])
      continue;
    HeapSite h;
    h.cls = s.cls;
    h.frames = s.frames;
    h.samples = s.samples;
    h.sampled_bytes = s.sampled_bytes;
    h.bytes = rounded(s.bytes);
    h.objects = rounded(s.objects);
    // Rounded apart, the parts must still not exceed the whole.
    h.live_bytes = std::min(rounded(s.live_bytes), h.bytes);
    h.live_objects = std::min(rounded(s.live_objects), h.objects);
    // Not held to h.objects, which no longer includes collected objects when garbage is not kept.
    h.collected_objects = rounded(s.collected_objects);
    h.collected_bytes = rounded(s.collected_bytes);
    h.young_objects = std::min(rounded(s.young_objects), h.collected_objects);
    h.survived = s.survived;
    place[i] = static_cast<uint32_t>(out.sites.size());
    out.sites.push_back(std::move(h));
  }
  for (uint32_t i : young)
    out.garbage.push_back(place[i]);
  return out;
}
