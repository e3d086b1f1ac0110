/* The processor speed the clocks convert with: stated by the system or
   measured against the wall clock, established once per process. */
#ifndef VT_GENERAL_CLOCKRATE_H
#define VT_GENERAL_CLOCKRATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the processor speed in hertz, establishing it on the first call
   (which may take a second to measure); never below 1000000. Sets
   _veltra_clock_speed and _veltra_clock_speed_khz. Speeds beyond 32 bits
   are returned as 4294967295 and kept whole in _veltra_clock_speed. */
uint32_t UT_GetClockRate(void);

/* Library-internal (tests). */

/* One measurement of the speed: sets *hz and returns 1, or returns 0 when
   it gave nothing. */
typedef int (*UT_ClockMeasure)(uint64_t *hz);

/* Counts the cycle counter against the wall clock over one second. */
int measureClockRate(uint64_t *hz);

/* The speed to establish from the stated one: measured when the stated one
   is below 50 MHz and timings has the cycle-counter bit, never below 1 MHz. */
uint64_t chooseClockRate(uint64_t stated, int timings, UT_ClockMeasure measure);

#ifdef __cplusplus
}
#endif

#endif
