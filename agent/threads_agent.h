/* The thread analysis (-vt_function=threads) in the VM: a watcher thread
   that looks about every second for deadlocks (cycles of threads each
   waiting for a monitor or java.util.concurrent lock another holds),
   stalls and threads that wait while they hold a monitor or a
   java.util.concurrent lock (with a MonitorWait hook for monitors held
   into Object.wait); the lock-order analyzer when asked; and the list of
   every thread with its times. Each finding is reported once, as a block
   on standard error in the form of a thread dump, and kept for the
   snapshot. */
#ifndef VT_AGENT_THREADS_AGENT_H
#define VT_AGENT_THREADS_AGENT_H

#include <jni.h>

#include <string>
#include <vector>

#include "agent_options.h"

/* Reads the thread analysis's own options from args and sets it up in a
   JVMTI environment of its own, from Agent_OnLoad. Returns false, having
   said why in one line, when it does not run; the program runs on in any
   case. */
bool threadsStart(JavaVM *vm, const AgentOptions &options, const std::vector<std::string> &args);

#endif
