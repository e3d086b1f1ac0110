/*
 * Turns a coverage report into two byte sections, a symbol table and a line section with one entry
 * per method, and reads them back. Method ids tie the two together: the writer counts them from 1
 * in report order, and the reader looks each one up in the symbol table it has just read. Reading
 * checks the whole line section once but keeps only where a method's lines start and how many
 * there are. The lines are decoded again from those bytes on request, so the bytes must outlive
 * the reading.
 */
#include "coverage_layout.h"

#include <algorithm>
#include <climits>

#include "section_codec.h"
#include "snapshot_util.h"

namespace {

constexpr int kEntered = 1;

// The report's classes and methods as the symbol table's writer takes them,
// in the same order, so that method ids follow report order from 1. A
// class name given twice is refused: the table keeps each name once, and
// a merged class would read back as another report.
bool asProfile(const CoverageReport &report, Profile &out) {
  for (const CoverageClass &c : report.classes) {
    const size_t before = out.classes.size();
    uint32_t cls = out.internClass(c.name, c.source);
    // An unchanged class count means the name was already in the table.
    if (cls == kNoEntry || out.classes.size() == before || c.methods.size() > kMaxClassMethods)
      return false;
    for (const CoverageMethod &m : c.methods) {
      if (out.internMethod(cls, m.name, m.signature, 0, 0) == kNoEntry)
        return false;
    }
    // Two methods with the same name and signature share one table entry, which leaves the count
    // short. Accepting that would shift the ids of all later methods.
    if (out.classes[cls].methods.size() != c.methods.size())
      return false;
  }
  return true;
}

}  // namespace

// On false, out may already hold bytes of the symbol table.
bool buildCoverageSections(const CoverageReport &report, const Snap_RunInfo &run, const Snap_SnapshotTimes &times,
                           CoverageSections &out) {
  Profile table;
  if (!asProfile(report, table) || !buildSymbolTable(table, run, times, out.bytes))
    return false;
  size_t symbols = out.bytes.size();
  // The writes below go through a bare cursor, so the buffer first gets its worst-case size: one
  // count, three numbers per method and two per line. One method with two lines reserves 1 + 3 + 4
  // = 8 times kJIntMax.
  size_t bound = kJIntMax;
  for (const CoverageClass &c : report.classes)
    for (const CoverageMethod &m : c.methods)
      bound += 3 * kJIntMax + m.lines.size() * 2 * kJIntMax;
  if (symbols + bound > static_cast<size_t>(INT_MAX))
    return false;
  out.bytes.resize(symbols + bound);
  // Taken after the resize, which may move the bytes.
  char *begin = out.bytes.data() + symbols;
  char *cursor = begin;
  putJInt(&cursor, static_cast<int>(table.methods.size()));
  int id = 1;
  for (const CoverageClass &c : report.classes)
    for (const CoverageMethod &m : c.methods) {
      putJInt(&cursor, id++);
      putJInt(&cursor, m.entered ? kEntered : 0);
      putJInt(&cursor, static_cast<int>(m.lines.size()));
      // Lines keep the order given. Reading accepts only ascending numbers from 1, so the report
      // must hold them that way.
      for (const CoverageLine &l : m.lines) {
        putJInt(&cursor, l.line);
        // Larger counts saturate: 3000000000 is stored as 2147483647, since a negative count is
        // refused on reading.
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
  // Each entry finds its method by id; its lines are checked here and
  // read again where a view asks for them.
  out.entries.assign(out.methods.size(), {});
  // A method without an entry in the line section is no error and keeps the empty entry assigned
  // above.
  out.line_bytes = lines;
  Snap_SectionReader s = readerOf(lines);
  size_t entries = s.count();
  std::vector<char> seen(out.methods.size(), 0);
  for (size_t e = 0; e < entries && s.ok(); ++e) {
    int id = s.jint(), flags = s.jint();
    size_t count = s.count();
    const SymbolTable::Method *found = out.method(id);
    // The 0 for an unknown id is never used as an index: the null test below comes before
    // seen[at].
    const size_t at = found != nullptr ? static_cast<size_t>(found - out.methods.data()) : 0;
    if (!s.ok() || (flags & ~kEntered) != 0 || found == nullptr || seen[at])
      return damaged(problem, kLineCoverageName);
    seen[at] = 1;
    CoverageReading::Entry &entry = out.entries[at];
    entry.entered = (flags & kEntered) != 0;
    // The position just past the count, at the first line number.
    entry.lines_at = static_cast<uint32_t>(s.pos() - lines.data);
    int last = 0;
    for (size_t l = 0; l < count; ++l) {
      int line = s.jint(), hits = s.jint();
      // Strictly ascending: 3, 7 passes, while 3, 3 and 7, 3 are damage.
      if (!s.ok() || line < 1 || hits < 0 || line <= last)
        return damaged(problem, kLineCoverageName);
      last = line;
    }
    entry.lines = static_cast<uint32_t>(count);
  }
  return s.atEnd() || damaged(problem, kLineCoverageName);
}

CoverageMethod CoverageReading::coverageOf(size_t index) const {
  const SymbolTable::Method &m = methods[index];
  const Entry &e = entries[index];
  CoverageMethod out{std::string(methodName(m)), std::string(signature(m)), e.entered, {}};
  out.lines.reserve(e.lines);
  // Checked when read: every field fits.
  Snap_FieldReader<false> r(line_bytes.data + e.lines_at, nullptr, line_bytes.swap);
  for (uint32_t l = 0; l < e.lines; ++l) {
    const int line = r.jint();
    out.lines.push_back({line, static_cast<uint32_t>(r.jint())});
  }
  return out;
}

CoverageReport CoverageReading::report() const {
  CoverageReport out;
  out.classes.reserve(classes.size());
  for (const SymbolTable::Class &c : classes) {
    CoverageClass cls{std::string(className(c)), std::string(sourceName(c)), {}};
    cls.methods.reserve(static_cast<size_t>(c.num_methods));
    // A class owns a contiguous run of methods: first 3 with two methods means indexes 3 and 4.
    for (size_t i = c.first; i < c.first + static_cast<size_t>(c.num_methods); ++i)
      cls.methods.push_back(coverageOf(i));
    out.classes.push_back(std::move(cls));
  }
  return out;
}

bool readCoverageSnapshot(const SnapshotReading &file, CoverageReading &out, std::string &problem) {
  SectionBytes symbols, lines;
  if (!file.section(UT_SECTION_SYMBOL_TABLE, symbols, problem) || !file.section(kLineCoverageSection, lines, problem) ||
      !readCoverageSections(symbols, lines, out, problem))
    return false;
  // Both are read again from the file where a view asks for them.
  file.release(symbols);
  // out.line_bytes still points into this section, so its bytes must stay readable through file
  // for as long as out is asked for coverage.
  file.release(lines);
  return true;
}
