#include "locks_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" int quicklockFromC(int *word);
extern "C" int quickunlockFromC(int *word);

namespace {

// Runs fn on n threads released together; joins them.
template <typename Fn> void onThreads(int n, Fn fn) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < n) {
      }
      fn(i);
    });
  }
  for (auto &t : threads)
    t.join();
}

// Hands out numbers (locking and unlocking fresh words) until the next
// number to hand out is `next`; returns the words.
std::vector<int> numbersUpTo(int next) {
  std::vector<int> words;
  for (;;) {
    int w = 0;
    UT_quicklock(&w);
    UT_quickunlock(&w);
    words.push_back(w);
    if (w + 1 >= next)
      return words;
  }
}

TEST(QuickLock, NumbersFromOneAndPoolsOnTheirFirstNumber) {
  if (quicklockPoolCount() != 0)
    GTEST_SKIP() << "needs a process without quick locks";
  int first = 0, second = 0;
  EXPECT_EQ(UT_quicklock(&first), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(quicklockPoolCount(), 1);
  EXPECT_EQ(UT_quickunlock(&first), 1);
  EXPECT_EQ(first, 1);
  // Locking again keeps the number and allocates nothing.
  EXPECT_EQ(UT_quicklock(&first), 1);
  EXPECT_EQ(UT_quickunlock(&first), 1);
  EXPECT_EQ(first, 1);
  UT_quicklock(&second);
  UT_quickunlock(&second);
  EXPECT_EQ(second, 2);

  const std::vector<int> words = numbersUpTo(8192);
  EXPECT_EQ(words.back(), 8191);
  EXPECT_EQ(quicklockPoolCount(), 1);
  // 8191 is the last slot of the first pool, 8192 the first of the second.
  EXPECT_EQ(quicklockMutex(8191) - quicklockMutex(1), 8190);
  int boundary = 0;
  UT_quicklock(&boundary);
  EXPECT_EQ(boundary, 8192);
  EXPECT_EQ(quicklockPoolCount(), 2);
  EXPECT_EQ(UT_quickunlock(&boundary), 1);
}

// Two threads on one fresh word end up with one number and one mutex.
TEST(QuickLock, FreshWordSharedByTwoThreadsExcludes) {
  int probe = 0;
  UT_quicklock(&probe);
  UT_quickunlock(&probe);
  int word = 0;
  long counter = 0;
  onThreads(2, [&](int) {
    for (int i = 0; i < 20000; ++i) {
      UT_quicklock(&word);
      ++counter;
      UT_quickunlock(&word);
    }
  });
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(word, probe + 1);
  int after = 0;
  UT_quicklock(&after);
  UT_quickunlock(&after);
  EXPECT_EQ(after, probe + 2);
}

// Threads racing through the first numbers of a new pool, while readers
// keep locking words of the older pools, get distinct numbers and usable
// mutexes; the pool is allocated once. The ninth pool also outgrows the
// table of eight pools that the readers find the older ones through.
TEST(QuickLock, ThreadsRaceThroughTheFirstNumbersOfANewPool) {
  int probe = 0;
  UT_quicklock(&probe);
  UT_quickunlock(&probe);
  const int next = (probe / UT_QUICKLOCK_POOL_SIZE + 1) * UT_QUICKLOCK_POOL_SIZE;
  for (int boundary : {next, 8 * UT_QUICKLOCK_POOL_SIZE}) {
    SCOPED_TRACE(boundary);
    if (boundary < next)
      continue;
    std::vector<int> old = numbersUpTo(boundary - 4);
    const int poolsBefore = quicklockPoolCount();
    constexpr int kThreads = 8, kWords = 64;
    std::vector<std::vector<int>> words(kThreads, std::vector<int>(kWords, 0));
    std::vector<long> counters(kWords, 0);
    onThreads(kThreads, [&](int t) {
      for (int i = 0; i < kWords; ++i) {
        EXPECT_EQ(UT_quicklock(&words[t][i]), 1);
        EXPECT_EQ(UT_quickunlock(&words[t][i]), 1);
        // Spread over all the older pools.
        int &shared = old[static_cast<size_t>(i) * 997 % old.size()];
        UT_quicklock(&shared);
        ++counters[i];
        UT_quickunlock(&shared);
      }
    });
    std::vector<int> all;
    for (const auto &w : words)
      all.insert(all.end(), w.begin(), w.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.front(), boundary - 4);
    EXPECT_EQ(all.back(), boundary - 4 + kThreads * kWords - 1);
    EXPECT_EQ(quicklockPoolCount(), poolsBefore + 1);
    for (long c : counters)
      EXPECT_EQ(c, kThreads);
  }
}

// Whether a thread of this process is asleep in the kernel.
bool sleeping(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
}

// A waiter that outlasts its attempts at a held lock blocks until the lock
// is let go: it is found asleep, without the lock.
TEST(QuickLock, AWaiterThatOutlastsItsAttemptsBlocksUntilTheLockIsFree) {
  int word = 0;
  ASSERT_EQ(UT_quicklock(&word), 1);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    tid = gettid();
    UT_quicklock(&word);
    acquired = true;
    UT_quickunlock(&word);
  });
  while (!acquired && (tid == 0 || !sleeping(tid)))
    std::this_thread::yield();
  EXPECT_FALSE(acquired.load());
  EXPECT_EQ(UT_quickunlock(&word), 1);
  waiter.join();
  EXPECT_TRUE(acquired.load());
}

TEST(QuickLock, WordsWithoutAHandedOutNumberAreRefused) {
  int never = 0;
  EXPECT_EQ(UT_quickunlock(&never), 0);
  EXPECT_EQ(never, 0);
  int probe = 0;
  UT_quicklock(&probe);
  UT_quickunlock(&probe);
  for (int garbage : {-1, probe + 1, 1 << 30}) {
    int w = garbage;
    EXPECT_EQ(UT_quicklock(&w), 0) << garbage;
    EXPECT_EQ(UT_quickunlock(&w), 0) << garbage;
    EXPECT_EQ(w, garbage);
  }
  // Nothing was handed out meanwhile.
  int next = 0;
  UT_quicklock(&next);
  UT_quickunlock(&next);
  EXPECT_EQ(next, probe + 1);
}

// C callers get the exported functions, C++ callers the inline paths: both
// work on the same words and mutexes.
TEST(QuickLock, CAndCppCallersShareTheLocks) {
  int word = 0;
  EXPECT_EQ(quicklockFromC(&word), 1);
  ASSERT_NE(word, 0);
  pthread_mutex_t *m = quicklockMutex(word);
  int rc = -1;
  std::thread([&] { rc = pthread_mutex_trylock(m); }).join();
  EXPECT_EQ(rc, EBUSY);
  EXPECT_EQ(UT_quickunlock(&word), 1);
  EXPECT_EQ(UT_quicklock(&word), 1);
  EXPECT_EQ(quickunlockFromC(&word), 1);
  std::thread([&] {
    rc = pthread_mutex_trylock(m);
    if (rc == 0)
      pthread_mutex_unlock(m);
  }).join();
  EXPECT_EQ(rc, 0);
  int garbage = word + 1000000;
  EXPECT_EQ(quicklockFromC(&garbage), 0);
  EXPECT_EQ(quickunlockFromC(&garbage), 0);
}

TEST(CritSection, NestsAndCountsAndExcludesOthers) {
  UT_Lock(nullptr, nullptr, 2);
  UT_Lock(nullptr, nullptr, 2);
  EXPECT_EQ(UT_Locked(2), 2);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    // A non-holder may not leave the section for the holder.
    EXPECT_EQ(UT_UnLock(nullptr, nullptr, 2), EPERM);
    UT_Lock(nullptr, nullptr, 2);
    entered = true;
    EXPECT_EQ(UT_Locked(2), 1);
    EXPECT_EQ(UT_UnLock(nullptr, nullptr, 2), 0);
  });
  EXPECT_EQ(UT_UnLock(nullptr, nullptr, 2), 0);
  EXPECT_EQ(UT_Locked(2), 1);
  usleep(20000);
  EXPECT_FALSE(entered.load());
  EXPECT_EQ(UT_UnLock(nullptr, nullptr, 2), 0);
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(UT_Locked(2), 0);
  EXPECT_EQ(UT_UnLock(nullptr, nullptr, 2), EPERM);
  EXPECT_EQ(UT_Locked(2), 0);
}

TEST(CritSection, ConcurrentFirstEntriesShareOneMutex) {
  long counter[UT_CRIT_SECTIONS] = {};
  onThreads(8, [&](int t) {
    const int index = t % 2 == 0 ? 3 : 4;
    for (int i = 0; i < 2000; ++i) {
      UT_Lock(nullptr, nullptr, index);
      ++counter[index];
      UT_UnLock(nullptr, nullptr, index);
    }
  });
  EXPECT_EQ(counter[3], 8000);
  EXPECT_EQ(counter[4], 8000);
}

TEST(CritSection, IndicesOutsideTheTableAreRefused) {
  for (int index : {-1, 5, 1000}) {
    UT_Lock(nullptr, nullptr, index);
    EXPECT_EQ(UT_Locked(index), 0);
    EXPECT_EQ(UT_UnLock(nullptr, nullptr, index), EINVAL);
  }
  // A section never entered cannot be left.
  EXPECT_EQ(UT_UnLock(nullptr, nullptr, 0), EPERM);
  EXPECT_EQ(UT_Locked(0), 0);
}

TEST(Mutex, InitMakesItRecursive) {
  pthread_mutex_t m;
  EXPECT_EQ(UT_MutexInit(&m), 0);
  EXPECT_EQ(UT_MutexLock(&m), 0);
  EXPECT_EQ(UT_MutexLock(&m), 0);
  auto otherTries = [&] {
    int rc = -1;
    std::thread t([&] {
      rc = pthread_mutex_trylock(&m);
      if (rc == 0)
        UT_MutexUnlock(&m);
    });
    t.join();
    return rc;
  };
  EXPECT_EQ(UT_MutexUnlock(&m), 0);
  EXPECT_EQ(otherTries(), EBUSY);
  EXPECT_EQ(UT_MutexUnlock(&m), 0);
  EXPECT_EQ(otherTries(), 0);
  EXPECT_EQ(UT_MutexDestroy(&m), 0);
}

TEST(Semaphore, TryTakesOnlyWhatIsThere) {
  sem_t s;
  ASSERT_EQ(UT_SemaphoreInit(&s, 1), 0);
  EXPECT_EQ(UT_SemaphoreTry(&s), 1);
  EXPECT_EQ(UT_SemaphoreTry(&s), 0);
  EXPECT_EQ(UT_SemaphoreUnlock(&s), 0);
  EXPECT_EQ(UT_SemaphoreLock(&s), 0);
  EXPECT_EQ(UT_SemaphoreTry(&s), 0);
  EXPECT_EQ(UT_SemaphoreDestroy(&s), 0);
  EXPECT_EQ(UT_SemaphoreInit(&s, -1), -1);
}

std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1); }

TEST(Semaphore, LockWaitsOnThroughSignals) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = countInterruption;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: sem_wait returns EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  sem_t s;
  ASSERT_EQ(UT_SemaphoreInit(&s, 0), 0);
  std::atomic<bool> returned{false};
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    result = UT_SemaphoreLock(&s);
    returned = true;
  });
  for (int i = 1; i <= 3; ++i) {
    // Each signal must reach the waiter before the next is sent.
    while (interruptions.load() < i) {
      pthread_kill(waiter.native_handle(), SIGUSR1);
      usleep(5000);
    }
  }
  usleep(10000);
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(UT_SemaphoreUnlock(&s), 0);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  UT_SemaphoreDestroy(&s);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(Cond, NotifyAllWakesEveryWaiter) {
  pthread_cond_t c;
  pthread_mutex_t m;
  ASSERT_EQ(UT_CondInit(&c), 0);
  UT_MutexInit(&m);
  int waiting = 0, woken = 0;
  bool go = false;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      UT_MutexLock(&m);
      ++waiting;
      UT_CondNotifyAll(&c);
      while (!go)
        EXPECT_EQ(UT_CondWait(&c, &m), 0);
      ++woken;
      UT_MutexUnlock(&m);
    });
  }
  UT_MutexLock(&m);
  while (waiting < 3)
    UT_CondWait(&c, &m);
  go = true;
  EXPECT_EQ(UT_CondNotifyAll(&c), 0);
  UT_MutexUnlock(&m);
  for (auto &t : waiters)
    t.join();
  EXPECT_EQ(woken, 3);
  EXPECT_EQ(UT_CondDestroy(&c), 0);
  UT_MutexDestroy(&m);
}

}  // namespace
