/* The processor speed the clocks convert with: stated by the system or
   measured against the wall clock, established once per process. */
#ifndef VT_GENERAL_CLOCKRATE_H
#define VT_GENERAL_CLOCKRATE_H

#include "vt_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the processor speed in hertz, establishing it on the first call
   (which may take a second to measure); never below 1000000. Sets
   _veltra_clock_speed and _veltra_clock_speed_khz. Speeds beyond 32 bits
   are returned as 4294967295 and kept whole in _veltra_clock_speed. */
VT_EXPORT uint32_t UT_GetClockRate(void);

#ifdef __cplusplus
}
#endif

#endif
