/*
 * Gives classes and methods dense indices and counts samples against them. A class is interned
 * first, its index goes into internMethod, and the method indices form the stacks for addStack.
 * The maps only find entries again; the public vectors hold the data and must only grow, or stored
 * indices would go wrong.
 */
#include "profile.h"

uint32_t Profile::internClass(const std::string &name, const std::string &source) {
  auto it = class_index_.find(name);
  if (it != class_index_.end())
    return it->second;
  // Checked after the lookup, so known classes are still found when the profile is full.
  if (classes.size() >= kMaxProfileClasses)
    return kNoEntry;
  uint32_t index = static_cast<uint32_t>(classes.size());
  classes.push_back(ProfileClass{name, source, {}});
  class_index_.emplace(name, index);
  return index;
}

uint32_t Profile::internMethod(uint32_t cls, const std::string &name, const std::string &signature, int32_t start_line,
                               int32_t num_lines) {
  // This also catches kNoEntry from a refused internClass.
  if (cls >= classes.size())
    return kNoEntry;
  // The key holds the class index, so equal names in two classes stay apart.
  std::string key = std::to_string(cls);
  // The separator keeps class 1 with name "2x" apart from class 12 with name "x".
  key += '\0';
  key += name;
  key += '\0';
  key += signature;
  auto it = method_index_.find(key);
  if (it != method_index_.end())
    return it->second;
  if (methods.size() >= kMaxProfileMethods || classes[cls].methods.size() >= kMaxClassMethods)
    return kNoEntry;
  ProfileMethod m;
  m.cls = cls;
  m.name = name;
  m.signature = signature;
  m.start_line = start_line < 0 ? 0 : start_line;
  m.num_lines = num_lines < 0 ? 0 : (num_lines > kMaxLineCount ? kMaxLineCount : num_lines);
  uint32_t index = static_cast<uint32_t>(methods.size());
  methods.push_back(std::move(m));
  classes[cls].methods.push_back(index);
  method_index_.emplace(std::move(key), index);
  return index;
}

void Profile::addStack(const uint32_t *frames, size_t depth) {
  // Raised first, so the number is at least 1 and a last_sample of 0 means never counted.
  ++samples;
  for (size_t i = 0; i < depth; ++i) {
    if (frames[i] == kNoEntry || frames[i] >= methods.size())
      continue;
    ProfileMethod &m = methods[frames[i]];
    // For the stack A, B, A this gives A one self and one total, and B one total. If the top frame
    // is skipped, no method gets self.
    if (i == 0)
      ++m.self;
    // A recursive method counts once per stack in total.
    if (m.last_sample != samples) {
      m.last_sample = samples;
      ++m.total;
    }
  }
}
