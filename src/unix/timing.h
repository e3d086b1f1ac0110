/* Clocks: elapsed time and per-thread processor time in processor cycles,
   the wall clock, and the timing capability mask. */
#ifndef VT_TIMING_H
#define VT_TIMING_H

#include "vt_export.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Processor speed in hertz; 0 until UT_GetClockRate has established it. */
VT_EXPORT extern uint64_t _veltra_clock_speed;
/* The same speed in kilohertz, set together with it. */
VT_EXPORT extern uint32_t _veltra_clock_speed_khz;
/* 0 until determined; then 2, plus 1 when the processor has a cycle counter. */
VT_EXPORT extern int32_t _veltra_supported_timings;

/* Bits of the capability mask. */
#define UT_TIMING_CYCLE_COUNTER 1
#define UT_TIMING_ALWAYS 2

/* Returns the capability mask (see _veltra_supported_timings). */
VT_EXPORT int UT_GetSupportedTimings(void);

/* Returns the cycles elapsed since the first call in the process (which
   returns 0); 0 while the processor speed is not known. */
VT_EXPORT uint64_t UT_GetElapsedTime(void);

/* Returns the processor time (user plus system) that thread t has used, in
   cycles, at a resolution of one clock tick. For another thread than the
   caller it is 0 unless t registered with UT_PlatformThreadInit; 0 while the
   processor speed is not known. */
VT_EXPORT uint64_t UT_GetThreadTime(pthread_t t);

/* Returns milliseconds since 1970-01-01 00:00 UTC. */
VT_EXPORT uint64_t UT_GetTimeMillisec(void);

/* Returns seconds since 1970-01-01, also stored through tp when not null. */
VT_EXPORT time_t UT_GetTime(time_t *tp);

/* Sleeps whole seconds; an interrupted sleep is not resumed. */
VT_EXPORT void UT_sleep(int seconds);

#ifdef __cplusplus
}
#endif

#endif
