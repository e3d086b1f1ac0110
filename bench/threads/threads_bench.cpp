// Clocks and quick locks against the bare system calls beneath them, each
// pair measured in the same run; one "ratio" line per pair with its aim.
#include "cpuspeed_internal.h"
#include "general_clockrate_internal.h"
#include "locks.h"
#include "ratio.h"
#include "threads.h"
#include "timing.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <sys/times.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Times clock reads and locks in pairs, then checks the cycle counter against the processor's
// stated speed. The benchmarks share state set up outside them: the idle thread behind other,
// which main must start before any benchmark runs, and the two locks with the count they guard.
// main names the pairs by the strings the benchmark library builds, including suffixes such as
// "/real_time/threads:2".
void BM_gettimeofday(benchmark::State &state) {
  struct timeval tv;
  for (auto _ : state) {
    gettimeofday(&tv, nullptr);
    benchmark::DoNotOptimize(tv);
  }
}
BENCHMARK(BM_gettimeofday);

void BM_UT_GetElapsedTime(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(UT_GetElapsedTime());
}
BENCHMARK(BM_UT_GetElapsedTime);

void BM_times(benchmark::State &state) {
  struct tms t;
  for (auto _ : state)
    benchmark::DoNotOptimize(times(&t));
}
BENCHMARK(BM_times);

void BM_UT_GetThreadTime_self(benchmark::State &state) {
  // Fetched once, so that the loop times the clock read alone.
  const pthread_t self = pthread_self();
  for (auto _ : state)
    benchmark::DoNotOptimize(UT_GetThreadTime(self));
}
BENCHMARK(BM_UT_GetThreadTime_self);

// A registered thread that idles while the benchmarks read its time.
struct Registered {
  std::atomic<bool> stop{false};
  // Also the ready signal: it stays 0 until the thread has registered, and no Linux thread has id
  // 0.
  std::atomic<int> tid{0};
  pthread_t id{};
  std::thread thread;
  Registered() {
    thread = std::thread([this] {
      UT_PlatformThreadInit();
      // Stored after UT_PlatformThreadInit(), so the constructor, which waits for it, returns only
      // once that call is done.
      tid = static_cast<int>(gettid());
      while (!stop)
        usleep(1000);
    });
    id = thread.native_handle();
    while (tid == 0)
      usleep(100);
  }
  ~Registered() {
    // Must come before the join, which would otherwise wait forever. The thread notices after its
    // current sleep, about a millisecond.
    stop = true;
    thread.join();
  }
};
// Not owned; points to a local of main that outlives the benchmark run.
Registered *other;

void BM_stat_open_read_close(benchmark::State &state) {
  const std::string path = "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(other->tid) + "/stat";
  char buf[4096];
  for (auto _ : state) {
    // Opened anew each time, so every read starts at the beginning of the file and gets current
    // figures.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(read(fd, buf, sizeof buf));
    close(fd);
  }
}
BENCHMARK(BM_stat_open_read_close);

void BM_UT_GetThreadTime_other(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(UT_GetThreadTime(other->id));
}
BENCHMARK(BM_UT_GetThreadTime_other);

// Each on a cache line of its own, so that neither lock shares its line
// with the count it guards.
alignas(64) pthread_mutex_t plain = PTHREAD_MUTEX_INITIALIZER;
alignas(64) int quick = 0;
// Guarded by plain in some benchmarks and by quick in another. That works because benchmarks run
// one after the other, so threads that meet here all use the same lock.
alignas(64) long shared_count = 0;

void BM_pthread_mutex(benchmark::State &state) {
  for (auto _ : state) {
    pthread_mutex_lock(&plain);
    benchmark::DoNotOptimize(++shared_count);
    pthread_mutex_unlock(&plain);
  }
}
BENCHMARK(BM_pthread_mutex);
// Wall-clock time is used with several threads because a thread asleep on the mutex uses no
// processor time, and its wait would not show.
BENCHMARK(BM_pthread_mutex)->Threads(2)->Threads(4)->UseRealTime();

void BM_UT_quicklock(benchmark::State &state) {
  for (auto _ : state) {
    UT_quicklock(&quick);
    benchmark::DoNotOptimize(++shared_count);
    UT_quickunlock(&quick);
  }
}
BENCHMARK(BM_UT_quicklock);
BENCHMARK(BM_UT_quicklock)->Threads(2)->Threads(4)->UseRealTime();

// What a spin of bare trylock calls would cost under contention.
void BM_trylock_spin(benchmark::State &state) {
  for (auto _ : state) {
    int attempt = 0;
    // attempt grows only when the lock was busy. If the fourth try succeeds, the loop ends at 3
    // with the lock held; after 1000 failures it ends at 1000 without it.
    while (attempt < 1000 && pthread_mutex_trylock(&plain) == EBUSY)
      ++attempt;
    // Only the run that used up its tries still needs the lock, so it is held exactly once when
    // the count goes up.
    if (attempt == 1000)
      pthread_mutex_lock(&plain);
    benchmark::DoNotOptimize(++shared_count);
    pthread_mutex_unlock(&plain);
  }
}
BENCHMARK(BM_trylock_spin)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  // Called ahead of the benchmarks, so that anything these two set up on first use is not timed.
  UT_GetClockRate();
  UT_GetElapsedTime();
  Registered registered;
  other = &registered;

  const int status =
      ratio::runAndPrint(argc, argv,
                         {
                             {"BM_UT_GetElapsedTime", "BM_gettimeofday", 1.2},
                             {"BM_UT_GetThreadTime_self", "BM_times", 1.2},
                             {"BM_UT_quicklock", "BM_pthread_mutex", 1.5},
                             {"BM_UT_quicklock/real_time/threads:2", "BM_pthread_mutex/real_time/threads:2", 1.0},
                             {"BM_UT_quicklock/real_time/threads:4", "BM_pthread_mutex/real_time/threads:4", 1.0},
                             {"BM_trylock_spin/real_time/threads:2", "BM_pthread_mutex/real_time/threads:2", 0},
                             {"BM_trylock_spin/real_time/threads:4", "BM_pthread_mutex/real_time/threads:4", 0},
                             {"BM_UT_GetThreadTime_other", "BM_stat_open_read_close", 1.2},
                         });

  // How near the cycle counter's rate, measured over a second, comes to the
  // speed the processor states.
  uint64_t measured = 0;
  const uint64_t stated = statedCpuSpeed();
  // The order matters: the measurement takes about a second and runs only if the first two tests
  // pass. The lower bound also keeps a zero out of the division below.
  if (stated > 49999999 && (UT_GetSupportedTimings() & UT_TIMING_CYCLE_COUNTER) != 0 && measureClockRate(&measured)) {
    // A measured 2.4e9 against a stated 3.0e9 gives 0.800, within the aim; exactly 0.5 or 2 counts
    // as outside.
    const double q = static_cast<double>(measured) / static_cast<double>(stated);
    std::printf("ratio measured clock rate / stated speed: %.3f (aim 0.5 to 2, %s)\n", q,
                q > 0.5 && q < 2 ? "within aim" : "outside aim");
  }
  // The clock comparison is only printed; the exit status comes from the benchmark run alone.
  return status;
}
