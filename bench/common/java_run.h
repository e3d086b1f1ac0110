// One JVM started by a bench: the VM options, then the agent's switch when
// the agent is asked for (its options handed over as VELTRA_ARGS_0, 1, ...,
// its library found through LD_LIBRARY_PATH), then the program; timed by
// the wall clock around the whole run.
#ifndef VT_BENCH_COMMON_JAVA_RUN_H
#define VT_BENCH_COMMON_JAVA_RUN_H

#include <time.h>

#include <string>
#include <vector>

#include "run.h"

namespace benchjava {

struct Run {
  std::string java;                  // the java executable
  std::vector<std::string> vm;       // VM options ("-Xmx512m")
  std::vector<std::string> agent;    // the agent's options ("-vt_function=coverage"); none: no agent
  std::string agent_dir;             // the directory of libveltraagent.so
  std::vector<std::string> program;  // "-cp", classes, the main class and its arguments
  std::string cwd;                   // "": this process's
};

struct Result {
  vttest::RunResult run;  // status, standard output and error, processor time
  double seconds = 0;     // wall clock of the whole run
};

// Runs r to its end; the result is the caller's.
inline Result runJava(const Run &r) {
  std::vector<std::string> argv = {r.java};
  argv.insert(argv.end(), r.vm.begin(), r.vm.end());
  std::vector<std::string> set;
  if (!r.agent.empty()) {
    argv.push_back("-Xrunveltraagent:");
    set.push_back("LD_LIBRARY_PATH=" + r.agent_dir);
    for (size_t i = 0; i < r.agent.size(); ++i)
      set.push_back("VELTRA_ARGS_" + std::to_string(i) + "=" + r.agent[i]);
  }
  argv.insert(argv.end(), r.program.begin(), r.program.end());
  vttest::RunOptions options;
  options.cwd = r.cwd;
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  Result out;
  out.run = vttest::runProgram(argv[0], argv, vttest::environmentWith(set), options);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  out.seconds = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
  return out;
}

}  // namespace benchjava

#endif
