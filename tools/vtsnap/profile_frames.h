/* A profile's samples as frames for the folded stacks and the flame graph,
   read from the profile in place: one frame per tree node with samples,
   and for elapsed time the states other than running as frames of their
   own above it; a flat profile gives each method with samples of its own
   as a frame under the root. Names are composed when asked for. */
#ifndef VT_VTSNAP_PROFILE_FRAMES_H
#define VT_VTSNAP_PROFILE_FRAMES_H

#include <cstdint>
#include <string>
#include <vector>

#include "frame_tree.h"
#include "profile_data.h"

class ProfileFrames : public FrameSource {
public:
  /* The frames of data, which must outlive this and stay unchanged. */
  explicit ProfileFrames(const ProfileData &data);

  size_t frames() const override { return frames_.size(); }
  uint32_t parent(uint32_t frame) const override;
  FrameKind kind(uint32_t frame) const override;
  uint64_t value(uint32_t frame) const override;
  void label(uint32_t frame, std::string &out) const override;
  void detail(uint32_t frame, std::string &out) const override;
  /* Gives back the pages of the symbol table the names were read from. */
  void rest() const override;

private:
  const ProfileData &data_;
  bool states_ = false;  // elapsed time: states other than running have frames
  // By frame (0 the root): of a flat profile the method's place in the
  // table's methods; of a tree, node << 3 | state, state 0 for the node's
  // own frame (a tree has fewer than 2^25 nodes: 64 bytes each in a
  // section).
  std::vector<uint32_t> frames_;
  std::vector<uint32_t> frame_of_;  // of a tree: by node, its own frame
};

#endif
