/* How the clock rate is chosen and measured, for the tests and the
   benchmarks; not installed. */
#ifndef VT_GENERAL_CLOCKRATE_INTERNAL_H
#define VT_GENERAL_CLOCKRATE_INTERNAL_H

#include "general_clockrate.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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
