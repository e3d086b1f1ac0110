/* Coverage: which lines and methods of the classes the filters let in ran.
   The program's classes get line probes as the VM loads them
   (coverage_probes.h, coverage_table.h): a probe marks its slot of a table
   and the compiled code keeps its speed. Classes that cannot take probes
   (the JDK's, whose modules cannot see the probes' class, those prepared
   before the VM started, and class files the probes would not fit) are
   watched by one-shot breakpoints instead: one on the first instruction of
   each method when the class is prepared, and at a method's first entry
   one on the first instruction of each line table entry, each cleared at
   its first hit with every other one of its line. Triggers keep a
   breakpoint on the first instruction of their methods; exit triggers ask
   for the frame's end, which comes by a return or an exception. */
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
