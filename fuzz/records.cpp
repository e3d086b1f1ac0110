// The record readers within section bounds. The first input byte picks the
// swap flag and the record kind; the rest is a section walked record by
// record with the bounded readers, from a heap copy of exactly its size.
// Checked: a refused record leaves the cursor where it was and the record
// empty; an accepted one moves the cursor forward, never past the end, and
// comes back unchanged when written and read again. Records written from
// input values are read back one for one: as many records as were written,
// ending exactly at the end, and a cut record is refused. A class filled
// from the methods that follow it keeps its counts, numbering and lookups.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "snapshot_util_records.h"

namespace {

bool same(const char *a, const char *b) {
  return (a == nullptr) == (b == nullptr) && (a == nullptr || std::strcmp(a, b) == 0);
}

// A text as it reads back: an absent text is the empty one.
bool same_read(const char *written, const char *read) {
  return read != nullptr && std::strcmp(written ? written : "", read) == 0;
}

bool same_class(const Snap_Class &a, const Snap_Class &b) {
  return a.id == b.id && a.handle == b.handle && same_read(a.name, b.name) && same_read(a.source_name, b.source_name) &&
         a.extra_int == b.extra_int && a.num_methods == b.num_methods;
}

bool same_method(const Snap_Method &a, const Snap_Method &b) {
  return a.id == b.id && a.class_id == b.class_id && same_read(a.name, b.name) && same_read(a.signature, b.signature);
}

size_t text_len(const char *s) { return s ? std::strlen(s) : 0; }

// Writes with write_fn into a buffer of at most max bytes and reads it back
// with read_fn, which must take exactly what was written.
template <typename W, typename R> void round_trip(size_t max, W write_fn, R read_fn) {
  std::vector<char> buf(max);
  char *w = buf.data();
  write_fn(&w);
  size_t written = w - buf.data();
  FUZZ_CHECK(written <= max);
  std::unique_ptr<char[]> exact(new char[written]);
  std::memcpy(exact.get(), buf.data(), written);
  const char *r = exact.get();
  FUZZ_CHECK(read_fn(&r, exact.get() + written));
  FUZZ_CHECK(r == exact.get() + written);
}

void check_class(const Snap_Class &c) {
  FUZZ_CHECK(c.id >= 0 && c.id <= 0xFFFF && c.handle >= 0 && c.name && c.source_name);
  FUZZ_CHECK(c.num_methods >= -1 && c.num_methods <= 32511 && c.num_added == 0);
  round_trip(
      20 + text_len(c.name) + text_len(c.source_name), [&](char **w) { c.write(w); },
      [&](const char **r, const char *end) {
        Snap_Class back;
        bool ok = back.read(r, end, 0) == 1 && same_class(c, back);
        back.release();
        return ok;
      });
  round_trip(
      UT_SnapGetWriteClassLength(c.name, c.source_name),
      [&](char **w) { UT_SnapWriteClass(w, c.id, c.handle, c.name, c.source_name, static_cast<short>(c.num_methods)); },
      [&](const char **r, const char *end) {
        Snap_Class back;
        bool ok = back.read(r, end, 0) == 1 && back.extra_int == 0 && back.id == c.id && back.handle == c.handle &&
                  back.num_methods == c.num_methods;
        back.release();
        return ok;
      });
}

void check_method(const Snap_Method &m) {
  FUZZ_CHECK(m.name && m.signature && m.owner == nullptr);
  round_trip(
      UT_SnapGetWriteMethodLength(m.name, m.signature), [&](char **w) { m.write(w); },
      [&](const char **r, const char *end) {
        Snap_Method back;
        bool ok = back.read(r, end, 0) == 1 && same_method(m, back);
        back.release();
        return ok;
      });
}

void check_lines(int id, short num_lines, int start_line) {
  round_trip(
      UT_SnapGetWriteMethodLinesLength(), [&](char **w) { UT_SnapWriteMethodLines(w, id, num_lines, start_line); },
      [&](const char **r, const char *end) {
        int i;
        short n;
        int s;
        return UT_SnapReadMethodLines(r, end, 0, &i, &n, &s) == 1 && i == id && n == num_lines && s == start_line;
      });
}

void check_run_info(const Snap_RunInfo &ri) {
  FUZZ_CHECK(ri.version && ri.locale && ri.name && ri.os && ri.machine && ri.application);
  FUZZ_CHECK(ri.os_version >= 0 && ri.os_version <= 255 && ri.date >= 0);
  round_trip(
      ri.getMaxWriteLength(), [&](char **w) { ri.write(w); },
      [&](const char **r, const char *end) {
        Snap_RunInfo back;
        return back.read(r, end, 0) == 1 && same(back.version, ri.version) && back.extra_word == ri.extra_word &&
               same(back.locale, ri.locale) && same(back.name, ri.name) && back.speed == ri.speed &&
               same(back.os, ri.os) && back.os_version == ri.os_version && same(back.machine, ri.machine) &&
               back.date == ri.date && back.extra_short == ri.extra_short && same(back.application, ri.application);
      });
}

void check_times(const Snap_SnapshotTimes &t) {
  FUZZ_CHECK(t.vmStartTime >= 0 && t.clearTime >= 0 && t.currentTime >= 0);
  round_trip(
      t.getWriteLength(), [&](char **w) { t.write(w); },
      [&](const char **r, const char *end) {
        Snap_SnapshotTimes back;
        return back.read(r, end, 0) == 1 && back.vmStartTime == t.vmStartTime && back.clearTime == t.clearTime &&
               back.currentTime == t.currentTime;
      });
}

bool empty_class(const Snap_Class &c) {
  return c.id == 0 && !c.name && !c.source_name && c.num_methods == 0 && c.num_added == 0 && c.handle == 0 &&
         c.extra_int == 0 && !c.methods;
}

bool empty_method(const Snap_Method &m) {
  return m.id == 0 && m.class_id == 0 && !m.name && !m.signature && !m.owner && m.num_lines == 0 && m.start_line == 0;
}

// One record of the kind at *p; returns false when it was refused.
bool walk_one(int kind, const char **p, const char *end, char swap, Snap_Class *&cls) {
  const char *at = *p;
  bool ok = false;
  switch (kind) {
  case 0: {  // a class, which then takes the methods that follow
    Snap_Class *c = new Snap_Class;
    ok = c->read(p, end, swap) == 1;
    if (ok) {
      check_class(*c);
      if (cls) {
        cls->release();
        delete cls;
      }
      cls = c;
    } else {
      FUZZ_CHECK(empty_class(*c));
      delete c;
    }
    break;
  }
  case 1: {  // a method and the lines that follow it
    Snap_Method *m = new Snap_Method;
    ok = m->read(p, end, swap) == 1;
    if (!ok) {
      FUZZ_CHECK(empty_method(*m));
      delete m;
      break;
    }
    check_method(*m);
    const char *lines_at = *p;
    short before_lines = m->num_lines;
    if (m->addLine(p, end, swap) == 1) {
      FUZZ_CHECK(*p > lines_at && *p <= end);
      check_lines(m->id, m->num_lines, m->start_line);
    } else {
      FUZZ_CHECK(*p == lines_at && m->num_lines == before_lines);
    }
    if (cls == nullptr) {
      cls = new Snap_Class;
    }
    int added = cls->num_added, slots = cls->num_methods;
    cls->add(m);
    FUZZ_CHECK(cls->num_added == added + 1 && m->owner == cls);
    FUZZ_CHECK(cls->num_methods == (added < slots ? slots : added + 1));
    int found = cls->find(m);
    FUZZ_CHECK(found >= 0 && found <= added && cls->methods[found] != nullptr);
    FUZZ_CHECK(same(cls->methods[found]->name, m->name) && same(cls->methods[found]->signature, m->signature));
    break;
  }
  case 2: {
    int id = 7;
    short n = 7;
    int s = 7;
    ok = UT_SnapReadMethodLines(p, end, swap, &id, &n, &s) == 1;
    if (ok)
      check_lines(id, n, s);
    else
      FUZZ_CHECK(id == 7 && n == 7 && s == 7);
    break;
  }
  case 3: {
    Snap_RunInfo ri;
    ok = ri.read(p, end, swap) == 1;
    if (ok)
      check_run_info(ri);
    else
      FUZZ_CHECK(!ri.version && !ri.application && ri.date == 0);
    break;
  }
  default: {
    Snap_SnapshotTimes t;
    ok = t.read(p, end, swap) == 1;
    if (ok)
      check_times(t);
    else
      FUZZ_CHECK(t.vmStartTime == 0 && t.clearTime == 0 && t.currentTime == 0);
    break;
  }
  }
  if (ok)
    FUZZ_CHECK(*p > at && *p <= end);
  else
    FUZZ_CHECK(*p == at);
  return ok;
}

// A class with its methods numbered: ids consecutive over the filled slots,
// and a clone that holds the same methods.
void check_filled(Snap_Class *cls) {
  int next = 100;
  int filled = 0;
  for (int i = 0; i < cls->num_methods; i++)
    filled += cls->methods && cls->methods[i] ? 1 : 0;
  cls->setId(70000, &next);
  FUZZ_CHECK(next == 100 + filled && cls->id == 70000);
  int expect = 100;
  for (int i = 0; i < cls->num_methods; i++) {
    Snap_Method *m = cls->methods ? cls->methods[i] : nullptr;
    if (!m)
      continue;
    FUZZ_CHECK(m->id == expect++ && m->class_id == (70000 & 0xFFFF));
  }
  Snap_Class *twin = cls->clone();
  FUZZ_CHECK(twin->id == 0 && twin->num_methods == cls->num_methods && twin->num_added == cls->num_added);
  FUZZ_CHECK(same(twin->name, cls->name) && same(twin->source_name, cls->source_name));
  for (int i = 0; i < cls->num_methods; i++) {
    Snap_Method *a = cls->methods ? cls->methods[i] : nullptr;
    Snap_Method *b = twin->methods ? twin->methods[i] : nullptr;
    FUZZ_CHECK((a == nullptr) == (b == nullptr));
    if (a)
      FUZZ_CHECK(a != b && same(a->name, b->name) && same(a->signature, b->signature) && b->id == 0);
  }
  twin->release();
  delete twin;
}

// Writes records made from input values, then reads them one for one.
void check_written(const std::vector<std::string> &texts, const uint8_t *data, size_t size) {
  std::vector<char> buf;
  std::vector<size_t> ends;
  size_t k = 0;
  for (const std::string &t : texts) {
    int64_t v = 0;
    std::memcpy(&v, data + (k * 8) % (size >= 8 ? size - 7 : 1), size >= 8 ? 8 : 0);
    int id = static_cast<int>(v & 0x7FFF);
    size_t room = UT_SnapGetWriteMethodLength(t.c_str(), t.c_str());
    size_t at = buf.size();
    buf.resize(at + room);
    char *w = buf.data() + at;
    UT_SnapWriteMethod(&w, id, static_cast<short>(k), t.c_str(), t.c_str());
    buf.resize(w - buf.data());
    ends.push_back(buf.size());
    k++;
  }
  std::unique_ptr<char[]> exact(new char[buf.size()]);
  if (!buf.empty())
    std::memcpy(exact.get(), buf.data(), buf.size());
  for (size_t cut : {buf.size(), buf.empty() ? size_t{0} : buf.size() - 1}) {
    const char *p = exact.get(), *end = exact.get() + cut;
    size_t n = 0;
    Snap_Method m;
    while (m.read(&p, end, 0) == 1) {
      FUZZ_CHECK(n < texts.size() && p == exact.get() + ends[n]);
      FUZZ_CHECK(same(m.name, texts[n].c_str()) && same(m.signature, texts[n].c_str()));
      m.release();
      n++;
    }
    FUZZ_CHECK(n == (cut == buf.size() ? texts.size() : texts.size() - 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  char swap = data[0] & 1;
  int kind = (data[0] >> 1) % 5;
  bool mixed = data[0] & 0x80;
  std::unique_ptr<char[]> section(new char[size - 1]);
  std::memcpy(section.get(), data + 1, size - 1);
  const char *p = section.get(), *end = section.get() + size - 1;

  Snap_Class *cls = nullptr;
  int records = 0;
  // Mixed: a class, then methods with their lines, as a symbol table holds them.
  for (int step = 0; p < end && step < 256; step++) {
    int k = mixed ? (step == 0 ? 0 : 1) : kind;
    if (!walk_one(k, &p, end, swap, cls))
      break;
    records++;
  }
  FUZZ_CHECK(p <= end);
  if (cls) {
    check_filled(cls);
    cls->release();
    delete cls;
  }

  if (records > 0 && kind == 1) {
    FuzzTexts in(data + 1, size - 1);
    std::vector<std::string> texts;
    while (in.more() && texts.size() < 8)
      texts.push_back(in.next());
    if (!texts.empty())
      check_written(texts, data, size);
  }
  return 0;
}
