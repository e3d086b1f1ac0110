#include "threads.h"

#include "general_error.h"

#include <atomic>
#include <cerrno>
#include <csignal>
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

[[noreturn]] void outOfMemory(const char *message) {
  std::fputs(message, stderr);
  std::exit(1);
}

void *startWrapper(void *arg) {
  reinterpret_cast<UT_ThreadFunction>(arg)(nullptr);
  return nullptr;
}

// A stop signal would stop every thread of the process, so a thread is
// stopped inside a handler of its own instead: it waits there for the
// resumption signal and then returns to where it was interrupted. Real-time
// signals are delivered lowest number first, so a stop sent before a
// resumption is always taken first.
int suspendSignal() { return SIGRTMIN + 4; }
int resumeSignal() { return SIGRTMIN + 5; }

std::atomic<int> suspended_threads{0};
pthread_once_t handlers_once = PTHREAD_ONCE_INIT;

void onSuspend(int) {
  const int saved = errno;
  suspended_threads.fetch_add(1);
  // Both signals are blocked while the handler runs. Further stops that
  // arrive meanwhile are swallowed here, so one resumption frees the thread.
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, resumeSignal());
  sigaddset(&wake, suspendSignal());
  for (;;) {
    const int sig = sigwaitinfo(&wake, nullptr);
    if (sig == resumeSignal())
      break;
  }
  suspended_threads.fetch_sub(1);
  errno = saved;
}

// A resumption of a thread that is running has nothing to do.
void onResume(int) {}

void installHandlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, suspendSignal());
  sigaddset(&sa.sa_mask, resumeSignal());
  // A stopped thread's interrupted system call goes on afterwards.
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = onSuspend;
  sigaction(suspendSignal(), &sa, nullptr);
  sa.sa_handler = onResume;
  sigaction(resumeSignal(), &sa, nullptr);
}

int sendSignal(pthread_t t, int sig, const char *failure) {
  pthread_once(&handlers_once, installHandlers);
  const int rc = pthread_kill(t, sig);
  if (rc == 0)
    return 1;
  char text[200];
  std::snprintf(text, sizeof text, failure, static_cast<unsigned long>(t));
  errno = rc;
  UT_ErrorHandler(text);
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

int UT_SuspendSelf(void) {
  return sendSignal(pthread_self(), suspendSignal(), "Suspension of thread %lx failed");
}

int UT_SuspendThread(pthread_t t) {
  return sendSignal(t, suspendSignal(), "Suspension of thread %lx failed");
}

int UT_ResumeThread(pthread_t t) {
  return sendSignal(t, resumeSignal(), "Resumption of thread %lx failed");
}

int UT_SuspendedThreadCount(void) { return suspended_threads.load(); }

pthread_t UT_CurrentThread(void) { return pthread_self(); }

void UT_SetThreadLocalStorage(void *p) {
  pthread_mutex_lock(&tls_mutex);
  if (tls_key_init.load(std::memory_order_relaxed) == 0 && pthread_key_create(&tls_key, nullptr) == 0)
    tls_key_init.store(1, std::memory_order_release);
  if (tls_key_init.load(std::memory_order_relaxed) != 0)
    pthread_setspecific(tls_key, p);
  pthread_mutex_unlock(&tls_mutex);
}

void *UT_GetThreadLocalStorage(void) {
  if (tls_key_init.load(std::memory_order_acquire) == 0)
    return nullptr;
  return pthread_getspecific(tls_key);
}

void UT_PlatformThreadInit(void) { saveThreadPid(pthread_self(), static_cast<int>(gettid())); }

void saveThreadPid(pthread_t t, int pid) {
  pthread_mutex_lock(&thread_data_mutex);
  if (thread_data == nullptr) {
    thread_data = static_cast<ThreadEntry **>(std::calloc(kThreadChains, sizeof(ThreadEntry *)));
    if (thread_data == nullptr)
      outOfMemory("Could not allocate thread id mapping hashtable, exiting.\n");
  }
  ThreadEntry **chain = &thread_data[chainOf(t)];
  for (ThreadEntry *e = *chain; e != nullptr; e = e->next) {
    if (pthread_equal(e->thread, t)) {
      e->pid = pid;
      pthread_mutex_unlock(&thread_data_mutex);
      return;
    }
  }
  auto *e = static_cast<ThreadEntry *>(std::malloc(sizeof(ThreadEntry)));
  if (e == nullptr)
    outOfMemory("Could not allocate thread id mapping entry, exiting.\n");
  *e = ThreadEntry{t, pid, *chain};
  *chain = e;
  pthread_mutex_unlock(&thread_data_mutex);
}

int getThreadPid(pthread_t t) {
  int pid = -1;
  pthread_mutex_lock(&thread_data_mutex);
  if (thread_data != nullptr) {
    for (ThreadEntry *e = thread_data[chainOf(t)]; e != nullptr; e = e->next) {
      if (pthread_equal(e->thread, t)) {
        pid = e->pid;
        break;
      }
    }
  }
  pthread_mutex_unlock(&thread_data_mutex);
  return pid;
}

}
