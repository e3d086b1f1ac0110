#include "general_error.h"
#include "threads_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <semaphore.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string hex(pthread_t t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(t));
  return buf;
}

// Waits (up to ten seconds) until cond holds.
template <typename Cond> bool eventually(Cond cond) {
  for (int i = 0; i < 10000; ++i) {
    if (cond())
      return true;
    usleep(1000);
  }
  return cond();
}

TEST(ThreadLocalStorage, EachThreadSeesOnlyItsOwnSlot) {
  int a = 1, b = 2;
  std::atomic<int> step{0};
  void *seenByB = &b;
  void *seenByA = nullptr;
  std::thread ta([&] {
    EXPECT_EQ(UT_GetThreadLocalStorage(), nullptr);
    UT_SetThreadLocalStorage(&a);
    step = 1;
    while (step != 2)
      usleep(100);
    seenByA = UT_GetThreadLocalStorage();
  });
  std::thread tb([&] {
    while (step != 1)
      usleep(100);
    seenByB = UT_GetThreadLocalStorage();
    UT_SetThreadLocalStorage(&b);
    EXPECT_EQ(UT_GetThreadLocalStorage(), &b);
    step = 2;
  });
  ta.join();
  tb.join();
  EXPECT_EQ(seenByB, nullptr);
  EXPECT_EQ(seenByA, &a);
}

TEST(ThreadTable, RegistersLooksUpAndReplaces) {
  const auto id = [](unsigned long v) { return static_cast<pthread_t>(v); };
  EXPECT_EQ(getThreadPid(id(77)), -1);
  // 5 and 1028 share a chain; identifiers past 2^31 hash into the table.
  saveThreadPid(id(5), 500);
  saveThreadPid(id(1028), 10280);
  saveThreadPid(id(0x80000005ul), 31);
  saveThreadPid(id(~0ul), 64);
  EXPECT_EQ(getThreadPid(id(5)), 500);
  EXPECT_EQ(getThreadPid(id(1028)), 10280);
  EXPECT_EQ(getThreadPid(id(0x80000005ul)), 31);
  EXPECT_EQ(getThreadPid(id(~0ul)), 64);
  EXPECT_EQ(getThreadPid(id(2051)), -1);
  saveThreadPid(id(5), 501);
  EXPECT_EQ(getThreadPid(id(5)), 501);
  EXPECT_EQ(getThreadPid(id(1028)), 10280);
}

TEST(ThreadTable, PlatformThreadInitRegistersTheKernelThreadId) {
  int tid = 0;
  pthread_t t{};
  std::thread th([&] {
    UT_PlatformThreadInit();
    t = UT_CurrentThread();
    tid = static_cast<int>(gettid());
  });
  th.join();
  EXPECT_NE(tid, getpid());
  EXPECT_EQ(getThreadPid(t), tid);
}

sem_t started;
std::atomic<void *> startArgument{reinterpret_cast<void *>(1)};
std::atomic<bool> afterStop{false};

struct PostOnExit {
  ~PostOnExit() { sem_post(&started); }
};

TEST(StartThread, RunsTheFunctionWithANullArgument) {
  sem_init(&started, 0, 0);
  EXPECT_EQ(UT_StartThread([](void *arg) -> void * {
              startArgument = arg;
              sem_post(&started);
              return &startArgument;
            }),
            1);
  sem_wait(&started);
  EXPECT_EQ(startArgument.load(), nullptr);

  // UT_StopThread ends the thread there and then (its thread-locals are
  // destroyed, the rest of the function never runs).
  EXPECT_EQ(UT_StartThread([](void *) -> void * {
              thread_local PostOnExit post;
              (void)post;
              UT_StopThread();
              afterStop = true;
              return nullptr;
            }),
            1);
  sem_wait(&started);
  usleep(10000);
  EXPECT_FALSE(afterStop.load());
  sem_destroy(&started);
}

// A thread that counts as fast as it can, checking that its count never
// goes back: it goes on from where it was stopped.
struct Counter {
  std::atomic<unsigned long> count{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> wentBack{false};
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      unsigned long local = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (count.load(std::memory_order_relaxed) != local)
          wentBack = true;
        count.store(++local, std::memory_order_relaxed);
        sched_yield();
      }
    });
  }
  void finish() {
    stop = true;
    thread.join();
  }
};

TEST(Suspension, StopsOnlyTheTargetWhichGoesOnWhereItWas) {
  Counter target, other;
  target.start();
  other.start();
  ASSERT_TRUE(eventually([&] { return target.count > 100 && other.count > 100; }));
  ASSERT_EQ(UT_SuspendThread(target.thread.native_handle()), 1);
  ASSERT_TRUE(eventually([] { return UT_SuspendedThreadCount() == 1; }));
  const unsigned long stoppedAt = target.count;
  const unsigned long otherBefore = other.count;
  // The rest of the process runs on.
  EXPECT_TRUE(eventually([&] { return other.count > otherBefore + 1000; }));
  EXPECT_EQ(target.count.load(), stoppedAt);

  ASSERT_EQ(UT_ResumeThread(target.thread.native_handle()), 1);
  EXPECT_TRUE(eventually([&] { return target.count > stoppedAt + 1000; }));
  EXPECT_EQ(UT_SuspendedThreadCount(), 0);
  target.finish();
  other.finish();
  EXPECT_FALSE(target.wentBack.load());
}

TEST(Suspension, TwoStopsAreUndoneByOneResumption) {
  Counter target;
  target.start();
  const pthread_t t = target.thread.native_handle();
  ASSERT_EQ(UT_SuspendThread(t), 1);
  ASSERT_EQ(UT_SuspendThread(t), 1);
  ASSERT_TRUE(eventually([] { return UT_SuspendedThreadCount() == 1; }));
  const unsigned long stoppedAt = target.count;
  ASSERT_EQ(UT_ResumeThread(t), 1);
  EXPECT_TRUE(eventually([&] { return target.count > stoppedAt + 1000; }));
  // Resuming a running thread changes nothing.
  ASSERT_EQ(UT_ResumeThread(t), 1);
  const unsigned long now = target.count;
  EXPECT_TRUE(eventually([&] { return target.count > now + 1000; }));
  target.finish();
  EXPECT_EQ(UT_SuspendedThreadCount(), 0);
}

// The last command sent decides, also when the target takes them all at
// once (here: it has every signal blocked while they are sent, as if it had
// not been scheduled meanwhile).
TEST(Suspension, TheLastCommandSentDecidesWhenTheyArriveTogether) {
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer takes all the signals that arrive together and holds
  // them back, so the stopped thread's handler never sees the later ones.
  GTEST_SKIP() << "signals arriving together are deferred under ThreadSanitizer";
#endif
  enum Command { S, R };
  struct Case {
    std::vector<Command> commands;
    bool endsStopped;
  } cases[] = {
      {{S, R, S}, true}, {{S, R, R, S}, true}, {{R, S}, true},     {{S, S}, true},
      {{S, R}, false},   {{S, S, R}, false},   {{R, S, R}, false},
  };
  for (const Case &c : cases) {
    std::atomic<bool> blocked{false}, go{false}, ranOn{false};
    std::thread target([&] {
      sigset_t all, old;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, &old);
      blocked = true;
      while (!go)
        usleep(100);
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      ranOn = true;
    });
    const pthread_t t = target.native_handle();
    ASSERT_TRUE(eventually([&] { return blocked.load(); }));
    std::string sent;
    for (Command command : c.commands) {
      sent += command == S ? "S" : "R";
      ASSERT_EQ(command == S ? UT_SuspendThread(t) : UT_ResumeThread(t), 1);
    }
    go = true;
    if (c.endsStopped) {
      ASSERT_TRUE(eventually([&] { return ranOn || UT_SuspendedThreadCount() == 1; })) << sent;
      usleep(100000);
      EXPECT_FALSE(ranOn.load()) << sent;
      EXPECT_EQ(UT_SuspendedThreadCount(), 1) << sent;
      ASSERT_EQ(UT_ResumeThread(t), 1);
    }
    target.join();
    EXPECT_TRUE(ranOn.load()) << sent;
    EXPECT_EQ(UT_SuspendedThreadCount(), 0) << sent;
  }
}

// A thread may send a stop to itself, as a caller stopping every thread
// of a list does: it stops once the sending is over, so the resumption can
// be sent (a fault there hangs this test).
TEST(Suspension, AThreadThatSendsItselfAStopIsResumed) {
  std::atomic<bool> back{false};
  std::thread th([&] {
    EXPECT_EQ(UT_SuspendThread(pthread_self()), 1);
    back = true;
  });
  ASSERT_TRUE(eventually([] { return UT_SuspendedThreadCount() == 1; }));
  EXPECT_FALSE(back.load());
  ASSERT_EQ(UT_ResumeThread(th.native_handle()), 1);
  th.join();
  EXPECT_TRUE(back.load());
  EXPECT_EQ(UT_SuspendedThreadCount(), 0);
}

TEST(Suspension, SelfSuspensionReturnsOnceResumed) {
  std::atomic<int> result{-1};
  pthread_t self{};
  std::atomic<bool> ready{false};
  std::thread th([&] {
    self = pthread_self();
    ready = true;
    result = UT_SuspendSelf();
  });
  ASSERT_TRUE(eventually([&] { return ready && UT_SuspendedThreadCount() == 1; }));
  usleep(10000);
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(UT_ResumeThread(self), 1);
  th.join();
  EXPECT_EQ(result.load(), 1);
}

// A thread stopped inside a blocking call carries on with that call.
TEST(Suspension, InterruptedCallGoesOnAfterResumption) {
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer holds a signal back until an intercepted read returns.
  GTEST_SKIP() << "signals are deferred inside read under ThreadSanitizer";
#endif
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::atomic<ssize_t> got{-2};
  char byte = 0;
  std::thread reader([&] { got = read(fds[0], &byte, 1); });
  usleep(10000);
  ASSERT_EQ(UT_SuspendThread(reader.native_handle()), 1);
  ASSERT_TRUE(eventually([] { return UT_SuspendedThreadCount() == 1; }));
  ASSERT_EQ(UT_ResumeThread(reader.native_handle()), 1);
  ASSERT_TRUE(eventually([] { return UT_SuspendedThreadCount() == 0; }));
  usleep(10000);
  EXPECT_EQ(got.load(), -2);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  reader.join();
  EXPECT_EQ(got.load(), 1);
  EXPECT_EQ(byte, 'x');
  close(fds[0]);
  close(fds[1]);
}

// With no room for one more queued signal, nothing can be delivered.
TEST(Suspension, UndeliverableSignalsFailWithTheThreadInTheText) {
  Counter target;
  target.start();
  const pthread_t t = target.thread.native_handle();
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_SIGPENDING, &old), 0);
  struct rlimit none = old;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_SIGPENDING, &none), 0);
  const int suspended = UT_SuspendThread(t);
  const std::string suspendText = ErrorMessage;
  const int resumed = UT_ResumeThread(t);
  const std::string resumeText = ErrorMessage;
  ASSERT_EQ(setrlimit(RLIMIT_SIGPENDING, &old), 0);
  target.finish();
  EXPECT_EQ(suspended, 0);
  EXPECT_EQ(suspendText, "Suspension of thread " + hex(t) + " failed::Resource temporarily unavailable");
  EXPECT_EQ(resumed, 0);
  EXPECT_EQ(resumeText, "Resumption of thread " + hex(t) + " failed::Resource temporarily unavailable");
}

}  // namespace
