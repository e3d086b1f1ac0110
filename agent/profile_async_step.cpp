#include "profile_async_step.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Further than this above the stack pointer a register is no frame
// pointer of a stub's: their frames hold a few saved registers.
constexpr uintptr_t kMaxStubFrame = 64 * 1024;

struct Registers {
  uintptr_t pc, sp, fp, lr;  // lr: 0 where calls push their return address
};

#if defined(__x86_64__)
Registers registersOf(const ucontext_t &c) {
  const greg_t *g = c.uc_mcontext.gregs;
  return {static_cast<uintptr_t>(g[REG_RIP]), static_cast<uintptr_t>(g[REG_RSP]), static_cast<uintptr_t>(g[REG_RBP]),
          0};
}
void setRegisters(ucontext_t &c, const Registers &r) {
  c.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(r.pc);
  c.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(r.sp);
  c.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(r.fp);
}
constexpr bool kKnownMachine = true;
constexpr bool kCallPushes = true;
#elif defined(__aarch64__)
Registers registersOf(const ucontext_t &c) {
  return {c.uc_mcontext.pc, c.uc_mcontext.sp, c.uc_mcontext.regs[29], c.uc_mcontext.regs[30]};
}
void setRegisters(ucontext_t &c, const Registers &r) {
  c.uc_mcontext.pc = r.pc;
  c.uc_mcontext.sp = r.sp;
  c.uc_mcontext.regs[29] = r.fp;
}
constexpr bool kKnownMachine = true;
constexpr bool kCallPushes = false;
#else
Registers registersOf(const ucontext_t &) { return {}; }
void setRegisters(ucontext_t &, const Registers &) {}
constexpr bool kKnownMachine = false;
constexpr bool kCallPushes = false;
#endif

}  // namespace

bool stepReadable(uintptr_t address, void *out, size_t size) {
  // The kernel copies, and says EFAULT for a page that is not there,
  // where a plain load would take the process down.
  const int saved_errno = errno;
  iovec local{out, size};
  iovec remote{reinterpret_cast<void *>(address), size};
  const bool ok = process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
  errno = saved_errno;
  return ok;
}

bool stepOut(const ucontext_t &in, StepWay way, ucontext_t &out) {
  if (!kKnownMachine)
    return false;
  const Registers now = registersOf(in);
  Registers caller = now;
  if (way == StepWay::FramePointer) {
    // The frame record the stub pushed: the caller's frame pointer, then
    // its return address, with the caller's stack just above them.
    if (now.fp < now.sp || now.fp - now.sp > kMaxStubFrame || now.fp % sizeof(uintptr_t) != 0)
      return false;
    uintptr_t record[2];
    if (!stepReadable(now.fp, record, sizeof record))
      return false;
    caller = {record[1], now.fp + sizeof record, record[0], 0};
  } else if (kCallPushes) {
    if (now.sp % sizeof(uintptr_t) != 0 || !stepReadable(now.sp, &caller.pc, sizeof caller.pc))
      return false;
    caller.sp = now.sp + sizeof(uintptr_t);
  } else {
    caller.pc = now.lr;
  }
  if (caller.pc == 0 || caller.pc == now.pc)
    return false;
  out = in;
  setRegisters(out, caller);
  return true;
}
