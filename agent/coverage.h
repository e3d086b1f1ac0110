/* Coverage: which lines and methods of the recorded classes ran. Each
   class the filters let in is looked at when the VM prepares it: a one-shot
   breakpoint goes on the first instruction of each of its methods, and at a
   method's first entry on the first instruction of each line table entry.
   A breakpoint is cleared at its first hit, with every other one of its
   line, so a covered line costs nothing afterwards and a method never
   called costs one breakpoint. Triggers keep a breakpoint on the first
   instruction of their methods; exit triggers ask for the frame's end,
   which comes by a return or an exception. */
#ifndef VT_AGENT_COVERAGE_H
#define VT_AGENT_COVERAGE_H

#include <jvmti.h>

#include "agent_options.h"

/* Reads the coverage options and registers with the VM in a JVMTI
   environment of its own. Returns false, having said why in one line, when
   the options are bad or the VM cannot give coverage; the program then runs
   without it. Called once, from Agent_OnLoad. */
bool coverageStart(JavaVM *vm, const AgentOptions &options);

#endif
