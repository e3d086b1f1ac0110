/* Locks: wrappers over POSIX mutexes, semaphores and conditions, quick locks
   that cost their owner one integer word, and five named, process-wide
   critical sections. The wrappers return the platform call's result. */
#ifndef VT_LOCKS_H
#define VT_LOCKS_H

#include <errno.h>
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

/* Mutexes per quick-lock pool. */
#define UT_QUICKLOCK_POOL_SIZE 8192

/* Library-internal state that the inline quick-lock paths below read
   without a lock. A number n below next has its mutex at
   pools[n / 8192][n % 8192]; pools is replaced, never moved or freed, when
   the table grows, and each is published before the numbers it serves. */
typedef struct UT_QuickLockPools {
  int next;                      /* the next number to hand out */
  pthread_mutex_t *const *pools; /* the pools, null before the first */
} UT_QuickLockPools;
extern UT_QuickLockPools UT_quicklockPools;

/* Library-internal: UT_quicklock for a word without a number of its own
   (assigns one, then locks), and for a word holding a number never handed
   out (returns 0). */
int quicklockAssign(int *word);
/* Library-internal: the attempts after a first one found m held, then a
   blocking lock. Returns when m is held by the caller. */
void quicklockContended(pthread_mutex_t *m);

/* Acquires the quick lock of *word, a word the caller set to 0 before its
   first use; the word then receives a mutex number for good. Not
   recursive. Returns 1; 0, touching nothing, when *word holds a number
   that was never handed out.
   UT_quickunlock releases the quick lock the caller holds on *word.
   Returns 1; 0, touching nothing, when *word holds no number that was
   handed out. */
#ifndef __cplusplus
int UT_quicklock(int *word);
int UT_quickunlock(int *word);
#else
/* In C++ both are inline, so that a word with its number and a free mutex
   costs the caller one trylock (or one unlock) and no call into the
   library; the library exports them for C callers all the same. */

/* The number in *word when it was handed out, else 0. */
inline int quicklockNumber(int *word) {
  const int n = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  return n > 0 && n < __atomic_load_n(&UT_quicklockPools.next, __ATOMIC_ACQUIRE) ? n : 0;
}

/* The mutex behind a handed-out number n, located without a lock. */
inline pthread_mutex_t *quicklockLocate(int n) {
  return __atomic_load_n(&UT_quicklockPools.pools, __ATOMIC_ACQUIRE)[n / UT_QUICKLOCK_POOL_SIZE] +
         n % UT_QUICKLOCK_POOL_SIZE;
}

/* Whether m is visibly held, read without locking (glibc's lock field);
   where that cannot be read, never. */
inline bool quicklockVisiblyHeld(pthread_mutex_t *m) {
#ifdef __GLIBC__
  return __atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED) != 0;
#else
  (void)m;
  return false;
#endif
}

inline int UT_quicklock(int *word) {
  const int n = quicklockNumber(word);
  if (n == 0)
    return quicklockAssign(word);
  pthread_mutex_t *m = quicklockLocate(n);
  if (quicklockVisiblyHeld(m) || pthread_mutex_trylock(m) == EBUSY)
    quicklockContended(m);
  return 1;
}

inline int UT_quickunlock(int *word) {
  const int n = quicklockNumber(word);
  if (n == 0)
    return 0;
  pthread_mutex_unlock(quicklockLocate(n));
  return 1;
}
#endif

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

/* Returns how many quick-lock pools exist. */
int quicklockPoolCount(void);
/* Returns the mutex behind quick-lock number n, null when n was never
   handed out. */
pthread_mutex_t *quicklockMutex(int n);

#ifdef __cplusplus
}

namespace vt {

/* Holds m from construction to the end of the scope: the library's one
   way of taking a mutex for a stretch of code. */
class MutexHold {
public:
  explicit MutexHold(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
  ~MutexHold() { pthread_mutex_unlock(&m_); }
  MutexHold(const MutexHold &) = delete;
  MutexHold &operator=(const MutexHold &) = delete;

private:
  pthread_mutex_t &m_;
};

}  // namespace vt
#endif

#endif
