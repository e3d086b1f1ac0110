/* The native side of NativeWork: busy loops outside Java, and a library of
   the program's own that uses SIGPROF for a timer of its own, as some
   native libraries do. */
#include <jni.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

static volatile long own_signals;

static void onOwnSignal(int sig) {
  (void)sig;
  own_signals++;
}

static void takeSignal(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onOwnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPROF, &action, NULL);
  struct itimerval timer = {{0, 2000}, {0, 2000}};
  setitimer(ITIMER_PROF, &timer, NULL);
}

/* Preloaded with VT_TEST_SIGPROF_AT_LOAD set, the library has the signal
   before the VM and its agent start. */
__attribute__((constructor)) static void atLoad(void) {
  if (getenv("VT_TEST_SIGPROF_AT_LOAD") != NULL)
    takeSignal();
}

/* The thread's own processor time: a loaded machine gives the same work. */
static double nowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static volatile unsigned long sink;

static void spinFor(jlong ms) {
  double end = nowMs() + (double)ms;
  unsigned long x = 1;
  while (nowMs() < end)
    for (int i = 0; i < 10000; i++)
      x = x * 2862933555777941757ul + 3037000493ul;
  sink = x;
}

JNIEXPORT void JNICALL Java_NativeWork_spin(JNIEnv *env, jclass cls, jlong ms) {
  (void)env;
  (void)cls;
  spinFor(ms);
}

struct Attached {
  JavaVM *vm;
  jlong ms;
};

static void *attachedMain(void *arg) {
  struct Attached *a = arg;
  JNIEnv *env = NULL;
  JavaVMAttachArgs attach = {JNI_VERSION_1_8, "attached-native", NULL};
  if ((*a->vm)->AttachCurrentThread(a->vm, (void **)&env, &attach) != JNI_OK)
    return NULL;
  spinFor(a->ms);
  (*a->vm)->DetachCurrentThread(a->vm);
  return NULL;
}

JNIEXPORT void JNICALL Java_NativeWork_spinAttached(JNIEnv *env, jclass cls, jlong ms) {
  (void)cls;
  struct Attached a = {NULL, ms};
  (*env)->GetJavaVM(env, &a.vm);
  pthread_t thread;
  if (pthread_create(&thread, NULL, attachedMain, &a) == 0)
    pthread_join(thread, NULL);
}

JNIEXPORT void JNICALL Java_NativeWork_takeSignal(JNIEnv *env, jclass cls) {
  (void)env;
  (void)cls;
  takeSignal();
}

JNIEXPORT jlong JNICALL Java_NativeWork_ownSignals(JNIEnv *env, jclass cls) {
  (void)env;
  (void)cls;
  return own_signals;
}
