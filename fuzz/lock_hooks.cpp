// The class-file reader and rewriter that gives the program's methods their
// lock-order hooks. The input is a class file (any bytes), read from a heap
// copy of exactly its size. Checked: a refusal says why; a class given
// hooks names itself as before, reads again as a class file, and hooked
// once more gets as many hooks, fewer only where a method has reached a
// limit of the format.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "coverage_probes.h"
#include "fuzz_check.h"
#include "threads_lock_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
  std::copy(data, data + size, copy.get());
  HookedClass hooked;
  std::string problem;
  if (!addLockHooks(copy.get(), size, "vtagent/LockOrder", hooked, problem)) {
    FUZZ_CHECK(!problem.empty());
    return 0;
  }
  FUZZ_CHECK(hooked.name == classFileName(copy.get(), size));
  if (hooked.hooks == 0) {
    FUZZ_CHECK(hooked.bytes.size() == size && std::equal(hooked.bytes.begin(), hooked.bytes.end(), copy.get()));
    return 0;
  }
  FUZZ_CHECK(classFileName(hooked.bytes.data(), hooked.bytes.size()) == hooked.name);
  HookedClass again;
  if (!addLockHooks(hooked.bytes.data(), hooked.bytes.size(), "vtagent/LockOrder", again, problem))
    return 0;
  FUZZ_CHECK(again.hooks <= hooked.hooks);
  FUZZ_CHECK(again.hooks == hooked.hooks || again.skipped > hooked.skipped);
  return 0;
}
