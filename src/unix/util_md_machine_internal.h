/* The machine description from given system answers, for the tests; not
   installed. */
#ifndef VT_UTIL_MD_MACHINE_INTERNAL_H
#define VT_UTIL_MD_MACHINE_INTERNAL_H

#include "util_md_machine.h"

#include <sys/utsname.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the fields from uname u and host name host; a null u or host stands
   for a failed call. Sets the system fields and name only. */
void fillComputerSystem(ComputerInfo *info, const struct utsname *u, const char *host);

#ifdef __cplusplus
}
#endif

#endif
