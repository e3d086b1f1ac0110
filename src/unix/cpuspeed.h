/* The processor-speed reader: the speed /proc/cpuinfo states. */
#ifndef VT_CPUSPEED_H
#define VT_CPUSPEED_H

#include "vt_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the speed in hertz that /proc/cpuinfo states, or 1 when it states
   none or cannot be read (the reason printed on standard error). Speeds
   beyond 32 bits are reported as 4294967295. */
VT_EXPORT uint32_t UT_cpunormspeed(void);

#ifdef __cplusplus
}
#endif

#endif
