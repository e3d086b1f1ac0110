#include "cpuspeed_internal.h"
#include "general_clockrate_internal.h"
#include "text_stream.h"
#include "threads.h"
#include "timing_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The clock state is set once per process; ctest runs every case in a
// process of its own. Run together, the cases that need it untouched skip.
#define REQUIRE_FRESH_CLOCKS()                                                                                         \
  if (_veltra_clock_speed != 0)                                                                                        \
  GTEST_SKIP() << "needs a process whose clocks are untouched"

int64_t nowMicros() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

uint64_t ticksPerSecond() { return static_cast<uint64_t>(sysconf(_SC_CLK_TCK)); }

uint64_t threadCpuTicks() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * ticksPerSecond() +
         static_cast<uint64_t>(ts.tv_nsec) * ticksPerSecond() / 1000000000u;
}

// Spins until the calling thread has used at least ms of processor time.
void burnCpu(int ms) {
  struct timespec ts;
  volatile uint64_t sink = 0;
  do {
    for (int i = 0; i < 10000; ++i)
      sink = sink + static_cast<uint64_t>(i);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  } while (ts.tv_sec * 1000 + ts.tv_nsec / 1000000 < ms);
}

class ElapsedAtSpeed : public testing::TestWithParam<std::pair<uint64_t, uint64_t>> {};

// Cycles are whole microseconds times the truncated cycles per microsecond.
TEST_P(ElapsedAtSpeed, CountsMicrosecondsTimesCyclesPerMicrosecond) {
  REQUIRE_FRESH_CLOCKS();
  const auto [speed, perUsec] = GetParam();
  _veltra_clock_speed = speed;
  const int64_t before = nowMicros();
  EXPECT_EQ(UT_GetElapsedTime(), 0u);
  const int64_t afterFirst = nowMicros();
  usleep(30000);
  const int64_t beforeLast = nowMicros();
  const uint64_t cycles = UT_GetElapsedTime();
  const int64_t after = nowMicros();
  EXPECT_EQ(cycles % perUsec, 0u);
  EXPECT_GE(cycles, static_cast<uint64_t>(beforeLast - afterFirst) * perUsec);
  EXPECT_LE(cycles, static_cast<uint64_t>(after - before) * perUsec);
}

INSTANTIATE_TEST_SUITE_P(Speeds, ElapsedAtSpeed,
                         testing::Values(std::pair<uint64_t, uint64_t>{400000000, 400},
                                         std::pair<uint64_t, uint64_t>{448970001, 448}));

TEST(Clocks, GiveZeroUntilTheSpeedIsKnownThenCount) {
  REQUIRE_FRESH_CLOCKS();
  EXPECT_EQ(UT_GetElapsedTime(), 0u);
  usleep(10000);
  burnCpu(30);
  EXPECT_EQ(UT_GetElapsedTime(), 0u);
  EXPECT_EQ(UT_GetThreadTime(pthread_self()), 0u);
  ASSERT_GE(UT_GetClockRate(), 1000000u);
  usleep(10000);
  EXPECT_GT(UT_GetElapsedTime(), 0u);
  EXPECT_GT(UT_GetThreadTime(pthread_self()), 0u);
}

TEST(Clocks, ThreadTimeIsTheCallersOwnTicks) {
  REQUIRE_FRESH_CLOCKS();
  // One million cycles per tick: the result reads as ticks.
  _veltra_clock_speed = ticksPerSecond() * 1000000;
  burnCpu(80);
  const uint64_t lo = threadCpuTicks();
  const uint64_t cycles = UT_GetThreadTime(pthread_self());
  const uint64_t hi = threadCpuTicks();
  EXPECT_EQ(cycles % 1000000, 0u);
  EXPECT_GE(cycles / 1000000, lo);
  EXPECT_LE(cycles / 1000000, hi);
}

// A registered thread's time is its own, not the process's: the worker
// burns, the caller does not, and each reads as what that thread used.
TEST(Clocks, AnotherRegisteredThreadsTimeComesFromItsOwnStatistics) {
  REQUIRE_FRESH_CLOCKS();
  _veltra_clock_speed = ticksPerSecond() * 1000000;
  std::atomic<bool> burnt{false}, done{false};
  std::atomic<uint64_t> workerTicks{0};
  pthread_t worker{};
  std::thread th([&] {
    UT_PlatformThreadInit();
    burnCpu(300);
    workerTicks = threadCpuTicks();
    burnt = true;
    while (!done)
      usleep(1000);
  });
  worker = th.native_handle();
  while (!burnt)
    usleep(1000);
  const uint64_t seen = UT_GetThreadTime(worker) / 1000000;
  const uint64_t own = UT_GetThreadTime(pthread_self()) / 1000000;
  done = true;
  th.join();
  // The kernel's statistics and the thread clock may round a tick apart.
  EXPECT_GE(seen + 1, workerTicks.load());
  EXPECT_LE(seen, workerTicks.load() + 2);
  EXPECT_LT(own, workerTicks.load() / 2);
}

TEST(Clocks, UnregisteredOrEndedThreadsGiveZero) {
  _veltra_clock_speed = ticksPerSecond() * 1000000;
  std::thread unregistered([] { burnCpu(20); });
  pthread_t id = unregistered.native_handle();
  EXPECT_EQ(UT_GetThreadTime(id), 0u);
  unregistered.join();

  int tid = 0;
  std::thread ended([&] {
    UT_PlatformThreadInit();
    tid = static_cast<int>(gettid());
  });
  id = ended.native_handle();
  ended.join();
  const std::string path = "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(tid) + "/stat";
  // The kernel lets go of the ended thread's entry a moment after the join.
  for (int i = 0; i < 10000 && access(path.c_str(), F_OK) == 0; ++i)
    usleep(1000);
  testing::internal::CaptureStderr();
  EXPECT_EQ(UT_GetThreadTime(id), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Error, could not open " + path + ", No such file or directory\n");
}

TEST(Clocks, ConcurrentFirstCallsAgree) {
  REQUIRE_FRESH_CLOCKS();
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<int> masks(kThreads);
  std::vector<uint32_t> rates(kThreads);
  std::vector<uint64_t> elapsed(kThreads), threadTimes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      masks[i] = UT_GetSupportedTimings();
      rates[i] = UT_GetClockRate();
      elapsed[i] = UT_GetElapsedTime();
      threadTimes[i] = UT_GetThreadTime(pthread_self());
    });
  }
  for (auto &t : threads)
    t.join();
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(masks[i], masks[0]);
    EXPECT_EQ(rates[i], rates[0]);
  }
  EXPECT_EQ(UT_GetSupportedTimings(), masks[0]);
  EXPECT_EQ(_veltra_clock_speed, rates[0]);
  EXPECT_EQ(_veltra_clock_speed_khz, rates[0] / 1000);
  // Whoever came first recorded the start; all counts are whole multiples
  // of the one rate they share.
  const uint64_t perUsec = rates[0] / 1000000;
  EXPECT_NE(std::count(elapsed.begin(), elapsed.end(), 0u), 0);
  for (uint64_t e : elapsed)
    EXPECT_EQ(e % perUsec, 0u);
}

TEST(Clocks, MaskFollowsTheFlagsLine) {
  FILE *f = cpuinfoOpen();
  ASSERT_NE(f, nullptr);
  const int have = cpuinfoHasCycleCounter(f);
  std::fclose(f);
  EXPECT_EQ(UT_GetSupportedTimings(), 2 | have);
  EXPECT_EQ(_veltra_supported_timings, 2 | have);
}

TEST(Clocks, WallClockInMillisecondsAndSeconds) {
  const int64_t before = nowMicros() / 1000;
  const uint64_t ms = UT_GetTimeMillisec();
  const int64_t after = nowMicros() / 1000;
  EXPECT_GE(ms, static_cast<uint64_t>(before));
  EXPECT_LE(ms, static_cast<uint64_t>(after));

  time_t stored = 0;
  const time_t t = UT_GetTime(&stored);
  EXPECT_EQ(stored, t);
  EXPECT_LE(std::abs(t - time(nullptr)), 1);
  EXPECT_GE(UT_GetTime(nullptr), t);
}

// Sleeping gives the processor up: the thread's voluntary switches tell
// whether it slept. No whole second to sleep is no sleep; a negative count
// is not ~136 years (an alarm would cut such a sleep short).
TEST(Clocks, SleepsOnlyForAWholeSecondOrMore) {
  struct sigaction wake {
  }, old{};
  wake.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGALRM, &wake, &old), 0);
  auto voluntarySwitches = [](auto call) {
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    call();
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_nvcsw - before.ru_nvcsw;
  };
  UT_sleep(0);  // its code paged in
  alarm(3);
  EXPECT_EQ(voluntarySwitches([] {
              UT_sleep(0);
              UT_sleep(-1);
            }),
            0);
  alarm(0);
  EXPECT_GT(voluntarySwitches([] { UT_sleep(1); }), 0);
  sigaction(SIGALRM, &old, nullptr);
}

TEST(StatLine, FindsUserAndSystemTicks) {
  struct Case {
    const char *line;
    int ok;
    uint64_t ticks;
  } cases[] = {
      {"4242 (worker) S 1 4242 4242 0 -1 4194560 120 0 0 0 25 5 0 0 20 0 1 0 100 0 0\n", 1, 30},
      // A command name holding ") " and spaces must not shift the fields.
      {"4242 (a) b (c) d) R 1 4242 4242 0 -1 4194560 120 0 0 0 25 5 0 0 20 0 1 0\n", 1, 30},
      {"4242 (x) S 1 2 3 4 5 6 7 8 9 10 25", 0, 0},
      {"4242 (x) S 1 2 3 4 5 6 7 8 9 10 oops 5 0", 0, 0},
      {"4242 x S 1 2 3 4 5 6 7 8 9 10 25 5 0", 0, 0},
  };
  for (const Case &c : cases) {
    uint64_t ticks = 77;
    EXPECT_EQ(statLineTicks(c.line, std::strlen(c.line), &ticks), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(ticks, c.ticks) << c.line;
    }
  }
}

TEST(StatLine, StaysWithinTheBytesGiven) {
  const std::string line = "1 (x) S 1 2 3 4 5 6 7 8 9 10 25 5 0";
  uint64_t ticks = 0;
  // Cut inside field 15: only "5" of "5 0" is there, still a number.
  EXPECT_EQ(statLineTicks(line.data(), line.size() - 2, &ticks), 1);
  EXPECT_EQ(ticks, 30u);
  EXPECT_EQ(statLineTicks(line.data(), line.size() - 4, &ticks), 0);
}

}  // namespace
