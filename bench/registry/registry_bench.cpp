// The settings store on a file of 1 000 entries: a lookup beside a plain
// read of the same file line by line, and a set beside writing the same
// bytes to a new file and renaming it (once without, once with the flush to
// disk that a set makes).
#include "registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "files.h"
#include "ratio.h"
#include "registry_install.h"

namespace {

// Compares library lookups and sets with plain file work, all on the one file at
// regfix::registryPath(). Each benchmark first rewrites that file through freshFile(), so none
// sees what an earlier one left. main calls regfix::install() before any of them runs.
constexpr int kEntries = 1000;

// One comment line, then an entry for each number, in order; regfix::stored() turns each
// "key|value" text into the form the file holds.
std::string fileBytes() {
  std::string bytes = "// settings\n";
  for (int i = 0; i < kEntries; ++i)
    bytes += regfix::stored("LOCAL_MACHINE\\Software\\Vendor\\Product\\value" + std::to_string(i) +
                            "|/opt/vendor/product/data/" + std::to_string(i)) +
             "\n";
  return bytes;
}

void freshFile() { vttest::writeFile(regfix::registryPath(), fileBytes()); }

void BM_Get_PlainLineRead(benchmark::State &state) {
  freshFile();
  const std::string path = regfix::registryPath();
  char line[1000];
  for (auto _ : state) {
    FILE *f = std::fopen(path.c_str(), "r");
    int n = 0;
    // fgets hands over at most 999 characters at a time, so n counts lines only while each is
    // shorter than that.
    while (std::fgets(line, sizeof line, f) != nullptr)
      ++n;
    std::fclose(f);
    benchmark::DoNotOptimize(n);
  }
}

void BM_Get_UT_GetRegistryValue(benchmark::State &state) {
  freshFile();
  char out[200];
  for (auto _ : state) {
    const int r = UT_GetRegistryValue(1, "Software\\Vendor\\Product", "value500", out, sizeof out, 0);
    // Without this check a failing lookup would be timed as if it were a real one.
    if (r != 1)
      state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(out);
  }
}

// The new file lies beside the old one, so the rename stays within one file system and replaces
// the old file in a single step.
void writeAndRename(const std::string &bytes, bool sync) {
  const std::string path = regfix::registryPath(), temp = path + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A short write ends the program before the rename, so a partial file does not take the place of
  // the settings.
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  // Comes before the rename, so the bytes are flushed before the final name refers to them.
  if (sync)
    fsync(fd);
  close(fd);
  std::rename(temp.c_str(), path.c_str());
}

void BM_Set_WriteAndRename(benchmark::State &state) {
  freshFile();
  // Built outside the timed loop, so that only the file work is measured.
  const std::string bytes = fileBytes();
  for (auto _ : state)
    writeAndRename(bytes, false);
}

void BM_Set_WriteSyncAndRename(benchmark::State &state) {
  freshFile();
  const std::string bytes = fileBytes();
  for (auto _ : state)
    writeAndRename(bytes, true);
}

void BM_Set_UT_SetRegistryValue(benchmark::State &state) {
  freshFile();
  // Sets the value that fileBytes() already gives entry 500, so the contents asked for match what
  // the two references write.
  for (auto _ : state)
    if (UT_SetRegistryValue(1, "Software\\Vendor\\Product", "value500", "/opt/vendor/product/data/500", 0) != 1)
      state.SkipWithError("set failed");
}

BENCHMARK(BM_Get_PlainLineRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_UT_GetRegistryValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Set_WriteAndRename)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Set_WriteSyncAndRename)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Set_UT_SetRegistryValue)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  regfix::install();
  // The set appears twice because the references differ only in the fsync; comparing both ratios
  // shows how much of the cost is the flush.
  return ratio::runAndPrint(argc, argv,
                            {{"BM_Get_UT_GetRegistryValue", "BM_Get_PlainLineRead", 0},
                             {"BM_Set_UT_SetRegistryValue", "BM_Set_WriteAndRename", 0},
                             {"BM_Set_UT_SetRegistryValue", "BM_Set_WriteSyncAndRename", 0}});
}
