/* Samples taken without waiting for a safepoint: the VM's asynchronous
   stack walk (AsyncGetCallTrace, looked up in the process at load) run
   inside a SIGPROF handler on the interrupted thread itself, into a
   preallocated lock-free buffer that the sampler thread drains.

   The signal comes from a per-thread processor-time timer (cpu: made when
   the thread starts, deleted when it ends) or from the sampler thread,
   which sends it to every registered thread each round (elapsed). Signals
   that are not the agent's go on to the handler that was there before.

   Process-wide: one handler, one buffer, a fixed table of threads. The
   handler is never removed, so that a signal still on its way when the
   profile ends finds it and does nothing. */
#ifndef VT_AGENT_PROFILE_ASYNC_H
#define VT_AGENT_PROFILE_ASYNC_H

#include <jvmti.h>
#include <sys/types.h>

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
/* Threads registered at once; later ones are not sampled. */
constexpr size_t kAsyncMaxThreads = 4096;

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

/* Starts sampling. cpu: each thread registered from now gets a timer of
   interval_us of its processor time; elapsed: asyncSignalThreads sends the
   signal. */
void asyncStart(bool cpu, uint32_t interval_us);

/* Registers the calling thread (a Java thread, with its env, a global
   reference to it that stays the caller's, and its name). Returns false
   and the reason when its timer cannot be made; a full table only goes
   unsampled. When asyncRegisterOther registered it first, the slot keeps
   the caller's reference and replaced is the one it held, for the caller
   to delete (else null). */
bool asyncRegisterThread(JNIEnv *env, jthread thread, const char *name, jthread &replaced, std::string &problem);

/* A Java thread of the process as it answered asyncFindJavaThreads. */
struct AsyncJavaThread {
  pid_t tid;
  JNIEnv *env;
};

/* Asks every other thread of the process, by signal, for its environment
   and waits (up to a second) for the answers. Fills found with the Java
   threads, up to capacity. Returns how many. The handler must be
   installed. Opens a find, which asyncEndFind closes; only one at a time. */
size_t asyncFindJavaThreads(JavaVM *vm, AsyncJavaThread *found, size_t capacity);

/* Closes the find asyncFindJavaThreads opened. */
void asyncEndFind();

/* While a find is open: registers a Java thread that was alive before
   sampling began, from another thread, unless it is registered already,
   ended since the find opened, or alive (called under the table's lock,
   so that the thread cannot end meanwhile) says it has ended. thread is
   a global reference that becomes the table's when taken is true, and
   stays the caller's otherwise. Returns false and the reason when its
   timer cannot be made. */
bool asyncRegisterOther(const AsyncJavaThread &other, jthread thread, const char *name,
                        bool (*alive)(jthread thread, void *context), void *context, bool &taken, std::string &problem);

/* Unregisters the calling thread (registered by itself or by another)
   and deletes its timer. Returns the reference it was registered with
   (null when it was not), for the caller to delete. */
jthread asyncUnregisterThread();

/* Elapsed: signals every registered thread once, each carrying the state
   state_of gives for it (called under the table's lock, from the sampler
   thread). Returns the threads signalled. */
size_t asyncSignalThreads(CctState (*state_of)(jthread thread, void *context), void *context);

/* Hands every sample in the buffer to take, then frees its place. Only
   the sampler thread drains. Returns the samples handed out. */
size_t asyncDrain(void (*take)(const AsyncSample &sample, void *context), void *context);

template <typename F> size_t asyncDrain(F &&take) {
  return asyncDrain([](const AsyncSample &s, void *c) { (*static_cast<F *>(c))(s); }, &take);
}

/* Samples lost because the buffer was full. */
uint64_t asyncLost();

/* Ends sampling: no handler walks from now, every timer is deleted, and
   the call returns once no handler is still walking (or after a second).
   The buffer can be drained once more afterwards. */
void asyncStop();

#endif
