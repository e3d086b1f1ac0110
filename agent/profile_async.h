/* Samples taken without waiting for a safepoint: the VM's asynchronous
   stack walk (AsyncGetCallTrace, looked up in the process at load) run
   inside a SIGPROF handler on the interrupted thread itself, into a
   preallocated lock-free buffer that the sampler thread drains. A walk
   that finds the thread in Java but cannot read its top frame (inside one
   of the VM's stubs) is tried again from the stub's caller
   (profile_async_step).

   The signal comes from a per-thread processor-time timer (cpu: made when
   the thread starts, deleted when it ends) or from the sampler thread,
   which sends it to every registered thread each round (elapsed); the
   threads and their timers are profile_threads_table's. Signals that are
   not the agent's go on to the handler that was there before.

   Process-wide: one handler, one buffer. The handler is never removed, so
   that a signal still on its way when the profile ends finds it and does
   nothing. */
#ifndef VT_AGENT_PROFILE_ASYNC_H
#define VT_AGENT_PROFILE_ASYNC_H

#include <jvmti.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "profile_cct.h"

/* The VM's frame record as its asynchronous walk fills it. lineno is the
   bytecode index, or negative for a native method. */
struct AsyncFrame {
  jint lineno;
  jmethodID method;
};

/* Frames walked per sample; a deeper stack keeps its top frames. */
constexpr int kAsyncMaxFrames = 256;
/* Samples the buffer holds between drains. */
constexpr size_t kAsyncBufferSamples = 1024;

/* One walked sample as the drain hands it out. num_frames > 0: frames[0]
   is where the thread was; 0 or below: the VM's reason for no frames (0
   no Java frame, -2 collecting garbage, other values inside the VM). */
struct AsyncSample {
  int num_frames;
  CctState state;
  const AsyncFrame *frames;
  const char *thread_name;
};

/* Looks up the asynchronous walk. Returns false and the reason when the
   VM has none. */
bool asyncFindWalk(std::string &problem);

/* Installs the handler (once per process). Returns false and the reason. */
bool asyncInstallHandler(std::string &problem);

/* True while the handler installed is still the one in place: another
   library may have put its own there since. */
bool asyncHandlerInPlace();

/* Opens the thread table for registrations, before sampling starts, so
   that a thread registers itself from its own start on. cpu: each thread
   registered from now gets a timer of interval_us of its processor time
   (whose signals take no sample before asyncStart); elapsed:
   threadTableSignal sends the signal. */
void asyncOpen(bool cpu, uint32_t interval_us);

/* Starts sampling the registered threads. */
void asyncStart();

/* Hands every sample in the buffer to take, then frees its place. Only
   the sampler thread drains. Returns the samples handed out. */
size_t asyncDrain(void (*take)(const AsyncSample &sample, void *context), void *context);

template <typename F> size_t asyncDrain(F &&take) {
  return asyncDrain([](const AsyncSample &s, void *c) { (*static_cast<F *>(c))(s); }, &take);
}

/* The walks since the process began by outcome, as one text: "walks: N
   with frames (S from the caller of a stub), M at -3, ...; R samples of
   waiting threads repeated without a signal". */
std::string asyncWalkSummary();

/* Samples lost because the buffer was full. */
uint64_t asyncLost();

/* The agent's sampling signals handled so far, each a sample taken, lost
   or found stale. */
uint64_t asyncHandled();

/* Ends sampling: no handler walks from now, every timer is deleted, and
   the call returns once no handler is still walking (or after a second).
   The buffer can be drained once more afterwards. */
void asyncStop();

#endif
