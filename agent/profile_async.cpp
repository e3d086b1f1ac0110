#include "profile_async.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The VM's call and its trace record (HotSpot's, exported from libjvm).
struct CallTrace {
  JNIEnv *env;
  jint num_frames;
  AsyncFrame *frames;
};
using WalkFn = void (*)(CallTrace *, jint, void *);

constexpr int kSignal = SIGPROF;
// The signal's value: this mark in the upper half, the thread's slot below,
// so that the handler tells its own signals from another library's.
constexpr int kMark = 0x5674;
// The slot part of a signal that asks a thread for its environment.
constexpr int kAskSlot = 0xFFFF;

// A sample's place in the buffer: free, being written by a handler, or
// ready for the drain.
enum : uint32_t { kFree = 0, kWriting = 1, kReady = 2 };

struct Record {
  std::atomic<uint32_t> state{kFree};
  int num_frames = 0;
  CctState thread_state = CctState::Running;
  char name[kCctThreadNameSize] = {};
  AsyncFrame frames[kAsyncMaxFrames];
};

struct Slot {
  std::atomic<pid_t> tid{0};  // 0: free; set last when taken, cleared first
  JNIEnv *env = nullptr;
  jthread thread = nullptr;
  char name[kCctThreadNameSize] = {};
  std::atomic<uint8_t> state{0};  // CctState the next elapsed signal carries
  timer_t timer{};
  std::atomic<bool> has_timer{false};
};

WalkFn walk = nullptr;
Record *buffer = nullptr;  // kAsyncBufferSamples records, made once
Slot slots[kAsyncMaxThreads];
pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;  // taking and freeing slots

std::atomic<bool> sampling{false};
std::atomic<bool> cpu_timers{false};
std::atomic<uint32_t> interval_us{10000};
std::atomic<int> in_flight{0};
std::atomic<uint64_t> next_record{0};
std::atomic<uint64_t> lost{0};

struct sigaction previous;
bool installed = false;

// The slot the calling thread took, found again at its end.
thread_local int my_slot = -1;

// Answers to asyncFindJavaThreads's signal, written by the handlers.
JavaVM *asking_vm = nullptr;
AsyncJavaThread answers[kAsyncMaxThreads];
std::atomic<size_t> next_answer{0};
std::atomic<size_t> answered{0};

// Threads that ended unregistered while a find was open: the VM still
// calls a thread alive for a moment after its end event, so these are
// refused. Under the table's lock.
bool finding = false;
pid_t ended[64];
size_t ended_count = 0;  // more than the array holds: every thread is refused

bool endedWhileFinding(pid_t tid) {
  if (ended_count > sizeof ended / sizeof ended[0])
    return true;
  return std::find(ended, ended + ended_count, tid) != ended + ended_count;
}

pid_t gettidNow() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void chain(int sig, siginfo_t *info, void *context) {
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
    previous.sa_sigaction(sig, info, context);
  else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr)
    previous.sa_handler(sig);
  // Default: ending the process for a stray SIGPROF helps nobody.
}

void takeSample(Slot &slot, void *context) {
  Record *record = nullptr;
  for (int probe = 0; probe < 8 && record == nullptr; ++probe) {
    Record &r = buffer[next_record.fetch_add(1, std::memory_order_relaxed) % kAsyncBufferSamples];
    uint32_t expected = kFree;
    if (r.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire))
      record = &r;
  }
  if (record == nullptr) {
    lost.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  CallTrace trace{slot.env, 0, record->frames};
  walk(&trace, kAsyncMaxFrames, context);
  record->num_frames = trace.num_frames;
  record->thread_state = static_cast<CctState>(slot.state.load(std::memory_order_relaxed));
  std::memcpy(record->name, slot.name, sizeof record->name);
  record->state.store(kReady, std::memory_order_release);
}

// The VM finds the calling thread's environment from its own thread-local
// storage, which a handler may read.
void answer() {
  void *env = nullptr;
  JavaVM *vm = asking_vm;
  if (vm != nullptr && vm->GetEnv(&env, JNI_VERSION_1_2) == JNI_OK && env != nullptr) {
    size_t i = next_answer.fetch_add(1);
    if (i < kAsyncMaxThreads)
      answers[i] = AsyncJavaThread{gettidNow(), static_cast<JNIEnv *>(env)};
  }
  answered.fetch_add(1, std::memory_order_release);
}

void onSignal(int sig, siginfo_t *info, void *context) {
  const int saved_errno = errno;
  const int value = info != nullptr ? info->si_value.sival_int : 0;
  if (info != nullptr && info->si_code == SI_QUEUE && value == ((kMark << 16) | kAskSlot)) {
    answer();
    errno = saved_errno;
    return;
  }
  const bool ours = info != nullptr && (info->si_code == SI_TIMER || info->si_code == SI_QUEUE) &&
                    (value >> 16) == kMark && (value & 0xFFFF) < static_cast<int>(kAsyncMaxThreads);
  if (!ours) {
    chain(sig, info, context);
    errno = saved_errno;
    return;
  }
  in_flight.fetch_add(1, std::memory_order_seq_cst);
  Slot &slot = slots[value & 0xFFFF];
  // A signal of a slot since freed, or taken by another thread, is stale.
  if (sampling.load(std::memory_order_seq_cst) && slot.tid.load(std::memory_order_acquire) == gettidNow())
    takeSample(slot, context);
  in_flight.fetch_sub(1, std::memory_order_release);
  errno = saved_errno;
}

// Queues this agent's signal with the given slot part to a thread of the
// process. Returns false when the thread is gone.
bool queueSignal(pid_t tid, int slot_part) {
  siginfo_t info = {};
  info.si_signo = kSignal;
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_value.sival_int = (kMark << 16) | slot_part;
  return syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, kSignal, &info) == 0;
}

// The processor-time clock of the slot's thread: its own when it is the
// caller, else the one the kernel names after its id.
clockid_t clockOf(pid_t tid) {
  if (tid == gettidNow())
    return CLOCK_THREAD_CPUTIME_ID;
  constexpr clockid_t kPerThreadSched = 6;
  return static_cast<clockid_t>((~static_cast<unsigned>(tid)) << 3) | kPerThreadSched;
}

// The slot of the thread with this id, -1 when none. Under the table's lock.
int slotOf(pid_t tid) {
  for (size_t i = 0; i < kAsyncMaxThreads; ++i)
    if (slots[i].tid.load() == tid)
      return static_cast<int>(i);
  return -1;
}

bool makeTimer(Slot &slot, int index, std::string &problem) {
  sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = kSignal;
  event.sigev_value.sival_int = (kMark << 16) | index;
  event._sigev_un._tid = slot.tid.load();
  if (timer_create(clockOf(slot.tid.load()), &event, &slot.timer) != 0) {
    problem = std::string("no processor-time timer for a thread: ") + std::strerror(errno);
    return false;
  }
  const uint32_t us = interval_us.load();
  itimerspec period = {};
  period.it_interval.tv_sec = us / 1000000;
  period.it_interval.tv_nsec = static_cast<long>(us % 1000000) * 1000;
  period.it_value = period.it_interval;
  if (timer_settime(slot.timer, 0, &period, nullptr) != 0) {
    problem = std::string("a thread's timer cannot be set: ") + std::strerror(errno);
    timer_delete(slot.timer);
    return false;
  }
  slot.has_timer.store(true);
  return true;
}

void deleteTimer(Slot &slot) {
  // Whoever clears the mark deletes: the thread at its end, or the end of
  // the profile.
  if (slot.has_timer.exchange(false))
    timer_delete(slot.timer);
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
  if (buffer == nullptr)
    buffer = new Record[kAsyncBufferSamples];
  struct sigaction action = {};
  action.sa_sigaction = onSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(kSignal, &action, &previous) != 0) {
    problem = std::string("the sampling signal cannot be handled: ") + std::strerror(errno);
    return false;
  }
  installed = true;
  return true;
}

bool asyncHandlerInPlace() {
  struct sigaction now = {};
  return installed && sigaction(kSignal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
         now.sa_sigaction == onSignal;
}

void asyncStart(bool cpu, uint32_t us) {
  interval_us.store(us < 100 ? 100 : us);
  cpu_timers.store(cpu);
  sampling.store(true);
}

namespace {

// Takes a free slot for the thread and makes its timer (cpu). Returns the
// slot, or -1 when the table is full or, with ok false, the timer cannot
// be made. Under the table's lock.
int takeSlot(pid_t tid, JNIEnv *env, jthread thread, const char *name, bool &ok, std::string &problem) {
  ok = true;
  int index = slotOf(0);
  if (index < 0)
    return -1;
  Slot &slot = slots[index];
  slot.env = env;
  slot.thread = thread;
  std::memset(slot.name, 0, sizeof slot.name);
  std::strncpy(slot.name, name != nullptr ? name : "", sizeof slot.name - 1);
  slot.state.store(static_cast<uint8_t>(CctState::Running));
  slot.tid.store(tid, std::memory_order_release);
  ok = !cpu_timers.load() || makeTimer(slot, index, problem);
  if (!ok) {
    slot.tid.store(0);
    slot.thread = nullptr;
    return -1;
  }
  return index;
}

}  // namespace

bool asyncRegisterThread(JNIEnv *env, jthread thread, const char *name, jthread &replaced, std::string &problem) {
  replaced = nullptr;
  if (!sampling.load() || my_slot >= 0)
    return true;
  const pid_t tid = gettidNow();
  pthread_mutex_lock(&table_lock);
  bool ok = true;
  // Registered already by asyncRegisterOther: the slot takes the caller's
  // reference, and its end is found from here.
  int index = slotOf(tid);
  if (index >= 0) {
    replaced = slots[index].thread;
    slots[index].thread = thread;
  } else {
    index = takeSlot(tid, env, thread, name, ok, problem);
  }
  my_slot = index;
  pthread_mutex_unlock(&table_lock);
  return ok;
}

bool asyncRegisterOther(const AsyncJavaThread &other, jthread thread, const char *name,
                        bool (*alive)(jthread thread, void *context), void *context, bool &taken,
                        std::string &problem) {
  taken = false;
  if (!sampling.load())
    return true;
  pthread_mutex_lock(&table_lock);
  bool ok = true;
  // A thread that ends unregisters under this lock, after which the VM no
  // longer calls it alive.
  if (finding && slotOf(other.tid) < 0 && !endedWhileFinding(other.tid) && alive(thread, context))
    taken = takeSlot(other.tid, other.env, thread, name, ok, problem) >= 0;
  pthread_mutex_unlock(&table_lock);
  return ok;
}

jthread asyncUnregisterThread() {
  const pid_t tid = gettidNow();
  pthread_mutex_lock(&table_lock);
  // A thread registered by another has no slot of its own to remember.
  int index = my_slot >= 0 && slots[my_slot].tid.load() == tid ? my_slot : slotOf(tid);
  my_slot = -1;
  if (index < 0) {
    if (finding && ended_count <= sizeof ended / sizeof ended[0]) {
      if (ended_count < sizeof ended / sizeof ended[0])
        ended[ended_count] = tid;
      ++ended_count;
    }
    pthread_mutex_unlock(&table_lock);
    return nullptr;
  }
  Slot &slot = slots[index];
  // First the mark: a signal that comes between here and the timer's end
  // finds the slot no longer this thread's.
  slot.tid.store(0, std::memory_order_seq_cst);
  deleteTimer(slot);
  jthread thread = slot.thread;
  slot.thread = nullptr;
  pthread_mutex_unlock(&table_lock);
  return thread;
}

size_t asyncFindJavaThreads(JavaVM *vm, AsyncJavaThread *found, size_t capacity) {
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr)
    return 0;
  const pid_t self = gettidNow();
  pthread_mutex_lock(&table_lock);
  finding = true;
  ended_count = 0;
  pthread_mutex_unlock(&table_lock);
  asking_vm = vm;
  next_answer.store(0);
  answered.store(0);
  size_t asked = 0;
  while (dirent *entry = readdir(dir)) {
    char *end = nullptr;
    long tid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || tid <= 0 || tid == self)
      continue;
    if (queueSignal(static_cast<pid_t>(tid), kAskSlot))
      ++asked;
  }
  closedir(dir);
  // A thread that ends before its handler runs never answers.
  for (int waited = 0; answered.load(std::memory_order_acquire) < asked && waited < 2000; ++waited)
    usleep(500);
  size_t count = std::min(next_answer.load(), std::min(capacity, kAsyncMaxThreads));
  for (size_t i = 0; i < count; ++i)
    found[i] = answers[i];
  return count;
}

size_t asyncSignalThreads(CctState (*state_of)(jthread, void *), void *context) {
  if (!sampling.load())
    return 0;
  size_t signalled = 0;
  pthread_mutex_lock(&table_lock);
  // A registered thread has not ended: it frees its slot under this lock
  // before it goes, so its id names it still.
  for (size_t i = 0; i < kAsyncMaxThreads; ++i) {
    Slot &slot = slots[i];
    pid_t tid = slot.tid.load();
    if (tid == 0)
      continue;
    slot.state.store(static_cast<uint8_t>(state_of(slot.thread, context)));
    if (queueSignal(tid, static_cast<int>(i)))
      ++signalled;
  }
  pthread_mutex_unlock(&table_lock);
  return signalled;
}

void asyncEndFind() {
  pthread_mutex_lock(&table_lock);
  finding = false;
  pthread_mutex_unlock(&table_lock);
}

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

void asyncStop() {
  sampling.store(false, std::memory_order_seq_cst);
  pthread_mutex_lock(&table_lock);
  for (Slot &slot : slots)
    deleteTimer(slot);
  pthread_mutex_unlock(&table_lock);
  // A handler that saw sampling on before it was cleared may still walk.
  for (int waited = 0; in_flight.load() != 0 && waited < 10000; ++waited)
    usleep(100);
}
