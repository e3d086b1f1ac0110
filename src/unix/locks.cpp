#include "locks_internal.h"

#include "general_report_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

void initRecursive(pthread_mutex_t *m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

// Quick-lock pools. A reader locates a mutex through the table without
// get_lock_mutex, so neither a pool nor a table is ever moved or freed: a
// full table is replaced by a copy twice its size, and the old one stays
// where it is for readers that still hold it.
struct PoolTable {
  PoolTable *older;          // the table this one replaced, kept reachable
  int capacity;              // slots in pool
  pthread_mutex_t *pool[1];  // pool[i] holds mutexes i*8192 .. i*8192+8191
};

PoolTable *current_table = nullptr;  // under get_lock_mutex
int num_mutex_pools = 0;             // under get_lock_mutex
pthread_mutex_t get_lock_mutex = PTHREAD_MUTEX_INITIALIZER;

PoolTable *newTable(int capacity) {
  void *p = std::calloc(1, sizeof(PoolTable) + sizeof(pthread_mutex_t *) * static_cast<size_t>(capacity - 1));
  if (p == nullptr)
    MallocFailed(__FILE__, __LINE__);
  auto *t = static_cast<PoolTable *>(p);
  t->capacity = capacity;
  return t;
}

// Adds one pool; under get_lock_mutex.
void addPool() {
  PoolTable *table = current_table;
  if (table == nullptr || num_mutex_pools == table->capacity) {
    PoolTable *grown = newTable(table == nullptr ? 8 : table->capacity * 2);
    if (table != nullptr)
      std::memcpy(grown->pool, table->pool, sizeof(pthread_mutex_t *) * static_cast<size_t>(num_mutex_pools));
    grown->older = table;
    table = grown;
  }
  // Zero-filled mutexes are in their statically initialised state.
  void *pool = std::calloc(UT_QUICKLOCK_POOL_SIZE, sizeof(pthread_mutex_t));
  if (pool == nullptr)
    MallocFailed(__FILE__, __LINE__);
  table->pool[num_mutex_pools++] = static_cast<pthread_mutex_t *>(pool);
  current_table = table;
  pthread_mutex_t *const *pools = table->pool;
  __atomic_store_n(&UT_quicklockPools.pools, pools, __ATOMIC_RELEASE);
}

// The number in *word when it was handed out, else 0.
inline int quicklockNumber(int *word) {
  const int n = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  return n > 0 && n < __atomic_load_n(&UT_quicklockPools.next, __ATOMIC_ACQUIRE) ? n : 0;
}

// The mutex behind a handed-out number n, located without a lock.
inline pthread_mutex_t *quicklockLocate(int n) {
  return __atomic_load_n(&UT_quicklockPools.pools, __ATOMIC_ACQUIRE)[n / UT_QUICKLOCK_POOL_SIZE] +
         n % UT_QUICKLOCK_POOL_SIZE;
}

// Whether m is visibly held, read without locking (glibc's lock field);
// where that cannot be read, never.
inline bool quicklockVisiblyHeld(pthread_mutex_t *m) {
#ifdef __GLIBC__
  return __atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED) != 0;
#else
  (void)m;
  return false;
#endif
}

// Gives *word a number unless another thread just did; returns the number.
int assignNumber(int *word) {
  vt::MutexHold hold(get_lock_mutex);
  int n = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  if (n == 0) {
    n = UT_quicklockPools.next;
    if (n / UT_QUICKLOCK_POOL_SIZE == num_mutex_pools)
      addPool();
    __atomic_store_n(&UT_quicklockPools.next, n + 1, __ATOMIC_RELEASE);
    // Published last: whoever sees the number finds its pool in place.
    __atomic_store_n(word, n, __ATOMIC_RELEASE);
  }
  return n;
}

// One pause of a spin loop.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Attempts 2 to 1000 at a mutex found held, then blocks. A spinner that
// finds it held waits a little longer each time (up to 64 pauses) before it
// looks again: the holder keeps the line and hands it on fewer times.
void quicklockContended(pthread_mutex_t *m) {
  int backoff = 1;
  for (int attempt = 1; attempt < 1000; ++attempt) {
    if (quicklockVisiblyHeld(m)) {
      for (int i = 0; i < backoff; ++i)
        spinPause();
      if (backoff < 64)
        backoff *= 2;
      continue;
    }
    if (pthread_mutex_trylock(m) != EBUSY)
      return;
  }
  pthread_mutex_lock(m);
}

// UT_quicklock for a word without a number of its own (assigns one, then
// locks), and for a word holding a number never handed out (returns 0).
int quicklockAssign(int *word) {
  int n = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  if (n == 0)
    n = assignNumber(word);
  pthread_mutex_t *m = quicklockMutex(n);
  if (m == nullptr)
    return 0;
  if (quicklockVisiblyHeld(m) || pthread_mutex_trylock(m) == EBUSY)
    quicklockContended(m);
  return 1;
}

// Named critical sections. The words read without the mutex are taken
// with the same atomic builtins as the quick-lock words.
struct CritSectionEntry {
  const char *name;       // label; nothing reads it
  int initialised;        // 0 until mutex is ready
  pthread_mutex_t mutex;  // recursive
  int count;              // holder's nesting depth, 0 when free
  pthread_t owner;        // the holder, while count is not 0
};

CritSectionEntry CritSection[UT_CRIT_SECTIONS] = {
    {"Veltra Lock", 0, {}, 0, {}},         {"Veltra Object Lock", 0, {}, 0, {}}, {"Veltra Socket Lock", 0, {}, 0, {}},
    {"Veltra VMState Lock", 0, {}, 0, {}}, {"Veltra Thread Lock", 0, {}, 0, {}},
};
pthread_mutex_t crit_init_mutex = PTHREAD_MUTEX_INITIALIZER;

bool validSection(int index) { return index >= 0 && index < UT_CRIT_SECTIONS; }

}  // namespace

extern "C" {

UT_QuickLockPools UT_quicklockPools = {1, nullptr};

int UT_MutexInit(pthread_mutex_t *m) {
  initRecursive(m);
  return 0;
}

int UT_MutexDestroy(pthread_mutex_t *m) { return pthread_mutex_destroy(m); }
int UT_MutexLock(pthread_mutex_t *m) { return pthread_mutex_lock(m); }
int UT_MutexUnlock(pthread_mutex_t *m) { return pthread_mutex_unlock(m); }

int UT_SemaphoreInit(sem_t *s, int n) { return sem_init(s, 0, static_cast<unsigned>(n)) == 0 ? 0 : -1; }
int UT_SemaphoreDestroy(sem_t *s) { return sem_destroy(s); }

int UT_SemaphoreLock(sem_t *s) {
  int rc;
  while ((rc = sem_wait(s)) != 0 && errno == EINTR) {
  }
  return rc;
}

int UT_SemaphoreTry(sem_t *s) { return sem_trywait(s) == 0 ? 1 : 0; }
int UT_SemaphoreUnlock(sem_t *s) { return sem_post(s); }

int UT_CondInit(pthread_cond_t *c) { return pthread_cond_init(c, nullptr); }
int UT_CondDestroy(pthread_cond_t *c) { return pthread_cond_destroy(c); }
int UT_CondWait(pthread_cond_t *c, pthread_mutex_t *m) { return pthread_cond_wait(c, m); }
int UT_CondNotify(pthread_cond_t *c) { return pthread_cond_signal(c); }
int UT_CondNotifyAll(pthread_cond_t *c) { return pthread_cond_broadcast(c); }

// A word with its number and a free mutex costs one trylock (or one unlock).
int UT_quicklock(int *word) {
  const int n = quicklockNumber(word);
  if (n == 0)
    return quicklockAssign(word);
  pthread_mutex_t *m = quicklockLocate(n);
  if (quicklockVisiblyHeld(m) || pthread_mutex_trylock(m) == EBUSY)
    quicklockContended(m);
  return 1;
}

int UT_quickunlock(int *word) {
  const int n = quicklockNumber(word);
  if (n == 0)
    return 0;
  pthread_mutex_unlock(quicklockLocate(n));
  return 1;
}


int quicklockPoolCount(void) {
  vt::MutexHold hold(get_lock_mutex);
  return num_mutex_pools;
}

pthread_mutex_t *quicklockMutex(int n) {
  return n >= 1 && n < __atomic_load_n(&UT_quicklockPools.next, __ATOMIC_ACQUIRE) ? quicklockLocate(n) : nullptr;
}

void UT_Lock(void *, void *, int index) {
  if (!validSection(index))
    return;
  CritSectionEntry &s = CritSection[index];
  if (__atomic_load_n(&s.initialised, __ATOMIC_ACQUIRE) == 0) {
    vt::MutexHold hold(crit_init_mutex);
    if (__atomic_load_n(&s.initialised, __ATOMIC_RELAXED) == 0) {
      initRecursive(&s.mutex);
      __atomic_store_n(&s.count, 0, __ATOMIC_RELAXED);
      __atomic_store_n(&s.initialised, 1, __ATOMIC_RELEASE);
    }
  }
  pthread_mutex_lock(&s.mutex);
  __atomic_store_n(&s.owner, pthread_self(), __ATOMIC_RELAXED);
  __atomic_fetch_add(&s.count, 1, __ATOMIC_RELEASE);
}

int UT_UnLock(void *, void *, int index) {
  if (!validSection(index))
    return EINVAL;
  CritSectionEntry &s = CritSection[index];
  // Only the holder may change the count; anyone else would spoil it.
  if (__atomic_load_n(&s.initialised, __ATOMIC_ACQUIRE) == 0 || __atomic_load_n(&s.count, __ATOMIC_ACQUIRE) == 0 ||
      !pthread_equal(__atomic_load_n(&s.owner, __ATOMIC_RELAXED), pthread_self()))
    return EPERM;
  __atomic_fetch_sub(&s.count, 1, __ATOMIC_RELAXED);
  return pthread_mutex_unlock(&s.mutex);
}

int UT_Locked(int index) {
  return validSection(index) ? __atomic_load_n(&CritSection[index].count, __ATOMIC_RELAXED) : 0;
}
}
