#include "threads_internal.h"

#include "general_error.h"
#include "general_report.h"
#include "locks_internal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Entry of the thread table.
struct ThreadEntry {
  pthread_t thread;   // the platform's identifier
  int pid;            // kernel thread id holding the thread's statistics
  ThreadEntry *next;  // next entry of the same chain
};

constexpr unsigned long kThreadChains = 1023;

ThreadEntry **thread_data = nullptr;
pthread_mutex_t thread_data_mutex = PTHREAD_MUTEX_INITIALIZER;

pthread_key_t tls_key;
std::atomic<int> tls_key_init{0};
pthread_mutex_t tls_mutex = PTHREAD_MUTEX_INITIALIZER;

unsigned long chainOf(pthread_t t) { return static_cast<unsigned long>(t) % kThreadChains; }

void *startWrapper(void *arg) {
  reinterpret_cast<UT_ThreadFunction>(arg)(nullptr);
  return nullptr;
}

// A stop signal would stop every thread of the process, so a thread is
// stopped inside a handler of its own instead: it waits there for the
// resumption signal and then returns to where it was interrupted.
int suspendSignal() { return SIGRTMIN + 4; }
int resumeSignal() { return SIGRTMIN + 5; }

std::atomic<int> suspended_threads{0};
pthread_once_t handlers_once = PTHREAD_ONCE_INIT;

// Every stop and resumption carries the next number. A target may take
// several at once, and pending signals arrive lowest signal first, not in
// the order sent: the numbers tell which command came last. Numbers are
// taken and signals sent under send_mutex, so that the numbers' order is
// the order in which the signals reach the target.
uintptr_t command_number = 0;
pthread_mutex_t send_mutex = PTHREAD_MUTEX_INITIALIZER;

void bothSignals(sigset_t *set) {
  sigemptyset(set);
  sigaddset(set, suspendSignal());
  sigaddset(set, resumeSignal());
}

// A signal not sent by this library is older than any command.
uintptr_t numberOf(const siginfo_t &info) {
  return info.si_code == SI_QUEUE ? reinterpret_cast<uintptr_t>(info.si_value.sival_ptr) : 0;
}

// Waits, with both signals blocked, until a resumption newer than every
// stop comes; stop `newest` began the wait. Async-signal-safe.
void waitForResumption(uintptr_t newest) {
  suspended_threads.fetch_add(1);
  sigset_t wake;
  bothSignals(&wake);
  for (;;) {
    siginfo_t info;
    const int sig = sigwaitinfo(&wake, &info);
    if (sig < 0)
      continue;  // another handler ran
    const uintptr_t n = numberOf(info);
    if (n <= newest)
      continue;  // sent before the newest command: overtaken
    newest = n;
    if (sig == resumeSignal())
      break;
  }
  suspended_threads.fetch_sub(1);
}

void onSuspend(int, siginfo_t *info, void *) {
  const int saved = errno;
  waitForResumption(numberOf(*info));
  errno = saved;
}

// A resumption of a thread that is running has nothing to do.
void onResume(int, siginfo_t *, void *) {}

void installHandlers() {
  struct sigaction sa {};
  // Both signals are blocked while a handler runs.
  bothSignals(&sa.sa_mask);
  // A stopped thread's interrupted system call goes on afterwards.
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  sa.sa_sigaction = onSuspend;
  sigaction(suspendSignal(), &sa, nullptr);
  sa.sa_sigaction = onResume;
  sigaction(resumeSignal(), &sa, nullptr);
}

// Both signals blocked for the life of this, so that the holder cannot be
// stopped while it holds send_mutex; the mask is restored afterwards.
class SignalsBlocked {
public:
  SignalsBlocked() {
    sigset_t both;
    bothSignals(&both);
    pthread_sigmask(SIG_BLOCK, &both, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked &) = delete;
  SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
  sigset_t old_;
};

// what names the command in the failure text.
int sendSignal(pthread_t t, int sig, const char *what) {
  pthread_once(&handlers_once, installHandlers);
  int rc;
  {
    SignalsBlocked blocked;
    vt::MutexHold hold(send_mutex);
    union sigval value;
    value.sival_ptr = reinterpret_cast<void *>(++command_number);
    rc = pthread_sigqueue(t, sig, value);
  }
  if (rc == 0)
    return 1;
  errno = rc;
  UT_ErrorHandlerf("%s of thread %lx failed", what, static_cast<unsigned long>(t));
  return 0;
}

}  // namespace

extern "C" {

int UT_StartThread(UT_ThreadFunction fn) {
  // Nothing ever joins these threads, so they release their resources
  // themselves when they end.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return 0;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  const int rc = pthread_create(&t, &attr, startWrapper, reinterpret_cast<void *>(fn));
  pthread_attr_destroy(&attr);
  return rc == 0 ? 1 : 0;
}

void UT_StopThread(void) { pthread_exit(nullptr); }

// The caller stops itself without a signal: it takes a command number and
// waits as the handler does, so a resumption sent after this call began
// (and only such a one) frees it.
int UT_SuspendSelf(void) {
  pthread_once(&handlers_once, installHandlers);
  SignalsBlocked blocked;
  uintptr_t n;
  {
    vt::MutexHold hold(send_mutex);
    n = ++command_number;
  }
  waitForResumption(n);
  return 1;
}

int UT_SuspendThread(pthread_t t) { return sendSignal(t, suspendSignal(), "Suspension"); }

int UT_ResumeThread(pthread_t t) { return sendSignal(t, resumeSignal(), "Resumption"); }

int UT_SuspendedThreadCount(void) { return suspended_threads.load(); }

pthread_t UT_CurrentThread(void) { return pthread_self(); }

void UT_SetThreadLocalStorage(void *p) {
  vt::MutexHold hold(tls_mutex);
  if (tls_key_init.load(std::memory_order_relaxed) == 0 && pthread_key_create(&tls_key, nullptr) == 0)
    tls_key_init.store(1, std::memory_order_release);
  if (tls_key_init.load(std::memory_order_relaxed) != 0)
    pthread_setspecific(tls_key, p);
}

void *UT_GetThreadLocalStorage(void) {
  if (tls_key_init.load(std::memory_order_acquire) == 0)
    return nullptr;
  return pthread_getspecific(tls_key);
}

void UT_PlatformThreadInit(void) { saveThreadPid(pthread_self(), static_cast<int>(gettid())); }

void saveThreadPid(pthread_t t, int pid) {
  vt::MutexHold hold(thread_data_mutex);
  if (thread_data == nullptr) {
    thread_data = static_cast<ThreadEntry **>(std::calloc(kThreadChains, sizeof(ThreadEntry *)));
    if (thread_data == nullptr)
      UT_FatalExit("Could not allocate thread id mapping hashtable, exiting.\n");
  }
  ThreadEntry **chain = &thread_data[chainOf(t)];
  for (ThreadEntry *e = *chain; e != nullptr; e = e->next) {
    if (pthread_equal(e->thread, t)) {
      e->pid = pid;
      return;
    }
  }
  auto *e = static_cast<ThreadEntry *>(std::malloc(sizeof(ThreadEntry)));
  if (e == nullptr)
    UT_FatalExit("Could not allocate thread id mapping entry, exiting.\n");
  *e = ThreadEntry{t, pid, *chain};
  *chain = e;
}

int getThreadPid(pthread_t t) {
  vt::MutexHold hold(thread_data_mutex);
  if (thread_data != nullptr) {
    for (ThreadEntry *e = thread_data[chainOf(t)]; e != nullptr; e = e->next) {
      if (pthread_equal(e->thread, t))
        return e->pid;
    }
  }
  return -1;
}
}
