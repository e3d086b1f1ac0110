// Snapshot files through the library beside the same work done with raw
// system calls, both in this run:
// - writing a 64 MiB snapshot (UT_GrabFile + UT_createSnapshot +
//   UT_CloseFile) against creating, growing, mapping and copying the same
//   bytes by hand; aim: at most 1.25 times;
// - opening a snapshot and reading a section (UT_OpenFile + UT_Read +
//   UT_CloseFile) of a 64 MiB file against a 1 KiB one; aim: the same cost
//   (at most 1.25 times), since the mapping is the read. The raw calls for
//   both sizes show what the system itself charges for the larger mapping.
#include "snapshot_util.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ratio.h"

namespace {

constexpr int kSymbols = 32 << 20, kMethods = 16 << 20, kLines = (16 << 20) - 512;

struct Scratch {
  std::string dir;
  std::vector<char> buffer;
  Scratch() : buffer(static_cast<size_t>(kSymbols) + kMethods + kLines) {
    char tmpl[] = "/tmp/vt-snapshot-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    dir = tmpl;
    for (size_t i = 0; i < buffer.size(); ++i)
      buffer[i] = static_cast<char>(i * 31);
  }
  ~Scratch() {
    for (const char *name : {"/bench.vth", "/raw", "/small.vth", "/large.vth"})
      unlink((dir + name).c_str());
    rmdir(dir.c_str());
  }
};

Scratch &scratch() {
  static Scratch s;
  return s;
}

void BM_Write64MiB_UT_createSnapshot(benchmark::State &state) {
  Scratch &s = scratch();
  for (auto _ : state) {
    int id = 0;
    const char *name = UT_GrabFile(s.dir.c_str(), nullptr, "bench", &id, 2, 1);
    if (name == nullptr || UT_createSnapshot(2, id, s.buffer.data(), kSymbols, kMethods, kLines) == 0 ||
        UT_CloseFile(id) == 0) {
      state.SkipWithError(ErrorMessage);
      break;
    }
    state.PauseTiming();
    unlink((s.dir + "/bench.vth").c_str());
    state.ResumeTiming();
  }
}

// The same file, laid out by hand: header and table, then three sections.
void BM_Write64MiB_RawSystemCalls(benchmark::State &state) {
  Scratch &s = scratch();
  const std::string path = s.dir + "/raw";
  const size_t offsets[3] = {208, 208 + static_cast<size_t>(kSymbols), 208 + static_cast<size_t>(kSymbols) + kMethods};
  const size_t length = offsets[2] + kLines;
  char header[168] = {};
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    lseek(fd, static_cast<off_t>(length) - 1, SEEK_SET);
    const char zero = 0;
    if (fd < 0 || write(fd, &zero, 1) != 1) {
      state.SkipWithError("raw write failed");
      break;
    }
    char *view = static_cast<char *>(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    std::memcpy(view, header, sizeof header);
    std::memcpy(view + offsets[0], s.buffer.data(), kSymbols);
    std::memcpy(view + offsets[1], s.buffer.data() + kSymbols, kMethods);
    std::memcpy(view + offsets[2], s.buffer.data() + kSymbols + kMethods, kLines);
    munmap(view, length);
    close(fd);
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
}

std::string makeSnapshot(const char *base, int symbols) {
  Scratch &s = scratch();
  int id = 0;
  const std::string name = UT_GrabFile(s.dir.c_str(), nullptr, base, &id, 2, 1);
  const bool large = symbols > 1024;
  UT_createSnapshot(2, id, s.buffer.data(), symbols, large ? kMethods : 0, large ? kLines : 0);
  UT_CloseFile(id);
  return name;
}

void openAndRead(benchmark::State &state, const std::string &path) {
  for (auto _ : state) {
    const int id = UT_OpenFile(path.c_str(), 0, 2);
    const char *symbols = id == 0 ? nullptr : UT_Read(id, 1);
    if (symbols == nullptr) {
      state.SkipWithError(ErrorMessage);
      break;
    }
    const char first = *static_cast<const volatile char *>(symbols);
    benchmark::DoNotOptimize(first);
    UT_CloseFile(id);
  }
}

// The same steps by hand: what the system charges for mapping the file.
void openAndReadRaw(benchmark::State &state, const std::string &path) {
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDWR);
    struct stat st;
    fstat(fd, &st);
    const size_t length = static_cast<size_t>(st.st_size);
    char *view = static_cast<char *>(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    const char first = *static_cast<volatile char *>(view + 208);  // faulted in
    benchmark::DoNotOptimize(first);
    munmap(view, length);
    close(fd);
  }
}

const std::string &smallFile() {
  static const std::string path = makeSnapshot("small", 1024 - 216);
  return path;
}

const std::string &largeFile() {
  static const std::string path = makeSnapshot("large", kSymbols);
  return path;
}

// What reading would cost if it copied: the 32 MiB symbol table read into
// a buffer.
void BM_OpenRead_Copying_64MiB(benchmark::State &state) {
  std::vector<char> copy(kSymbols);
  for (auto _ : state) {
    const int fd = open(largeFile().c_str(), O_RDONLY);
    if (pread(fd, copy.data(), copy.size(), 208) != kSymbols) {
      state.SkipWithError("pread failed");
      break;
    }
    benchmark::DoNotOptimize(copy.data());
    close(fd);
  }
}

void BM_OpenRead_1KiB(benchmark::State &state) { openAndRead(state, smallFile()); }
void BM_OpenRead_64MiB(benchmark::State &state) { openAndRead(state, largeFile()); }
void BM_OpenRead_Raw_1KiB(benchmark::State &state) { openAndReadRaw(state, smallFile()); }
void BM_OpenRead_Raw_64MiB(benchmark::State &state) { openAndReadRaw(state, largeFile()); }

}  // namespace

BENCHMARK(BM_Write64MiB_UT_createSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write64MiB_RawSystemCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRead_1KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenRead_64MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenRead_Raw_1KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenRead_Raw_64MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenRead_Copying_64MiB)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  ratio::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto t = [&reporter](const char *name) { return reporter.timeOf(name); };
  ratio::print("64 MiB snapshot written by the library / by raw system calls", t("BM_Write64MiB_UT_createSnapshot"),
               t("BM_Write64MiB_RawSystemCalls"), 1.25);
  ratio::print("open and read of a 64 MiB snapshot / of a 1 KiB one", t("BM_OpenRead_64MiB"), t("BM_OpenRead_1KiB"),
               1.25);
  // The system's own cost of mapping the larger file (fault-around, page
  // tables), paid by the raw calls alike; copying the data is not in it.
  ratio::print("raw open and map of a 64 MiB file / of a 1 KiB one", t("BM_OpenRead_Raw_64MiB"),
               t("BM_OpenRead_Raw_1KiB"), 0);
  ratio::print("open and read by the library / raw, 64 MiB", t("BM_OpenRead_64MiB"), t("BM_OpenRead_Raw_64MiB"), 1.25);
  ratio::print("a copying read of 64 MiB / open and read by the library", t("BM_OpenRead_Copying_64MiB"),
               t("BM_OpenRead_64MiB"), 0);
  benchmark::Shutdown();
  return 0;
}
