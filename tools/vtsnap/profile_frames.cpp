/*
 * Numbers the profile's frames once, in the constructor, then answers each query by decoding
 * frames_. Frame 0 is the root and carries no value or text. In a tree the low three bits tell a
 * node's own frame from its state frames, and frame_of_ leads from a node back to its frame. A
 * later change to the counts would leave both tables stale.
 */
#include "profile_frames.h"

#include "view_common.h"

ProfileFrames::ProfileFrames(const ProfileData &data) : data_(data), frames_{0} {
  const ProfileReading &p = data.profile();
  if (!data.has_tree) {
    for (const SymbolTable::Class &c : p.classes)
      for (const SymbolTable::Method *m = p.methodsBegin(c); m != p.methodsEnd(c); ++m) {
        auto it = p.counts.find(m->id);
        // Methods without self samples get no frame, which lets value() use its lookup without a
        // check.
        if (it != p.counts.end() && it->second.self > 0)
          frames_.push_back(static_cast<uint32_t>(m - p.methods.data()));
      }
    return;
  }
  const CctTree &tree = data.tree();
  states_ = tree.info.measurement == Measurement::Elapsed;
  frame_of_.assign(tree.nodes.size(), 0);
  for (size_t i = 1; i < tree.nodes.size(); ++i) {
    const CctNode &n = tree.nodes[i];
    // Totals include the children, so nothing below a skipped node is kept, and the parent of a
    // kept node has a frame to point to.
    if (n.total == 0)
      continue;
    frame_of_[i] = static_cast<uint32_t>(frames_.size());
    // Node 5 is stored as 40 for its own frame and as 42 for its state 2.
    frames_.push_back(static_cast<uint32_t>(i << 3));
    if (states_)
      for (size_t s = 1; s < kCctStates; ++s)
        if (n.self[s] > 0)
          frames_.push_back(static_cast<uint32_t>(i << 3 | s));
  }
}

uint32_t ProfileFrames::parent(uint32_t frame) const {
  if (frame == 0 || !data_.has_tree)
    return 0;
  const uint32_t node = frames_[frame] >> 3;
  // A state frame hangs from its own node's frame, a node's frame from that of the parent node.
  return (frames_[frame] & 7) != 0 ? frame_of_[node] : frame_of_[data_.tree().nodes[node].parent];
}

FrameKind ProfileFrames::kind(uint32_t frame) const {
  const ProfileReading &p = data_.profile();
  if (frame == 0)
    return FrameKind::Program;
  if (!data_.has_tree)
    return frameKindOfClass(std::string(p.className(p.classOf(p.methods[frames_[frame]]))));
  const CctNode &n = data_.tree().nodes[frames_[frame] >> 3];
  if ((frames_[frame] & 7) != 0 || n.kind != CctKind::Method)
    return FrameKind::Native;
  const SymbolTable::Method *m = p.method(static_cast<int32_t>(n.method));
  return m != nullptr ? frameKindOfClass(std::string(p.className(p.classOf(*m)))) : FrameKind::Program;
}

uint64_t ProfileFrames::value(uint32_t frame) const {
  if (frame == 0)
    return 0;
  if (!data_.has_tree)
    return data_.profile().counts.find(data_.profile().methods[frames_[frame]].id)->second.self;
  const CctNode &n = data_.tree().nodes[frames_[frame] >> 3];
  const uint32_t state = frames_[frame] & 7;
  if (state != 0)
    return n.self[state];
  // Where states have frames, the node's own frame keeps just the running samples; together they
  // still add up to selfSum().
  return states_ ? n.self[static_cast<size_t>(CctState::Running)] : n.selfSum();
}

void ProfileFrames::label(uint32_t frame, std::string &out) const {
  if (frame == 0)
    return;
  if (!data_.has_tree) {
    out += data_.methodName(data_.profile().methods[frames_[frame]].id);
    return;
  }
  const uint32_t state = frames_[frame] & 7;
  if (state != 0) {
    out += '[';
    out += cctStateName(static_cast<CctState>(state));
    out += ']';
    return;
  }
  out += data_.nodeLabel(frames_[frame] >> 3);
}

void ProfileFrames::detail(uint32_t frame, std::string &out) const {
  if (frame == 0)
    return;
  if (!data_.has_tree)
    out += data_.methodSource(data_.profile().methods[frames_[frame]].id);
  else if ((frames_[frame] & 7) == 0)
    out += data_.nodeSource(frames_[frame] >> 3);
}

void ProfileFrames::rest() const { releaseSymbolPages(data_.profile()); }
