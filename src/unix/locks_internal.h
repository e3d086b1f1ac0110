/* The library's own side of the locks: the quick-lock table, what tests
   and benchmarks read of it, and the scoped mutex hold. Not installed. */
#ifndef VT_LOCKS_INTERNAL_H
#define VT_LOCKS_INTERNAL_H

#include "locks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mutexes per quick-lock pool. */
#define UT_QUICKLOCK_POOL_SIZE 8192

/* The quick-lock table, read without a lock. A number n below next has its
   mutex at pools[n / 8192][n % 8192]; pools is replaced, never moved or
   freed, when the table grows, and each is published before the numbers it
   serves. Exported under its name as before, for callers built when the
   quick-lock paths were compiled in place. */
typedef struct UT_QuickLockPools {
  int next;                      /* the next number to hand out */
  pthread_mutex_t *const *pools; /* the pools, null before the first */
} UT_QuickLockPools;
VT_EXPORT extern UT_QuickLockPools UT_quicklockPools;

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
