/*
 * Checks how the clock rate is found, from the text of cpuinfo up to the public operations. The
 * parsers read fixtures through TextStream, the choice between stated and measured speed runs with
 * a fake measurement, and the whole path runs in forked children that see a /proc of their own.
 * The speed and the timing mask are kept in globals once found. Tests that need them untouched
 * therefore skip when an earlier one has set them.
 */
#include "cpuspeed_internal.h"
#include "general_clockrate_internal.h"
#include "text_stream.h"
#include "timing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Captures stderr even when the caller does not ask for it, which keeps the parser's messages out
// of the test output. err is overwritten on each call, with an empty string if nothing was
// printed.
uint64_t speedOf(const std::string &text, std::string *err = nullptr) {
  TextStream s(text);
  testing::internal::CaptureStderr();
  const uint64_t hz = cpuinfoSpeed(s.f);
  const std::string printed = testing::internal::GetCapturedStderr();
  if (err != nullptr)
    *err = printed;
  return hz;
}

// A speed of 1 stands for "none stated". 448.970 has no exact float; the nearest is slightly above
// it, which is where the final 1 in 448970001 comes from.
TEST(CpuInfo, StatedSpeedInHertz) {
  struct Case {
    const char *text;
    uint64_t hz;
  } cases[] = {
      {"processor\t: 0\ncpu MHz\t\t: 400.000\n", 400000000},
      // Parsed in single precision, multiplied in double.
      {"cpu MHz\t\t: 448.970\n", 448970001},
      // The first "cpu MHz" line counts.
      {"cpu MHz : 30\ncpu MHz : 900\n", 30000000},
      // Beyond 32 bits the figure stays whole here.
      {"cpu MHz\t\t: 4700.000\n", 4700000000},
      {"processor\t: 0\nmodel name\t: x\n", 1},
      {"", 1},
  };
  for (const Case &c : cases) {
    std::string err;
    EXPECT_EQ(speedOf(c.text, &err), c.hz) << c.text;
    EXPECT_EQ(err, "") << c.text;
  }
}

TEST(CpuInfo, UnparsableSpeedIsOneWithAMessage) {
  std::string err;
  EXPECT_EQ(speedOf("cpu MHz\t\t: unknown\n", &err), 1u);
  EXPECT_EQ(err, "error parsing cpu speed\n");
}

TEST(CpuInfo, CycleCounterFromTheFirstFlagsLine) {
  const std::string longName(1500, 'x');
  // The text before the x's has 13 characters, so with 1010 of them "flags" begins at offset 1023,
  // just where a second fgets into a 1024-byte buffer would pick up. The last case checks the
  // opposite: after an overlong line has ended, the next real line counts again.
  struct Case {
    std::string text;
    int have;
  } cases[] = {
      {"processor\t: 0\nflags\t\t: fpu vme de pse tsc msr pae\n", 1},
      {"flags\t\t: fpu vme de pse msr pae\n", 0},
      {"flags\t\t: fpu\nflags\t\t: tsc\n", 0},
      {"processor\t: 0\nmodel name\t: tsc\n", 0},
      // The tail of an overlong line is not a line of its own.
      {"model name\t: " + std::string(1010, 'x') + "flags : tsc\n", 0},
      {"model name\t: " + longName + "\nflags\t\t: tsc\n", 1},
  };
  for (const Case &c : cases) {
    TextStream s(c.text);
    EXPECT_EQ(cpuinfoHasCycleCounter(s.f), c.have) << c.text.substr(0, 60);
  }
}

TEST(CpuInfo, RealFileReadsLikeTheFixtures) {
  FILE *f = cpuinfoOpen();
  ASSERT_NE(f, nullptr);
  const uint64_t hz = cpuinfoSpeed(f);
  std::fclose(f);
  EXPECT_EQ(statedCpuSpeed(), hz);
  // The public function returns 32 bits and stops at the maximum instead of wrapping: 4700000000
  // would come back as 4294967295.
  EXPECT_EQ(UT_cpunormspeed(), hz > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(hz));
}

// Stands in for the one-second measurement.
uint64_t measuredHz;
bool measureGives;
int measureCalls;
// A failed measurement returns 0 and leaves *hz unwritten, so the caller must not rely on it then.
int fakeMeasure(uint64_t *hz) {
  ++measureCalls;
  if (measureGives)
    *hz = measuredHz;
  return measureGives ? 1 : 0;
}

// A stated speed of at least 50000000 stands as it is. Below that a measurement is tried, but only
// if timings has the cycle counter's bit, as 3 has and 2 has not. If it fails, the stated speed is
// used after all, and no result goes below 1000000: a stated 1 measured as 500000 gives 1000000.
TEST(ClockRate, StatedMeasuredOrFloor) {
  struct Case {
    uint64_t stated;
    int timings;
    bool gives;
    uint64_t measured;
    int calls;
    uint64_t rate;
  } cases[] = {
      {400000000, 3, true, 1, 0, 400000000},
      {50000000, 3, true, 1, 0, 50000000},
      {49999999, 3, true, 2000000000, 1, 2000000000},
      {30000000, 2, true, 1, 0, 30000000},
      {1, 3, true, 500000, 1, 1000000},
      {1, 3, false, 0, 1, 1000000},
      {30000000, 3, false, 0, 1, 30000000},
      {1, 2, true, 1, 0, 1000000},
      {999999, 2, true, 1, 0, 1000000},
      {1000000, 2, true, 1, 0, 1000000},
  };
  for (const Case &c : cases) {
    measureGives = c.gives;
    measuredHz = c.measured;
    measureCalls = 0;
    EXPECT_EQ(chooseClockRate(c.stated, c.timings, fakeMeasure), c.rate) << c.stated << " " << c.timings;
    EXPECT_EQ(measureCalls, c.calls) << c.stated << " " << c.timings;
  }
}

TEST(ClockRate, MeasurementCountsTheCycleCounterOverOneSecond) {
  if ((UT_GetSupportedTimings() & UT_TIMING_CYCLE_COUNTER) == 0)
    GTEST_SKIP() << "no cycle counter";
  uint64_t hz = 0;
  const uint64_t before = readCycleCounter();
  ASSERT_EQ(measureClockRate(&hz), 1);
  const uint64_t after = readCycleCounter();
  // Counted over at least a second within the call: no more than the call
  // took. (How near it comes to the stated speed is the benchmark's.)
  EXPECT_GT(hz, 0u);
  EXPECT_LE(hz, after - before);
}

// Leaves a made-up speed in the global at the end, so later tests in the same process that need
// fresh clocks will skip.
TEST(ClockRate, EstablishedOnceWithItsKilohertz) {
  if (_veltra_clock_speed != 0)
    GTEST_SKIP() << "needs a process whose clocks are untouched";
  const uint32_t rate = UT_GetClockRate();
  const uint64_t expected = chooseClockRate(statedCpuSpeed(), UT_GetSupportedTimings(), measureClockRate);
  // Repeats the condition under which chooseClockRate measures. The expected value then comes from
  // a second measurement, so the two can't be compared exactly.
  if (UT_GetSupportedTimings() & UT_TIMING_CYCLE_COUNTER && statedCpuSpeed() <= 49999999) {
    EXPECT_GE(rate, 1000000u);  // measured: two measurements differ
  } else {
    EXPECT_EQ(rate, expected > UINT32_MAX ? UINT32_MAX : expected);
  }
  EXPECT_EQ(_veltra_clock_speed_khz, _veltra_clock_speed / 1000);
  // Later calls return the stored speed, whatever it was.
  _veltra_clock_speed = 448970001;
  EXPECT_EQ(UT_GetClockRate(), 448970001u);
}

// What the public operations report when /proc holds only `cpuinfo` (a
// file with that text, a directory when dir, nothing when null), seen from
// a child with a mount namespace of its own: "mask rate khz", then what
// they printed.
struct FakeProcResult {
  bool fresh = false;  // the clock state was untouched, so the child starts clean
  // True only if the child exited with 0; a refused mount or a failed write gives another status.
  bool ran = false;
  std::string values, printed;
};

// The child inherits copies of the clock globals, so they must be untouched before the fork. What
// the child stores stays in the child, which lets one test call this more than once.
FakeProcResult withFakeProc(const char *cpuinfo, bool dir = false) {
  FakeProcResult r;
  r.fresh = _veltra_clock_speed == 0 && _veltra_supported_timings == 0;
  if (!r.fresh)
    return r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0)
    return r;
  const pid_t pid = fork();
  if (pid == 0) {
    // The order matters: first a separate mount namespace, then private propagation for the whole
    // tree, and only then the tmpfs over /proc. Without the second step the new mount could spread
    // to the namespace the child came from.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      _exit(2);
    if (dir)
      mkdir("/proc/cpuinfo", 0755);
    if (cpuinfo != nullptr) {
      const int fd = open("/proc/cpuinfo", O_WRONLY | O_CREAT, 0644);
      if (fd < 0 || write(fd, cpuinfo, std::strlen(cpuinfo)) < 0)
        _exit(3);
      close(fd);
    }
    // Redirected after the setup, so the pipe carries just what the clock operations print.
    dup2(err[1], 2);
    const int mask = UT_GetSupportedTimings();
    // The repeated calls have their results dropped. If they looked at cpuinfo again, the message
    // would appear more often than the test expects.
    UT_GetSupportedTimings();
    const uint32_t rate = UT_GetClockRate();
    UT_GetClockRate();
    const std::string values =
        std::to_string(mask) + " " + std::to_string(rate) + " " + std::to_string(_veltra_clock_speed_khz);
    if (write(out[1], values.data(), values.size()) < 0)
      _exit(4);
    // _exit keeps the child from running the parent's exit handlers and from flushing its copied
    // stdio buffers a second time.
    _exit(0);
  }
  // The parent has to close its write ends, or the reads below would never reach end of file.
  close(out[1]);
  close(err[1]);
  auto drain = [](int fd) {
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
      text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
  };
  r.values = drain(out[0]);
  r.printed = drain(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Expands to a return from the test, so it belongs directly in a test body. Freshness is checked
// first because an unfresh result never ran a child and would otherwise be blamed on the mount
// namespace.
#define REQUIRE_FAKE_PROC(r)                                                                                           \
  if (!(r).fresh)                                                                                                      \
    GTEST_SKIP() << "needs a process whose clocks are untouched";                                                      \
  if (!(r).ran)                                                                                                        \
  GTEST_SKIP() << "no mount namespace here (needs root)"

// With no usable cpuinfo the mask is 2, without the cycle counter's bit, and the stated speed of 1
// is raised to the floor of 1000000.
TEST(ClockRateFromProc, MissingOrOddCpuinfoGivesTheFloorAndOneMessagePerLook) {
  FakeProcResult missing = withFakeProc(nullptr);
  REQUIRE_FAKE_PROC(missing);
  // One look for the mask, one for the stated speed; later calls keep what
  // they found.
  EXPECT_EQ(missing.values, "2 1000000 1000");
  EXPECT_EQ(missing.printed, "/proc/cpuinfo does not exist\n/proc/cpuinfo does not exist\n");

  // Needs no second requirement check: the first call has just shown that the clocks are fresh and
  // the mount works.
  FakeProcResult directory = withFakeProc(nullptr, true);
  EXPECT_EQ(directory.values, "2 1000000 1000");
  EXPECT_EQ(directory.printed, "/proc/cpuinfo is not a file\n/proc/cpuinfo is not a file\n");
}

TEST(ClockRateFromProc, StatedSpeedIsTakenWithoutMeasuring) {
  FakeProcResult r = withFakeProc("processor\t: 0\ncpu MHz\t\t: 448.970\nflags\t\t: fpu tsc msr\n");
  REQUIRE_FAKE_PROC(r);
  EXPECT_EQ(r.values, "3 448970001 448970");
  EXPECT_EQ(r.printed, "");
}

TEST(ClockRateFromProc, LowStatedSpeedWithACycleCounterIsMeasured) {
  // The fixture claims a counter whatever the machine has, and the child then really counts with
  // it, so the real cpuinfo is asked first.
  FILE *f = cpuinfoOpen();
  ASSERT_NE(f, nullptr);
  const int counter = cpuinfoHasCycleCounter(f);
  std::fclose(f);
  if (!counter)
    GTEST_SKIP() << "no cycle counter";
  FakeProcResult r = withFakeProc("cpu MHz\t\t: 30\nflags\t\t: fpu tsc msr\n");
  REQUIRE_FAKE_PROC(r);
  unsigned mask = 0;
  unsigned long rate = 0, khz = 0;
  ASSERT_EQ(std::sscanf(r.values.c_str(), "%u %lu %lu", &mask, &rate, &khz), 3) << r.values;
  EXPECT_EQ(mask, 3u);
  // Above 50000000 the rate cannot be the stated 30 MHz, so it must have been measured.
  EXPECT_GT(rate, 50000000u);
  EXPECT_EQ(khz, rate / 1000);
}

}  // namespace
