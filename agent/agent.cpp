/* libveltraagent.so: the analysis agent the VM loads through
   -Xrunveltraagent:. It reads its options from VELTRA_ARGS_<n> and the
   -vt_input file they name, and starts the analysis function they ask for,
   which takes its own JVMTI environment. Whatever goes wrong, it reports one line and lets the
   program run on: Agent_OnLoad always returns JNI_OK. */
#include <jvmti.h>

#include <string>

#include "agent_message.h"
#include "agent_options.h"
#include "coverage.h"
#include "heap_agent.h"
#include "threads_agent.h"

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM *vm, char *, void *) {
  // The switch given twice (the user's own beside the launcher's) loads
  // this library once and calls here twice; one agent state serves one load.
  static bool loaded = false;
  if (loaded) {
    agentMessage("loaded more than once; only the first load profiles");
    return JNI_OK;
  }
  loaded = true;
  std::string problem;
  const std::vector<std::string> args = withInputFileOptions(veltraArgs(), problem);
  if (!problem.empty())
    agentMessage("%s", problem.c_str());
  AgentOptions options;
  const bool read = readAgentOptions(args, options, problem);
  // The launcher leaves these to the agent whenever it loads one.
  if (options.function != AgentFunction::None && !options.quiet && options.warn_level >= 1)
    for (const std::string &line : unknownOptionWarnings(args))
      agentMessage("%s", line.c_str());
  if (!read) {
    agentMessage("%s; the program runs without the agent", problem.c_str());
    return JNI_OK;
  }
  switch (options.function) {
  case AgentFunction::None:
    return JNI_OK;
  case AgentFunction::Threads:
    threadsStart(vm, options, args);
    return JNI_OK;
  case AgentFunction::Coverage:
    coverageStart(vm, options);
    return JNI_OK;
  case AgentFunction::Profile:
    // The final snapshot's kinds choose the heap analysis, the profile or both.
    heapStart(vm, options, args);
    return JNI_OK;
  }
  return JNI_OK;
}
