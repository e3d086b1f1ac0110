/*
 * Checks how a processor speed is parsed from cpuinfo text, how a clock rate is chosen from it or
 * from a measurement, and what the library stores. The parsing tests mostly read texts through
 * in-memory streams, and the choice test swaps the measurement for a counting fake; the others use
 * the real machine. The last test overwrites the process-wide speed, so a test needing the real
 * one cannot follow it in the same process.
 */
#include "cpuspeed.h"
#include "fixtures.h"
#include "general_clockrate.h"
#include "timing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

uint64_t speedOf(const std::string &text, std::string *err = nullptr) {
  TextStream s(text);
  testing::internal::CaptureStderr();
  const uint64_t hz = cpuinfoSpeed(s.f);
  const std::string printed = testing::internal::GetCapturedStderr();
  if (err != nullptr)
    *err = printed;
  return hz;
}

TEST(CpuInfo, StatedSpeedInHertz) {
  // The float nearest 448.970 is about 448.9700012, which gives 448970001 once multiplied by a
  // million and cut to an integer. Text without a speed line gives 1 and prints nothing.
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

// Unlike a missing line, a line whose value is no number also prints a message.
TEST(CpuInfo, UnparsableSpeedIsOneWithAMessage) {
  std::string err;
  EXPECT_EQ(speedOf("cpu MHz\t\t: unknown\n", &err), 1u);
  EXPECT_EQ(err, "error parsing cpu speed\n");
}

TEST(CpuInfo, CycleCounterFromTheFirstFlagsLine) {
  const std::string longName(1500, 'x');
  // In the fifth case the text before "flags" is 13 + 1010 = 1023 characters, just what fgets puts
  // in a 1024-byte buffer, so a reader that took each chunk for a line would find "tsc" there.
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
  // The 32-bit figure saturates instead of wrapping: 4700000000 would become 4294967295.
  EXPECT_EQ(UT_cpunormspeed(), hz > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(hz));
}

// Stands in for the one-second measurement.
uint64_t measuredHz;
bool measureGives;
int measureCalls;
// On failure *hz stays untouched, and the count shows whether the measurement was asked for at
// all.
int fakeMeasure(uint64_t *hz) {
  ++measureCalls;
  if (measureGives)
    *hz = measuredHz;
  return measureGives ? 1 : 0;
}

TEST(ClockRate, StatedMeasuredOrFloor) {
  // From 50000000 up the stated speed is taken without measuring. Below that, timings 3 brings one
  // measurement and timings 2 none: 49999999 with 3 yields the measured 2000000000. A failed
  // measurement falls back to the stated speed, so 30000000 stays, and results under 1000000 are
  // raised to it, as the measured 500000 is.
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
  ASSERT_EQ(measureClockRate(&hz), 1);
  // The counter ticks at the processor's nominal rate, near what it states.
  const uint64_t stated = statedCpuSpeed();
  // Under the limit at which a stated speed is accepted, it is no yardstick for the measurement,
  // so only a lower bound is checked.
  if (stated > 49999999) {
    EXPECT_GT(hz, stated / 2);
    EXPECT_LT(hz, stated * 2);
  } else {
    EXPECT_GT(hz, 1000000u);
  }
}

TEST(ClockRate, EstablishedOnceWithItsKilohertz) {
  // A nonzero speed means the rate was already set in this process, so its first computation can
  // no longer be observed.
  if (_veltra_clock_speed != 0)
    GTEST_SKIP() << "needs a process whose clocks are untouched";
  const uint32_t rate = UT_GetClockRate();
  const uint64_t expected = chooseClockRate(statedCpuSpeed(), UT_GetSupportedTimings(), measureClockRate);
  if (UT_GetSupportedTimings() & UT_TIMING_CYCLE_COUNTER && statedCpuSpeed() <= 49999999) {
    EXPECT_GE(rate, 1000000u);  // measured: two measurements differ
  } else {
    EXPECT_EQ(rate, expected > UINT32_MAX ? UINT32_MAX : expected);
  }
  // This has to come before the assignment below, which changes the speed without its kilohertz.
  EXPECT_EQ(_veltra_clock_speed_khz, _veltra_clock_speed / 1000);
  // Later calls return the stored speed, whatever it was.
  _veltra_clock_speed = 448970001;
  EXPECT_EQ(UT_GetClockRate(), 448970001u);
}

}  // namespace
