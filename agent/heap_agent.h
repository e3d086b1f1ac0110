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

/* The entry of the profile function (-vt_function=profile, performance or
   heapdump), from Agent_OnLoad: the kinds of -vt_final_snapshot choose
   what runs. The heap snapshot (heapdump, all) sets up the heap analysis
   in a JVMTI environment of its own; the profile (performance, all)
   starts the profile in another. Without the option, heapdump writes the
   heap snapshot and profile and performance the profile; with none
   nothing runs. Reads the heap analysis's and the profile's own options
   from args first, so that a bad one stops both. Returns whether the heap analysis runs; each
   refusal is said in one line, and the program runs on in any case. */
bool heapStart(JavaVM *vm, const AgentOptions &options, const std::vector<std::string> &args);

#endif
