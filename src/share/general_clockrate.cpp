/*
 * Settles the processor speed on first use and keeps it in process-wide variables that later calls
 * load. A stated speed under 50 MHz gives way to a measurement when the cycle counter is supported
 * and the measurement succeeds.
 */
#include "general_clockrate_internal.h"

#include "cpuspeed_internal.h"
#include "timing.h"

extern "C" {

int measureClockRate(uint64_t *hz) {
  const uint64_t ms0 = UT_GetTimeMillisec();
  const uint64_t c0 = readCycleCounter();
  UT_sleep(1);
  const uint64_t c1 = readCycleCounter();
  const uint64_t ms1 = UT_GetTimeMillisec();
  const int64_t ms = static_cast<int64_t>(ms1 - ms0);
  // A clock that stood still or went back gives no usable divisor. Otherwise 3000000000 cycles in
  // 1000 ms give 3000000000 Hz.
  if (ms <= 0)
    return 0;
  *hz = static_cast<uint64_t>(static_cast<int64_t>(c1 - c0) * 1000 / ms);
  return 1;
}

uint64_t chooseClockRate(uint64_t stated, int timings, UT_ClockMeasure measure) {
  uint64_t rate = stated;
  if (rate <= 49999999 && (timings & UT_TIMING_CYCLE_COUNTER) != 0) {
    uint64_t measured;
    if (measure(&measured))
      rate = measured;
  }
  // The floor also keeps the rate from being 0, which UT_GetClockRate takes as not yet
  // established.
  return rate <= 999999 ? 1000000 : rate;
}

uint32_t UT_GetClockRate(void) {
  uint64_t rate = __atomic_load_n(&_veltra_clock_speed, __ATOMIC_ACQUIRE);
  if (rate == 0) {
    rate = chooseClockRate(statedCpuSpeed(), UT_GetSupportedTimings(), measureClockRate);
    // The kilohertz are in place before the speed they belong to is seen.
    const uint64_t khz = rate / 1000;
    __atomic_store_n(&_veltra_clock_speed_khz, khz > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(khz),
                     __ATOMIC_RELAXED);
    __atomic_store_n(&_veltra_clock_speed, rate, __ATOMIC_RELEASE);
  }
  return rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
}
}
