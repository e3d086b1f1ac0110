/*
 * Checks the binary snapshot records: writing, reading in both byte orders, copying, printing and
 * refusing cut input. Wire builds the expected bytes independently of the library, and written
 * runs a library writer in a buffer sized by the matching length function and checks that bound.
 * The reading tests then compare cursor positions as well as values, since a record is located by
 * where the one before it ended. The last groups repeat the reads with an end pointer at each
 * possible cut, directly and through Snap_SectionReader, which stays stopped after its first
 * failure.
 */
#include "snapshot_util_records.h"

#include "byteorder.h"
#include "timing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"

namespace {

// The field forms as a writer of either byte order lays them out.
struct Wire {
  // Decides the order within multi-byte fields; single bytes and the characters of a text are the
  // same in both orders.
  bool big;
  std::string b;

  explicit Wire(bool bigEndian) : big(bigEndian) {}
  Wire &u8(unsigned v) {
    b += static_cast<char>(v);
    return *this;
  }
  // Keeps the low 16 bits of v and drops the rest.
  Wire &u16(unsigned v) {
    const char lo = static_cast<char>(v & 0xFF), hi = static_cast<char>((v >> 8) & 0xFF);
    b += big ? hi : lo;
    b += big ? lo : hi;
    return *this;
  }
  // The halves swap places as well as the bytes inside them, so the four bytes come out fully
  // reversed between the two orders.
  Wire &u32(uint32_t v) { return big ? u16(v >> 16).u16(v & 0xFFFF) : u16(v & 0xFFFF).u16(v >> 16); }
  // Values up to 127 take one byte. Larger ones take two, with the top bit of the first as a flag
  // and the high part first in both byte orders: 300 is 0x012C and becomes 81 2C. Negative values
  // also take the one-byte path, so -1 is FF.
  Wire &jshort(int v) {
    if (v > 127)
      return u8(0x80 | (v >> 8)).u8(v & 0xFF);
    return u8(v & 0xFF);
  }
  // Values up to 32767 take two bytes. Larger ones take four: the high half with its top bit set,
  // then the low half, in that sequence for both byte orders. 40000 is 0x9C40, so little-endian
  // gives 00 80 40 9C. A negative value is cut to its low 16 bits.
  Wire &jint(int v) {
    if (v > 32767)
      return u16(0x8000 | (v >> 16)).u16(v & 0xFFFF);
    return u16(v & 0xFFFF);
  }
  // Negative times become 0, times up to 2147483647 take four bytes, and later ones take eight,
  // with the flagged high word first. 2147483648 has a high word of 0 and so starts with the bare
  // flag 0x80000000.
  Wire &jtime(int64_t v) {
    if (v < 0)
      v = 0;
    if (v > 2147483647)
      return u32(0x80000000u | static_cast<uint32_t>(v >> 32)).u32(v & 0xFFFFFFFF);
    return u32(static_cast<uint32_t>(v));
  }
  // The length is 16 bits and no null byte follows the text, so s has to stay within 65535 bytes.
  Wire &text(const std::string &s) {
    u16(static_cast<unsigned>(s.size()));
    b += s;
    return *this;
  }
};

// Bytes a writer leaves in a buffer that has room for its bound.
std::string written(int bound, const std::function<void(char **)> &write) {
  // The 16 spare bytes let a writer that slightly overshoots its bound be reported by the check
  // below instead of damaging the heap.
  std::vector<char> buf(bound + 16, '\x5A');
  char *cursor = buf.data();
  write(&cursor);
  EXPECT_LE(cursor - buf.data(), bound);
  return std::string(buf.data(), cursor);
}

// Gives a field a heap copy of its own, as the tests free such texts with free; null is passed
// through because strdup does not accept it.
char *dup(const char *s) { return s != nullptr ? strdup(s) : nullptr; }

// The loop variable is unsigned so that a byte such as 0x80 prints as 80 and is not sign-extended.
std::string hex(const std::string &s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

// ---- classes ---------------------------------------------------------------

TEST(ClassRecord, WireLayoutInBothByteOrders) {
  Snap_Class c;
  c.id = 65537;  // only the low 16 bits travel
  c.handle = 2147483648LL;
  c.name = dup("A");
  c.extra_int = 40000;
  c.num_methods = 300;
  const std::string le = written(UT_SnapGetWriteClassLength("A", nullptr) + 6, [&](char **p) { c.write(p); });
  // In order: id 1, the eight-byte handle, length 1 and "A", length 0 for the missing source name,
  // 40000 in its four-byte form, and 300 as 81 2C.
  EXPECT_EQ(hex(le), "01 00 00 00 00 80 00 00 00 80 01 00 41 00 00 00 80 40 9C 81 2C ");

  // The swapped record is laid out by Wire, with id 1 because that is what remains of 65537 after
  // the cut to 16 bits.
  const std::string be = Wire(true).u16(1).jtime(2147483648LL).text("A").text("").jint(40000).jshort(300).b;
  for (const auto &[bytes, swap] : {std::pair{le, '\0'}, std::pair{be, '\1'}}) {
    const char *p = bytes.data();
    Snap_Class r(&p, swap);
    // The constructor has to move the cursor to exactly the end of the record, or the next one in
    // a section would be misread.
    EXPECT_EQ(p, bytes.data() + bytes.size());
    EXPECT_EQ(r.id, 1);
    EXPECT_EQ(r.handle, 2147483648LL);
    EXPECT_STREQ(r.name, "A");
    ASSERT_NE(r.source_name, nullptr);  // absent text reads back empty
    EXPECT_STREQ(r.source_name, "");
    EXPECT_EQ(r.extra_int, 40000);
    EXPECT_EQ(r.num_methods, 300);
    EXPECT_EQ(r.num_added, 0);
    // The announced 300 methods reserve a table of null slots; num_added stays 0 until methods are
    // really added.
    ASSERT_NE(r.methods, nullptr);
    for (int i = 0; i < 300; ++i)
      EXPECT_EQ(r.methods[i], nullptr);
    r.release();
  }
  c.release();
}

TEST(ClassRecord, FreeWriterMatchesMemberWriterWithExtraIntZero) {
  Snap_Class c;
  c.id = 9;
  c.handle = 2147483647;
  c.name = dup("java/lang/Object");
  c.source_name = dup("Object.java");
  c.num_methods = 12;
  const int bound = UT_SnapGetWriteClassLength(c.name, c.source_name);
  // 20 bytes cover the fixed fields and both text lengths; the rest is the 16 and 11 characters of
  // the two names.
  EXPECT_EQ(bound, 20 + 16 + 11);
  const std::string member = written(bound, [&](char **p) { c.write(p); });
  const std::string free =
      written(bound, [&](char **p) { UT_SnapWriteClass(p, 9, 2147483647, "java/lang/Object", "Object.java", 12); });
  EXPECT_EQ(member, free);
  // That is 40 of the 47 bytes allowed: id 2, handle 4, the texts 18 and 13 with their lengths,
  // extra_int 2 and the method count 1.
  EXPECT_EQ(member.size(), 2u + 4 + 18 + 13 + 2 + 1);  // a handle of 2^31 - 1 takes 4 bytes

  // A negative handle goes out as 0.
  const std::string neg = written(bound, [&](char **p) { UT_SnapWriteClass(p, 9, -5, "", "", 0); });
  const char *p = neg.data();
  Snap_Class r(&p, 0);
  EXPECT_EQ(r.handle, 0);
  r.release();
  c.release();
}

// Allocated with new because the tests hand the method to a class through add and from then on
// release just the class.
Snap_Method *method(const char *name, const char *sig) {
  auto *m = new Snap_Method;
  m->name = dup(name);
  m->signature = dup(sig);
  return m;
}

// Builds a class whose table has the given number of announced slots by reading a hand-made
// record. The bytes are gone on return, so the class has to hold its own copies of the texts.
Snap_Class readClassWithSlots(short slots) {
  const std::string rec = Wire(false).u16(3).jtime(1).text("C").text("C.java").jint(0).jshort(slots).b;
  const char *p = rec.data();
  return Snap_Class(&p, 0);
}

TEST(ClassTable, ReservedSlotsFillBeforeTheTableGrows) {
  Snap_Class c = readClassWithSlots(3);
  // Remembered to show that the first three adds fill the reserved slots without moving the table.
  Snap_Method **table = c.methods;
  Snap_Method *added[4];
  for (int i = 0; i < 3; ++i)
    c.add(added[i] = method("m", "()V"));
  EXPECT_EQ(c.methods, table);
  EXPECT_EQ(c.num_methods, 3);
  // No slot is left for the fourth method, so the table grows and both counts become 4. Up to here
  // num_methods already stood at the announced 3.
  c.add(added[3] = method("n", "()V"));
  EXPECT_EQ(c.num_methods, 4);
  EXPECT_EQ(c.num_added, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c.methods[i], added[i]);
    EXPECT_EQ(added[i]->owner, &c);
  }
  c.release();

  // Without a record nothing is reserved, so num_methods and num_added rise together.
  Snap_Class built;
  for (int i = 0; i < 3; ++i)
    built.add(method("m", "()V"));
  EXPECT_EQ(built.num_methods, 3);
  EXPECT_EQ(built.num_added, 3);
  built.release();
}

// A record may announce -1 methods (the JShort 0xFF): the table has no slot,
// and add must grow it instead of writing into it.
TEST(ClassTable, NegativeAnnouncedCountGrowsOnFirstAdd) {
  Snap_Class c = readClassWithSlots(-1);
  EXPECT_EQ(c.num_methods, -1);
  c.add(method("a", "()V"));
  c.add(method("b", "()V"));
  // The announced -1 counts as no methods: two adds give 2, where plain counting up from -1 would
  // give 1.
  EXPECT_EQ(c.num_methods, 2);
  EXPECT_STREQ(c.methods[1]->name, "b");
  c.release();
}

TEST(ClassTable, SetIdNumbersFilledSlotsFromOneCounter) {
  Snap_Class c = readClassWithSlots(3);
  for (int i = 0; i < 3; ++i)
    c.add(method("m", "()V"));
  // Makes a hole in the middle of the table. The method is released and deleted by hand because
  // the class loses its pointer to it.
  c.methods[1]->release();
  delete c.methods[1];
  c.methods[1] = nullptr;
  Snap_Class d;
  d.add(method("x", "()V"));
  int counter = 100;
  // The hole uses up no number: slots 0 and 2 get 100 and 101, the second class goes on with 102,
  // and the counter ends at the next free number, 103.
  c.setId(7, &counter);
  d.setId(65538, &counter);
  EXPECT_EQ(c.id, 7);
  EXPECT_EQ(c.methods[0]->id, 100);
  EXPECT_EQ(c.methods[2]->id, 101);
  EXPECT_EQ(c.methods[0]->class_id, 7);
  EXPECT_EQ(c.methods[2]->class_id, 7);
  EXPECT_EQ(d.methods[0]->id, 102);
  // The class id is kept in 16 bits: 65538 is 0x10002, which leaves 2.
  EXPECT_EQ(d.methods[0]->class_id, 2);
  EXPECT_EQ(counter, 103);
  c.release();
  d.release();
}

TEST(ClassTable, FindMatchesNameAndSignature) {
  Snap_Class c;
  c.add(method("a", "()V"));
  c.add(method("run", "(I)V"));
  c.add(method(nullptr, "(I)V"));
  c.add(method("run", nullptr));
  c.add(method("run", "(I)V"));
  Snap_Method probe;
  probe.name = dup("run");
  probe.signature = dup("(I)V");
  // Entries 1 and 4 are equal and the first is reported. Entries 2 and 3 lack a name or a
  // signature and must be passed over without a crash.
  EXPECT_EQ(c.find(&probe), 1);
  std::free(probe.signature);
  probe.signature = dup("(J)V");
  EXPECT_EQ(c.find(&probe), -1);
  std::free(probe.signature);
  probe.signature = nullptr;
  // A missing signature matches nothing, not even entry 3, whose signature is null too.
  EXPECT_EQ(c.find(&probe), -1);
  probe.release();
  c.release();
}

TEST(ClassTable, CloneAndCopyAreDeep) {
  // Two slots with one method added, so the copies also have to reproduce an empty slot.
  Snap_Class c = readClassWithSlots(2);
  c.id = 5;
  c.extra_int = 77;
  c.add(method("m", "()V"));
  c.methods[0]->num_lines = 4;
  c.methods[0]->start_line = 10;
  c.methods[0]->id = 9;

  Snap_Class *k = c.clone();
  // A clone starts without ids, for itself and for its methods, while the other numbers are
  // carried over.
  EXPECT_EQ(k->id, 0);
  EXPECT_STREQ(k->name, "C");
  // The texts are equal but must be separate blocks, since the clone and the original are released
  // independently.
  EXPECT_NE(k->name, c.name);
  EXPECT_STREQ(k->source_name, "C.java");
  EXPECT_EQ(k->num_methods, 2);
  EXPECT_EQ(k->num_added, 1);
  EXPECT_EQ(k->handle, 1);
  EXPECT_EQ(k->extra_int, 77);
  ASSERT_NE(k->methods[0], nullptr);
  EXPECT_NE(k->methods[0], c.methods[0]);
  EXPECT_EQ(k->methods[1], nullptr);
  const Snap_Method &km = *k->methods[0];
  EXPECT_STREQ(km.name, "m");
  EXPECT_NE(km.name, c.methods[0]->name);
  EXPECT_EQ(km.owner, &c);  // copies keep the owner of the original
  EXPECT_EQ(km.id, 0);
  EXPECT_EQ(km.num_lines, 4);
  EXPECT_EQ(km.start_line, 10);

  Snap_Class target;
  // Unlike clone, copy fills an existing object and leaves the id it already has alone; the method
  // copy below does the same for id and class_id.
  target.id = 42;
  target.copy(&c);
  EXPECT_EQ(target.id, 42);
  EXPECT_STREQ(target.name, "C");
  EXPECT_EQ(target.num_added, 1);

  Snap_Method m;
  m.id = 3;
  m.class_id = 4;
  m.copy(c.methods[0]);
  EXPECT_EQ(m.id, 3);
  EXPECT_EQ(m.class_id, 4);
  EXPECT_STREQ(m.signature, "()V");

  m.release();
  target.release();
  // release gives back what the clone holds; the object itself came from the heap and needs its
  // own delete.
  k->release();
  delete k;
  c.release();
}

TEST(ClassTable, TextForms) {
  Snap_Class c;
  c.name = dup("Foo");
  c.handle = 0x1abc;
  c.id = 3;
  c.num_methods = 2;
  char line[100];
  const char *expected = "Class Foo (1abc), id=3, num_methods=2\n";
  // The return value is the length of the text without its closing null.
  EXPECT_EQ(c.format(line, sizeof line), static_cast<int>(std::strlen(expected)));
  EXPECT_STREQ(line, expected);
  Snap_Method m;
  m.name = dup("run");
  m.signature = dup("()V");
  m.id = -1;
  m.num_lines = 5;
  m.start_line = 12;
  m.format(line, sizeof line);
  // The id is printed as unsigned, so -1 appears as 4294967295.
  EXPECT_STREQ(line, "Method run(()V), id=4294967295, num_lines=5, start_line=12\n");
  char small[8];
  // As with snprintf, the result is the length the full text needs, while the buffer gets seven
  // characters and the closing null.
  EXPECT_GT(m.format(small, sizeof small), 8);
  EXPECT_STREQ(small, "Method ");
  Snap_Class empty;
  empty.format(line, sizeof line);
  // A missing name prints as nothing, which leaves two spaces in the line.
  EXPECT_STREQ(line, "Class  (0), id=0, num_methods=0\n");
  m.release();
  c.release();
}

// ---- methods and lines -----------------------------------------------------

TEST(MethodRecord, WireLayoutInBothByteOrders) {
  Snap_Method m;
  m.id = 40000;
  m.class_id = 7;
  m.name = dup("run");
  m.signature = dup("()V");
  const int bound = UT_SnapGetWriteMethodLength("run", "()V");
  // Ten fixed bytes, namely four for the longest id, two for the class id and two for each text
  // length, plus three characters for each text.
  EXPECT_EQ(bound, 16);
  const std::string le = written(bound, [&](char **p) { m.write(p); });
  EXPECT_EQ(hex(le), "00 80 40 9C 07 00 03 00 72 75 6E 03 00 28 29 56 ");
  EXPECT_EQ(le, written(bound, [](char **p) { UT_SnapWriteMethod(p, 40000, 7, "run", "()V"); }));
  const std::string be = Wire(true).jint(40000).u16(7).text("run").text("()V").b;
  for (const auto &[bytes, swap] : {std::pair{le, '\0'}, std::pair{be, '\1'}}) {
    const char *p = bytes.data();
    Snap_Method r(&p, swap);
    EXPECT_EQ(p, bytes.data() + bytes.size());
    EXPECT_EQ(r.id, 40000);
    EXPECT_EQ(r.class_id, 7);
    EXPECT_STREQ(r.name, "run");
    EXPECT_STREQ(r.signature, "()V");
    // The wire carries a class id but no owner; that pointer is set when the method is added to a
    // class.
    EXPECT_EQ(r.owner, nullptr);
    r.release();
  }
  m.release();
}

TEST(LineRecord, ReadBackThroughTheIdAndAddLine) {
  Snap_Method m;
  m.id = 5;
  m.num_lines = 200;
  m.start_line = 70000;
  const std::string le = written(UT_SnapGetWriteMethodLinesLength(), [&](char **p) { m.writeLines(p); });
  // Id 5 takes two bytes, 200 becomes 80 C8, and 70000, which is 0x11170, is split into the
  // flagged high half 01 80 and the low half 70 11.
  EXPECT_EQ(hex(le), "05 00 80 C8 01 80 70 11 ");
  EXPECT_EQ(le, written(10, [](char **p) { UT_SnapWriteMethodLines(p, 5, 200, 70000); }));
  // With small numbers the fields shrink to two, one and two bytes.
  EXPECT_EQ(written(10, [](char **p) { UT_SnapWriteMethodLines(p, 1, 2, 3); }).size(), 5u);

  const std::string be = Wire(true).jint(5).jshort(200).jint(70000).b;
  for (const auto &[bytes, swap] : {std::pair{le, '\0'}, std::pair{be, '\1'}}) {
    const char *p = bytes.data();
    int n = 0;
    // The id comes first so that a reader can look up the method it belongs to; addLine then takes
    // the rest from where the id ended.
    EXPECT_EQ(UT_ConvertJInt(p, swap, &n), 5);
    p += n;
    Snap_Method r;
    r.addLine(&p, swap);
    EXPECT_EQ(p, bytes.data() + bytes.size());
    EXPECT_EQ(r.num_lines, 200);
    EXPECT_EQ(r.start_line, 70000);

    // Reads the same bytes a second way, in one bounded call that returns the id along with both
    // numbers.
    const char *q = bytes.data();
    int id = 0, start = 0;
    short lines = 0;
    ASSERT_EQ(UT_SnapReadMethodLines(&q, bytes.data() + bytes.size(), swap, &id, &lines, &start), 1);
    EXPECT_EQ(q, bytes.data() + bytes.size());
    EXPECT_EQ(id, 5);
    EXPECT_EQ(lines, 200);
    EXPECT_EQ(start, 70000);
  }
}

// ---- run information and times ---------------------------------------------

Wire runInfoWire(bool big) {
  // The expected record, field by field. The speed is a plain 32-bit word, so -5 keeps its bits
  // here, unlike in the short forms, and the system version is a single byte.
  return Wire(big)
      .text("6.0")
      .u32(0xDEADBEEF)
      .text("en_US")
      .text("host")
      .u32(static_cast<uint32_t>(-5))
      .text("Linux")
      .u8(3)
      .text("x86_64")
      .jtime(4294967297LL)
      .u16(0xFFFE)
      .text("App");
}

TEST(RunInfoRecord, WireLayoutInBothByteOrders) {
  Snap_RunInfo info;
  info.version = dup("6.0");
  info.extra_word = 0xDEADBEEF;
  info.locale = dup("en_US");
  info.name = dup("host");
  info.speed = -5;
  info.os = dup("Linux");
  info.os_version = 259;  // low 8 bits: 3
  info.machine = dup("x86_64");
  info.date = 4294967297LL;
  info.extra_short = 0xFFFE;
  info.application = dup("App");
  EXPECT_EQ(info.getWriteLength(), 46);
  // The 31 covers the fixed fields, the six text lengths and the eight-byte form of the date; with
  // 26 characters of text that makes 57, exactly the size of this record. Buffers have to be sized
  // by this function.
  EXPECT_EQ(info.getMaxWriteLength(), 31 + 3 + 5 + 4 + 5 + 6 + 3);
  const std::string le = written(info.getMaxWriteLength(), [&](char **p) { info.write(p); });
  EXPECT_EQ(le, runInfoWire(false).b);
  EXPECT_GT(static_cast<int>(le.size()), info.getWriteLength());  // 46 is no bound

  for (const auto &[bytes, swap] : {std::pair{le, '\0'}, std::pair{runInfoWire(true).b, '\1'}}) {
    const char *p = bytes.data();
    Snap_RunInfo r(&p, swap);
    EXPECT_EQ(p, bytes.data() + bytes.size());
    Captured got = capture([&] { r.print(); });
    // The date prints as its low 32 bits: 4294967297 is 2^32 + 1 and shows as 1. The field itself
    // keeps the full value, as checked below.
    EXPECT_EQ(got.out, "version=6.0 locale=en_US name=host speed=-5 os=Linux os_version=3 "
                       "machine=x86_64 date=1 application=App\n");
    EXPECT_EQ(r.extra_word, 0xDEADBEEFu);
    EXPECT_EQ(r.extra_short, 0xFFFE);
    EXPECT_EQ(r.date, 4294967297LL);
  }

  Snap_RunInfo empty;
  EXPECT_EQ(capture([&] { empty.print(); }).out,
            "version= locale= name= speed=0 os= os_version=0 machine= date=0 application=\n");
}

TEST(TimesRecord, FreeWriterFillsClearTimeMemberWriterDoesNot) {
  Snap_SnapshotTimes t;
  t.vmStartTime = 5;
  t.clearTime = 0;
  t.currentTime = 9;
  const std::string member = written(t.getWriteLength(), [&](char **p) { t.write(p); });
  const std::string free = written(24, [](char **p) { UT_SnapWriteTimes(p, 5, 0, 9); });
  EXPECT_EQ(member, Wire(false).jtime(5).jtime(0).jtime(9).b);
  // A clear time of 0 is replaced by the start time 5 in the free function, while the member
  // writes the 0 as it stands. With a start time of 0 the field stays 0 either way.
  EXPECT_EQ(free, Wire(false).jtime(5).jtime(5).jtime(9).b);
  EXPECT_EQ(written(24, [](char **p) { UT_SnapWriteTimes(p, 0, 0, 1); }), Wire(false).jtime(0).jtime(0).jtime(1).b);

  const std::string big = Wire(true).jtime(4294967297LL).jtime(7).jtime(INT64_MAX).b;
  // Two long times of eight bytes and one short time of four.
  EXPECT_EQ(big.size(), 20u);
  const char *p = big.data();
  Snap_SnapshotTimes r(&p, 1);
  EXPECT_EQ(p, big.data() + big.size());
  EXPECT_EQ(r.vmStartTime, 4294967297LL);
  EXPECT_EQ(r.clearTime, 7);
  EXPECT_EQ(r.currentTime, INT64_MAX);
  // Printing keeps just the low 32 bits, so INT64_MAX shows as 4294967295.
  EXPECT_EQ(capture([&] { r.print(); }).out, "vmStartTime=1 clearTime=7 currentTime=4294967295\n");
}

TEST(BroadcastRecord, NameKindAndTimeOfWriting) {
  // The writer stamps the record with the current time, so the test can just enclose the value
  // between two readings of the clock.
  const uint64_t before = UT_GetTimeMillisec();
  const std::string rec =
      written(UT_SnapGetWriteSnapshotBroadLength("snap1"), [](char **p) { UT_SnapWriteSnapshotBroad(p, "snap1", 3); });
  const uint64_t after = UT_GetTimeMillisec();
  // Eleven fixed bytes, namely two of text length, one of kind and eight of time, plus the five
  // characters of the name.
  EXPECT_EQ(UT_SnapGetWriteSnapshotBroadLength("snap1"), 16);
  EXPECT_EQ(UT_SnapGetWriteSnapshotBroadLength(nullptr), 11);
  ASSERT_EQ(rec.size(), 2u + 5 + 1 + 8);  // today's milliseconds need the long form
  EXPECT_EQ(rec.substr(0, 8), Wire(false).text("snap1").u8(3).b);
  int n = 0;
  // The stamp starts at byte 8, after the length, the five characters and the kind.
  const int64_t stamp = UT_ConvertJTime(rec.data() + 8, 0, &n);
  EXPECT_EQ(n, 8);
  EXPECT_GE(stamp, static_cast<int64_t>(before));
  EXPECT_LE(stamp, static_cast<int64_t>(after));
}

// ---- bounds ----------------------------------------------------------------

// Every writer stays within its length function at the widest forms.
TEST(LengthFunctions, BoundWhatTheWritersWrite) {
  // Longer than a 16-bit length can express, so writer and length function also have to agree on a
  // text that does not fit.
  const std::string longText(70000, 't');
  for (const char *name : {static_cast<const char *>(nullptr), "", "x", longText.c_str()}) {
    SCOPED_TRACE(name == nullptr ? -1 : static_cast<int>(std::strlen(name)));
    // The returned bytes are not needed: written itself checks that the cursor stayed within the
    // bound. The numbers are chosen to need the long forms.
    written(UT_SnapGetWriteClassLength(name, name),
            [&](char **p) { UT_SnapWriteClass(p, 0xFFFF, INT64_MAX, name, name, 32511); });
    written(UT_SnapGetWriteMethodLength(name, name),
            [&](char **p) { UT_SnapWriteMethod(p, 0x7FFEFFFF, -1, name, name); });
    written(UT_SnapGetWriteSnapshotBroadLength(name), [&](char **p) { UT_SnapWriteSnapshotBroad(p, name, -1); });
  }
  written(UT_SnapGetWriteMethodLinesLength(),
          [](char **p) { UT_SnapWriteMethodLines(p, 0x7FFEFFFF, 32511, 0x7FFEFFFF); });
  written(24, [](char **p) { UT_SnapWriteTimes(p, INT64_MAX, INT64_MAX, INT64_MAX); });
}

// One bounded read per record kind over a record of the given bytes.
struct BoundedCase {
  // Also becomes the name of the test instance, so it has to be unique and made of letters, digits
  // and underscores.
  const char *label;
  std::string bytes;
  std::function<int(const char **, const char *)> read;  // 1 or 0, checks emptiness on 0
};

// GoogleTest finds this overload by the argument's namespace and prints the label in place of the
// raw contents.
void PrintTo(const BoundedCase &c, std::ostream *os) { *os << c.label; }

class BoundedRead : public ::testing::TestWithParam<BoundedCase> {};

// Whole, the record reads; cut anywhere, or with a length that runs past the
// end, it is refused and the cursor stays put.
TEST_P(BoundedRead, RefusesEveryTruncation) {
  const BoundedCase &c = GetParam();
  for (size_t len = 0; len < c.bytes.size(); ++len) {
    SCOPED_TRACE(len);
    // A copy of just that many bytes, so the sanitizer sees any overrun.
    std::vector<char> cut(c.bytes.begin(), c.bytes.begin() + static_cast<long>(len));
    const char *p = cut.data();
    EXPECT_EQ(c.read(&p, cut.data() + len), 0);
    // A refused read must not move the cursor, even if the cut lies in the last field and the
    // earlier ones were readable.
    EXPECT_EQ(p, cut.data());
  }
  std::vector<char> whole(c.bytes.begin(), c.bytes.end());
  const char *p = whole.data();
  EXPECT_EQ(c.read(&p, whole.data() + whole.size()), 1);
  EXPECT_EQ(p, whole.data() + whole.size());
  // An end before the cursor (a size gone negative) leaves no room at all.
  std::vector<char> after(1, '\0');
  // The byte in front gives the too-early end pointer a valid address to point at.
  after.insert(after.end(), c.bytes.begin(), c.bytes.end());
  p = after.data() + 1;
  EXPECT_EQ(c.read(&p, after.data()), 0);
  EXPECT_EQ(p, after.data() + 1);
}

// Turns a record type into the read function a BoundedCase needs: it reads into a fresh object,
// checks after a refusal that nothing was filled in, and releases what was read.
template <class T> std::function<int(const char **, const char *)> readInto(std::function<bool(const T &)> empty) {
  return [empty](const char **p, const char *end) {
    T t;
    const int r = t.read(p, end, 0);
    if (r == 0) {
      EXPECT_TRUE(empty(t));
    }
    // Decided at compile time, so a record type without a release member can use the same
    // template.
    if constexpr (requires { t.release(); })
      t.release();
    return r;
  };
}

bool emptyClass(const Snap_Class &c) {
  return c.name == nullptr && c.source_name == nullptr && c.methods == nullptr && c.id == 0 && c.handle == 0;
}
bool emptyMethod(const Snap_Method &m) { return m.name == nullptr && m.signature == nullptr && m.id == 0; }
bool emptyRunInfo(const Snap_RunInfo &i) { return i.version == nullptr && i.application == nullptr && i.speed == 0; }
bool emptyTimes(const Snap_SnapshotTimes &t) { return t.vmStartTime == 0 && t.currentTime == 0; }

// The records use long numeric forms where they can, so that cuts also fall between the two halves
// of a number.
INSTANTIATE_TEST_SUITE_P(
    Records, BoundedRead,
    ::testing::Values(
        BoundedCase{"class", Wire(false).u16(1).jtime(1LL << 40).text("Name").text("Src").jint(40000).jshort(300).b,
                    readInto<Snap_Class>(emptyClass)},
        BoundedCase{"method", Wire(false).jint(40000).u16(2).text("run").text("()V").b,
                    readInto<Snap_Method>(emptyMethod)},
        BoundedCase{"run_info", runInfoWire(false).b, readInto<Snap_RunInfo>(emptyRunInfo)},
        BoundedCase{"times", Wire(false).jtime(1LL << 33).jtime(1).jtime(1LL << 34).b,
                    readInto<Snap_SnapshotTimes>(emptyTimes)},
        BoundedCase{"line_record", Wire(false).jint(70000).jshort(200).jint(70000).b,
                    [](const char **p, const char *end) {
                      // Presets that no field of the record holds: after a refusal all three must
                      // still be -7.
                      int id = -7, start = -7;
                      short lines = -7;
                      const int r = UT_SnapReadMethodLines(p, end, 0, &id, &lines, &start);
                      if (r == 0) {
                        EXPECT_TRUE(id == -7 && lines == -7 && start == -7);
                      }
                      return r;
                    }},
        BoundedCase{"add_line", Wire(false).jshort(200).jint(70000).b,
                    [](const char **p, const char *end) {
                      Snap_Method m;
                      m.num_lines = 1;
                      const int r = m.addLine(p, end, 0);
                      // 200 arrives before the start line is known to fit, so a cut in the last
                      // field shows whether num_lines was stored too early.
                      EXPECT_EQ(m.num_lines, r == 1 ? 200 : 1);
                      return r;
                    }}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(BoundedRead, TextLengthRunningPastTheSectionIsRefused) {
  std::string rec = Wire(false).jint(1).u16(2).text("run").text("()V").b;
  // Bytes 0 to 3 hold the id and the class id, so byte 5 is the high half of the name's length in
  // little-endian order.
  rec[5] = '\x03';  // the name claims 0x0303 bytes
  const char *p = rec.data();
  Snap_Method m;
  EXPECT_EQ(m.read(&p, rec.data() + rec.size(), 0), 0);
  EXPECT_EQ(p, rec.data());

  // A record read from its section, then the next one, to the section's end.
  const std::string section = Wire(false).jint(1).u16(2).text("a").text("b").jint(2).u16(2).text("c").text("d").b;
  p = section.data();
  std::vector<std::string> names;
  Snap_Method each;
  // At the end of the section the read returns 0, which ends the loop. The one object is released
  // after each record because the next read fills it again.
  while (each.read(&p, section.data() + section.size(), 0) == 1) {
    names.push_back(each.name);
    each.release();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(p, section.data() + section.size());
}

TEST(BoundedRead, RunInfoReadReplacesItsTexts) {
  const std::string rec = runInfoWire(false).b;
  Snap_RunInfo info;
  info.version = dup("old");
  const char *p = rec.data();
  ASSERT_EQ(info.read(&p, rec.data() + rec.size(), 0), 1);
  EXPECT_STREQ(info.version, "6.0");
  p = rec.data();
  // Ten bytes hold the version (5), the extra word (4) and half of the locale's length, so the
  // version could be read but must not be stored.
  EXPECT_EQ(info.read(&p, rec.data() + 10, 0), 0);
  EXPECT_STREQ(info.version, "6.0");  // a refused read changes nothing
}

// ---- the section reader ----------------------------------------------------

// Each field, in its long form and in the other byte order, read whole, and
// cut at every length short of its width: a cut field reads as 0, leaves
// the cursor before it, and stops every read after it.
TEST(SectionReader, AFieldCutAnywhereStopsTheReaderBeforeIt) {
  // The reads are brought to one result type. For a text the value is its length, and the string
  // is freed on the spot; the null from a cut text counts as 0 like the numbers.
  const struct {
    const char *name;
    std::string bytes;
    std::function<int64_t(Snap_SectionReader &)> read;
    int64_t value;
  } fields[] = {
      {"u8", Wire(true).u8(0xF1).b, [](Snap_SectionReader &r) { return r.u8(); }, 0xF1},
      {"u16", Wire(true).u16(0xBEEF).b, [](Snap_SectionReader &r) { return r.u16(); }, 0xBEEF},
      {"u32", Wire(true).u32(0xCAFEF00Du).b, [](Snap_SectionReader &r) { return r.u32(); }, 0xCAFEF00Du},
      {"jshort", Wire(true).jshort(300).b, [](Snap_SectionReader &r) { return r.jshort(); }, 300},
      {"jint", Wire(true).jint(70000).b, [](Snap_SectionReader &r) { return r.jint(); }, 70000},
      {"jtime", Wire(true).jtime(5000000000).b, [](Snap_SectionReader &r) { return r.jtime(); }, 5000000000},
      {"count", Wire(true).jint(40000).b, [](Snap_SectionReader &r) { return static_cast<int64_t>(r.count()); }, 40000},
      {"text", Wire(true).text("abc").b,
       [](Snap_SectionReader &r) {
         char *t = r.text();
         int64_t v = t != nullptr ? static_cast<int64_t>(std::strlen(t)) : 0;
         std::free(t);
         return v;
       },
       3},
  };
  // Asks for the host's byte order instead of assuming it, because the fields above are always
  // big-endian.
  const char swap = UT_GetEndian() == 1 ? 1 : 0;  // the wire is big-endian
  for (const auto &f : fields) {
    // The byte 7 behind the field shows that the reader advanced by exactly the field's width.
    const std::string after = f.bytes + Wire(true).u8(7).b;
    Snap_SectionReader whole(after.data(), after.data() + after.size(), swap);
    EXPECT_EQ(f.read(whole), f.value) << f.name;
    EXPECT_EQ(whole.u8(), 7u) << f.name;
    EXPECT_TRUE(whole.atEnd()) << f.name;
    for (size_t cut = 0; cut < f.bytes.size(); ++cut) {
      // A buffer of exactly the cut size, so a read past it is seen by the
      // sanitizers.
      std::vector<char> bytes(f.bytes.begin(), f.bytes.begin() + static_cast<long>(cut));
      Snap_SectionReader r(bytes.data(), bytes.data() + bytes.size(), swap);
      EXPECT_EQ(f.read(r), 0) << f.name << " cut at " << cut;
      EXPECT_FALSE(r.ok()) << f.name << " cut at " << cut;
      EXPECT_EQ(r.pos(), bytes.data()) << f.name << " cut at " << cut;
      // Where the cut left some bytes, one could still be read here; the 0 shows that the stopped
      // reader hands out nothing more.
      EXPECT_EQ(r.u8(), 0u) << f.name << " cut at " << cut;
      // With a cut of 0 the cursor already stands at the end, yet atEnd has to be false, so that a
      // failed read is not taken for a complete one.
      EXPECT_FALSE(r.atEnd()) << f.name << " cut at " << cut;
    }
  }
}

TEST(SectionReader, ANegativeCountAndARefusedRecordStopTheReader) {
  // -5 goes out in two bytes, so the count is complete but unusable. The byte 1 after it must then
  // read as 0.
  const std::string negative = Wire(false).jint(-5).u8(1).b;
  Snap_SectionReader n(negative.data(), negative.data() + negative.size(), 0);
  EXPECT_EQ(n.count(), 0u);
  EXPECT_FALSE(n.ok());
  EXPECT_EQ(n.u8(), 0u);

  // A method record cut in its signature, after a whole one.
  const std::string section = Wire(false).jint(1).u16(2).text("a").text("b").jint(2).u16(2).text("c").text("dd").b;
  // Leaves off the last byte of "dd", so the second record is cut in its final text.
  Snap_SectionReader r(section.data(), section.data() + section.size() - 1, 0);
  Snap_Method first, second, third;
  EXPECT_TRUE(r.read(first));
  EXPECT_STREQ(first.name, "a");
  const char *before = r.pos();
  EXPECT_FALSE(r.read(second));
  EXPECT_EQ(r.pos(), before);
  // The refused record was left empty, so the first one is all that has to be released.
  EXPECT_EQ(second.name, nullptr);
  EXPECT_FALSE(r.read(third));  // stopped for good
  first.release();
}

}  // namespace
