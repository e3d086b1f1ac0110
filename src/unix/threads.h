/* Threads over POSIX threads: start and stop, suspension that stops only
   the target thread, one library-wide thread-local slot, and the table that
   maps a registered thread to the kernel id under which the system keeps
   its statistics. */
#ifndef VT_THREADS_H
#define VT_THREADS_H

#include "vt_export.h"

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entry of a thread started by UT_StartThread; called with a null argument,
   its result is ignored. */
typedef void *(*UT_ThreadFunction)(void *);

/* Starts a detached thread running fn(NULL). Returns 1 when the thread was
   created, 0 otherwise; nothing is printed. */
VT_EXPORT int UT_StartThread(UT_ThreadFunction fn);

/* Ends the calling thread. Does not return. */
VT_EXPORT void UT_StopThread(void);

/* Stops the calling thread until another thread calls UT_ResumeThread on it
   (a resumption sent before this call does not count). Returns 1 once
   resumed; it needs no signal of its own, so it does not fail. */
VT_EXPORT int UT_SuspendSelf(void);

/* Stops thread t (and no other) until UT_ResumeThread(t). Returns 1 when the
   stop was delivered (the thread stops at its next instruction), 0 with
   "Suspension of thread %lx failed::..." in ErrorMessage otherwise. A thread
   stopped twice runs again after one resumption; when stops and resumptions
   reach it together, the last one sent decides. */
VT_EXPORT int UT_SuspendThread(pthread_t t);

/* Lets a stopped thread t go on where it was; harmless on a running thread.
   Returns 1 when delivered, 0 with "Resumption of thread %lx failed::..." in
   ErrorMessage otherwise. */
VT_EXPORT int UT_ResumeThread(pthread_t t);

/* Returns the calling thread's identifier. */
VT_EXPORT pthread_t UT_CurrentThread(void);

/* Stores p in the calling thread's slot (the slot's key is made on first
   use; if that fails nothing is stored and the next call tries again). */
VT_EXPORT void UT_SetThreadLocalStorage(void *p);

/* Returns the calling thread's slot, null when it stored nothing. The
   pointer stays the caller's. */
VT_EXPORT void *UT_GetThreadLocalStorage(void);

/* Registers the calling thread under its kernel thread id, so that other
   threads can read its processor time (UT_GetThreadTime). */
VT_EXPORT void UT_PlatformThreadInit(void);

/* Returns how many threads are stopped by UT_SuspendThread/UT_SuspendSelf
   at this moment (a snapshot; it may change at once). */
VT_EXPORT int UT_SuspendedThreadCount(void);

#ifdef __cplusplus
}
#endif

#endif
