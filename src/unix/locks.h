/* Locks: wrappers over POSIX mutexes, semaphores and conditions, quick locks
   that cost their owner one integer word, and five named, process-wide
   critical sections. The wrappers return the platform call's result. */
#ifndef VT_LOCKS_H
#define VT_LOCKS_H

#include "vt_export.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises m as a recursive mutex. Returns 0; the outcome of the
   initialisation is not reported. */
VT_EXPORT int UT_MutexInit(pthread_mutex_t *m);
/* pthread_mutex_destroy, pthread_mutex_lock, pthread_mutex_unlock. */
VT_EXPORT int UT_MutexDestroy(pthread_mutex_t *m);
VT_EXPORT int UT_MutexLock(pthread_mutex_t *m);
VT_EXPORT int UT_MutexUnlock(pthread_mutex_t *m);

/* Initialises s, private to the process, with count n: 0, or -1 on failure. */
VT_EXPORT int UT_SemaphoreInit(sem_t *s, int n);
/* sem_destroy. */
VT_EXPORT int UT_SemaphoreDestroy(sem_t *s);
/* Waits until s can be taken, through interruptions by signals. Returns 0
   once taken, non-zero when the wait fails otherwise. */
VT_EXPORT int UT_SemaphoreLock(sem_t *s);
/* Returns 1 when s was taken without waiting, 0 otherwise. */
VT_EXPORT int UT_SemaphoreTry(sem_t *s);
/* sem_post. */
VT_EXPORT int UT_SemaphoreUnlock(sem_t *s);

/* pthread_cond_init (default attributes), pthread_cond_destroy,
   pthread_cond_wait, pthread_cond_signal, pthread_cond_broadcast. */
VT_EXPORT int UT_CondInit(pthread_cond_t *c);
VT_EXPORT int UT_CondDestroy(pthread_cond_t *c);
VT_EXPORT int UT_CondWait(pthread_cond_t *c, pthread_mutex_t *m);
VT_EXPORT int UT_CondNotify(pthread_cond_t *c);
VT_EXPORT int UT_CondNotifyAll(pthread_cond_t *c);

/* Acquires the quick lock of *word, a word the caller set to 0 before its
   first use; the word then receives a mutex number for good. Not
   recursive. Returns 1; 0, touching nothing, when *word holds a number
   that was never handed out. */
VT_EXPORT int UT_quicklock(int *word);
/* Releases the quick lock the caller holds on *word. Returns 1; 0, touching
   nothing, when *word holds no number that was handed out. */
VT_EXPORT int UT_quickunlock(int *word);

/* Named critical sections, indices 0 to 4. */
#define UT_CRIT_SECTIONS 5

/* Enters section index (recursively); the two pointers are not looked at.
   An index outside 0 to 4 is refused and nothing is locked. */
VT_EXPORT void UT_Lock(void *unused1, void *unused2, int index);
/* Leaves section index. Returns the platform unlock's result; EINVAL for an
   index outside 0 to 4. */
VT_EXPORT int UT_UnLock(void *unused1, void *unused2, int index);
/* Returns how deeply the holder of section index has entered it, 0 when
   nobody holds it (or the index is outside 0 to 4). Read without locking:
   it may be out of date on return. */
VT_EXPORT int UT_Locked(int index);

#ifdef __cplusplus
}
#endif

#endif
