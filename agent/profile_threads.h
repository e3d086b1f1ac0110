/* The profile's Java threads as JVMTI shows them: each registered in the
   thread table when it starts and unregistered when it ends, the threads
   alive before that was watched found and registered once sampling
   begins, and their names. A thread that cannot be sampled is said once. */
#ifndef VT_AGENT_PROFILE_THREADS_H
#define VT_AGENT_PROFILE_THREADS_H

#include <jvmti.h>

#include <atomic>
#include <string>

#include "profile_cct.h"

/* The name of the sampler's own thread, which is never sampled. */
extern const char kSamplerName[];

/* Whether the one-time notice of unsampled threads is kept quiet. Called
   before the first registration. */
void profileThreadsSetUp(bool quiet);

/* A thread's name as the VM gives it; "" when it cannot. */
std::string profileThreadName(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread);

/* The state of a thread as its java.lang.Thread keeps it, for the sampler
   thread's elapsed rounds: a field read, where JVMTI's GetThreadState
   searches the VM's list of threads, a cost per thread that grows with
   their number. A thread running a native method reads as running (its
   walk tells it apart). Falls back to JVMTI when the field is not there.
   Only the sampler thread calls it. */
CctState profileThreadState(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread);

/* Registers thread, the calling thread, unless it is the sampler. */
void profileRegisterThread(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread);

/* Registers the Java threads alive before ThreadStart was watched (the
   VM's own early ones, those of the start phase) whose native threads
   the VM has named after them. Called on the sampler thread once sampling
   has started; gives up, leaving them unregistered, once cut turns true
   (the program has ended, and the VM's end waits for the sampler). */
void profileRegisterExistingThreads(jvmtiEnv *jvmti, JNIEnv *jni, const std::atomic<bool> &cut);

/* The ThreadStart and ThreadEnd events. */
void JNICALL profileOnThreadStart(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread);
void JNICALL profileOnThreadEnd(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread);

#endif
