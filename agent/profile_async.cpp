#include "profile_async.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "profile_async_step.h"
#include "profile_threads_table.h"

namespace {

// The VM's call and its trace record (HotSpot's, exported from libjvm).
struct CallTrace {
  JNIEnv *env;
  jint num_frames;
  AsyncFrame *frames;
};
using WalkFn = void (*)(CallTrace *, jint, void *);

// A sample's place in the buffer: free, being written by a handler, or
// ready for the drain.
enum : uint32_t { kFree = 0, kWriting = 1, kReady = 2 };

struct Record {
  std::atomic<uint32_t> state{kFree};
  int num_frames = 0;
  CctState thread_state = CctState::Running;
  char name[kCctThreadNameSize] = {};
  AsyncFrame *frames = nullptr;  // kAsyncMaxFrames of them, in the frame pool
};

WalkFn walk = nullptr;
Record *buffer = nullptr;  // kAsyncBufferSamples records, made once

std::atomic<bool> sampling{false};
std::atomic<int> in_flight{0};
std::atomic<uint64_t> next_record{0};
std::atomic<uint64_t> lost{0};
std::atomic<uint64_t> handled{0};
// The walks by outcome: 0 with frames, k the VM's reason -(k - 1) for
// none, the last every reason beyond.
constexpr int kOutcomes = 12;
constexpr int outcomeOf(int num_frames) {
  return num_frames > 0 ? 0 : -num_frames + 1 < kOutcomes ? -num_frames + 1 : kOutcomes - 1;
}
std::atomic<uint64_t> outcomes[kOutcomes];
std::atomic<uint64_t> stepped{0};
std::atomic<uint64_t> repeated{0};

// The walk's answer for a thread in Java whose top frame it could not make
// out: inside one of the VM's stubs, mostly.
constexpr jint kUnknownJava = -5;
constexpr jint kNotJava = -3;             // the thread is not in Java code
constexpr jint kNotWalkableNotJava = -4;  // nor is it, and its stack is not walkable
// A frame's line for a native method.
constexpr jint kNativeLine = -3;

bool elapsed = false;  // the signals come from the sampler's rounds

struct sigaction previous;
bool installed = false;

void chain(int sig, siginfo_t *info, void *context) {
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
    previous.sa_sigaction(sig, info, context);
  else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr)
    previous.sa_handler(sig);
  // Default: ending the process for a stray SIGPROF helps nobody.
}

// A free place in the buffer, now being written; null when none was found.
Record *claimRecord() {
  for (int probe = 0; probe < 8; ++probe) {
    Record &r = buffer[next_record.fetch_add(1, std::memory_order_relaxed) % kAsyncBufferSamples];
    uint32_t expected = kFree;
    if (r.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire))
      return &r;
  }
  return nullptr;
}

void publish(Record &record, int num_frames, CctState state, const ThreadSlot &slot) {
  record.num_frames = num_frames;
  record.thread_state = state;
  std::memcpy(record.name, slot.name, sizeof record.name);
  record.state.store(kReady, std::memory_order_release);
}

// Elapsed: a waiting thread's sample is kept for the rounds in which it
// has not run since, with its processor time as the handler ends.
void keepSample(ThreadSlot &slot, const AsyncFrame *frames, int num_frames, CctState state) {
  timespec now = {};
  if (slot.kept == nullptr || state == CctState::Running || num_frames <= 0 || num_frames > kKeptFrames ||
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
    slot.kept_frames = 0;
    return;
  }
  std::memcpy(slot.kept, frames, static_cast<size_t>(num_frames) * sizeof(AsyncFrame));
  slot.kept_state = state;
  slot.kept_cpu_ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  slot.kept_frames = num_frames;
}

bool repeatSample(ThreadSlot &slot) {
  Record *record = claimRecord();
  if (record == nullptr)
    return false;
  std::memcpy(record->frames, slot.kept, static_cast<size_t>(slot.kept_frames) * sizeof(AsyncFrame));
  publish(*record, slot.kept_frames, slot.kept_state, slot);
  repeated.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void takeSample(ThreadSlot &slot, void *context) {
  Record *record = claimRecord();
  if (record == nullptr) {
    lost.fetch_add(1, std::memory_order_relaxed);
    slot.kept_frames = 0;
    return;
  }
  CallTrace trace{slot.env, 0, record->frames};
  walk(&trace, kAsyncMaxFrames, context);
  if (trace.num_frames == kUnknownJava && context != nullptr) {
    ucontext_t caller;
    for (int way = 0; way < kStepWays && trace.num_frames <= 0; ++way)
      if (stepOut(*static_cast<const ucontext_t *>(context), static_cast<StepWay>(way), caller)) {
        trace.num_frames = 0;
        walk(&trace, kAsyncMaxFrames, &caller);
      }
    if (trace.num_frames > 0)
      stepped.fetch_add(1, std::memory_order_relaxed);
    else
      trace.num_frames = kUnknownJava;
  }
  outcomes[outcomeOf(trace.num_frames)].fetch_add(1, std::memory_order_relaxed);
  CctState state = static_cast<CctState>(slot.state.load(std::memory_order_relaxed));
  if (elapsed) {
    // Elapsed rounds read a runnable thread as running; its walk tells
    // whether it was in a native method, or outside Java altogether (a
    // thread of the VM's own making, waiting in the VM, has no Java frame).
    const bool in_native = trace.num_frames > 0 ? record->frames[0].lineno == kNativeLine
                                                : trace.num_frames == 0 || trace.num_frames == kNotJava ||
                                                      trace.num_frames == kNotWalkableNotJava;
    if (state == CctState::Running && in_native)
      state = CctState::Native;
    keepSample(slot, record->frames, trace.num_frames, state);
  }
  publish(*record, trace.num_frames, state, slot);
}

void onSignal(int sig, siginfo_t *info, void *context) {
  const int saved_errno = errno;
  const int value = info != nullptr ? info->si_value.sival_int : 0;
  if (info != nullptr && info->si_code == SI_QUEUE && value == ((kAsyncMark << 16) | kAsyncAskSlot)) {
    threadTableAnswer();
    errno = saved_errno;
    return;
  }
  ThreadSlot *slot =
      info != nullptr && (info->si_code == SI_TIMER || info->si_code == SI_QUEUE) && (value >> 16) == kAsyncMark
          ? threadSlotAt(value & 0xFFFF)
          : nullptr;
  if (slot == nullptr) {
    chain(sig, info, context);
    errno = saved_errno;
    return;
  }
  in_flight.fetch_add(1, std::memory_order_seq_cst);
  // A signal of a slot since freed, or taken by another thread, is stale.
  if (sampling.load(std::memory_order_seq_cst) && slot->tid.load(std::memory_order_acquire) == gettid()) {
    takeSample(*slot, context);
    slot->pending.store(false, std::memory_order_release);
  }
  handled.fetch_add(1, std::memory_order_release);
  in_flight.fetch_sub(1, std::memory_order_release);
  errno = saved_errno;
}

}  // namespace

bool asyncFindWalk(std::string &problem) {
  void *symbol = dlsym(RTLD_DEFAULT, "AsyncGetCallTrace");
  if (symbol == nullptr) {
    void *jvm = dlopen("libjvm.so", RTLD_LAZY | RTLD_NOLOAD);
    symbol = jvm != nullptr ? dlsym(jvm, "AsyncGetCallTrace") : nullptr;
  }
  if (symbol == nullptr) {
    problem = "this VM offers no asynchronous stack walk";
    return false;
  }
  walk = reinterpret_cast<WalkFn>(symbol);
  return true;
}

bool asyncInstallHandler(std::string &problem) {
  if (installed)
    return true;
  if (buffer == nullptr) {
    // The frames are nearly all of the buffer's 4 MiB: mapped apart from the
    // records, they stay the system's untouched zero pages until samples
    // fill them, and the VM's start pays no page fault for them.
    const size_t bytes = kAsyncBufferSamples * kAsyncMaxFrames * sizeof(AsyncFrame);
    void *pool = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pool == MAP_FAILED) {
      problem = std::string("no memory for the samples: ") + std::strerror(errno);
      return false;
    }
    buffer = new Record[kAsyncBufferSamples];
    for (size_t i = 0; i < kAsyncBufferSamples; ++i)
      buffer[i].frames = static_cast<AsyncFrame *>(pool) + i * kAsyncMaxFrames;
  }
  struct sigaction action = {};
  action.sa_sigaction = onSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(kAsyncSignal, &action, &previous) != 0) {
    problem = std::string("the sampling signal cannot be handled: ") + std::strerror(errno);
    return false;
  }
  installed = true;
  return true;
}

bool asyncHandlerInPlace() {
  struct sigaction now = {};
  return installed && sigaction(kAsyncSignal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
         now.sa_sigaction == onSignal;
}

void asyncOpen(bool cpu, uint32_t us) {
  elapsed = !cpu;
  threadTableStart(cpu, us < 100 ? 100 : us, cpu ? nullptr : repeatSample);
}

void asyncStart() { sampling.store(true); }

size_t asyncDrain(void (*take)(const AsyncSample &, void *), void *context) {
  if (buffer == nullptr)
    return 0;
  size_t taken = 0;
  for (size_t i = 0; i < kAsyncBufferSamples; ++i) {
    Record &r = buffer[i];
    if (r.state.load(std::memory_order_acquire) != kReady)
      continue;
    AsyncSample sample{r.num_frames, r.thread_state, r.frames, r.name};
    take(sample, context);
    r.state.store(kFree, std::memory_order_release);
    ++taken;
  }
  return taken;
}

uint64_t asyncLost() { return lost.load(); }

std::string asyncWalkSummary() {
  std::string text = "walks: " + std::to_string(outcomes[0].load()) + " with frames (" +
                     std::to_string(stepped.load()) + " from the caller of a stub)";
  for (int k = 1; k < kOutcomes; ++k)
    if (const uint64_t n = outcomes[k].load())
      text += ", " + std::to_string(n) + " at " + std::to_string(1 - k) + (k == kOutcomes - 1 ? " or below" : "");
  return text + "; " + std::to_string(repeated.load()) + " samples of waiting threads repeated without a signal";
}

uint64_t asyncHandled() { return handled.load(std::memory_order_acquire); }

void asyncStop() {
  sampling.store(false, std::memory_order_seq_cst);
  threadTableStop();
  // A handler that saw sampling on before it was cleared may still walk.
  for (int waited = 0; in_flight.load() != 0 && waited < 10000; ++waited)
    usleep(100);
}
