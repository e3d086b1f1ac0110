/*
 * Lays a profile out as snapshot sections and reads those sections back. On the writing side the
 * classes and methods first become library records with their final ids; buffers are then sized by
 * an upper bound, filled through one advancing cursor and cut to the bytes used. On the reading
 * side the symbol table must come first: it keeps offsets into the section instead of copying
 * texts, and line records are attached by looking up method ids in it. Sample counts go into a
 * separate array sorted by id. The method id, numbered from 1 in class order, is what ties the
 * three sections together.
 */
#include "profile_layout.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "byteorder.h"
#include "general_string.h"
#include "section_codec.h"
#include "snapshot_util.h"

namespace {

const char *const kUnit = "layout/profile_layout";

// The classes of a profile as records, numbered as they will be written:
// classes 1..C in profile order, methods from 1 across them in slot order.
class ClassRecords {
public:
  // The entries of pc.methods are indices into profile.methods and must be in range. The order in
  // which methods are added here is the order of their ids and of their records in each section.
  explicit ClassRecords(const Profile &profile) : records_(profile.classes.size()) {
    int next_method = 1;
    for (size_t c = 0; c < profile.classes.size(); ++c) {
      const ProfileClass &pc = profile.classes[c];
      Snap_Class &rc = records_[c];
      rc.name = UT_strAlloc(pc.name.c_str(), kUnit, __LINE__);
      rc.source_name = UT_strAlloc(pc.source.c_str(), kUnit, __LINE__);
      rc.handle = static_cast<int64_t>(c) + 1;
      for (uint32_t m : pc.methods) {
        const ProfileMethod &pm = profile.methods[m];
        auto *rm = new Snap_Method();
        rm->name = UT_strAlloc(pm.name.c_str(), kUnit, __LINE__);
        rm->signature = UT_strAlloc(pm.signature.c_str(), kUnit, __LINE__);
        rm->num_lines = static_cast<int16_t>(pm.num_lines);
        rm->start_line = pm.start_line;
        rc.add(rm);
      }
      // Comes after the class's methods are added, so that they can be numbered. The one counter
      // runs on across classes: with two methods in the first class and three in the second, the
      // ids are 1 to 2 and 3 to 5. symbolMethodIds counts the same way and has to stay in step.
      rc.setId(static_cast<int>(c) + 1, &next_method);
    }
  }
  // The records' strings and methods were allocated by hand above, so they are released by hand
  // here; this is also why the object cannot be copied.
  ~ClassRecords() {
    for (Snap_Class &c : records_)
      c.release();
  }
  ClassRecords(const ClassRecords &) = delete;
  ClassRecords &operator=(const ClassRecords &) = delete;

  const std::vector<Snap_Class> &all() const { return records_; }

private:
  std::vector<Snap_Class> records_;
};

// Most bytes the "SymbolTable" section of these classes takes.
size_t symbolTableBound(const ClassRecords &classes, const Snap_RunInfo &run, const Snap_SnapshotTimes &times) {
  // The last kJIntMax is room for the class count that writeSymbolTable puts after the run and the
  // times.
  size_t n = static_cast<size_t>(run.getMaxWriteLength()) + static_cast<size_t>(times.getWriteLength()) + kJIntMax;
  for (const Snap_Class &c : classes.all()) {
    n += static_cast<size_t>(UT_SnapGetWriteClassLength(c.name, c.source_name));
    for (int32_t i = 0; i < c.num_added; ++i)
      n += static_cast<size_t>(UT_SnapGetWriteMethodLength(c.methods[i]->name, c.methods[i]->signature));
  }
  return n;
}

// The caller must have sized the buffer with symbolTableBound, since nothing here checks for its
// end. Each class record is followed directly by its own methods, the order walkSymbols relies on
// to tell which class a method belongs to.
void writeSymbolTable(char **cursor, const ClassRecords &classes, const Snap_RunInfo &run,
                      const Snap_SnapshotTimes &times) {
  run.write(cursor);
  times.write(cursor);
  putJInt(cursor, static_cast<int>(classes.all().size()));
  for (const Snap_Class &c : classes.all()) {
    c.write(cursor);
    for (int32_t i = 0; i < c.num_added; ++i)
      c.methods[i]->write(cursor);
  }
}

}  // namespace

// If the first class lists methods 2 and 0 and the second lists 1, the result is {2, 3, 1}. A
// method that no class lists keeps 0, which is no valid id.
std::vector<uint32_t> symbolMethodIds(const Profile &profile) {
  std::vector<uint32_t> ids(profile.methods.size(), 0);
  uint32_t next = 1;
  for (const ProfileClass &c : profile.classes)
    for (uint32_t m : c.methods)
      ids[m] = next++;
  return ids;
}

bool buildSymbolTable(const Profile &profile, const Snap_RunInfo &run, const Snap_SnapshotTimes &times,
                      std::vector<char> &out) {
  ClassRecords classes(profile);
  size_t bound = symbolTableBound(classes, run, times);
  // Section sizes are passed on as int, so the bound is checked before anything is allocated. It
  // is the bound that is tested, so a table slightly under the limit can still be refused.
  if (bound > static_cast<size_t>(INT_MAX))
    return false;
  out.assign(bound, 0);
  char *cursor = out.data();
  writeSymbolTable(&cursor, classes, run, times);
  out.resize(static_cast<size_t>(cursor - out.data()));
  return true;
}

bool buildProfileSections(const Profile &profile, const Snap_RunInfo &run, const Snap_SnapshotTimes &times,
                          ProfileSections &out) {
  ClassRecords classes(profile);

  size_t symbols = symbolTableBound(classes, run, times);
  size_t methods = profile.methods.size();
  // Interval, rounds, samples and method count, then an id and two sample counts for each method,
  // all at their widest encoding.
  size_t method_data = kJIntMax + 2 * kJTimeMax + kJIntMax + methods * (kJIntMax + 2 * kJTimeMax);
  size_t lines = kJIntMax + methods * static_cast<size_t>(UT_SnapGetWriteMethodLinesLength());
  if (symbols + method_data + lines > static_cast<size_t>(INT_MAX))
    return false;

  out.bytes.assign(symbols + method_data + lines, 0);
  char *begin = out.bytes.data();
  char *cursor = begin;

  writeSymbolTable(&cursor, classes, run, times);
  out.symbols = static_cast<int>(cursor - begin);

  char *section = cursor;
  putJInt(&cursor, static_cast<int>(profile.interval_ms));
  putJTime(&cursor, profile.rounds);
  putJTime(&cursor, profile.samples);
  // The count comes from profile.methods while the records below come from the classes' lists, so
  // each method must be listed by exactly one class or the count would not match the records. The
  // same holds for the line section.
  putJInt(&cursor, static_cast<int>(methods));
  for (size_t c = 0; c < profile.classes.size(); ++c) {
    const Snap_Class &rc = classes.all()[c];
    for (int32_t i = 0; i < rc.num_added; ++i) {
      // Index i names the same method in both lists because ClassRecords added the methods in this
      // order.
      const ProfileMethod &pm = profile.methods[profile.classes[c].methods[i]];
      putJInt(&cursor, rc.methods[i]->id);
      putJTime(&cursor, pm.self);
      putJTime(&cursor, pm.total);
    }
  }
  out.method_data = static_cast<int>(cursor - section);

  section = cursor;
  putJInt(&cursor, static_cast<int>(methods));
  for (const Snap_Class &c : classes.all())
    for (int32_t i = 0; i < c.num_added; ++i)
      c.methods[i]->writeLines(&cursor);
  out.lines = static_cast<int>(cursor - section);

  out.bytes.resize(static_cast<size_t>(cursor - begin));
  return true;
}

bool writeProfileSnapshot(const ProfileSections &sections, const char *directory, const char *fallback,
                          const char *preferred, std::string &name, std::string &problem) {
  return writeStandardSnapshot(kProfileSnapshotKind, sections.bytes.data(), sections.symbols, sections.method_data,
                               sections.lines, SnapshotPlace{directory, fallback, preferred}, name, problem);
}

// The length is the u16 at the offset and the text starts two bytes later. A stored length of 5
// over the bytes "ab", NUL, "cd" gives a view of 2 characters. The offset must be one that
// walkSymbols recorded, or one nextText derived from it, as no bounds are checked here.
std::string_view SymbolTable::textAt(uint32_t at) const {
  const char *p = bytes_ + at + 2;
  const size_t n = UT_ConvertU2(bytes_ + at, swap_);
  const void *nul = std::memchr(p, '\0', n);
  return {p, nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - p) : n};
}

// Steps by the full stored length, not the length cut at a NUL: a text at offset 10 with length 5
// is followed by one at 17.
uint32_t SymbolTable::nextText(uint32_t at) const { return at + 2 + UT_ConvertU2(bytes_ + at, swap_); }

// Swapping with an empty vector gives the memory back, where clear() would keep the capacity. The
// file is only closed once no other holder shares it.
void SymbolTable::release() {
  std::vector<Class>().swap(classes);
  std::vector<Method>().swap(methods);
  std::vector<uint32_t>().swap(by_id_);
  bytes_ = nullptr;
  file.reset();
}

// m must be a reference into methods, not a copy, because its index is taken from its address.
// With classes beginning at 0, 3, 3 and 5, index 3 finds the class at 5 and steps back to the
// second one at 3, the one that has methods.
const SymbolTable::Class &SymbolTable::classOf(const Method &m) const {
  const uint32_t index = static_cast<uint32_t>(&m - methods.data());
  // The last class whose methods begin at or before m's: classes without
  // methods share their first index with the class after them.
  auto it = std::upper_bound(classes.begin(), classes.end(), index,
                             [](uint32_t i, const Class &c) { return i < c.first; });
  // There is a class before it, because the first class begins at index 0.
  return *(it - 1);
}

const SymbolTable::Method *SymbolTable::method(int32_t id) const {
  if (by_id_.empty()) {
    auto it = std::lower_bound(methods.begin(), methods.end(), id,
                               [](const Method &m, int32_t v) { return m.id < v; });
    return it != methods.end() && it->id == id ? &*it : nullptr;
  }
  // Searching for the end of a run of equal ids and stepping back gives the last one read. For ids
  // 5, 2, 5 in file order by_id_ is {1, 0, 2}, and looking up 5 gives method 2.
  auto it = std::upper_bound(by_id_.begin(), by_id_.end(), id,
                             [this](int32_t v, uint32_t i) { return v < methods[i].id; });
  return it != by_id_.begin() && methods[*(it - 1)].id == id ? &methods[*(it - 1)] : nullptr;
}

namespace {

// Walks the class and method records that follow the run and the times,
// handing each to its sink with its texts' offset in the section. Returns
// false when a record does not fit or bytes follow the last one.
template <class OnClass, class OnMethod>
bool walkSymbols(Snap_SectionReader &s, const char *section, OnClass onClass, OnMethod onMethod) {
  auto offset = [&s, section]() { return static_cast<uint32_t>(s.pos() - section); };
  size_t classes = s.count();
  for (size_t c = 0; c < classes && s.ok(); ++c) {
    SymbolTable::Class cls;
    cls.id = static_cast<uint16_t>(s.u16());
    cls.handle = s.jtime();
    cls.text_at = offset();
    s.skipText();
    s.skipText();
    s.jint();
    cls.num_methods = s.jshort();
    if (!s.ok() || cls.num_methods < 0)
      return false;
    onClass(cls);
    for (int32_t m = 0; m < cls.num_methods; ++m) {
      SymbolTable::Method method;
      method.id = s.jint();
      // The class id stored with the method is skipped; its place after the class record already
      // tells its class.
      s.u16();
      method.text_at = offset();
      s.skipText();
      if (!s.skipText())
        return false;
      onMethod(method);
    }
  }
  return s.atEnd();
}

}  // namespace

bool readSymbolTable(const SectionBytes &section, SymbolTable &out, std::string &problem) {
  Snap_SectionReader s = readerOf(section);
  out.bytes_ = section.data;
  out.swap_ = section.swap;
  s.read(out.run);
  s.read(out.times);
  // A first walk checks the records and counts them, so that the entries
  // take no more room than they need.
  Snap_SectionReader count = s;
  size_t classes = 0, methods = 0;
  if (!walkSymbols(count, section.data, [&classes](const SymbolTable::Class &) { ++classes; },
                   [&methods](const SymbolTable::Method &) { ++methods; }))
    return damaged(problem, "SymbolTable");
  out.classes.reserve(classes);
  out.methods.reserve(methods);
  bool rising = true;
  // The result can be ignored, since the counting walk has accepted the same bytes.
  walkSymbols(
      s, section.data,
      [&out](SymbolTable::Class cls) {
        // Taken before the class's own methods are appended, so it is the index the first of them
        // will get.
        cls.first = static_cast<uint32_t>(out.methods.size());
        out.classes.push_back(cls);
      },
      [&out, &rising](const SymbolTable::Method &m) {
        // Strictly rising: a repeated id also clears it, so that lookups go through by_id_ and
        // find the last one.
        rising = rising && (out.methods.empty() || out.methods.back().id < m.id);
        out.methods.push_back(m);
      });
  if (!rising) {
    out.by_id_.resize(out.methods.size());
    for (uint32_t i = 0; i < out.by_id_.size(); ++i)
      out.by_id_[i] = i;
    std::stable_sort(out.by_id_.begin(), out.by_id_.end(),
                     [&out](uint32_t a, uint32_t b) { return out.methods[a].id < out.methods[b].id; });
  }
  return true;
}

void MethodCounts::settle() {
  if (std::adjacent_find(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return a.first >= b.first; }) == entries.end())
    return;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.first < b.first; });
  // Of the entries of one id, the last read counts.
  size_t kept = 0;
  // Compacts in place, which works because kept never passes i. Entries 7a, 3b, 7c sort to 3b, 7a,
  // 7c; 7a is skipped for its successor, leaving 3b, 7c.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first)
      continue;
    entries[kept++] = entries[i];
  }
  entries.resize(kept);
}

// A binary search, so entries must have been settled first.
std::vector<MethodCounts::Entry>::const_iterator MethodCounts::find(int32_t id) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), id,
                             [](const Entry &e, int32_t v) { return e.first < v; });
  return it != entries.end() && it->first == id ? it : entries.end();
}

bool readProfileSections(const SectionBytes &symbols, const SectionBytes &method_data, const SectionBytes &lines,
                         ProfileReading &out, std::string &problem) {
  return readSymbolTable(symbols, out, problem) && readMethodData(method_data, out, problem) &&
         readLineInfo(lines, out, problem);
}

bool readMethodData(const SectionBytes &method_data, ProfileReading &out, std::string &problem) {
  Snap_SectionReader d = readerOf(method_data);
  int interval = d.jint();
  if (interval < 0)
    return damaged(problem, "Method Data");
  out.interval_ms = static_cast<uint32_t>(interval);
  out.rounds = static_cast<uint64_t>(d.jtime());
  out.samples = static_cast<uint64_t>(d.jtime());
  size_t methods = d.count();
  // An entry takes at least 10 bytes: a count the section cannot hold
  // reserves nothing it would not fill.
  out.counts.entries.reserve(std::min(methods, method_data.size / 10));
  for (size_t m = 0; m < methods && d.ok(); ++m) {
    int id = d.jint();
    ProfileReading::Counts counts;
    counts.self = static_cast<uint64_t>(d.jtime());
    counts.total = static_cast<uint64_t>(d.jtime());
    // Checked after all three fields, so an entry cut off by the section's end is not stored.
    if (d.ok())
      out.counts.entries.emplace_back(id, counts);
  }
  if (!d.atEnd())
    return damaged(problem, "Method Data");
  out.counts.settle();
  return true;
}

// Needs the symbol table already read into out. A record whose id is not in the table is passed
// over without an error, and a later record for the same id replaces the earlier one.
bool readLineInfo(const SectionBytes &lines, SymbolTable &out, std::string &problem) {
  Snap_SectionReader l = readerOf(lines);
  size_t records = l.count();
  for (size_t r = 0; r < records && l.ok(); ++r) {
    int id = 0;
    short num_lines = 0;
    int start_line = 0;
    if (!l.take([&](const char **c, const char *e, char swap) {
          return UT_SnapReadMethodLines(c, e, swap, &id, &num_lines, &start_line);
        }))
      break;
    if (SymbolTable::Method *m = out.method(id)) {
      m->num_lines = num_lines;
      m->start_line = start_line;
    }
  }
  return l.atEnd() || damaged(problem, "Line Info");
}

bool readProfileSnapshot(const char *path, ProfileReading &out, std::vector<SnapshotSection> &sections,
                         std::string &problem) {
  auto file = std::make_shared<SnapshotReading>();
  if (!file->open(path, problem))
    return false;
  sections = file->sections();
  SectionBytes parts[3];
  const int types[3] = {UT_SECTION_SYMBOL_TABLE, UT_SECTION_METHOD_DATA, UT_SECTION_LINE_INFO};
  for (int i = 0; i < 3; ++i)
    if (!file->section(types[i], parts[i], problem))
      return false;
  // The table's offsets point into this file's bytes, so out shares ownership and keeps them valid
  // after the return.
  out.file = file;
  // The counts and lines are copied out: their pages go back once read.
  // So do the table's, whose texts are read again from the file where a
  // view shows them.
  if (!readSymbolTable(parts[0], out, problem))
    return false;
  file->release(parts[0]);
  if (!readMethodData(parts[1], out, problem))
    return false;
  file->release(parts[1]);
  if (!readLineInfo(parts[2], out, problem))
    return false;
  file->release(parts[2]);
  return true;
}
