/* The system calls beneath UT_Spawn, which tests replace to make them fail;
   not installed. */
#ifndef VT_UTIL_MD_PROCESS_INTERNAL_H
#define VT_UTIL_MD_PROCESS_INTERNAL_H

#include "util_md_process.h"

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The system calls beneath UT_Spawn. The defaults call the system (the
   system's fork is made as a vfork, the child only execs); EINTR is retried
   around waitpid, not inside it. */
typedef struct UT_ProcessSyscalls {
  pid_t (*fork)(void);
  pid_t (*waitpid)(pid_t pid, int *status, int options);
} UT_ProcessSyscalls;

/* The table in use; a test replaces entries to make a call fail and
   restores them with UT_ResetProcessSyscalls. Not guarded. */
VT_EXPORT extern UT_ProcessSyscalls UT_ProcessSys;

/* Puts the system's calls back into every entry of UT_ProcessSys. */
VT_EXPORT void UT_ResetProcessSyscalls(void);

#ifdef __cplusplus
}
#endif

#endif
