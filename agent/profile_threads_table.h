/* The table of threads the asynchronous sampling reaches: one slot per
   registered Java thread (its id, environment, name and, for processor
   time, its timer), the signals sent to them, and the search, by signal,
   for the Java threads that were alive before sampling began.

   The sampling handler reads slots through threadSlotAt, and answers a
   search through threadTableAnswer; both are safe inside a handler (the
   latter only in a thread the search asks). The
   rest takes the table's lock. Process-wide, like the handler. */
#ifndef VT_AGENT_PROFILE_THREADS_TABLE_H
#define VT_AGENT_PROFILE_THREADS_TABLE_H

#include <jvmti.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "profile_async.h"
#include "profile_cct.h"

/* The sampling signal, and the value this agent's signals carry: the mark
   in the upper half, the thread's slot below, so that the handler tells
   its own signals from another library's. */
constexpr int kAsyncSignal = SIGPROF;
constexpr int kAsyncMark = 0x5674;
/* The slot part of a signal that asks a thread for its environment. */
constexpr int kAsyncAskSlot = 0xFFFF;

/* Threads registered at once: every slot part but the ask's. The table
   grows to it as threads are alive at once (a stock kernel's map count
   runs out first); a thread beyond it is not sampled, and is counted. */
constexpr size_t kAsyncMaxThreads = kAsyncAskSlot;

/* Frames of a waiting thread's last sample kept for its next rounds. */
constexpr int kKeptFrames = 64;

/* Processor time a waiting thread may use after its handler and still
   count as having gone straight back to its wait. */
constexpr int64_t kSettleNs = 20000;

/* Rounds in a row a kept sample may be repeated before the thread is
   walked again, which bounds how long a sample can be out of date. */
constexpr uint32_t kMaxRepeats = 16;

struct ThreadSlot {
  std::atomic<pid_t> tid{0};  // 0: free; set last when taken, cleared first
  JNIEnv *env = nullptr;
  jthread thread = nullptr;
  char name[kCctThreadNameSize] = {};
  std::atomic<uint8_t> state{0};  // CctState the next elapsed signal carries
  timer_t timer{};
  std::atomic<bool> has_timer{false};
  // Elapsed: the last sample of a waiting thread, kept by its handler with
  // the thread's processor time then; kept_frames 0 when there is none. An
  // elapsed signal on its way (pending) is writing them. The frames have
  // room for kKeptFrames, mapped apart so that they take memory only once
  // used; null when there was none.
  std::atomic<bool> pending{false};
  int kept_frames = 0;
  CctState kept_state = CctState::Running;
  int64_t kept_cpu_ns = 0;
  AsyncFrame *kept = nullptr;
  // The sampler's: the thread's processor time once it was back in its wait
  // (-1: not known since the last signal), and the repeats since.
  int64_t idle_cpu_ns = -1;
  uint32_t repeats = 0;
};

/* The slot a signal's slot part names, or null when there is none. Safe
   in a signal handler. */
ThreadSlot *threadSlotAt(int index);

/* A handler's answer to the search's signal: records the calling thread's
   environment when it is a Java thread. Safe in a signal handler of a
   thread threadTableFind asks, which has the VM's storage already. */
void threadTableAnswer();

/* A sample taken again without a signal: true when it was taken. */
using RepeatSample = bool (*)(ThreadSlot &slot);

/* Opens the table for registrations. cpu: each thread registered from now
   gets a timer of interval_us of its processor time; elapsed: a waiting
   thread that has not run since its kept sample has it taken again by
   repeat. */
void threadTableStart(bool cpu, uint32_t interval_us, RepeatSample repeat);

/* Closes the table to registrations and deletes every timer. */
void threadTableStop();

/* Java threads that could not be registered (the table full, or no timer
   for them) since the process began. */
uint64_t threadTableUnsampled();

/* Registers the calling thread (a Java thread, with its env, a global
   reference to it that stays the caller's, and its name). Returns false
   and the reason when it cannot be: the table cannot grow, or its timer
   cannot be made. When threadTableRegisterOther registered it first, the slot
   keeps the caller's reference and replaced is the one it held, for the
   caller to delete (else null). */
bool threadTableRegisterSelf(JNIEnv *env, jthread thread, const char *name, jthread &replaced, std::string &problem);

/* A Java thread of the process as it answered threadTableFind. */
struct AsyncJavaThread {
  pid_t tid;
  JNIEnv *env;
};

/* The bytes of a Java thread's name the VM gives its native thread. */
constexpr size_t kNativeNameSize = 15;

/* Asks the other threads of the process that run as one of the Java
   threads named in names, by signal, for their environments, and waits
   (up to a second) for the answers. Returns the Java threads that
   answered. The handler must be installed. Opens a search, which
   threadTableEndFind closes; only one at a time.

   A handler's GetEnv reads the VM's thread-local storage, which a thread
   gets on its first use of it, from malloc: a thread that has none yet
   and is signalled inside malloc would wait for itself. So a thread is
   asked only when its native name is one of names cut to
   kNativeNameSize bytes, which the VM gives it once it runs as a Java
   thread, and no other thread of the process has that name (a thread
   inherits its creator's name until the VM renames it, and so does a
   native thread that a Java thread starts). Threads that start later, or
   whose native name is not their Java name (the VM's main thread), are to
   register themselves. Finds none, or those that have answered, once cut
   turns true. */
std::vector<AsyncJavaThread> threadTableFind(JavaVM *vm, const std::vector<std::string> &names,
                                             const std::atomic<bool> &cut);

/* Closes the search threadTableFind opened. */
void threadTableEndFind();

/* While a search is open: registers a Java thread that was alive before
   sampling began, from another thread, unless it is registered already,
   ended since the search opened, or alive (called under the table's lock,
   so that the thread cannot end meanwhile) says it has ended. thread is a
   global reference that becomes the table's when taken is true, and stays
   the caller's otherwise. Returns false and the reason when it cannot be
   registered. */
bool threadTableRegisterOther(const AsyncJavaThread &other, jthread thread, const char *name,
                              bool (*alive)(jthread thread, void *context), void *context, bool &taken,
                              std::string &problem);

/* Unregisters the calling thread (registered by itself or by another)
   and deletes its timer. Returns the reference it was registered with
   (null when it was not), for the caller to delete. */
jthread threadTableUnregister();

/* Elapsed: signals every registered thread once, each carrying the state
   state_of gives for it (called under the table's lock, from the sampler
   thread), batch threads at a time: between two batches, between (called
   without the lock) drains the samples, first waiting for those of the
   signals it is told of (0: none, while few are outstanding), so that a
   round of more threads than the buffer holds loses none. A thread that waits in the state of its kept
   sample and has not run since has that sample repeated instead, up to
   kMaxRepeats rounds in a row: waking thousands of waiting threads is most
   of a round's cost, and their stacks have not changed. Not having run is
   told by its processor time: within kSettleNs of the handler's the round
   after a signal (the way back to the wait), the same from then on.
   Returns the threads sampled. */
size_t threadTableSignal(CctState (*state_of)(jthread thread, void *context),
                         void (*between)(size_t sent, void *context), void *context, size_t batch);

#endif
