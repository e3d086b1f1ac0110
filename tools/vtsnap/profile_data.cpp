#include "profile_data.h"

#include <algorithm>

#include "snapshot_util.h"

namespace {

const char *shown(const char *text) { return text != nullptr ? text : ""; }

}  // namespace

bool readProfileData(const char *path, ProfileData &out, std::string &problem) {
  if (!readTreeSnapshot(path, out.reading, out.sections, problem))
    return false;
  out.has_tree = std::any_of(out.sections.begin(), out.sections.end(),
                             [](const SnapshotSection &s) { return s.type == UT_SECTION_CCT_NODE; });
  for (const auto &c : out.reading.profile.classes)
    for (int32_t i = 0; i < c->record.num_added; ++i) {
      const Snap_Method *m = c->record.methods[i];
      ProfileData::MethodName &n = out.names[m->id];
      n.cls = &c->record;
      n.method = m;
      n.readable = readableMethod(shown(c->record.name), shown(m->name), shown(m->signature));
      n.jvm = std::string(shown(c->record.name)) + "." + shown(m->name) + shown(m->signature);
    }
  return true;
}

std::string ProfileData::methodName(int32_t id, size_t width) const {
  auto it = names.find(id);
  if (it == names.end())
    return "";
  if (signatures)
    return it->second.jvm.size() <= width ? it->second.jvm : fitToWidth({"", it->second.jvm}, width);
  return fitToWidth(it->second.readable, width);
}

std::string ProfileData::nodeLabel(uint32_t node, size_t width) const {
  const CctNode &n = tree().nodes[node];
  if (n.kind == CctKind::Root)
    return "all";
  if (n.kind != CctKind::Method)
    return cctKindLabel(n.kind);
  std::string line = n.line > 0 ? " line " + std::to_string(n.line) : "";
  if (width != std::string::npos)
    width = width > line.size() ? width - line.size() : 0;
  std::string name = methodName(static_cast<int32_t>(n.method), width);
  return (name.empty() ? "[method " + std::to_string(n.method) + "]" : name) + line;
}

std::string ProfileData::methodSource(int32_t id) const {
  auto it = names.find(id);
  if (it == names.end())
    return "";
  const Snap_Method &m = *it->second.method;
  std::string out = shown(it->second.cls->source_name);
  if (m.num_lines > 0) {
    out += out.empty() ? "lines " : ":";
    out += std::to_string(m.start_line);
    if (m.num_lines > 1)
      out += "-" + std::to_string(m.start_line + m.num_lines - 1);
  }
  return out;
}

std::string ProfileData::nodeSource(uint32_t node) const {
  const CctNode &n = tree().nodes[node];
  if (n.kind != CctKind::Method)
    return "";
  if (n.line <= 0)
    return methodSource(static_cast<int32_t>(n.method));
  auto it = names.find(static_cast<int32_t>(n.method));
  std::string source = it != names.end() ? shown(it->second.cls->source_name) : "";
  return (source.empty() ? "line " : source + ":") + std::to_string(n.line);
}

bool ProfileData::methodMatches(int32_t id, const std::string &text) const {
  auto it = names.find(id);
  return it != names.end() &&
         (it->second.readable.full().find(text) != std::string::npos || it->second.jvm.find(text) != std::string::npos);
}

bool ProfileData::nodeMatches(uint32_t node, const std::string &text) const {
  const CctNode &n = tree().nodes[node];
  if (n.kind == CctKind::Method)
    return methodMatches(static_cast<int32_t>(n.method), text);
  return n.kind != CctKind::Root && std::string(cctKindLabel(n.kind)).find(text) != std::string::npos;
}

void keepStacksThrough(ProfileData &data, const std::string &text) {
  data.grep = text;
  ProfileReading &p = data.reading.profile;
  if (!data.has_tree) {
    for (auto &entry : p.counts)
      if (!data.methodMatches(entry.first, text))
        entry.second = {};
    return;
  }
  CctTree &tree = data.reading.tree;
  // Parents come before their nodes: one pass marks the nodes at or below
  // a match, whose own samples ran through it; one from the end adds up.
  std::vector<char> through(tree.nodes.size(), 0);
  for (size_t i = 1; i < tree.nodes.size(); ++i)
    through[i] = through[tree.nodes[i].parent] || data.nodeMatches(static_cast<uint32_t>(i), text);
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    CctNode &n = tree.nodes[i];
    if (!through[i])
      for (uint64_t &s : n.self)
        s = 0;
    n.total = n.selfSum();
  }
  for (size_t i = tree.nodes.size(); i-- > 1;)
    tree.nodes[tree.nodes[i].parent].total += tree.nodes[i].total;
  p.counts = cctMethodCounts(tree);
}

FrameTree profileFrameTree(const ProfileData &data) {
  FrameTree out;
  const ProfileReading &p = data.profile();
  if (!data.has_tree) {
    for (const auto &c : p.classes)
      for (int32_t i = 0; i < c->record.num_added; ++i) {
        const Snap_Method *m = c->record.methods[i];
        auto it = p.counts.find(m->id);
        if (it != p.counts.end() && it->second.self > 0)
          out.add(0, data.methodName(m->id), frameKindOfClass(shown(c->record.name)), it->second.self,
                  data.methodSource(m->id));
      }
    return out;
  }
  const CctTree &tree = data.tree();
  bool states = tree.info.measurement == Measurement::Elapsed;
  std::vector<uint32_t> index(tree.nodes.size(), 0);
  for (size_t i = 1; i < tree.nodes.size(); ++i) {
    const CctNode &n = tree.nodes[i];
    if (n.total == 0)
      continue;
    FrameKind kind = FrameKind::Native;
    if (n.kind == CctKind::Method) {
      auto it = data.names.find(static_cast<int32_t>(n.method));
      kind = it != data.names.end() ? frameKindOfClass(shown(it->second.cls->name)) : FrameKind::Program;
    }
    uint32_t self = static_cast<uint32_t>(i);
    uint64_t value = states ? n.self[static_cast<size_t>(CctState::Running)] : n.selfSum();
    index[i] = out.add(index[n.parent], data.nodeLabel(self), kind, value, data.nodeSource(self));
    if (states)
      for (size_t s = 1; s < kCctStates; ++s)
        if (n.self[s] > 0)
          out.add(index[i], std::string("[") + cctStateName(static_cast<CctState>(s)) + "]", FrameKind::Native,
                  n.self[s]);
  }
  return out;
}
