/* Runs a program as a user would, for the end-to-end tests: its own
   directory, its environment with chosen entries set, its output captured. */
#ifndef VT_E2E_PROCESS_RUN_H
#define VT_E2E_PROCESS_RUN_H

#include <string>
#include <vector>

struct ProcessRun {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

/* Runs argv[0] (a path) with argv in cwd. The environment is the test's own
   without any VELTRA_ARGS_<n>, plus the NAME=value entries of env. */
ProcessRun runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      const std::string &cwd);

/* As runProcess, as the user nobody when the tests run as root (so that
   file permissions hold), else as the tests' own user. */
ProcessRun runProcessUnprivileged(const std::vector<std::string> &argv, const std::string &cwd);

/* A new empty directory under the system's temporary directory. */
std::string makeTempDir();

/* A small file system of the tests' own (a tmpfs of size bytes) mounted on
   an existing directory, in a mount namespace that this process enters and
   its children inherit: read-only, or with all but room bytes taken by a
   file "filler". Unmounted again at the end of its scope. ok is false where
   the system does not let the tests mount one. */
class SmallDisk {
public:
  SmallDisk(const std::string &dir, size_t size, size_t room, bool read_only);
  ~SmallDisk();
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  bool ok = false;

private:
  std::string dir_;
};

/* The names in a directory, sorted, without "." and "..". */
std::vector<std::string> listDir(const std::string &dir);

/* The lines of a text that begin with prefix. */
std::vector<std::string> linesStartingWith(const std::string &text, const std::string &prefix);

#endif
