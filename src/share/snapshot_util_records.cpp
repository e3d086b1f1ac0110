/*
 * Converts class, method, line, run information and time records between memory and the snapshot
 * byte stream. Writers put the fields at a cursor and move it past them; length functions tell
 * beforehand how much room to reserve. The read templates serve two kinds of caller: constructors
 * use a reader without an end and trust the bytes, while the read methods use a bounded one and
 * leave the cursor alone on failure. A class owns its methods through a table sized from its
 * record and filled by add. Texts are heap copies, freed by release or, in Snap_RunInfo, by the
 * destructor.
 */
#include "snapshot_util_records.h"

#include "byteorder.h"
#include "general_report_internal.h"
#include "general_string.h"
#include "timing.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

namespace {

// The unit named in reports and copies.
const char *const kUnit = "src/share/snapshot_util";

using Trusting = Snap_FieldReader<false>;
using Bounded = Snap_FieldReader<true>;

// Plain host-order stores of the fixed-width fields.
void putU8(char *&p, unsigned v) { *p++ = static_cast<char>(v); }
void putU16(char *&p, unsigned v) {
  const uint16_t w = static_cast<uint16_t>(v);
  // Copied bytewise because a text of odd length can leave p unaligned.
  std::memcpy(p, &w, 2);
  p += 2;
}
void putU32(char *&p, uint32_t v) {
  std::memcpy(p, &v, 4);
  p += 4;
}

// Ends a record: moves the caller's cursor to p and returns the number of bytes written.
int advance(char **cursor, char *p) {
  const int n = static_cast<int>(p - *cursor);
  *cursor = p;
  return n;
}

// Texts as the length functions count them: whole, an absent one as 0.
size_t textLength(const char *s) { return s != nullptr ? std::strlen(s) : 0; }

int bound(size_t fixed, size_t texts) {
  // Past INT_MAX the writers' cut of each text to its longest form still
  // bounds what they write.
  const size_t n = fixed + texts;
  return n <= INT_MAX ? static_cast<int>(n) : INT_MAX;
}

char *copyText(const char *s) {
  char *c = UT_strAlloc(s, kUnit, __LINE__);
  // A null text stays null and is no error; only a failed copy of a real text is reported.
  if (c == nullptr && s != nullptr)
    MallocFailed(kUnit, __LINE__);
  return c;
}

const char *shown(const char *s) { return s != nullptr ? s : ""; }

// The one place each record's field order is written down.

int writeClass(char **cursor, int id, int64_t handle, const char *name, const char *source_name, int extra_int,
               short num_methods) {
  char *p = *cursor;
  // The id takes 16 bits in the stream, so it must lie in 0 to 65535; 65537 would read back as 1.
  putU16(p, static_cast<unsigned>(id));
  p += UT_WriteJTime(p, handle);
  p += UT_WriteString(p, name);
  p += UT_WriteString(p, source_name);
  p += UT_WriteJInt(p, extra_int);
  p += UT_WriteJShort(p, num_methods);
  return advance(cursor, p);
}

int writeMethod(char **cursor, int id, unsigned class_id, const char *name, const char *signature) {
  char *p = *cursor;
  p += UT_WriteJInt(p, id);
  putU16(p, class_id);
  p += UT_WriteString(p, name);
  p += UT_WriteString(p, signature);
  return advance(cursor, p);
}

int writeLines(char **cursor, int id, short num_lines, int start_line) {
  char *p = *cursor;
  p += UT_WriteJInt(p, id);
  p += UT_WriteJShort(p, num_lines);
  p += UT_WriteJInt(p, start_line);
  return advance(cursor, p);
}

int writeTimes(char **cursor, int64_t vmStartTime, int64_t clearTime, int64_t currentTime) {
  char *p = *cursor;
  p += UT_WriteJTime(p, vmStartTime);
  p += UT_WriteJTime(p, clearTime);
  p += UT_WriteJTime(p, currentTime);
  return advance(cursor, p);
}

// Slots start out null, and the loops over a method table skip those that add has not filled. A
// count of zero or less gives no table at all, which is why these loops also test methods.
Snap_Method **newTable(int32_t slots) {
  if (slots <= 0)
    return nullptr;
  auto **t = static_cast<Snap_Method **>(std::calloc(static_cast<size_t>(slots), sizeof(Snap_Method *)));
  if (t == nullptr)
    MallocFailed(kUnit, __LINE__);
  return t;
}

template <class R> bool readClass(Snap_Class &c, R &r) {
  // init overwrites the pointers without freeing them, so the record must own nothing when it is
  // read into. It also leaves methods null, which lets release run on a half-read record.
  c.init();
  c.id = static_cast<int32_t>(r.u16());
  c.handle = r.jtime();
  c.name = r.text();
  c.source_name = r.text();
  c.extra_int = r.jint();
  c.num_methods = r.jshort();
  // Asked once after the last field, which counts on the reader remembering an earlier failure.
  if (!r.ok()) {
    c.release();
    return false;
  }
  // The record only announces how many methods there are: a count of 3 gives three empty slots,
  // while num_added stays 0 until add is called.
  c.methods = newTable(c.num_methods);
  return true;
}

template <class R> bool readMethod(Snap_Method &m, R &r) {
  // The line fields stay zero here; they come from a separate line record through addLine.
  m.init();
  m.id = r.jint();
  m.class_id = static_cast<uint16_t>(r.u16());
  m.name = r.text();
  m.signature = r.text();
  if (!r.ok())
    m.release();
  return r.ok();
}

// Reads the part of a line record behind the method id. The id comes first in the stream, so a
// caller of addLine has to read it, and pick the method by it, before passing the cursor on.
template <class R> bool readLinePart(R &r, short &num_lines, int &start_line) {
  num_lines = r.jshort();
  start_line = r.jint();
  return r.ok();
}

void freeTexts(Snap_RunInfo &i) {
  for (char *t : {i.version, i.locale, i.name, i.os, i.machine, i.application})
    std::free(t);
  // Cleared because a failed readRunInfo runs this once and the destructor runs it again on the
  // same record.
  i.version = i.locale = i.name = i.os = i.machine = i.application = nullptr;
}

// The order must match Snap_RunInfo::write. Texts are overwritten without being freed, so i has to
// start with null ones, as both callers arrange.
template <class R> bool readRunInfo(Snap_RunInfo &i, R &r) {
  i.version = r.text();
  i.extra_word = r.u32();
  i.locale = r.text();
  i.name = r.text();
  i.speed = static_cast<int32_t>(r.u32());
  i.os = r.text();
  i.os_version = static_cast<int32_t>(r.u8());
  i.machine = r.text();
  i.date = r.jtime();
  i.extra_short = static_cast<uint16_t>(r.u16());
  i.application = r.text();
  if (!r.ok())
    freeTexts(i);
  return r.ok();
}

template <class R> bool readTimes(Snap_SnapshotTimes &t, R &r) {
  t.vmStartTime = r.jtime();
  t.clearTime = r.jtime();
  t.currentTime = r.jtime();
  return r.ok();
}

// Runs a bounded read of a record of type T into target: the cursor moves
// only when the whole record lies before end.
template <class T, class Read> int readBounded(T &target, const char **cursor, const char *end, char swap, Read read) {
  Bounded r(*cursor, end, swap);
  if (!read(target, r))
    return 0;
  *cursor = r.pos();
  return 1;
}

}  // namespace

// Reads a text stored as a 16-bit length and its bytes, and returns a heap copy that the record
// then owns.
template <bool B> char *Snap_FieldReader<B>::text() {
  // The length needs 2 bytes before it can be read, and then the text must fit behind it: a length
  // of 5 asks for 7 bytes in all. Swapping the two tests would read the length past the end.
  if (!room(2) || !room(2 + static_cast<size_t>(UT_ConvertU2(p_, swap_))))
    return nullptr;
  int n;
  char *v = UT_ConvertString(p_, swap_, &n);
  if (v == nullptr)
    MallocFailed(kUnit, __LINE__);
  p_ += n;
  return v;
}

// text is defined in this unit, so both variants are instantiated here for other units to link to.
template class Snap_FieldReader<true>;
template class Snap_FieldReader<false>;

// ---- free writers ----------------------------------------------------------

extern "C" {

int UT_SnapWriteClass(char **cursor, int id, int64_t handle, const char *name, const char *source_name,
                      short num_methods) {
  // The 0 takes the place of extra_int, which keeps the layout the same as that of
  // Snap_Class::write, so readClass takes both.
  return writeClass(cursor, id, handle, name, source_name, 0, num_methods);
}

int UT_SnapGetWriteClassLength(const char *name, const char *source_name) {
  // The 20 fixed bytes are 2 for the id, 8 for the handle, 2 for the length of each text, 4 for
  // extra_int and 2 for num_methods. Texts of 3 and 8 bytes give 31.
  return bound(20, textLength(name) + textLength(source_name));
}

int UT_SnapWriteMethod(char **cursor, int id, short class_id, const char *name, const char *signature) {
  return writeMethod(cursor, id, static_cast<uint16_t>(class_id), name, signature);
}

int UT_SnapGetWriteMethodLength(const char *name, const char *signature) {
  // The fixed part is 4 for the id, 2 for class_id and 2 for the length of each text.
  return bound(10, textLength(name) + textLength(signature));
}

int UT_SnapWriteMethodLines(char **cursor, int method_id, short num_lines, int start_line) {
  return writeLines(cursor, method_id, num_lines, start_line);
}

// 4 for the id, 2 for num_lines and 4 for start_line.
int UT_SnapGetWriteMethodLinesLength(void) { return 10; }

int UT_SnapWriteTimes(char **cursor, int64_t vmStartTime, int64_t clearTime, int64_t currentTime) {
  // A clear time of 0 is replaced by the start time: 5000, 0 and 9000 go out as 5000, 5000 and
  // 9000. Snap_SnapshotTimes::write makes no such change.
  return writeTimes(cursor, vmStartTime, clearTime != 0 ? clearTime : vmStartTime, currentTime);
}

int UT_SnapWriteSnapshotBroad(char **cursor, const char *name, char kind) {
  char *p = *cursor;
  p += UT_WriteString(p, name);
  putU8(p, static_cast<unsigned char>(kind));
  // The time is taken at the moment of writing and is not an argument.
  p += UT_WriteJTime(p, static_cast<int64_t>(UT_GetTimeMillisec()));
  return advance(cursor, p);
}

// 2 for the length of the name, 1 for kind and 8 for the time.
int UT_SnapGetWriteSnapshotBroadLength(const char *name) { return bound(11, textLength(name)); }

// Reads a whole line record, id included. The values go to locals first, so a record cut short
// leaves the three outputs and the cursor as they were.
int UT_SnapReadMethodLines(const char **cursor, const char *end, char swap, int *method_id, short *num_lines,
                           int *start_line) {
  Bounded r(*cursor, end, swap);
  const int id = r.jint();
  short lines;
  int start;
  if (!readLinePart(r, lines, start))
    return 0;
  *method_id = id;
  *num_lines = lines;
  *start_line = start;
  *cursor = r.pos();
  return 1;
}
}

// ---- Snap_Method -----------------------------------------------------------

Snap_Method::Snap_Method(const char **cursor, char swap) {
  // No end is given, so the caller must know that a whole record lies at the cursor.
  Trusting r(*cursor, nullptr, swap);
  readMethod(*this, r);
  *cursor = r.pos();
}

// Frees nothing, so it fits only new memory or a record whose texts release has just freed.
void Snap_Method::init() {
  id = 0;
  class_id = 0;
  name = nullptr;
  signature = nullptr;
  owner = nullptr;
  num_lines = 0;
  start_line = 0;
}

void Snap_Method::write(char **cursor) const { writeMethod(cursor, id, class_id, name, signature); }

// Returns 0 and leaves the cursor when the record is cut short, but the old contents are lost even
// then, since readMethod resets the fields first.
int Snap_Method::read(const char **cursor, const char *end, char swap) {
  return readBounded(*this, cursor, end, swap, readMethod<Bounded>);
}

void Snap_Method::addLine(const char **cursor, char swap) {
  Trusting r(*cursor, nullptr, swap);
  readLinePart(r, num_lines, start_line);
  *cursor = r.pos();
}

int Snap_Method::addLine(const char **cursor, const char *end, char swap) {
  Bounded r(*cursor, end, swap);
  // Locals again, so that a failed read keeps the line data the method already has.
  short lines;
  int start;
  if (!readLinePart(r, lines, start))
    return 0;
  num_lines = lines;
  start_line = start;
  *cursor = r.pos();
  return 1;
}

void Snap_Method::writeLines(char **cursor) const { ::writeLines(cursor, id, num_lines, start_line); }

Snap_Method *Snap_Method::clone() const {
  Snap_Method *m = new Snap_Method;
  m->copy(this);
  return m;
}

// The id and class_id are not copied; setId on a class assigns them to its methods. Texts already
// held would be overwritten and not freed, so the target must be empty.
void Snap_Method::copy(const Snap_Method *from) {
  name = copyText(from->name);
  signature = copyText(from->signature);
  owner = from->owner;
  num_lines = from->num_lines;
  start_line = from->start_line;
}

void Snap_Method::release() {
  std::free(name);
  std::free(signature);
  // With the texts null again, a second release frees nothing.
  init();
}

// Returns the length the whole text needs, as snprintf does, so a result of outSize or more means
// it was cut. An outSize of zero or less writes nothing and only measures.
int Snap_Method::format(char *out, int outSize) const {
  return std::snprintf(out, outSize > 0 ? static_cast<size_t>(outSize) : 0,
                       "Method %s(%s), id=%lu, num_lines=%d, start_line=%d\n", shown(name), shown(signature),
                       static_cast<unsigned long>(static_cast<uint32_t>(id)), num_lines, start_line);
}

// ---- Snap_Class ------------------------------------------------------------

Snap_Class::Snap_Class(const char **cursor, char swap) {
  Trusting r(*cursor, nullptr, swap);
  readClass(*this, r);
  *cursor = r.pos();
}

void Snap_Class::init() {
  id = 0;
  name = nullptr;
  source_name = nullptr;
  num_methods = 0;
  num_added = 0;
  handle = 0;
  extra_int = 0;
  methods = nullptr;
}

// Only the number of methods goes into the record, in 16 bits; the methods have to be written one
// by one with their own write.
void Snap_Class::write(char **cursor) const {
  writeClass(cursor, id, handle, name, source_name, extra_int, static_cast<short>(num_methods));
}

int Snap_Class::read(const char **cursor, const char *end, char swap) {
  return readBounded(*this, cursor, end, swap, readClass<Bounded>);
}

// Numbers the methods from *nextMethodId and leaves it at the next unused number, so one counter
// can run through several classes. Starting at 10 with three slots, the middle one empty, the
// methods get 10 and 11 and the counter ends at 12.
void Snap_Class::setId(int newId, int *nextMethodId) {
  id = newId;
  for (int32_t i = 0; i < num_methods && methods != nullptr; ++i) {
    if (methods[i] == nullptr)
      continue;
    methods[i]->class_id = static_cast<uint16_t>(newId);
    methods[i]->id = (*nextMethodId)++;
  }
}

void Snap_Class::add(Snap_Method *method) {
  // A record may announce a negative count (a JShort of -1): the table then
  // has no slot, and the first add must grow it like a full one.
  if (num_added >= num_methods) {
    // Grows by a single slot: when 3 of 3 are filled, the next add asks for 4. With no table yet,
    // realloc of null allocates the first slot.
    auto **grown =
        static_cast<Snap_Method **>(std::realloc(methods, static_cast<size_t>(num_added + 1) * sizeof(Snap_Method *)));
    if (grown == nullptr)
      MallocFailed(kUnit, __LINE__);
    methods = grown;
    num_methods = num_added + 1;
  }
  // The class owns the method from here on and release deletes it, so it must come from new and
  // belong to no other class.
  methods[num_added++] = method;
  method->owner = this;
}

// Returns the slot of a method with equal name and signature, or -1. Ids play no part, and a
// method lacking either text matches nothing.
int Snap_Class::find(const Snap_Method *method) const {
  if (method->name == nullptr || method->signature == nullptr)
    return -1;
  for (int32_t i = 0; i < num_methods && methods != nullptr; ++i) {
    const Snap_Method *m = methods[i];
    if (m != nullptr && m->name != nullptr && m->signature != nullptr && std::strcmp(m->name, method->name) == 0 &&
        std::strcmp(m->signature, method->signature) == 0)
      return i;
  }
  return -1;
}

Snap_Class *Snap_Class::clone() const {
  Snap_Class *c = new Snap_Class;
  c->copy(this);
  return c;
}

// Each method is cloned into the slot it had, gaps included, and num_added goes along, so add on
// the copy continues at the same place. The class id is not copied, and the target must own
// nothing beforehand.
void Snap_Class::copy(const Snap_Class *from) {
  name = copyText(from->name);
  source_name = copyText(from->source_name);
  num_methods = from->num_methods;
  num_added = from->num_added;
  handle = from->handle;
  extra_int = from->extra_int;
  methods = newTable(num_methods);
  for (int32_t i = 0; i < num_methods && from->methods != nullptr; ++i)
    if (from->methods[i] != nullptr)
      methods[i] = from->methods[i]->clone();
}

void Snap_Class::release() {
  for (int32_t i = 0; i < num_methods && methods != nullptr; ++i) {
    if (methods[i] == nullptr)
      continue;
    // The texts have to be freed while the object that points to them still exists.
    methods[i]->release();
    delete methods[i];
  }
  std::free(methods);
  std::free(name);
  std::free(source_name);
  init();
}

// Cuts and measures like the format of a method. The id passes through uint32_t, so -1 prints as
// 4294967295 even where long has 64 bits.
int Snap_Class::format(char *out, int outSize) const {
  return std::snprintf(out, outSize > 0 ? static_cast<size_t>(outSize) : 0, "Class %s (%lx), id=%lu, num_methods=%d\n",
                       shown(name), static_cast<unsigned long>(handle),
                       static_cast<unsigned long>(static_cast<uint32_t>(id)), num_methods);
}

// ---- Snap_RunInfo ----------------------------------------------------------

Snap_RunInfo::Snap_RunInfo()
    : version(nullptr), extra_word(0), locale(nullptr), name(nullptr), speed(0), os(nullptr), os_version(0),
      machine(nullptr), date(0), extra_short(0), application(nullptr) {}

// The delegated constructor nulls the texts first, as readRunInfo requires.
Snap_RunInfo::Snap_RunInfo(const char **cursor, char swap) : Snap_RunInfo() {
  Trusting r(*cursor, nullptr, swap);
  readRunInfo(*this, r);
  *cursor = r.pos();
}

Snap_RunInfo::~Snap_RunInfo() { freeTexts(*this); }

void Snap_RunInfo::write(char **cursor) const {
  char *p = *cursor;
  p += UT_WriteString(p, version);
  putU32(p, extra_word);
  p += UT_WriteString(p, locale);
  p += UT_WriteString(p, name);
  putU32(p, static_cast<uint32_t>(speed));
  p += UT_WriteString(p, os);
  // Only 8 bits are stored, so os_version must lie in 0 to 255; 300 would read back as 44.
  putU8(p, static_cast<unsigned>(os_version));
  p += UT_WriteString(p, machine);
  p += UT_WriteJTime(p, date);
  putU16(p, extra_short);
  p += UT_WriteString(p, application);
  advance(cursor, p);
}

int Snap_RunInfo::read(const char **cursor, const char *end, char swap) {
  // Reading into a separate record keeps this one whole when the bytes end too early.
  Snap_RunInfo fresh;
  if (!readBounded(fresh, cursor, end, swap, readRunInfo<Bounded>))
    return 0;
  // Texts are swapped and not assigned, since two records holding the same pointer would both free
  // it.
  std::swap(version, fresh.version);
  std::swap(locale, fresh.locale);
  std::swap(name, fresh.name);
  std::swap(os, fresh.os);
  std::swap(machine, fresh.machine);
  std::swap(application, fresh.application);
  extra_word = fresh.extra_word;
  speed = fresh.speed;
  os_version = fresh.os_version;
  date = fresh.date;
  extra_short = fresh.extra_short;
  return 1;  // fresh frees what this record held
}

int Snap_RunInfo::getMaxWriteLength() const {
  // The 31 fixed bytes are 12 for the lengths of six texts, 4 each for extra_word and speed, 1 for
  // os_version, 8 for date and 2 for extra_short.
  return bound(31, textLength(version) + textLength(locale) + textLength(name) + textLength(os) + textLength(machine) +
                       textLength(application));
}

void Snap_RunInfo::print() const {
  std::cout << "version=" << shown(version) << " locale=" << shown(locale) << " name=" << shown(name)
            << " speed=" << speed << " os=" << shown(os) << " os_version=" << os_version
            << " machine=" << shown(machine) << " date=" << static_cast<uint32_t>(date)
            << " application=" << shown(application) << std::endl;
  std::fflush(stdout);
}

// ---- Snap_SnapshotTimes ----------------------------------------------------

Snap_SnapshotTimes::Snap_SnapshotTimes(const char **cursor, char swap) {
  Trusting r(*cursor, nullptr, swap);
  readTimes(*this, r);
  *cursor = r.pos();
}

void Snap_SnapshotTimes::write(char **cursor) const { writeTimes(cursor, vmStartTime, clearTime, currentTime); }

int Snap_SnapshotTimes::read(const char **cursor, const char *end, char swap) {
  // As in Snap_RunInfo::read, a record cut short spoils only fresh, and the times held here stay.
  Snap_SnapshotTimes fresh;
  if (!readBounded(fresh, cursor, end, swap, readTimes<Bounded>))
    return 0;
  *this = fresh;
  return 1;
}

void Snap_SnapshotTimes::print() const {
  // Only the low 32 bits of each time are shown, so 4294967301 prints as 5.
  std::cout << "vmStartTime=" << static_cast<uint32_t>(vmStartTime) << " clearTime=" << static_cast<uint32_t>(clearTime)
            << " currentTime=" << static_cast<uint32_t>(currentTime) << std::endl;
  std::fflush(stdout);
}
