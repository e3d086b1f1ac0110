// The byte-order codecs over arbitrary bytes. Readers are only handed as
// many bytes as their form can take (they trust their input); every value
// read is written back and read again, in the host's order and swapped, and
// every in-range value taken from the input survives a write and a read.
#include <byteswap.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
#include "fuzz_check.h"

namespace {

// Reverses each unit of the given width in place, as a machine of the other
// byte order would have written it.
void reverse_units(char *p, int bytes, int unit) {
  for (int i = 0; i + unit <= bytes; i += unit)
    for (int a = i, b = i + unit - 1; a < b; a++, b--)
      std::swap(p[a], p[b]);
}

void check_jshort(short v) {
  char buf[8] = {};
  int n = UT_WriteJShort(buf, v);
  FUZZ_CHECK(n == (v > 127 ? 2 : 1));
  int len = 0;
  short back = UT_ConvertJShort(buf, &len);
  // Out of range values are the callers' fault and need not come back.
  if (v == -1 || (v >= 0 && v <= 32511))
    FUZZ_CHECK(back == v && len == n);
}

void check_jint(int v) {
  char buf[8] = {};
  int n = UT_WriteJInt(buf, v);
  FUZZ_CHECK(n == (v > 32767 ? 4 : 2));
  int len = 0;
  int back = UT_ConvertJInt(buf, 0, &len);
  if (v == -1 || (v >= 0 && v <= 0x7FFEFFFF))
    FUZZ_CHECK(back == v && len == n);
  int host_len = len;
  reverse_units(buf, 4, 2);
  int swapped = UT_ConvertJInt(buf, 1, &len);
  FUZZ_CHECK(len == host_len && swapped == back);
}

void check_jtime(int64_t v) {
  char buf[8] = {};
  int n = UT_WriteJTime(buf, v);
  FUZZ_CHECK(n == (v > 2147483647 ? 8 : 4));
  int len = 0;
  int64_t back = UT_ConvertJTime(buf, 0, &len);
  FUZZ_CHECK(len == n);
  FUZZ_CHECK(back == (v < 0 ? 0 : v));
  reverse_units(buf, n, 4);
  FUZZ_CHECK(UT_ConvertJTime(buf, 1, &len) == back && len == n);
}

// Every reader at p, which has at least 8 readable bytes.
void check_readers(const char *p, char swap) {
  uint32_t raw4;
  uint16_t raw2;
  std::memcpy(&raw4, p, 4);
  std::memcpy(&raw2, p, 2);
  bool swaps = swap == 1;
  FUZZ_CHECK(UT_ConvertU1(p) == static_cast<unsigned char>(p[0]));
  FUZZ_CHECK(UT_ConvertChar(p) == static_cast<signed char>(p[0]));
  FUZZ_CHECK(UT_ConvertU2(p, swap) == (swaps ? bswap_16(raw2) : raw2));
  FUZZ_CHECK(UT_ConvertShort(p, swap) == static_cast<short>(UT_ConvertU2(p, swap)));
  FUZZ_CHECK(UT_ConvertU4(p, swap) == (swaps ? bswap_32(raw4) : raw4));
  FUZZ_CHECK(UT_ConvertID(p) == raw4);
  uint64_t u8 = (static_cast<uint64_t>(UT_ConvertU4(p, swap)) << 32) | UT_ConvertU4(p + 4, swap);
  FUZZ_CHECK(UT_ConvertU8(p, swap) == u8);

  // A value read is one its writer can write back: the same value returns,
  // in at most as many bytes as it was read from.
  int len = 0;
  short js = UT_ConvertJShort(p, &len);
  FUZZ_CHECK(len == 1 || len == 2);
  FUZZ_CHECK(js == -1 || (js >= 0 && js <= 32511));
  check_jshort(js);
  int ji = UT_ConvertJInt(p, swap, &len);
  FUZZ_CHECK(len == 2 || len == 4);
  FUZZ_CHECK(ji == -1 || (ji >= 0 && ji <= 0x7FFEFFFF));
  check_jint(ji);
  int64_t jt = UT_ConvertJTime(p, swap, &len);
  FUZZ_CHECK(len == 4 || len == 8);
  FUZZ_CHECK(jt >= 0);
  check_jtime(jt);
}

void check_string(const std::string &text) {
  size_t n = text.size() > UT_MAX_STRING_LENGTH ? UT_MAX_STRING_LENGTH : text.size();
  std::vector<char> buf(2 + n + 1);
  FUZZ_CHECK(UT_WriteString(buf.data(), text.c_str()) == static_cast<int>(2 + n));
  int len = 0;
  char *back = UT_ConvertString(buf.data(), 0, &len);
  FUZZ_CHECK(len == static_cast<int>(2 + n));
  FUZZ_CHECK(back != nullptr && std::strlen(back) == n && text.compare(0, n, back) == 0);
  free(back);
  reverse_units(buf.data(), 2, 2);
  back = UT_ConvertString(buf.data(), 1, &len);
  FUZZ_CHECK(back != nullptr && len == static_cast<int>(2 + n) && std::strlen(back) == n);
  free(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FUZZ_CHECK(UT_GetEndian() == 1);
  FUZZ_CHECK(UT_GetFirstByte(0xCABE6DFEu) == 0xFE);

  // A heap copy of exactly the input, so any read past it is caught.
  std::vector<char> bytes(data, data + size);
  const char *p = bytes.data();
  for (size_t off = 0; off + 8 <= size && off < 64; off++) {
    for (char swap : {0, 1, 2})
      check_readers(p + off, swap);
  }

  // A text read from the input, only when its length fits what is there.
  if (size >= 2) {
    for (char swap : {0, 1}) {
      size_t n = UT_ConvertU2(p, swap);
      if (2 + n <= size) {
        int len = 0;
        char *s = UT_ConvertString(p, swap, &len);
        FUZZ_CHECK(len == static_cast<int>(n + 2));
        FUZZ_CHECK(s != nullptr && std::strlen(s) <= n && std::memcmp(s, p + 2, std::strlen(s)) == 0);
        free(s);
      }
    }
  }

  // In-range values taken from the input survive a write and a read.
  for (size_t off = 0; off + 8 <= size && off < 64; off += 8) {
    int64_t v;
    std::memcpy(&v, p + off, 8);
    check_jshort(static_cast<short>(v));
    check_jint(static_cast<int>(v));
    check_jtime(v);
  }
  FuzzTexts texts(data, size);
  check_string(texts.next());
  return 0;
}
