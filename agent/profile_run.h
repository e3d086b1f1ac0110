/* The profile function of the agent: sampling from VM start to VM death
   and one snapshot of kind 1 (a calling-context tree) at the end. Samples
   come from the asynchronous walk where the VM has one, else from JVMTI
   stack traces, which is said once. */
#ifndef VT_AGENT_PROFILE_RUN_H
#define VT_AGENT_PROFILE_RUN_H

#include <jvmti.h>

#include "agent_options.h"

/* Sets up profiling with an environment of its own, from Agent_OnLoad.
   Reads the profile's own options from args. Returns false, having said
   why in one line, when the program runs without profiling. */
bool profileStart(JavaVM *vm, const AgentOptions &options, const std::vector<std::string> &args);

#endif
