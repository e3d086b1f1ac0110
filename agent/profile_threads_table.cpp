#include "profile_threads_table.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

ThreadSlot slots[kAsyncMaxThreads];
pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;  // taking and freeing slots

std::atomic<bool> open{false};
std::atomic<bool> cpu_timers{false};
std::atomic<uint32_t> interval_us{10000};

// The slot the calling thread took, found again at its end.
thread_local int my_slot = -1;

// Answers to threadTableFind's signal, written by the handlers.
JavaVM *asking_vm = nullptr;
AsyncJavaThread answers[kAsyncMaxThreads];
std::atomic<size_t> next_answer{0};
std::atomic<size_t> answered{0};

// Threads that ended unregistered while a search was open: the VM still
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

// Queues this agent's signal with the given slot part to a thread of the
// process. Returns false when the thread is gone.
bool queueSignal(pid_t tid, int slot_part) {
  siginfo_t info = {};
  info.si_signo = kAsyncSignal;
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_value.sival_int = (kAsyncMark << 16) | slot_part;
  return syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, kAsyncSignal, &info) == 0;
}

// The processor-time clock of the slot's thread: its own when it is the
// caller, else the one the kernel names after its id.
clockid_t clockOf(pid_t tid) {
  if (tid == gettid())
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

bool makeTimer(ThreadSlot &slot, int index, std::string &problem) {
  sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = kAsyncSignal;
  event.sigev_value.sival_int = (kAsyncMark << 16) | index;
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

void deleteTimer(ThreadSlot &slot) {
  // Whoever clears the mark deletes: the thread at its end, or the end of
  // the profile.
  if (slot.has_timer.exchange(false))
    timer_delete(slot.timer);
}

// Takes a free slot for the thread and makes its timer (cpu). Returns the
// slot, or -1 when the table is full or, with ok false, the timer cannot
// be made. Under the table's lock.
int takeSlot(pid_t tid, JNIEnv *env, jthread thread, const char *name, bool &ok, std::string &problem) {
  ok = true;
  int index = slotOf(0);
  if (index < 0)
    return -1;
  ThreadSlot &slot = slots[index];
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

ThreadSlot *threadSlotAt(int index) {
  return index >= 0 && index < static_cast<int>(kAsyncMaxThreads) ? &slots[index] : nullptr;
}

// The VM finds the calling thread's environment from its own thread-local
// storage, which a handler may read.
void threadTableAnswer() {
  void *env = nullptr;
  JavaVM *vm = asking_vm;
  if (vm != nullptr && vm->GetEnv(&env, JNI_VERSION_1_2) == JNI_OK && env != nullptr) {
    size_t i = next_answer.fetch_add(1);
    if (i < kAsyncMaxThreads)
      answers[i] = AsyncJavaThread{gettid(), static_cast<JNIEnv *>(env)};
  }
  answered.fetch_add(1, std::memory_order_release);
}

void threadTableStart(bool cpu, uint32_t us) {
  interval_us.store(us);
  cpu_timers.store(cpu);
  open.store(true);
}

void threadTableStop() {
  open.store(false);
  pthread_mutex_lock(&table_lock);
  for (ThreadSlot &slot : slots)
    deleteTimer(slot);
  pthread_mutex_unlock(&table_lock);
}

bool threadTableRegisterSelf(JNIEnv *env, jthread thread, const char *name, jthread &replaced, std::string &problem) {
  replaced = nullptr;
  if (!open.load() || my_slot >= 0)
    return true;
  const pid_t tid = gettid();
  pthread_mutex_lock(&table_lock);
  bool ok = true;
  // Registered already by threadTableRegisterOther: the slot takes the
  // caller's reference, and its end is found from here.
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

bool threadTableRegisterOther(const AsyncJavaThread &other, jthread thread, const char *name,
                              bool (*alive)(jthread thread, void *context), void *context, bool &taken,
                              std::string &problem) {
  taken = false;
  if (!open.load())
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

jthread threadTableUnregister() {
  const pid_t tid = gettid();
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
  ThreadSlot &slot = slots[index];
  // First the mark: a signal that comes between here and the timer's end
  // finds the slot no longer this thread's.
  slot.tid.store(0, std::memory_order_seq_cst);
  deleteTimer(slot);
  jthread thread = slot.thread;
  slot.thread = nullptr;
  pthread_mutex_unlock(&table_lock);
  return thread;
}

size_t threadTableFind(JavaVM *vm, AsyncJavaThread *found, size_t capacity) {
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr)
    return 0;
  const pid_t self = gettid();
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
    if (queueSignal(static_cast<pid_t>(tid), kAsyncAskSlot))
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

void threadTableEndFind() {
  pthread_mutex_lock(&table_lock);
  finding = false;
  pthread_mutex_unlock(&table_lock);
}

size_t threadTableSignal(CctState (*state_of)(jthread, void *), void *context) {
  if (!open.load())
    return 0;
  size_t signalled = 0;
  pthread_mutex_lock(&table_lock);
  // A registered thread has not ended: it frees its slot under this lock
  // before it goes, so its id names it still.
  for (size_t i = 0; i < kAsyncMaxThreads; ++i) {
    ThreadSlot &slot = slots[i];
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
