/* The lock-order analyzer (LO) in the VM, in a JVMTI environment of its
   own: the program's classes get hooks as they load (threads_lock_hooks.h;
   the Java library's and the agent's own never do, and with
   -vt_threads_filter only the classes it names), and each hook adds to
   the lock-order graph an edge from every monitor the thread holds to the
   one it takes, re-entry aside. Its cycles are the potential deadlocks. */
#ifndef VT_AGENT_THREADS_LOCK_ORDER_H
#define VT_AGENT_THREADS_LOCK_ORDER_H

#include <jni.h>

#include <string>
#include <utility>
#include <vector>

#include "threads_model.h"
#include "threads_options.h"

/* Sets the analyzer up from Agent_OnLoad. Returns false, having said why
   in one line, when it cannot run. */
bool lockOrderStart(JavaVM *vm, const ThreadsOptions &options);

/* The potential deadlocks not given out before, each with a key of its
   own (the same set of locks gives the same key). Empty when the analyzer
   does not run. Safe from any thread. */
std::vector<std::pair<Finding, std::string>> lockOrderFindings();

#endif
