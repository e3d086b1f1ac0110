/* The thread analysis's watcher: an agent thread that about every second
   looks at every thread for deadlocks, stalls and waits while holding a
   lock, and tells the lock-order cycles found since its last look.
   Internal to agent/threads_*.cpp. */
#ifndef VT_AGENT_THREADS_WATCHER_H
#define VT_AGENT_THREADS_WATCHER_H

#include <jvmti.h>

namespace vtthreads {

/* Starts the watcher (from VMInit); says so in one line when it cannot. */
void startWatcher(jvmtiEnv *jvmti, JNIEnv *jni);

/* Shows and keeps the lock-order cycles found since the last look. */
void reportLockOrders();

}  // namespace vtthreads

#endif
