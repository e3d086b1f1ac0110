/*
 * Builds the environment and command line for one Java program with the agent loaded, passing the
 * agent its options through numbered variables (VELTRA_ARGS_0, VELTRA_ARGS_1 and so on), and runs
 * it to its end.
 */
#include "jvm_run.h"

#include "e2e_env.h"

vttest::RunResult runJvm(const JvmRun &run, const std::string &cwd) {
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + kBin};
  for (size_t i = 0; i < run.agent_args.size(); ++i)
    env.push_back("VELTRA_ARGS_" + std::to_string(i) + "=" + run.agent_args[i]);
  env.insert(env.end(), run.env.begin(), run.env.end());
  env = vttest::jvmEnv(env);
  // A sanitizer's runtime, when the build has one, stays first.
  if (!run.preload.empty()) {
    bool added = false;
    // Appends to an existing entry, because a second LD_PRELOAD would compete with the first.
    for (std::string &entry : env)
      if (entry.rfind("LD_PRELOAD=", 0) == 0) {
        entry += ":" + run.preload;
        added = true;
      }
    if (!added)
      env.push_back("LD_PRELOAD=" + run.preload);
  }
  std::vector<std::string> argv;
  // After timeout_s seconds the program is asked to end; 5 seconds later it is killed.
  if (run.timeout_s > 0)
    argv = {"/usr/bin/timeout", "-k", "5", std::to_string(run.timeout_s)};
  argv.push_back(run.java.empty() ? kJava : run.java);
  argv.insert(argv.end(), run.vm_options.begin(), run.vm_options.end());
  argv.insert(argv.end(), {"-Xrunveltraagent:", "-cp", kClasses, run.program});
  argv.insert(argv.end(), run.program_args.begin(), run.program_args.end());
  return vttest::runProcess(argv, env, cwd);
}

std::vector<std::string> installedJavas() {
  std::vector<std::string> javas = {kJava};
  for (const std::string &java : otherJavas())
    javas.push_back(java);
  return javas;
}
