/* The heap analysis (-vt_function=heapdump) in the VM: allocations sampled
   by the VM about every -vt_alloc_interval bytes, each with its class,
   size and stack, tagged so that its death is seen; at the end a full
   collection, a walk of the heap for the live objects by class, and one
   snapshot of kind 2 (".vth"). A VM that does not sample allocations
   (older than 11) gives the histogram only. */
#ifndef VT_AGENT_HEAP_AGENT_H
#define VT_AGENT_HEAP_AGENT_H

#include <jni.h>

#include <string>
#include <vector>

#include "agent_options.h"

/* True when options choose the heap analysis: -vt_function=heapdump. */
bool heapChosen(const AgentOptions &options);

/* Reads the heap analysis's own options from args and sets it up in a
   JVMTI environment of its own, from Agent_OnLoad; with
   -vt_final_snapshot=performance or all it starts the profile too.
   Returns false, having said why in one line, when it does not run; the
   program runs on in any case. */
bool heapStart(JavaVM *vm, const AgentOptions &options, const std::vector<std::string> &args);

#endif
