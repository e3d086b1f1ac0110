/* Native threads that never touch the VM's own storage: started before
   the VM when the library is preloaded with VT_TEST_MALLOC_THREADS=<count>,
   and beside a Java thread that calls StartBurst.allocateBeside, whose
   native name they inherit. Each allocates and frees for the milliseconds
   it is given (VT_TEST_MALLOC_MS for the preloaded ones), and one more
   sleeps as long, counting the signal handlers that interrupt its sleep
   (a sleep is never restarted): at the end the process prints
   "native threads signalled: <count>" on standard error. */
#include <errno.h>
#include <jni.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double nowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static volatile unsigned long sink;

static void *allocateMain(void *arg) {
  double end = nowMs() + (double)(intptr_t)arg;
  void *kept[16] = {0};
  unsigned long x = 1;
  while (nowMs() < end)
    for (int i = 0; i < 1000; i++) {
      x = x * 2862933555777941757ul + 3037000493ul;
      void **slot = &kept[x % 16];
      free(*slot);
      // Past the sizes the thread's own cache keeps: every call takes
      // the arena's lock.
      *slot = malloc(2048 + (x >> 40) % 60000);
      if (*slot != NULL)
        memset(*slot, (int)x, 16);
    }
  for (int i = 0; i < 16; i++)
    free(kept[i]);
  sink = x;
  return NULL;
}

static volatile int signalled;

static void *sleepMain(void *arg) {
  long ms = (long)(intptr_t)arg;
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR)
    __atomic_add_fetch(&signalled, 1, __ATOMIC_RELAXED);
  return NULL;
}

static void start(void *(*main)(void *), long ms) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, main, (void *)(intptr_t)ms) == 0)
    pthread_detach(thread);
}

static int started;

__attribute__((constructor)) static void atLoad(void) {
  const char *count = getenv("VT_TEST_MALLOC_THREADS");
  const char *ms = getenv("VT_TEST_MALLOC_MS");
  long n = count != NULL ? atol(count) : 0;
  for (long i = 0; i < n; i++)
    start(allocateMain, ms != NULL ? atol(ms) : 1000);
  if (n > 0) {
    start(sleepMain, ms != NULL ? atol(ms) : 1000);
    started = 1;
  }
}

__attribute__((destructor)) static void atEnd(void) {
  if (started)
    fprintf(stderr, "native threads signalled: %d\n", __atomic_load_n(&signalled, __ATOMIC_RELAXED));
}

JNIEXPORT void JNICALL Java_StartBurst_allocateBeside(JNIEnv *env, jclass cls, jint ms) {
  (void)env;
  (void)cls;
  start(allocateMain, ms);
  start(sleepMain, ms);
}
