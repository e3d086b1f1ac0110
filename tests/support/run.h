// Runs a program as a user would, for the tests and the benchmarks: its own
// directory, environment and standard input, its output captured or thrown
// away, and how it ended.
#ifndef VT_TESTS_SUPPORT_RUN_H
#define VT_TESTS_SUPPORT_RUN_H

#include <string>
#include <vector>

namespace vttest {

struct RunResult {
  int status = -1;        // exit status, 128 + signal, or -1 when it could not be started
  std::string out;        // standard output (empty when discarded)
  std::string err;        // standard error (empty when discarded), or why it could not be started
  long stdinOffset = 0;   // how far the program read its standard input file
  double cpuSeconds = 0;  // user and system time of the program and the children it waited for
};

struct RunOptions {
  std::string cwd;                      // starting directory; empty: the caller's
  std::string stdinFile = "/dev/null";  // standard input
  bool discardOutput = false;           // output to /dev/null instead of captured
  bool unprivileged = false;            // as the user nobody when the caller is root, so that modes bind
};

// Runs program with argv (argv[0] included, as the program sees it) and
// exactly the environment env ("NAME=value" entries), and waits for it.
// cwd may be deeper than PATH_MAX.
RunResult runProgram(const std::string &program, const std::vector<std::string> &argv,
                     const std::vector<std::string> &env, const RunOptions &options = {});

// This process's environment with the NAME=value entries of set in place of
// their names' own, and without the agent's VELTRA_ARGS_<n> options, so that
// none reach a run unasked.
std::vector<std::string> environmentWith(const std::vector<std::string> &set);

// env with the entries that every VM run of the tests needs: the VM is not
// instrumented, so under AddressSanitizer its runtime goes first, for the
// sanitized libraries of this build that the VM loads, and the VM's own
// allocations are not leak-checked.
std::vector<std::string> jvmEnv(std::vector<std::string> env);

// Runs argv[0] (a path) with argv in cwd and environmentWith(env).
inline RunResult runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                            const std::string &cwd) {
  RunOptions options;
  options.cwd = cwd;
  return runProgram(argv[0], argv, environmentWith(env), options);
}

// As runProcess with no entries set, as the user nobody when the caller is root.
inline RunResult runProcessUnprivileged(const std::vector<std::string> &argv, const std::string &cwd) {
  RunOptions options;
  options.cwd = cwd;
  options.unprivileged = true;
  return runProgram(argv[0], argv, environmentWith({}), options);
}

}  // namespace vttest

#endif
