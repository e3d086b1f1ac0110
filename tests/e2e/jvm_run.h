/* Runs a Java test program in a real JVM with the agent of this build
   loaded as the launcher loads it (-Xrunveltraagent:, the library along
   LD_LIBRARY_PATH, the options in VELTRA_ARGS_<n>). */
#ifndef VT_E2E_JVM_RUN_H
#define VT_E2E_JVM_RUN_H

#include <string>
#include <vector>

#include "run.h"

struct JvmRun {
  std::string java;                       // empty: the JDK of the build
  std::vector<std::string> agent_args;    // VELTRA_ARGS_0, 1, ...
  std::vector<std::string> vm_options;    // before the agent switch
  std::string program;                    // main class among the test classes
  std::vector<std::string> program_args;  //
  std::vector<std::string> env;           // more NAME=value entries
  std::string preload;                    // a library the VM loads before all else
  int timeout_s = 0;                      // killed after this long (status 124 or 137); 0: never
};

/* Runs it in cwd and waits. */
vttest::RunResult runJvm(const JvmRun &run, const std::string &cwd);

/* The JDK of the build first, then every other JVM installed beside it. */
std::vector<std::string> installedJavas();

#endif
