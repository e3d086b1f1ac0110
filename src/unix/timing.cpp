#include "timing_internal.h"

#include "cpuspeed_internal.h"
#include "locks_internal.h"
#include "threads_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

extern "C" {
uint64_t _veltra_clock_speed = 0;
uint32_t _veltra_clock_speed_khz = 0;
int32_t _veltra_supported_timings = 0;
}

namespace {

std::atomic<int> haveCycleTimer{-1};
pthread_mutex_t check_mutex = PTHREAD_MUTEX_INITIALIZER;

std::atomic<uint64_t> cycles_per_usec{0};
pthread_mutex_t cycles_per_usec_mutex = PTHREAD_MUTEX_INITIALIZER;

// The first UT_GetElapsedTime reading in microseconds since 1970; 0 until
// recorded. One word, so concurrent first calls agree on one start.
std::atomic<int64_t> start{0};

std::atomic<uint64_t> cycles_per_tick{0};
pthread_mutex_t cycles_per_tick_mutex = PTHREAD_MUTEX_INITIALIZER;

uint64_t clockSpeed() { return std::atomic_ref<uint64_t>(_veltra_clock_speed).load(std::memory_order_acquire); }

uint64_t ticksPerSecond() {
  static const uint64_t tps = [] {
    const long t = sysconf(_SC_CLK_TCK);
    return t > 0 ? static_cast<uint64_t>(t) : uint64_t{100};
  }();
  return tps;
}

// Returns the rate, computing it from the clock speed under its mutex while
// it is still 0. It stays 0, and is tried again, until the speed is known.
uint64_t lazyRate(std::atomic<uint64_t> &rate, pthread_mutex_t *mutex, uint64_t divisor) {
  uint64_t r = rate.load(std::memory_order_relaxed);
  if (r != 0)
    return r;
  vt::MutexHold hold(*mutex);
  r = rate.load(std::memory_order_relaxed);
  if (r == 0) {
    r = clockSpeed() / divisor;
    rate.store(r, std::memory_order_relaxed);
  }
  return r;
}

int checkCycleTimer() {
  FILE *f = cpuinfoOpen();
  if (f == nullptr)
    return 0;
  const int have = cpuinfoHasCycleCounter(f);
  std::fclose(f);
  return have;
}

// Ticks of the calling thread alone: times() would count the whole process.
uint64_t ownTicks() {
  struct timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
    return 0;
  const uint64_t tps = ticksPerSecond();
  return static_cast<uint64_t>(ts.tv_sec) * tps + static_cast<uint64_t>(ts.tv_nsec) * tps / 1000000000u;
}

// Ticks of another thread of this process, from its own statistics file in
// the process's task directory.
uint64_t getThreadTicks(int tid) {
  const int pid = static_cast<int>(getpid());
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, tid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "Error, could not open %s, %s\n", path, std::strerror(errno));
    return 0;
  }
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n < 0)
    return 0;
  uint64_t ticks;
  if (!statLineTicks(buf, static_cast<size_t>(n), &ticks)) {
    std::fprintf(stderr, "Error reading %s file\n", path);
    std::fflush(stderr);
    return 0;
  }
  return ticks;
}

// Parses the decimal number at p, at least one digit, up to end.
bool parseNumber(const char *&p, const char *end, uint64_t *value) {
  if (p == end || *p < '0' || *p > '9')
    return false;
  uint64_t v = 0;
  while (p != end && *p >= '0' && *p <= '9')
    v = v * 10 + static_cast<uint64_t>(*p++ - '0');
  *value = v;
  return true;
}

}  // namespace

extern "C" {

int UT_GetSupportedTimings(void) {
  const int32_t known = std::atomic_ref<int32_t>(_veltra_supported_timings).load(std::memory_order_relaxed);
  if (known != 0)
    return known;
  if (haveCycleTimer.load() == -1) {
    vt::MutexHold hold(check_mutex);
    if (haveCycleTimer.load() == -1)
      haveCycleTimer.store(checkCycleTimer());
  }
  const int32_t mask = UT_TIMING_ALWAYS | (haveCycleTimer.load() != 0 ? UT_TIMING_CYCLE_COUNTER : 0);
  std::atomic_ref<int32_t>(_veltra_supported_timings).store(mask, std::memory_order_relaxed);
  return mask;
}

uint64_t UT_GetElapsedTime(void) {
  const uint64_t rate = lazyRate(cycles_per_usec, &cycles_per_usec_mutex, 1000000);
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) {
    std::fputs("gettimeofday call failed!\n", stderr);
    return 0;
  }
  const int64_t nowUs = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
  int64_t first = start.load(std::memory_order_relaxed);
  if (first == 0 && start.compare_exchange_strong(first, nowUs, std::memory_order_relaxed))
    return 0;
  // A caller that lost the race for the start, or a wall clock set back,
  // may read a moment before the start: that is no time at all.
  const int64_t elapsed = nowUs - first;
  return elapsed > 0 ? static_cast<uint64_t>(elapsed) * rate : 0;
}

uint64_t UT_GetThreadTime(pthread_t t) {
  const uint64_t rate = lazyRate(cycles_per_tick, &cycles_per_tick_mutex, ticksPerSecond());
  uint64_t ticks;
  if (pthread_equal(t, pthread_self())) {
    ticks = ownTicks();
  } else {
    const int tid = getThreadPid(t);
    ticks = tid < 0 ? 0 : getThreadTicks(tid);
  }
  return ticks * rate;
}

uint64_t UT_GetTimeMillisec(void) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

time_t UT_GetTime(time_t *tp) { return time(tp); }

void UT_sleep(int seconds) {
  if (seconds > 0)
    sleep(static_cast<unsigned>(seconds));
}

int statLineTicks(const char *text, size_t len, uint64_t *ticks) {
  const char *end = text + len;
  // The command name may hold spaces and parentheses, but nothing after its
  // closing parenthesis does.
  const char *p = static_cast<const char *>(memrchr(text, ')', len));
  if (p == nullptr)
    return 0;
  // Field 3 follows the first space after the parenthesis, field 14 the 12th.
  for (int spaces = 0; spaces < 12; ++spaces) {
    p = static_cast<const char *>(std::memchr(p, ' ', static_cast<size_t>(end - p)));
    if (p == nullptr)
      return 0;
    ++p;
  }
  uint64_t utime, stime;
  if (!parseNumber(p, end, &utime) || p == end || *p++ != ' ' || !parseNumber(p, end, &stime))
    return 0;
  *ticks = utime + stime;
  return 1;
}
}
