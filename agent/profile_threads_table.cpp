#include "profile_threads_table.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Slots come in chunks, made as more threads are alive at once and never
// freed, so that a handler may read any slot a signal names; an ended
// thread's slot goes to the next thread that starts.
constexpr size_t kChunkSlots = 1024;
constexpr size_t kChunks = (kAsyncMaxThreads + kChunkSlots - 1) / kChunkSlots;
std::atomic<ThreadSlot *> chunks[kChunks];

pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;  // all below but the atomics
size_t slots_used = 0;                                   // slots ever taken: below, every slot's chunk is made
std::vector<int> free_slots;                             // taken and freed since
std::unordered_map<pid_t, int> slot_of;                  // the registered threads' slots
std::minstd_rand first_expiry{static_cast<std::minstd_rand::result_type>(getpid())};  // timers' first expiries

std::atomic<bool> open{false};
std::atomic<bool> cpu_timers{false};
std::atomic<uint32_t> interval_us{10000};
std::atomic<uint64_t> unsampled{0};
RepeatSample repeat_sample = nullptr;

// The slot the calling thread took, found again at its end.
thread_local int my_slot = -1;

// Answers to threadTableFind's signal, written by the handlers into room
// made before asking.
std::atomic<JavaVM *> asking_vm{nullptr};
AsyncJavaThread *answers = nullptr;
size_t answer_room = 0;
std::atomic<size_t> next_answer{0};
std::atomic<size_t> answered{0};

ThreadSlot &slotAt(size_t index) {
  return chunks[index / kChunkSlots].load(std::memory_order_relaxed)[index % kChunkSlots];
}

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
  auto it = slot_of.find(tid);
  return it != slot_of.end() ? it->second : -1;
}

// A slot no thread holds: a freed one, else the next never taken, whose
// chunk is made first. -1 and the reason when the table cannot grow.
// Under the table's lock.
int freeSlot(std::string &problem) {
  if (!free_slots.empty()) {
    int index = free_slots.back();
    free_slots.pop_back();
    return index;
  }
  if (slots_used == kAsyncMaxThreads) {
    problem = "more than " + std::to_string(kAsyncMaxThreads) + " threads are alive at once";
    return -1;
  }
  std::atomic<ThreadSlot *> &chunk = chunks[slots_used / kChunkSlots];
  if (chunk.load(std::memory_order_relaxed) == nullptr) {
    ThreadSlot *made = new (std::nothrow) ThreadSlot[kChunkSlots];
    if (made == nullptr) {
      problem = "no memory for the table of " + std::to_string(slots_used) + " threads";
      return -1;
    }
    // Without room for kept frames every waiting thread is walked.
    void *kept = mmap(nullptr, kChunkSlots * kKeptFrames * sizeof(AsyncFrame), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (kept != MAP_FAILED)
      for (size_t i = 0; i < kChunkSlots; ++i)
        made[i].kept = static_cast<AsyncFrame *>(kept) + i * kKeptFrames;
    // A handler that reads the chunk sees it whole.
    chunk.store(made, std::memory_order_release);
  }
  return static_cast<int>(slots_used++);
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
  // The first expiry at a random point of the interval: with a fixed one, a
  // thread that ends before using a whole interval of processor time would
  // never be sampled, however many such threads ran. At random, each is
  // sampled in proportion to the time it used.
  const uint32_t first_us = 1 + static_cast<uint32_t>(first_expiry() % us);
  period.it_value.tv_sec = first_us / 1000000;
  period.it_value.tv_nsec = static_cast<long>(first_us % 1000000) * 1000;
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

// Takes a slot for the thread and makes its timer (cpu). Returns the slot,
// or -1 and the reason when the table cannot grow or the timer cannot be
// made: the thread goes unsampled, and is counted. Under the table's lock.
int takeSlot(pid_t tid, JNIEnv *env, jthread thread, const char *name, std::string &problem) {
  int index = freeSlot(problem);
  if (index < 0) {
    unsampled.fetch_add(1);
    return -1;
  }
  ThreadSlot &slot = slotAt(index);
  slot.env = env;
  slot.thread = thread;
  std::memset(slot.name, 0, sizeof slot.name);
  std::strncpy(slot.name, name != nullptr ? name : "", sizeof slot.name - 1);
  slot.state.store(static_cast<uint8_t>(CctState::Running));
  slot.kept_frames = 0;
  slot.pending.store(false);
  slot.tid.store(tid, std::memory_order_release);
  if (cpu_timers.load() && !makeTimer(slot, index, problem)) {
    slot.tid.store(0);
    slot.thread = nullptr;
    free_slots.push_back(index);
    unsampled.fetch_add(1);
    return -1;
  }
  slot_of[tid] = index;
  return index;
}

}  // namespace

ThreadSlot *threadSlotAt(int index) {
  if (index < 0 || index >= static_cast<int>(kAsyncMaxThreads))
    return nullptr;
  ThreadSlot *chunk = chunks[static_cast<size_t>(index) / kChunkSlots].load(std::memory_order_acquire);
  return chunk != nullptr ? &chunk[static_cast<size_t>(index) % kChunkSlots] : nullptr;
}

// The VM finds the calling thread's environment from its own thread-local
// storage, which threadTableFind asks only threads that have.
void threadTableAnswer() {
  void *env = nullptr;
  JavaVM *vm = asking_vm.load();
  if (vm != nullptr && vm->GetEnv(&env, JNI_VERSION_1_2) == JNI_OK && env != nullptr) {
    size_t i = next_answer.fetch_add(1);
    if (i < answer_room)
      answers[i] = AsyncJavaThread{gettid(), static_cast<JNIEnv *>(env)};
  }
  answered.fetch_add(1, std::memory_order_release);
}

void threadTableStart(bool cpu, uint32_t us, RepeatSample repeat) {
  repeat_sample = repeat;
  interval_us.store(us);
  cpu_timers.store(cpu);
  open.store(true);
}

void threadTableStop() {
  open.store(false);
  pthread_mutex_lock(&table_lock);
  for (size_t i = 0; i < slots_used; ++i)
    deleteTimer(slotAt(i));
  pthread_mutex_unlock(&table_lock);
}

uint64_t threadTableUnsampled() { return unsampled.load(); }

bool threadTableRegisterSelf(JNIEnv *env, jthread thread, const char *name, jthread &replaced, std::string &problem) {
  replaced = nullptr;
  if (!open.load() || my_slot >= 0)
    return true;
  const pid_t tid = gettid();
  pthread_mutex_lock(&table_lock);
  // Registered already by threadTableRegisterOther: the slot takes the
  // caller's reference, and its end is found from here.
  int index = slotOf(tid);
  if (index >= 0) {
    replaced = slotAt(index).thread;
    slotAt(index).thread = thread;
  } else {
    index = takeSlot(tid, env, thread, name, problem);
  }
  my_slot = index;
  pthread_mutex_unlock(&table_lock);
  return index >= 0;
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
    ok = taken = takeSlot(other.tid, other.env, thread, name, problem) >= 0;
  pthread_mutex_unlock(&table_lock);
  return ok;
}

jthread threadTableUnregister() {
  const pid_t tid = gettid();
  my_slot = -1;
  pthread_mutex_lock(&table_lock);
  // A thread registered by another has no slot of its own to remember.
  int index = slotOf(tid);
  if (index < 0) {
    if (finding && ended_count <= sizeof ended / sizeof ended[0]) {
      if (ended_count < sizeof ended / sizeof ended[0])
        ended[ended_count] = tid;
      ++ended_count;
    }
    pthread_mutex_unlock(&table_lock);
    return nullptr;
  }
  ThreadSlot &slot = slotAt(index);
  // First the mark: a signal that comes between here and the timer's end
  // finds the slot no longer this thread's.
  slot.tid.store(0, std::memory_order_seq_cst);
  deleteTimer(slot);
  jthread thread = slot.thread;
  slot.thread = nullptr;
  slot_of.erase(tid);
  free_slots.push_back(index);
  pthread_mutex_unlock(&table_lock);
  return thread;
}

namespace {

// A thread's native name, "" when it is gone.
std::string nativeName(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(tid));
  std::FILE *file = std::fopen(path, "re");
  if (file == nullptr)
    return "";
  char text[kNativeNameSize + 2];
  const size_t got = std::fread(text, 1, sizeof text, file);
  std::fclose(file);
  std::string name(text, got);
  if (!name.empty() && name.back() == '\n')
    name.pop_back();
  return name;
}

// The threads of the process but the caller's whose native name is one of
// names, cut as the VM cuts it, and no other thread's.
std::vector<pid_t> threadsNamed(const std::vector<std::string> &names, const std::atomic<bool> &cut) {
  std::unordered_set<std::string> wanted;
  for (const std::string &name : names)
    wanted.insert(name.substr(0, kNativeNameSize));
  std::unordered_map<std::string, std::vector<pid_t>> by_name;
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr)
    return {};
  const pid_t self = gettid();
  while (dirent *entry = readdir(dir)) {
    if (cut.load(std::memory_order_relaxed)) {
      closedir(dir);
      return {};
    }
    char *end = nullptr;
    long tid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || tid <= 0 || tid == self)
      continue;
    std::string name = nativeName(static_cast<pid_t>(tid));
    if (wanted.count(name) != 0)
      by_name[name].push_back(static_cast<pid_t>(tid));
  }
  closedir(dir);
  std::vector<pid_t> tids;
  for (const auto &[name, named] : by_name)
    if (named.size() == 1)
      tids.push_back(named.front());
  return tids;
}

}  // namespace

std::vector<AsyncJavaThread> threadTableFind(JavaVM *vm, const std::vector<std::string> &names,
                                             const std::atomic<bool> &cut) {
  const std::vector<pid_t> tids = threadsNamed(names, cut);
  // Room for every thread asked, kept for good: an answer may come late.
  // A thread that starts meanwhile registers itself.
  if (answer_room < tids.size()) {
    answer_room = 0;
    answers = new AsyncJavaThread[tids.size()];
    answer_room = tids.size();
  }
  pthread_mutex_lock(&table_lock);
  finding = true;
  ended_count = 0;
  pthread_mutex_unlock(&table_lock);
  next_answer.store(0);
  answered.store(0);
  asking_vm.store(vm);
  size_t asked = 0;
  for (pid_t tid : tids)
    if (queueSignal(tid, kAsyncAskSlot))
      ++asked;
  // A thread that ends before its handler runs never answers. Most answer
  // within tens of microseconds, and the VM's end may be waiting for this.
  for (int waited = 0; answered.load(std::memory_order_acquire) < asked && waited < 20000 && !cut.load(); ++waited)
    usleep(50);
  asking_vm.store(nullptr);
  const size_t count = std::min(next_answer.load(), answer_room);
  return std::vector<AsyncJavaThread>(answers, answers + count);
}

void threadTableEndFind() {
  pthread_mutex_lock(&table_lock);
  finding = false;
  pthread_mutex_unlock(&table_lock);
}

namespace {

// Whether the slot's kept sample still holds: the thread waits as it did
// then and has not run since. Counts the repeat.
bool repeatable(ThreadSlot &slot, pid_t tid, CctState state) {
  if (repeat_sample == nullptr || state == CctState::Running || slot.pending.load(std::memory_order_acquire) ||
      slot.kept_frames == 0 || slot.kept_state != state || slot.repeats >= kMaxRepeats)
    return false;
  timespec now = {};
  if (clock_gettime(clockOf(tid), &now) != 0)
    return false;
  const int64_t ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  if (slot.idle_cpu_ns < 0) {
    if (ns < slot.kept_cpu_ns || ns - slot.kept_cpu_ns >= kSettleNs)
      return false;
    slot.idle_cpu_ns = ns;
  } else if (ns != slot.idle_cpu_ns) {
    return false;
  }
  ++slot.repeats;
  return true;
}

}  // namespace

size_t threadTableSignal(CctState (*state_of)(jthread, void *), void (*between)(size_t sent, void *context),
                         void *context, size_t batch) {
  size_t signalled = 0;
  // Signals whose samples the last wait did not cover: their records may
  // still be taken.
  size_t unwaited = 0;
  for (size_t next = 0;;) {
    size_t sent = 0;
    pthread_mutex_lock(&table_lock);
    if (!open.load()) {
      pthread_mutex_unlock(&table_lock);
      return signalled;
    }
    // A registered thread has not ended: it frees its slot under this lock
    // before it goes, so its id names it still.
    size_t repeated = 0;
    for (; next < slots_used && unwaited + sent + repeated < batch; ++next) {
      ThreadSlot &slot = slotAt(next);
      pid_t tid = slot.tid.load();
      if (tid == 0)
        continue;
      const CctState state = state_of(slot.thread, context);
      if (repeatable(slot, tid, state) && repeat_sample(slot)) {
        ++repeated;
        continue;
      }
      slot.state.store(static_cast<uint8_t>(state));
      slot.idle_cpu_ns = -1;
      slot.repeats = 0;
      slot.pending.store(true, std::memory_order_release);
      if (queueSignal(tid, static_cast<int>(next)))
        ++sent;
      else
        slot.pending.store(false);
    }
    const bool more = next < slots_used;
    pthread_mutex_unlock(&table_lock);
    signalled += sent + repeated;
    unwaited += sent;
    if (!more)
      return signalled;
    // Slots taken or freed meanwhile are signalled next round, or this one.
    // Repeats are in the buffer already: the wait for the handlers, each
    // a woken thread that must get a processor first, comes only once a
    // good part of a batch is theirs.
    if (unwaited < batch / 4) {
      between(0, context);
      continue;
    }
    between(unwaited, context);
    unwaited = 0;
  }
}
