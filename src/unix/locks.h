/* Locks: wrappers over POSIX mutexes, semaphores and conditions, quick locks
   that cost their owner one integer word, and five named, process-wide
   critical sections. The wrappers return the platform call's result. */
#ifndef VT_LOCKS_H
#define VT_LOCKS_H

#include <pthread.h>
#include <semaphore.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises m as a recursive mutex. Returns 0; the outcome of the
   initialisation is not reported. */
int UT_MutexInit(pthread_mutex_t *m);
/* pthread_mutex_destroy, pthread_mutex_lock, pthread_mutex_unlock. */
int UT_MutexDestroy(pthread_mutex_t *m);
int UT_MutexLock(pthread_mutex_t *m);
int UT_MutexUnlock(pthread_mutex_t *m);

/* Initialises s, private to the process, with count n: 0, or -1 on failure. */
int UT_SemaphoreInit(sem_t *s, int n);
/* sem_destroy. */
int UT_SemaphoreDestroy(sem_t *s);
/* Waits until s can be taken, through interruptions by signals. Returns 0
   once taken, non-zero when the wait fails otherwise. */
int UT_SemaphoreLock(sem_t *s);
/* Returns 1 when s was taken without waiting, 0 otherwise. */
int UT_SemaphoreTry(sem_t *s);
/* sem_post. */
int UT_SemaphoreUnlock(sem_t *s);

/* pthread_cond_init (default attributes), pthread_cond_destroy,
   pthread_cond_wait, pthread_cond_signal, pthread_cond_broadcast. */
int UT_CondInit(pthread_cond_t *c);
int UT_CondDestroy(pthread_cond_t *c);
int UT_CondWait(pthread_cond_t *c, pthread_mutex_t *m);
int UT_CondNotify(pthread_cond_t *c);
int UT_CondNotifyAll(pthread_cond_t *c);

/* Acquires the quick lock of *word, a word the caller set to 0 before its
   first use; the word then receives a mutex number for good. Not
   recursive. Returns 1; 0, touching nothing, when *word holds a number
   that was never handed out. */
int UT_quicklock(int *word);
/* Releases the quick lock the caller holds on *word. Returns 1; 0, touching
   nothing, when *word holds no number that was handed out. */
int UT_quickunlock(int *word);

/* Named critical sections, indices 0 to 4. */
#define UT_CRIT_SECTIONS 5

/* Enters section index (recursively); the two pointers are not looked at.
   An index outside 0 to 4 is refused and nothing is locked. */
void UT_Lock(void *unused1, void *unused2, int index);
/* Leaves section index. Returns the platform unlock's result; EINVAL for an
   index outside 0 to 4. */
int UT_UnLock(void *unused1, void *unused2, int index);
/* Returns how deeply the holder of section index has entered it, 0 when
   nobody holds it (or the index is outside 0 to 4). Read without locking:
   it may be out of date on return. */
int UT_Locked(int index);

/* Library-internal (tests and benchmarks). */

/* Mutexes per quick-lock pool. */
#define UT_QUICKLOCK_POOL_SIZE 8192

/* Returns how many quick-lock pools exist. */
int quicklockPoolCount(void);
/* Returns the mutex behind quick-lock number n, null when n was never
   handed out. */
pthread_mutex_t *quicklockMutex(int n);

#ifdef __cplusplus
}
#endif

#endif
