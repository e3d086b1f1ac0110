/* What machine the process runs on: host, system, hardware, locale,
   processor speed and timing capabilities. */
#ifndef VT_UTIL_MD_MACHINE_H
#define VT_UTIL_MD_MACHINE_H

#include "vt_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The machine description; allocated by the caller. Every text is a heap
   copy the caller releases with free or UT_free. */
typedef struct ComputerInfo {
  char *name;         /* host name; "" when unknown */
  char *machine;      /* hardware type (uname machine); "Unknown" when unknown */
  char *os;           /* system name (uname sysname); "Unknown" when unknown */
  char *processor;    /* the hardware type again; null when unknown */
  int32_t os_version; /* leading number of the release (2.2.12 gives 2); 0 when unknown */
  uint32_t speed;     /* processor speed in hertz (UT_GetClockRate) */
  char *locale;       /* character-classification locale from the environment, or "en.8859_1" */
  uint32_t timings;   /* UT_GetSupportedTimings */
} ComputerInfo;

/* Fills every field of *info. Establishes the processor speed (which may
   take a second) and makes the environment's character-classification
   locale the process's. */
VT_EXPORT void UT_GetComputerInfo(ComputerInfo *info);

#ifdef __cplusplus
}
#endif

#endif
