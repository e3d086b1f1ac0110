/* A second chance for an asynchronous walk that found the thread in Java
   but could not make out the frame it was interrupted in: the VM's stubs
   (array copies, the mathematical intrinsics, ...) keep no frame size the
   walk can use, so every sample that lands in one fails. The interrupted
   context is stepped out to the stub's caller, which the walk can read.

   A stub keeps the caller's return address either above its saved frame
   pointer (once it has pushed one) or at the top of the stack (at its
   first instruction, or after it popped its frame). Both are tried, in
   that order; the walk checks what each gives, as it checks any context,
   and the first it can walk wins. The stack is read only through a read
   that fails instead of faulting, so a register holding anything at all
   costs at most a wasted try. Everything here is safe in a signal handler
   and touches only the copy it writes. */
#ifndef VT_AGENT_PROFILE_ASYNC_STEP_H
#define VT_AGENT_PROFILE_ASYNC_STEP_H

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

/* The ways out of the interrupted frame, tried in this order. */
enum class StepWay { FramePointer, StackTop };
constexpr int kStepWays = 2;

/* Reads size bytes at address of this process into out without faulting.
   Returns false when any of them is not readable. */
bool stepReadable(uintptr_t address, void *out, size_t size);

/* Writes to out the context of the caller of the code interrupted at in,
   stepped out the given way. Returns false when this way gives none (no
   such register on this machine, a frame pointer below the stack pointer
   or too far above it, an unreadable stack, a null return address). */
bool stepOut(const ucontext_t &in, StepWay way, ucontext_t &out);

#endif
