// Stepping an interrupted context out to its caller: the two ways a stub
// leaves the return address, and the registers that must give nothing
// rather than a read of memory that is not there.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "profile_async_step.h"

namespace {

#if defined(__x86_64__)
ucontext_t contextOf(uintptr_t pc, uintptr_t sp, uintptr_t fp) {
  ucontext_t c = {};
  c.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(pc);
  c.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp);
  c.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(fp);
  c.uc_mcontext.gregs[REG_RAX] = 42;
  return c;
}
uintptr_t pcOf(const ucontext_t &c) { return static_cast<uintptr_t>(c.uc_mcontext.gregs[REG_RIP]); }
uintptr_t spOf(const ucontext_t &c) { return static_cast<uintptr_t>(c.uc_mcontext.gregs[REG_RSP]); }
uintptr_t fpOf(const ucontext_t &c) { return static_cast<uintptr_t>(c.uc_mcontext.gregs[REG_RBP]); }
uintptr_t at(const uintptr_t *p) { return reinterpret_cast<uintptr_t>(p); }
#endif

}  // namespace

#if defined(__x86_64__)

TEST(AsyncStep, BothWaysFindTheCallerOfAStub) {
  // The stub's stack: a return address on top (its first instruction), or
  // its own frame record two words up, above one saved register.
  const uintptr_t stack[6] = {0x7000, 0x1111, 0xCA11E8F0, 0x5000, 0, 0};
  const uintptr_t pc = 0x4000;
  const ucontext_t in = contextOf(pc, at(&stack[0]), at(&stack[2]));
  ucontext_t out;

  ASSERT_TRUE(stepOut(in, StepWay::FramePointer, out));
  EXPECT_EQ(pcOf(out), 0x5000u);
  EXPECT_EQ(spOf(out), at(&stack[4]));
  EXPECT_EQ(fpOf(out), 0xCA11E8F0u);
  EXPECT_EQ(out.uc_mcontext.gregs[REG_RAX], 42) << "the other registers stay as they were";

  ASSERT_TRUE(stepOut(in, StepWay::StackTop, out));
  EXPECT_EQ(pcOf(out), 0x7000u);
  EXPECT_EQ(spOf(out), at(&stack[1]));
  EXPECT_EQ(fpOf(out), at(&stack[2]));
  EXPECT_EQ(pcOf(in), pc) << "the interrupted context is left alone";
}

TEST(AsyncStep, RegistersThatAreNoFrameGiveNothing) {
  // Two pages, the second unreadable: a frame pointer into it is refused by
  // the read, not by a fault.
  const long page = sysconf(_SC_PAGESIZE);
  void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char *>(map) + page, page, PROT_NONE), 0);
  const uintptr_t base = reinterpret_cast<uintptr_t>(map);
  uintptr_t *words = static_cast<uintptr_t *>(map);
  words[0] = 0x4000;  // a return address equal to pc
  words[2] = 0x5000;
  words[3] = 0;  // a null return address
  struct Case {
    const char *what;
    uintptr_t sp, fp;
    StepWay way;
  } cases[] = {
      {"frame pointer below the stack pointer", base + 64, base + 32, StepWay::FramePointer},
      {"frame pointer far above the stack", base, base + 1024 * 1024, StepWay::FramePointer},
      {"frame pointer not word aligned", base, base + 3, StepWay::FramePointer},
      {"frame record on an unreadable page", base + page - 16, base + page, StepWay::FramePointer},
      {"frame record straddling into it", base + page - 16, base + page - 8, StepWay::FramePointer},
      {"null return address", base, base + 16, StepWay::FramePointer},
      {"return address where it stopped", base, 0, StepWay::StackTop},
      {"stack top unreadable", base + page, 0, StepWay::StackTop},
      {"stack pointer not word aligned", base + 4, 0, StepWay::StackTop},
  };
  for (const Case &c : cases) {
    ucontext_t out;
    EXPECT_FALSE(stepOut(contextOf(0x4000, c.sp, c.fp), c.way, out)) << c.what;
  }
  uintptr_t word = 0;
  EXPECT_TRUE(stepReadable(base, &word, sizeof word));
  EXPECT_FALSE(stepReadable(base + page - 4, &word, sizeof word));
  munmap(map, 2 * page);
}

#endif
