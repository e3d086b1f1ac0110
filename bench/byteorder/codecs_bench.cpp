// Writing and reading 10 million JInt values, half short and half long in
// random order, through the library, beside a plain LEB128 varint loop over
// the same values written here. Aim: at least 1.5 times as fast as the
// varint loop (a ratio of at most 0.67). memcpy of the same bytes is the
// physical limit.
#include "byteorder.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ratio.h"

namespace {

constexpr int kValues = 10000000;

// One instance serves all three benchmarks, and both codec loops write into encoded, so each must
// encode again before it decodes. jintBytes keeps the length of the JInt form.
struct Data {
  std::vector<int> values;
  std::vector<char> encoded, copy;
  size_t jintBytes = 0;
  Data() {
    // The fixed seed gives each run the same sequence of values.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> shortValue(0, 32767), longValue(32768, 0x7FFEFFFF);
    values.reserve(kValues);
    for (int i = 0; i < kValues; ++i)
      values.push_back(rng() & 1 ? longValue(rng) : shortValue(rng));
    // Five bytes hold the longest varint here: 0x7FFEFFFF needs 31 bits, thus five groups of
    // seven.
    encoded.resize(static_cast<size_t>(kValues) * 5);
    copy.resize(encoded.size());
    char *p = encoded.data();
    for (int v : values)
      p += UT_WriteJInt(p, v);
    jintBytes = static_cast<size_t>(p - encoded.data());
  }
};

Data &data() {
  // Built on the first call, which each benchmark makes ahead of its timed loop, so generating the
  // values is not measured.
  static Data d;
  return d;
}

void BM_JInt_UT_WriteJInt_UT_ConvertJInt(benchmark::State &state) {
  Data &d = data();
  for (auto _ : state) {
    char *p = d.encoded.data();
    for (int v : d.values)
      p += UT_WriteJInt(p, v);
    // Makes the compiler treat the encoded bytes as written to memory before they are read back.
    benchmark::ClobberMemory();
    const char *q = d.encoded.data();
    // Ten million values of up to 31 bits would overflow an int.
    long long sum = 0;
    for (int i = 0; i < kValues; ++i) {
      int len;
      sum += UT_ConvertJInt(q, 0, &len);
      q += len;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_JInt_Leb128(benchmark::State &state) {
  Data &d = data();
  for (auto _ : state) {
    unsigned char *p = reinterpret_cast<unsigned char *>(d.encoded.data());
    for (int v : d.values) {
      // Unsigned, so the right shift brings in zeros and the loop ends.
      auto u = static_cast<uint32_t>(v);
      // 300 is written as 0xAC (low seven bits 0x2C plus the continuation bit), then 0x02;
      // decoding gives 0x2C + (2 << 7) = 300.
      while (u >= 0x80) {
        *p++ = static_cast<unsigned char>(u | 0x80);
        u >>= 7;
      }
      *p++ = static_cast<unsigned char>(u);
    }
    benchmark::ClobberMemory();
    const unsigned char *q = reinterpret_cast<const unsigned char *>(d.encoded.data());
    long long sum = 0;
    for (int i = 0; i < kValues; ++i) {
      uint32_t u = 0;
      int shift = 0;
      unsigned char b;
      do {
        b = *q++;
        u |= static_cast<uint32_t>(b & 0x7F) << shift;
        shift += 7;
      } while (b & 0x80);
      sum += static_cast<int>(u);
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_JInt_Memcpy(benchmark::State &state) {
  Data &d = data();
  for (auto _ : state) {
    // Copies only the length the JInt form takes, not the whole five-byte-per-value buffer.
    std::memcpy(d.copy.data(), d.encoded.data(), d.jintBytes);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_JInt_UT_WriteJInt_UT_ConvertJInt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JInt_Leb128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JInt_Memcpy)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  ratio::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered functions; a benchmark filtered out on the command line
  // yields 0, and its ratio line is dropped.
  const double jint = reporter.timeOf("BM_JInt_UT_WriteJInt_UT_ConvertJInt");
  ratio::print("JInt codecs / LEB128 loop", jint, reporter.timeOf("BM_JInt_Leb128"), 1 / 1.5);
  ratio::print("JInt codecs / memcpy of the same bytes (the physical limit)", jint, reporter.timeOf("BM_JInt_Memcpy"),
               0);
  benchmark::Shutdown();
  return 0;
}
