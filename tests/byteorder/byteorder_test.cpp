/*
 * Checks the field codecs against literal bytes in both directions. A writer runs through
 * written(), which compares its output and guards the bytes after it; the same bytes then go to
 * the reader, and reversedWords() turns them into what a big-endian host would have written.
 * Tables of JCase drive the variable-length formats, where the size of a value picks a short or a
 * long form. The last test reaches the functions through the dynamic linker instead of the header.
 * The expected written bytes assume a little-endian host.
 */
#include "byteorder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Bytes holds unsigned chars so that values such as 0x80 can stand in braces without a narrowing
// error, while the codecs take plain char pointers.
const char *at(const Bytes &b) { return reinterpret_cast<const char *>(b.data()); }

// The bytes a writer produced, from a buffer whose unused tail is a canary:
// a writer must not touch a byte beyond the field it returns.
template <typename Writer> Bytes written(Writer write) {
  // Sixteen bytes are enough for the fields written through here, the longest being the 8-byte
  // form of a time. A longer field needs its own buffer, as the long text below has.
  char buf[16];
  std::memset(buf, 0x5A, sizeof buf);
  const int n = write(buf);
  for (int i = n; i < static_cast<int>(sizeof buf); ++i)
    EXPECT_EQ(buf[i], 0x5A) << "byte " << i << " beyond the field was written";
  return Bytes(buf, buf + n);
}

// Swaps the bytes inside each word but keeps the words in order. With width 2, 00 80 40 9C becomes
// 80 00 9C 40. Bytes left over after the last full word stay as they are.
Bytes reversedWords(const Bytes &b, size_t width) {
  Bytes r(b);
  for (size_t i = 0; i + width <= r.size(); i += width)
    std::reverse(r.begin() + i, r.begin() + i + width);
  return r;
}

}  // namespace

TEST(ByteOrder, HostQueries) {
  EXPECT_EQ(UT_GetEndian(), 1);
  // On a little-endian host the number lies in memory as FE 6D BE CA, so its first byte is the
  // lowest one.
  EXPECT_EQ(UT_GetFirstByte(0xCABE6DFEu), 0xFE);
}

TEST(ByteOrder, FixedWidthReaders) {
  const Bytes b{0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(UT_ConvertU4(at(b), 0), 0x04030201u);
  EXPECT_EQ(UT_ConvertU4(at(b), 1), 0x01020304u);
  EXPECT_EQ(UT_ConvertU4(at(b), 2), 0x04030201u);  // only 1 swaps
  EXPECT_EQ(UT_ConvertU4(at(b), static_cast<char>(0xFF)), 0x04030201u);
  EXPECT_EQ(UT_ConvertID(at(b)), 0x04030201u);
  EXPECT_EQ(UT_ConvertU2(at(b), 0), 0x0201);
  EXPECT_EQ(UT_ConvertU2(at(b), 1), 0x0102);

  const Bytes ones{0xFF, 0xFF};
  EXPECT_EQ(UT_ConvertShort(at(ones), 0), -1);
  EXPECT_EQ(UT_ConvertU2(at(ones), 0), 65535);
  const Bytes high{0x80};
  EXPECT_EQ(UT_ConvertChar(at(high)), -128);
  EXPECT_EQ(UT_ConvertU1(at(high)), 128);

  const Bytes le{0x01, 0, 0, 0, 0x02, 0, 0, 0};
  const Bytes be{0, 0, 0, 0x01, 0, 0, 0, 0x02};
  // The 8-byte field is two 4-byte words with the high word first, whatever the byte order. Here
  // the first word, 1, becomes the upper half and the second, 2, the lower, so a plain 64-bit load
  // would give a different number.
  EXPECT_EQ(UT_ConvertU8(at(le), 0), 0x0000000100000002ull);
  EXPECT_EQ(UT_ConvertU8(at(be), 1), 0x0000000100000002ull);
}

struct JCase {
  int64_t value;    // written
  Bytes bytes;      // as this little-endian host writes them
  // Differs from value where the format cannot carry it.
  int64_t readsAs;  // what the bytes read back as
};

// Up to 127 a value takes one byte; above that it takes two, high byte first with the top bit set.
// 300 is 0x012C and becomes 81 2C. 32512 is 0x7F00, whose first byte becomes FF, the mark for -1,
// so 32511 is the largest value that comes back.
TEST(ByteOrder, JShort) {
  const std::vector<JCase> cases{
      {0, {0x00}, 0},           {127, {0x7F}, 127},           {128, {0x80, 0x80}, 128}, {200, {0x80, 0xC8}, 200},
      {300, {0x81, 0x2C}, 300}, {32511, {0xFE, 0xFF}, 32511}, {-1, {0xFF}, -1},         {32512, {0xFF, 0x00}, -1},
      {-2, {0xFE}, -1},  // a negative other than -1 does not survive
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(written([&](char *d) { return UT_WriteJShort(d, static_cast<short>(c.value)); }), c.bytes);
  }
  for (const auto &c : cases) {
    if (c.value == -2)
      continue;  // FE alone is the head of a long form
    SCOPED_TRACE(c.value);
    int len = 0;
    EXPECT_EQ(UT_ConvertJShort(at(c.bytes), &len), c.readsAs);
    // The reader stops at a leading FF, so -1 counts as one byte even for 32512, which was written
    // as two.
    EXPECT_EQ(len, c.readsAs == -1 ? 1 : static_cast<int>(c.bytes.size()));
  }
  const Bytes b{0x81, 0x2C};
  EXPECT_EQ(UT_ConvertJShort(at(b), nullptr), 300);
}

// The same scheme in 16-bit words: one word up to 32767, otherwise two, high word first with its
// top bit set. 40000 is 0x9C40, so the high word is 0x8000 and the low one 0x9C40, stored as 00 80
// 40 9C. From 2147418112 the high word becomes FFFF, which reads as -1.
TEST(ByteOrder, JInt) {
  const std::vector<JCase> cases{
      {0, {0x00, 0x00}, 0},
      {32767, {0xFF, 0x7F}, 32767},
      {32768, {0x00, 0x80, 0x00, 0x80}, 32768},
      {40000, {0x00, 0x80, 0x40, 0x9C}, 40000},
      {2147418111, {0xFE, 0xFF, 0xFF, 0xFF}, 2147418111},
      {-1, {0xFF, 0xFF}, -1},
      {2147418112, {0xFF, 0xFF, 0x00, 0x00}, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(written([&](char *d) { return UT_WriteJInt(d, static_cast<int>(c.value)); }), c.bytes);
    int len = 0;
    EXPECT_EQ(UT_ConvertJInt(at(c.bytes), 0, &len), c.readsAs);
    EXPECT_EQ(len, c.readsAs == -1 ? 2 : static_cast<int>(c.bytes.size()));
    // The same field written on a big-endian host.
    EXPECT_EQ(UT_ConvertJInt(at(reversedWords(c.bytes, 2)), 1, &len), c.readsAs);
  }
  const Bytes be40000{0x80, 0x00, 0x9C, 0x40};
  EXPECT_EQ(UT_ConvertJInt(at(be40000), 1, nullptr), 40000);
}

// Here the words have 32 bits, and one suffices up to 2147483647. 5000000000 is 0x12A05F200: high
// word 1 with the top bit set, then 0x2A05F200. No pattern is set aside for -1, so INT64_MAX
// survives as eight FF bytes, and negative times are written as 0.
TEST(ByteOrder, JTime) {
  const std::vector<JCase> cases{
      {0, {0, 0, 0, 0}, 0},
      {2147483647, {0xFF, 0xFF, 0xFF, 0x7F}, 2147483647},
      {2147483648LL, {0, 0, 0, 0x80, 0, 0, 0, 0x80}, 2147483648LL},
      {5000000000LL, {0x01, 0, 0, 0x80, 0x00, 0xF2, 0x05, 0x2A}, 5000000000LL},
      {INT64_MAX, Bytes(8, 0xFF), INT64_MAX},
      {-5, {0, 0, 0, 0}, 0},
      {INT64_MIN, {0, 0, 0, 0}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(written([&](char *d) { return UT_WriteJTime(d, c.value); }), c.bytes);
    int len = 0;
    EXPECT_EQ(UT_ConvertJTime(at(c.bytes), 0, &len), c.readsAs);
    EXPECT_EQ(len, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(UT_ConvertJTime(at(reversedWords(c.bytes, 4)), 1, &len), c.readsAs);
  }
}

TEST(ByteOrder, Texts) {
  EXPECT_EQ(written([](char *d) { return UT_WriteString(d, "abc"); }), (Bytes{0x03, 0x00, 'a', 'b', 'c'}));
  EXPECT_EQ(written([](char *d) { return UT_WriteString(d, nullptr); }), (Bytes{0x00, 0x00}));

  // Longer than a length word can say: cut to 65534, not 65535.
  std::string longText(70000, 'q');
  // Large enough for the whole text uncut, so a missing cut would show up as a failed check and
  // not as an overrun. The field is 2 length bytes plus 65534 characters, so its last byte is at
  // 65535 and the filler must begin at 65536.
  std::vector<char> out(70010, 0x5A);
  EXPECT_EQ(UT_WriteString(out.data(), longText.c_str()), 65536);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xFE);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), 0xFF);
  EXPECT_EQ(out[65535], 'q');
  EXPECT_EQ(out[65536], 0x5A);

  int len = 0;
  char *back = UT_ConvertString(out.data(), 0, &len);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(len, 65536);
  EXPECT_EQ(std::string(back), std::string(65534, 'q'));
  // The reader returns a string of its own from the C heap, which the caller has to free.
  std::free(back);

  const Bytes empty{0x00, 0x00};
  back = UT_ConvertString(at(empty), 0, &len);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, "");
  EXPECT_EQ(len, 2);
  std::free(back);

  // The X after the text shows that the reader stops at the stated length and adds the terminator
  // itself.
  const Bytes be{0x00, 0x02, 'h', 'i', 'X'};
  back = UT_ConvertString(at(be), 1, nullptr);
  EXPECT_STREQ(back, "hi");
  std::free(back);
}

// C callers cannot compile the codecs in place: the library must export each.
TEST(ByteOrder, ExportedForCallersInC) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so a test not linked
  // against it fails here instead of quietly loading it.
  void *library = dlopen("libvtutil.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  for (const char *name :
       {"UT_GetEndian", "UT_GetFirstByte", "UT_ConvertU1", "UT_ConvertChar", "UT_ConvertU2", "UT_ConvertShort",
        "UT_ConvertU4", "UT_ConvertU8", "UT_ConvertID", "UT_ConvertString", "UT_ConvertJShort", "UT_ConvertJInt",
        "UT_ConvertJTime", "UT_WriteString", "UT_WriteJShort", "UT_WriteJInt", "UT_WriteJTime"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  dlclose(library);
  // The compiler cannot check these casts against the exported functions, so the types must be
  // kept in step with the declarations by hand.
  const auto write = reinterpret_cast<int (*)(char *, int)>(dlsym(RTLD_DEFAULT, "UT_WriteJInt"));
  const auto read = reinterpret_cast<int (*)(const char *, char, int *)>(dlsym(RTLD_DEFAULT, "UT_ConvertJInt"));
  ASSERT_NE(write, nullptr);
  ASSERT_NE(read, nullptr);
  char buf[4];
  int len = 0;
  EXPECT_EQ(write(buf, 40000), 4);
  EXPECT_EQ(read(buf, 0, &len), 40000);
  EXPECT_EQ(len, 4);
}
