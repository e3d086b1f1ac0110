/* A profile snapshot as vtsnap's views take it: the flat figures (kind 0,
   or derived from the tree of kind 1), the calling-context tree where
   there is one, and each method's name as a person reads it. */
#ifndef VT_VTSNAP_PROFILE_DATA_H
#define VT_VTSNAP_PROFILE_DATA_H

#include <string>
#include <string_view>
#include <vector>

#include "names.h"
#include "profile_cct.h"
#include "profile_layout.h"

struct ProfileData {
  ProfileTreeReading reading;  // reading.tree is empty for kind 0
  bool has_tree = false;
  std::vector<SnapshotSection> sections;
  bool signatures = false;  // names in the JVM's form
  std::string grep;         // kept only stacks through frames matching it

  const ProfileReading &profile() const { return reading.profile; }
  const CctTree &tree() const { return reading.tree; }
  /* Samples of the whole profile: what every share is taken of. */
  uint64_t samples() const { return reading.profile.samples; }

  /* A method's name as the views print it, full or fitted to width; "" for
     an id the symbol table does not hold. Names are composed when asked
     for, so that a profile of millions of methods holds none. */
  std::string methodName(int32_t id, size_t width = std::string::npos) const;
  /* "Busy.work(int)" and "Busy.work(I)D" of a method of the table. */
  ReadableMethod readableName(const SymbolTable::Method &m) const;
  std::string jvmName(const SymbolTable::Method &m) const;
  /* The source file name of a method's class; "" for an id the table
     does not hold. */
  std::string_view sourceFile(int32_t id) const;
  /* A node's frame: its method (with " line N" where the tree has lines),
     the label of its kind, or "all" for the root. */
  std::string nodeLabel(uint32_t node, size_t width = std::string::npos) const;
  /* "Main.java:30" or "Main.java:30-33" for a node's source, "" when
     unknown. */
  std::string nodeSource(uint32_t node) const;
  /* "Main.java:30-33" for a method's lines, "" when unknown. */
  std::string methodSource(int32_t id) const;
  /* True when the frame's name (either form) holds text. */
  bool nodeMatches(uint32_t node, const std::string &text) const;
  bool methodMatches(int32_t id, const std::string &text) const;
};

/* Reads a profile snapshot of kind 0 or 1. Returns false and the reason
   (the damaged section by its name). */
bool readProfileData(const char *path, ProfileData &out, std::string &problem);

/* Keeps only the samples whose stack runs through a frame that matches
   text: the tree's self counts outside such stacks become 0 and the totals
   and flat figures follow; a flat profile keeps the matching methods.
   Shares stay taken of the whole profile's samples. */
void keepStacksThrough(ProfileData &data, const std::string &text);

#endif
