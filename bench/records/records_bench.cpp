// Writing and reading 100 000 method records through the library, beside a
// loop in this file that stores (or loads and copies) the same fields inline.
// Aim: within 1.5 times the inline loop. Both read loops allocate the two
// texts of each record on the heap, as a method record owns them; the
// reference makes the same zero-filled blocks the library's texts are. A
// second reference takes plain malloc blocks, to show what the zero fill
// costs.
#include "snapshot_util_records.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ratio.h"

namespace {

// Times the same records written and read by the library and by inline loops, all over one buffer
// that source() sizes on its first call. The write benchmarks restart at the front of that buffer
// in each iteration. The read benchmarks fill it with writeAll() before their timed loop, so they
// do not depend on a write benchmark having run. main pairs the results by benchmark name, so
// renaming a function means changing its string there too.
constexpr int kRecords = 100000;

struct Source {
  std::vector<std::string> names, signatures;
  std::vector<char> buffer;
  Source() {
    size_t room = 0;
    for (int i = 0; i < kRecords; ++i) {
      names.push_back("method" + std::to_string(i));
      signatures.push_back(i % 3 == 0 ? "()V" : "(Ljava/lang/String;I)Z");
      room += static_cast<size_t>(UT_SnapGetWriteMethodLength(names.back().c_str(), signatures.back().c_str()));
    }
    // Sized once, after every record's length is summed, so the pointers taken from data() stay
    // valid for the whole run.
    buffer.resize(room);
  }
};

Source &source() {
  static Source s;
  return s;
}

// Leaves two bytes for the length, copies up to the terminator, then goes back to fill the length
// in. The terminator is not stored: "()V" takes 5 bytes. The count is 16 bits wide, so a text may
// have at most 65535 bytes.
inline char *storeText(char *p, const char *s) {
  char *len = p;
  p += 2;
  uint16_t n = 0;
  while (s[n] != '\0') {
    p[n] = s[n];
    ++n;
  }
  std::memcpy(len, &n, 2);
  return p + n;
}

// The same bytes as UT_SnapWriteMethod, stored inline.
char *storeInline(char *p, int id, uint16_t classId, const char *name, const char *sig) {
  // An id above 32767 does not fit a positive 16-bit word, so it takes two, the first with its top
  // bit set as the mark. 40000 becomes 0x8000 and 0x9C40; 99999 becomes 0x8001 and 0x869F.
  if (id > 32767) {
    const uint16_t w0 = static_cast<uint16_t>(0x8000 | (id >> 16)), w1 = static_cast<uint16_t>(id & 0xFFFF);
    std::memcpy(p, &w0, 2);
    std::memcpy(p + 2, &w1, 2);
    p += 4;
  } else {
    const uint16_t w = static_cast<uint16_t>(id);
    std::memcpy(p, &w, 2);
    p += 2;
  }
  std::memcpy(p, &classId, 2);
  p += 2;
  p = storeText(p, name);
  return storeText(p, sig);
}

void writeAll(char *p) {
  Source &s = source();
  for (int i = 0; i < kRecords; ++i)
    UT_SnapWriteMethod(&p, i, static_cast<short>(i & 0xFF), s.names[i].c_str(), s.signatures[i].c_str());
}

void BM_WriteMethods_Inline(benchmark::State &state) {
  Source &s = source();
  for (auto _ : state) {
    char *p = s.buffer.data();
    for (int i = 0; i < kRecords; ++i)
      p = storeInline(p, i, static_cast<uint16_t>(i & 0xFF), s.names[i].c_str(), s.signatures[i].c_str());
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
}

void BM_WriteMethods_UT_SnapWriteMethod(benchmark::State &state) {
  Source &s = source();
  for (auto _ : state) {
    writeAll(s.buffer.data());
    benchmark::ClobberMemory();
  }
}

struct Loaded {
  int id;
  uint16_t classId;
  char *name;
  char *signature;
};

// Advances the caller's p past the length and the text, so two calls in a row read name and
// signature. An empty text still gets a block of one byte for its terminator. The caller frees the
// result.
template <bool ZeroFilled> inline char *loadText(const char *&p) {
  uint16_t n;
  std::memcpy(&n, p, 2);
  p += 2;
  char *t = static_cast<char *>(ZeroFilled ? std::calloc(n + 1u, 1) : std::malloc(n + 1u));
  for (uint16_t i = 0; i < n; ++i)
    t[i] = p[i];
  t[n] = '\0';
  p += n;
  return t;
}

template <bool ZeroFilled> void readInline(benchmark::State &state) {
  Source &s = source();
  // Done before the timed loop, so only reading is measured.
  writeAll(s.buffer.data());
  for (auto _ : state) {
    const char *p = s.buffer.data();
    for (int i = 0; i < kRecords; ++i) {
      Loaded m;
      uint16_t w0;
      std::memcpy(&w0, p, 2);
      // Seen as signed, a marked first word is below -1, while -1 itself (0xFFFF) counts as a
      // one-word id. For 0x8000 and 0x9C40 the mark is masked off and 0 << 16 | 0x9C40 gives 40000
      // again.
      if (static_cast<int16_t>(w0) < -1) {
        uint16_t w1;
        std::memcpy(&w1, p + 2, 2);
        m.id = ((w0 & 0x7FFF) << 16) | w1;
        p += 4;
      } else {
        m.id = static_cast<int16_t>(w0);
        p += 2;
      }
      std::memcpy(&m.classId, p, 2);
      p += 2;
      m.name = loadText<ZeroFilled>(p);
      m.signature = loadText<ZeroFilled>(p);
      // Makes the loaded fields count as used; otherwise the compiler could drop the copies and
      // the allocations with them.
      benchmark::DoNotOptimize(m);
      std::free(m.name);
      std::free(m.signature);
    }
  }
}

void BM_ReadMethods_Inline(benchmark::State &state) { readInline<true>(state); }
void BM_ReadMethods_InlineMalloc(benchmark::State &state) { readInline<false>(state); }

void BM_ReadMethods_Snap_Method(benchmark::State &state) {
  Source &s = source();
  writeAll(s.buffer.data());
  for (auto _ : state) {
    const char *p = s.buffer.data();
    for (int i = 0; i < kRecords; ++i) {
      // The loop itself never moves p; it relies on the constructor to do so through &p.
      Snap_Method m(&p, 0);
      benchmark::DoNotOptimize(m);
      // Inside the timed loop, as the two free calls are in readInline().
      m.release();
    }
  }
}

BENCHMARK(BM_WriteMethods_Inline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMethods_UT_SnapWriteMethod)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMethods_Inline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMethods_InlineMalloc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMethods_Snap_Method)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return ratio::runAndPrint(argc, argv,
                            {{"BM_WriteMethods_UT_SnapWriteMethod", "BM_WriteMethods_Inline", 1.5},
                             {"BM_ReadMethods_Snap_Method", "BM_ReadMethods_Inline", 1.5},
                             {"BM_ReadMethods_Snap_Method", "BM_ReadMethods_InlineMalloc", 1.5}});
}
