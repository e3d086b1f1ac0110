/* The profile's Java threads as JVMTI shows them: each registered in the
   thread table when it starts and unregistered when it ends, the threads
   alive before that was watched found and registered once sampling
   begins, and their names. A thread that cannot be sampled is said once. */
#ifndef VT_AGENT_PROFILE_THREADS_H
#define VT_AGENT_PROFILE_THREADS_H

#include <jvmti.h>

#include <string>

/* The name of the sampler's own thread, which is never sampled. */
extern const char kSamplerName[];

/* Whether the one-time notice of unsampled threads is kept quiet. Called
   before the first registration. */
void profileThreadsSetUp(bool quiet);

/* A thread's name as the VM gives it; "" when it cannot. */
std::string profileThreadName(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread);

/* Registers thread, the calling thread, unless it is the sampler. */
void profileRegisterThread(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread);

/* Registers the Java threads alive before ThreadStart was watched (the
   VM's own early ones, those of the start phase) whose native threads
   the VM has named after them. Called on the sampler thread once sampling
   has started. */
void profileRegisterExistingThreads(jvmtiEnv *jvmti, JNIEnv *jni);

/* The ThreadStart and ThreadEnd events. */
void JNICALL profileOnThreadStart(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread);
void JNICALL profileOnThreadEnd(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread);

#endif
