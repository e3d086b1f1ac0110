/* Records a snapshot carries about a profiled run: classes, methods and
   their source lines, run information, the three times of a snapshot, and
   the broadcast record that names a snapshot.

   Writers serialize at a byte cursor (the address of a byte pointer) in the
   host's byte order and advance it by what they wrote; they never check
   room, so the caller reserves what the length functions give. Readers take
   a swap flag (1: written on a machine of the other byte order) and come in
   two kinds: the trusting ones (constructors, addLine) read as many bytes
   as the fields say; the bounded ones (read, the addLine and
   UT_SnapReadMethodLines taking an end) refuse a record that runs past end
   and then leave the cursor where it was.

   Texts are NUL-terminated heap strings (free) owned by their record; an
   absent text is null, is written as the empty text and reads back as an
   allocated empty string. When memory runs out, the process ends
   after a report on standard error (status 1). */
#ifndef VT_SNAPSHOT_UTIL_RECORDS_H
#define VT_SNAPSHOT_UTIL_RECORDS_H

#include "vt_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Class record: id (u16, low 16 bits), handle (JTime), name (text), source
   name (text), extra_int (JInt, always 0 here), num_methods (JShort).
   Returns the bytes written. */
VT_EXPORT int UT_SnapWriteClass(char **cursor, int id, int64_t handle, const char *name, const char *source_name,
                                short num_methods);
/* Returns the most bytes UT_SnapWriteClass writes: 20 + both text lengths
   (null counts 0). */
VT_EXPORT int UT_SnapGetWriteClassLength(const char *name, const char *source_name);

/* Method record: id (JInt), class id (u16), name (text), signature (text).
   Returns the bytes written. */
VT_EXPORT int UT_SnapWriteMethod(char **cursor, int id, short class_id, const char *name, const char *signature);
/* Returns the most bytes UT_SnapWriteMethod writes: 10 + both lengths. */
VT_EXPORT int UT_SnapGetWriteMethodLength(const char *name, const char *signature);

/* Line record: method id (JInt), num_lines (JShort), start_line (JInt).
   Returns the bytes written. */
VT_EXPORT int UT_SnapWriteMethodLines(char **cursor, int method_id, short num_lines, int start_line);
/* Returns 10, the most bytes UT_SnapWriteMethodLines writes. */
VT_EXPORT int UT_SnapGetWriteMethodLinesLength(void);

/* Snapshot-times record, three JTimes; a clearTime of 0 is written as
   vmStartTime. Writes at most 24 bytes; returns the bytes written. */
VT_EXPORT int UT_SnapWriteTimes(char **cursor, int64_t vmStartTime, int64_t clearTime, int64_t currentTime);

/* Broadcast record: name (text), kind (1 byte), the time of writing in
   milliseconds since 1970 (JTime). Returns the bytes written. */
VT_EXPORT int UT_SnapWriteSnapshotBroad(char **cursor, const char *name, char kind);
/* Returns the most bytes UT_SnapWriteSnapshotBroad writes: 11 + length. */
VT_EXPORT int UT_SnapGetWriteSnapshotBroadLength(const char *name);

/* Reads a whole line record lying before end into the three outputs.
   Returns 1, or 0 with the cursor and outputs untouched when the record
   runs past end. */
VT_EXPORT int UT_SnapReadMethodLines(const char **cursor, const char *end, char swap, int *method_id, short *num_lines,
                                     int *start_line);

#ifdef __cplusplus
}

#include <cstddef>

#include "byteorder.h"

/* Reads a section's fields one codec at a time from a cursor of its own.
   The bounded form (Snap_SectionReader, for every section read from
   outside) first makes sure a whole field lies before end, its first unit
   telling its width; once a field does not fit it reads nothing more, each
   later read giving 0 (null for a text) and ok() false, and the cursor
   stays before the field that did not fit. The trusting form
   (Snap_FieldReader<false>) checks nothing and ignores end. */
template <bool Bounded> class VT_EXPORT Snap_FieldReader {
public:
  Snap_FieldReader(const char *p, const char *end, char swap) : p_(p), end_(end), swap_(swap) {}

  /* False once a field or record did not fit. */
  bool ok() const { return ok_; }
  /* The byte after the last field read. */
  const char *pos() const { return p_; }
  /* True when every read fitted and the cursor stands at end. */
  bool atEnd() const { return ok_ && p_ == end_; }

  unsigned u8() { return room(1) ? UT_ConvertU1(p_++) : 0; }
  unsigned u16() { return room(2) ? step(UT_ConvertU2(p_, swap_), 2) : 0; }
  unsigned u32() { return room(4) ? step(UT_ConvertU4(p_, swap_), 4) : 0; }
  short jshort() { return room(1) && room(static_cast<size_t>(UT_JShortWidth(p_))) ? step(UT_ConvertJShort) : 0; }
  int jint() { return room(2) && room(static_cast<size_t>(UT_JIntWidth(p_, swap_))) ? step(UT_ConvertJInt) : 0; }
  int64_t jtime() { return room(4) && room(static_cast<size_t>(UT_JTimeWidth(p_, swap_))) ? step(UT_ConvertJTime) : 0; }
  /* A JInt that counts something: 0 or more, a negative one does not
     fit. */
  size_t count() {
    const int n = jint();
    if (n < 0)
      ok_ = false;
    return ok_ ? static_cast<size_t>(n) : 0;
  }
  /* A text as a NUL-terminated heap copy (free), or null when it does not
     fit. */
  char *text();
  /* Moves past a text, copying nothing, for a reader that takes it in
     place. Returns ok(). */
  bool skipText() {
    if (room(2) && room(2 + static_cast<size_t>(UT_ConvertU2(p_, swap_))))
      p_ += 2 + UT_ConvertU2(p_, swap_);
    return ok_;
  }

  /* Reads a record with its bounded read (record.read(cursor, end, swap)
     returning nonzero when it took one). Returns ok(). */
  template <class Record> bool read(Record &record) {
    return take([&record](const char **c, const char *e, char s) { return record.read(c, e, s); });
  }
  /* Runs read(cursor, end, swap), any bounded reader of a whole record
     that returns nonzero and moves the cursor when it took one; a refusal
     counts as a field that did not fit. Returns ok(). */
  template <class Read> bool take(Read read) {
    if (ok_ && read(&p_, end_, swap_) == 0)
      ok_ = false;
    return ok_;
  }

private:
  bool room(size_t n) {
    if constexpr (Bounded) {
      if (!ok_ || end_ < p_ || static_cast<size_t>(end_ - p_) < n)
        ok_ = false;
    }
    return ok_;
  }
  template <class T> T step(T v, int n) {
    p_ += n;
    return v;
  }
  // Reads a variable-width field with its codec and moves past it.
  template <class T> T step(T (*convert)(const char *, char, int *)) {
    int n = 0;
    const T v = convert(p_, swap_, &n);
    p_ += n;
    return v;
  }
  short step(short (*convert)(const char *, int *)) {
    int n = 0;
    const short v = convert(p_, &n);
    p_ += n;
    return v;
  }

  const char *p_;
  const char *end_;
  char swap_;
  bool ok_ = true;
};

using Snap_SectionReader = Snap_FieldReader<true>;

class Snap_Class;

class VT_EXPORT Snap_Method {
public:
  int32_t id;          // numbered by setId of the class, from a running counter
  uint16_t class_id;   // id of the class the method belongs to
  char *name;          // method name
  char *signature;     // method signature
  Snap_Class *owner;   // class whose table holds the method; not owned
  int16_t num_lines;   // number of source lines
  int32_t start_line;  // first source line

  /* All fields zero or null. */
  Snap_Method() { init(); }
  /* Reads a method record (trusting). */
  Snap_Method(const char **cursor, char swap);
  Snap_Method(char **cursor, char swap) : Snap_Method(const_cast<const char **>(cursor), swap) {}

  /* Sets every field to zero or null; releases nothing. */
  void init();
  /* Writes the method record. */
  void write(char **cursor) const;
  /* Reads a method record lying before end into this method, which holds
     nothing. Returns 1, or 0 with this method as after init and the cursor
     unchanged. */
  int read(const char **cursor, const char *end, char swap);

  /* Reads num_lines and start_line, the part of a line record after the
     method id (trusting), replacing earlier values. */
  void addLine(const char **cursor, char swap);
  void addLine(char **cursor, char swap) { addLine(const_cast<const char **>(cursor), swap); }
  /* As addLine, for a part lying before end. Returns 1, or 0 with nothing
     changed. */
  int addLine(const char **cursor, const char *end, char swap);
  /* Writes a whole line record: id, num_lines, start_line. */
  void writeLines(char **cursor) const;

  /* Returns a new method (delete; release first) with copies of the texts,
     the same owner, num_lines and start_line; id and class_id are 0. */
  Snap_Method *clone() const;
  /* Fills this method as clone does, keeping its own id and class_id; texts
     it held are not released. */
  void copy(const Snap_Method *from);
  /* Frees the texts and sets every field to zero or null. */
  void release();

  /* Writes "Method %s(%s), id=%lu, num_lines=%d, start_line=%d\n" into out
     as snprintf does (absent texts show empty). Returns the length of the
     whole line. */
  int format(char *out, int outSize) const;
};

class VT_EXPORT Snap_Class {
public:
  int32_t id;             // class number; its low 16 bits go on the wire
  char *name;             // class name
  char *source_name;      // second text, carried and not interpreted
  int32_t num_methods;    // slots the class announces; the table holds at least these
  int32_t num_added;      // slots filled by add; the next add fills this slot
  int64_t handle;         // caller's key, 0 or greater (JTime on the wire)
  int32_t extra_int;      // carried and not interpreted
  Snap_Method **methods;  // owned table, zero-filled: empty slots are null

  /* All fields zero or null, no table. */
  Snap_Class() { init(); }
  /* Reads a class record (trusting) and allocates a zero-filled table of
     num_methods slots. */
  Snap_Class(const char **cursor, char swap);
  Snap_Class(char **cursor, char swap) : Snap_Class(const_cast<const char **>(cursor), swap) {}

  /* Sets every field to zero or null; allocates and releases nothing. */
  void init();
  /* Writes the class record. */
  void write(char **cursor) const;
  /* As the reading constructor, for a record lying before end, into this
     class, which holds nothing. Returns 1, or 0 with this class as after
     init and the cursor unchanged. */
  int read(const char **cursor, const char *end, char swap);

  /* Sets id, then numbers the methods of slots 0 to num_methods - 1 in
     order from *nextMethodId (advanced past the last) and gives them the
     low 16 bits of id as class_id. Empty slots use no number. */
  void setId(int id, int *nextMethodId);
  /* Stores method (allocated with new; the class takes it) in slot
     num_added, growing the table by one slot when it is full, and makes
     this class its owner. */
  void add(Snap_Method *method);
  /* Returns the first slot whose method has the same name and signature as
     method, or -1; absent texts never match. */
  int find(const Snap_Method *method) const;

  /* Returns a new class (delete; release first) with copies of the texts,
     the same counts, handle and extra_int, and a clone of each method in
     its slot; id is 0. The cloned methods keep the owner of the originals. */
  Snap_Class *clone() const;
  /* Fills this class as clone does, keeping its own id; texts and table it
     held are not released. */
  void copy(const Snap_Class *from);
  /* Frees the texts, the table and the methods in it (release and delete),
     and sets every field to zero or null. */
  void release();

  /* Writes "Class %s (%lx), id=%lu, num_methods=%d\n" into out as snprintf
     does (absent texts show empty). Returns the length of the whole line. */
  int format(char *out, int outSize) const;
};

class VT_EXPORT Snap_RunInfo {
public:
  char *version;         // version text
  uint32_t extra_word;   // carried and not interpreted
  char *locale;          // locale name
  char *name;            // host name
  int32_t speed;         // processor speed as the caller gives it
  char *os;              // operating system name
  int32_t os_version;    // operating system version; low 8 bits on the wire
  char *machine;         // hardware type name
  int64_t date;          // date of the run as the caller gives it
  uint16_t extra_short;  // carried and not interpreted
  char *application;     // application name

  /* All texts null, all numbers 0. */
  Snap_RunInfo();
  /* Reads a run-information record (trusting). */
  Snap_RunInfo(const char **cursor, char swap);
  Snap_RunInfo(char **cursor, char swap) : Snap_RunInfo(const_cast<const char **>(cursor), swap) {}
  /* Frees the six texts. */
  ~Snap_RunInfo();
  // The texts are owned: a copy would free them twice.
  Snap_RunInfo(const Snap_RunInfo &) = delete;
  Snap_RunInfo &operator=(const Snap_RunInfo &) = delete;

  /* Writes the run-information record. */
  void write(char **cursor) const;
  /* Reads a record lying before end, replacing (and freeing) this record's
     contents. Returns 1, or 0 with nothing changed and the cursor unchanged. */
  int read(const char **cursor, const char *end, char swap);
  /* Returns 46, a fixed figure; not a bound on what write writes. */
  int getWriteLength() const { return 46; }
  /* Returns the most bytes write writes: 31 + the six text lengths. */
  int getMaxWriteLength() const;
  /* Writes "version=... application=..." and an end of line to cout, then
     flushes stdout. Absent texts show empty. */
  void print() const;
};

class VT_EXPORT Snap_SnapshotTimes {
public:
  int64_t vmStartTime;
  int64_t clearTime;
  int64_t currentTime;

  /* The three times are 0. */
  Snap_SnapshotTimes() : vmStartTime(0), clearTime(0), currentTime(0) {}
  /* Reads a snapshot-times record (trusting). */
  Snap_SnapshotTimes(const char **cursor, char swap);
  Snap_SnapshotTimes(char **cursor, char swap) : Snap_SnapshotTimes(const_cast<const char **>(cursor), swap) {}
  ~Snap_SnapshotTimes() {}

  /* Writes the three times as they are. */
  void write(char **cursor) const;
  /* Reads a record lying before end. Returns 1, or 0 with nothing changed
     and the cursor unchanged. */
  int read(const char **cursor, const char *end, char swap);
  /* Returns 24, the most bytes write writes. */
  int getWriteLength() const { return 24; }
  /* Writes "vmStartTime=... clearTime=... currentTime=..." (low 32 bits of
     each, unsigned) and an end of line to cout, then flushes stdout. */
  void print() const;
};

#endif /* __cplusplus */

#endif
