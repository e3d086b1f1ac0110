#include "coverage_layout.h"

#include <algorithm>
#include <climits>

#include "section_codec.h"
#include "snapshot_util.h"

namespace {

constexpr int kEntered = 1;

// The report's classes and methods as the symbol table's writer takes them,
// in the same order, so that method ids follow report order from 1.
bool asProfile(const CoverageReport &report, Profile &out) {
  for (const CoverageClass &c : report.classes) {
    uint32_t cls = out.internClass(c.name, c.source);
    if (cls == kNoEntry || out.classes[cls].methods.size() != 0 || c.methods.size() > kMaxClassMethods)
      return false;
    for (const CoverageMethod &m : c.methods) {
      if (out.internMethod(cls, m.name, m.signature, 0, 0) == kNoEntry)
        return false;
    }
    if (out.classes[cls].methods.size() != c.methods.size())
      return false;
  }
  return true;
}

}  // namespace

bool buildCoverageSections(const CoverageReport &report, const Snap_RunInfo &run, const Snap_SnapshotTimes &times,
                           CoverageSections &out) {
  Profile table;
  if (!asProfile(report, table) || !buildSymbolTable(table, run, times, out.bytes))
    return false;
  size_t symbols = out.bytes.size();
  size_t bound = kJIntMax;
  for (const CoverageClass &c : report.classes)
    for (const CoverageMethod &m : c.methods)
      bound += 3 * kJIntMax + m.lines.size() * 2 * kJIntMax;
  if (symbols + bound > static_cast<size_t>(INT_MAX))
    return false;
  out.bytes.resize(symbols + bound);
  char *begin = out.bytes.data() + symbols;
  char *cursor = begin;
  putJInt(&cursor, static_cast<int>(table.methods.size()));
  int id = 1;
  for (const CoverageClass &c : report.classes)
    for (const CoverageMethod &m : c.methods) {
      putJInt(&cursor, id++);
      putJInt(&cursor, m.entered ? kEntered : 0);
      putJInt(&cursor, static_cast<int>(m.lines.size()));
      for (const CoverageLine &l : m.lines) {
        putJInt(&cursor, l.line);
        putJInt(&cursor, static_cast<int>(l.hits > INT_MAX ? INT_MAX : l.hits));
      }
    }
  out.symbols = static_cast<int>(symbols);
  out.lines = static_cast<int>(cursor - begin);
  out.bytes.resize(symbols + static_cast<size_t>(out.lines));
  return true;
}

bool writeCoverageSnapshot(const CoverageSections &sections, const SnapshotPlace &place, std::string &name,
                           std::string &problem) {
  const char *data = sections.bytes.data();
  std::vector<SectionOut> out = {
      {UT_SECTION_SYMBOL_TABLE, "SymbolTable", data, static_cast<size_t>(sections.symbols)},
      {kLineCoverageSection, kLineCoverageName, data + sections.symbols, static_cast<size_t>(sections.lines)},
  };
  return writeSnapshot(kCoverageSnapshotKind, out, place, name, problem);
}

bool readCoverageSections(const SectionBytes &symbols, const SectionBytes &lines, CoverageReading &out,
                          std::string &problem) {
  if (!readSymbolTable(symbols, out, problem))
    return false;
  // The report follows the table, each array taking the room it needs;
  // each method finds its place by id.
  out.report.classes.reserve(out.classes.size());
  for (const SymbolTable::Class &c : out.classes) {
    CoverageClass cls;
    cls.name = out.className(c);
    cls.source = out.sourceName(c);
    cls.methods.reserve(static_cast<size_t>(c.num_methods));
    for (const SymbolTable::Method *m = out.methodsBegin(c); m != out.methodsEnd(c); ++m)
      cls.methods.push_back({std::string(out.methodName(*m)), std::string(out.signature(*m)), false, {}});
    out.report.classes.push_back(std::move(cls));
  }

  Snap_SectionReader s = readerOf(lines);
  size_t entries = s.count();
  std::vector<char> seen(out.methods.size(), 0);
  for (size_t e = 0; e < entries && s.ok(); ++e) {
    int id = s.jint(), flags = s.jint();
    size_t count = s.count();
    const SymbolTable::Method *found = out.method(id);
    const size_t at = found != nullptr ? static_cast<size_t>(found - out.methods.data()) : 0;
    if (!s.ok() || (flags & ~kEntered) != 0 || found == nullptr || seen[at])
      return damaged(problem, kLineCoverageName);
    seen[at] = 1;
    const SymbolTable::Class &owner = out.classOf(*found);
    CoverageMethod &m = out.report.classes[static_cast<size_t>(&owner - out.classes.data())].methods[at - owner.first];
    m.entered = (flags & kEntered) != 0;
    // A line takes at least 4 bytes: a count the section cannot hold
    // reserves nothing it would not fill.
    m.lines.reserve(std::min(count, lines.size / 4));
    for (size_t l = 0; l < count; ++l) {
      int line = s.jint(), hits = s.jint();
      if (!s.ok() || line < 1 || hits < 0 || (!m.lines.empty() && line <= m.lines.back().line))
        return damaged(problem, kLineCoverageName);
      m.lines.push_back({line, static_cast<uint32_t>(hits)});
    }
  }
  return s.atEnd() || damaged(problem, kLineCoverageName);
}

bool readCoverageSnapshot(const SnapshotReading &file, CoverageReading &out, std::string &problem) {
  SectionBytes symbols, lines;
  if (!file.section(UT_SECTION_SYMBOL_TABLE, symbols, problem) || !file.section(kLineCoverageSection, lines, problem) ||
      !readCoverageSections(symbols, lines, out, problem))
    return false;
  // The report holds copies of both: their pages go back (the table's
  // texts are read again from the file where a view asks for them).
  file.release(symbols);
  file.release(lines);
  return true;
}
