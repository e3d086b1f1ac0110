/*
 * Loads a snapshot and answers questions about it by method id or by tree node index. The node
 * calls look at the node's kind first and pass methods on to the id calls, which search the symbol
 * table and compose the text afresh. Node indexes are used unchecked, while an unknown id gives an
 * empty text or no match. keepStacksThrough rewrites the counts in place, so it has to run before
 * anything that derives figures from them.
 */
#include "profile_data.h"

#include <algorithm>

#include "snapshot_util.h"

bool readProfileData(const char *path, ProfileData &out, std::string &problem) {
  if (!readTreeSnapshot(path, out.reading, out.sections, problem))
    return false;
  // Decided by the list of sections, not by the number of nodes read.
  out.has_tree = std::any_of(out.sections.begin(), out.sections.end(),
                             [](const SnapshotSection &s) { return s.type == UT_SECTION_CCT_NODE; });
  return true;
}

ReadableMethod ProfileData::readableName(const SymbolTable::Method &m) const {
  const ProfileReading &p = profile();
  return readableMethod(std::string(p.className(p.classOf(m))), std::string(p.methodName(m)),
                        std::string(p.signature(m)));
}

std::string ProfileData::jvmName(const SymbolTable::Method &m) const {
  const ProfileReading &p = profile();
  std::string out(p.className(p.classOf(m)));
  out += '.';
  out += p.methodName(m);
  out += p.signature(m);
  return out;
}

std::string_view ProfileData::sourceFile(int32_t id) const {
  const SymbolTable::Method *m = profile().method(id);
  return m != nullptr ? profile().sourceName(profile().classOf(*m)) : std::string_view();
}

std::string ProfileData::methodName(int32_t id, size_t width) const {
  const SymbolTable::Method *m = profile().method(id);
  if (m == nullptr)
    return "";
  if (signatures) {
    std::string jvm = jvmName(*m);
    // The empty package leaves fitToWidth nothing to abbreviate, so a long JVM name is cut in its
    // parameters or its middle.
    return jvm.size() <= width ? jvm : fitToWidth({"", jvm}, width);
  }
  return fitToWidth(readableName(*m), width);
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
  const SymbolTable::Method *m = profile().method(id);
  if (m == nullptr)
    return "";
  std::string out(profile().sourceName(profile().classOf(*m)));
  if (m->num_lines > 0) {
    out += out.empty() ? "lines " : ":";
    out += std::to_string(m->start_line);
    // Both ends are inclusive: start 30 with 4 lines gives "30-33".
    if (m->num_lines > 1)
      out += "-" + std::to_string(m->start_line + m->num_lines - 1);
  }
  return out;
}

std::string ProfileData::nodeSource(uint32_t node) const {
  const CctNode &n = tree().nodes[node];
  if (n.kind != CctKind::Method)
    return "";
  // Without a line of its own, the node falls back to the method's whole range.
  if (n.line <= 0)
    return methodSource(static_cast<int32_t>(n.method));
  std::string source(sourceFile(static_cast<int32_t>(n.method)));
  return (source.empty() ? "line " : source + ":") + std::to_string(n.line);
}

bool ProfileData::methodMatches(int32_t id, const std::string &text) const {
  const SymbolTable::Method *m = profile().method(id);
  return m != nullptr &&
         (readableName(*m).full().find(text) != std::string::npos || jvmName(*m).find(text) != std::string::npos);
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
    // Entries are zeroed, not erased, so a lookup by id still finds them.
    for (auto &entry : p.counts)
      if (!data.methodMatches(entry.first, text))
        entry.second = {};
    return;
  }
  CctTree &tree = data.reading.tree;
  // Parents come before their nodes: one pass marks the nodes at or below
  // a match, whose own samples ran through it; one from the end adds up.
  std::vector<char> through(tree.nodes.size(), 0);
  // The root is left out: it has no parent to look up and stays unmarked. Below a marked parent
  // the name test is skipped.
  for (size_t i = 1; i < tree.nodes.size(); ++i)
    through[i] = through[tree.nodes[i].parent] || data.nodeMatches(static_cast<uint32_t>(i), text);
  // Totals restart from the node's own samples. If main has self 3 and calls a matching work with
  // self 5, main ends with self 0 and total 5.
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    CctNode &n = tree.nodes[i];
    if (!through[i])
      for (uint64_t &s : n.self)
        s = 0;
    n.total = n.selfSum();
  }
  // Going backwards, a node's total is complete before it is added to its parent's.
  for (size_t i = tree.nodes.size(); i-- > 1;)
    tree.nodes[tree.nodes[i].parent].total += tree.nodes[i].total;
  // Has to come last, as the flat counts are derived from the finished tree.
  p.counts = cctMethodCounts(tree);
}
