#include "util_md_process_internal.h"

#include "util_md_retry.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr UT_ProcessSyscalls systemCalls = {fork, waitpid};

// While the child runs, the caller ignores what the terminal sends the
// whole group (the child gets it too and decides), and passes on what is
// sent to the caller alone to end it, so the child is never left behind.
constexpr int kHeldSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int kHeld = sizeof kHeldSignals / sizeof kHeldSignals[0];
bool forwarded(int sig) { return sig == SIGTERM || sig == SIGHUP; }

// The child being waited for; 0 when there is none.
volatile sig_atomic_t forwardTo = 0;

void forward(int sig) {
  const pid_t pid = forwardTo;
  if (pid > 0)
    kill(pid, sig);
}

// Sets the dispositions of the wait; the caller's go into saved. A signal
// the caller ignores stays ignored.
void holdSignals(struct sigaction (&saved)[kHeld]) {
  for (int i = 0; i < kHeld; i++) {
    const int sig = kHeldSignals[i];
    sigaction(sig, nullptr, &saved[i]);
    if (saved[i].sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_handler = forwarded(sig) ? forward : SIG_IGN;
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  }
}

void releaseSignals(const struct sigaction (&saved)[kHeld]) {
  for (int i = 0; i < kHeld; i++)
    sigaction(kHeldSignals[i], &saved[i], nullptr);
}

// Creates the child that runs argv; returns its id, or -1 when none was
// created. Called with every signal blocked. With the system's own fork the
// child is made as vfork makes it: it borrows the caller's memory until its
// exec, so the caller's pages are neither copied nor faulted for a program
// that replaces itself at once. Such a child only execs or ends. Signals
// stay blocked until the child has put every caught signal back to its
// default (and the held ones to what the caller had), so that no handler of
// the caller runs on the borrowed memory; the program starts with the
// caller's mask, as after a fork.
pid_t startChild(char **argv, const struct sigaction (&saved)[kHeld], const sigset_t &callers) {
  const pid_t pid = UT_ProcessSys.fork == systemCalls.fork ? vfork() : UT_ProcessSys.fork();
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; sig++) {
      struct sigaction action;
      if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) {
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        sigaction(sig, &action, nullptr);
      }
    }
    for (int i = 0; i < kHeld; i++) {
      struct sigaction action {};
      action.sa_handler = saved[i].sa_handler == SIG_IGN ? SIG_IGN : SIG_DFL;
      sigaction(kHeldSignals[i], &action, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    execv(argv[0], argv);
    _exit(255);  // no exit handlers, no second flush of inherited buffers
  }
  return pid;
}

// Waits until the child has ended without reaping it, so that no signal is
// passed on to a process id that may already be another's.
void awaitEnd(pid_t pid) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}
}  // namespace

extern "C" {

UT_ProcessSyscalls UT_ProcessSys = systemCalls;

void UT_ResetProcessSyscalls(void) { UT_ProcessSys = systemCalls; }

int UT_Spawn(char **argv, int *codeOut) {
  int status = -1;  // all bits set: exit code 255 unless a wait fills it
  int waited = 0;
  if (argv != nullptr && argv[0] != nullptr) {
    // What the caller has written must not sit in buffers while the child
    // writes, nor be copied into it.
    std::fflush(nullptr);
    sigset_t all, callers;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &callers);
    struct sigaction saved[kHeld];
    holdSignals(saved);
    const pid_t pid = startChild(argv, saved, callers);
    forwardTo = pid > 0 ? pid : 0;
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    if (pid > 0)
      awaitEnd(pid);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    forwardTo = 0;
    releaseSignals(saved);
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    if (pid > 0) {
      waited = vt::retryInterrupted(UT_ProcessSys.waitpid, pid, &status, 0) == pid;
      if (!waited)
        status = -1;
    }
  }
  // A signal's end must not pass for success: the shell's 128 + signal.
  const int code = waited && WIFSIGNALED(status) ? 128 + WTERMSIG(status) : (status >> 8) & 0xff;
  if (codeOut != nullptr)
    *codeOut = code;
  return waited;
}

void *UT_malloc(int size) { return size < 0 ? nullptr : std::calloc(1, size); }

void UT_free(void *block) { std::free(block); }

void *UT_realloc(void *block, int size) {
  if (size < 0)
    return nullptr;
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}
}
