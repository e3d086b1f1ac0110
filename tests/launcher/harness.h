// Runs the built launcher as a user does, in a scratch installation of its
// own, with a test VM standing in for java.
#ifndef VT_TESTS_LAUNCHER_HARNESS_H
#define VT_TESTS_LAUNCHER_HARNESS_H

#include <gtest/gtest.h>

#include "files.h"
#include "run.h"

#include <map>
#include <string>
#include <vector>

namespace vttest {

// What the test VM recorded of its last normal (not -version) run.
struct Record {
  bool present = false;
  std::string cwd;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool has(const std::string &name) const { return env.count(name) != 0; }
};

// A scratch directory per test:
//   tool/bin/vtlauncher, tool/bin/libvtutil.so   the installation
//   jdk/bin/java                                  the test VM, found through PATH
//   work/                                         the directory the launcher starts in
class LauncherTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the launcher (started by its full path) with these arguments.
  RunResult launch(const std::vector<std::string> &args);
  // As launch, with argv[0] as given and the program as the kernel finds it.
  RunResult launchAs(const std::string &argv0, const std::vector<std::string> &args);

  // Sets (or with an empty value and unset=true, removes) an environment
  // entry for the next runs.
  void setEnv(const std::string &name, const std::string &value);
  void unsetEnv(const std::string &name);
  // The test VM's version output and status for -version.
  void vmVersion(const std::string &text, int status = 0);
  // Installs a test VM at path (a link to the test VM program).
  void installVm(const std::string &path);

  // The usage text, as a run without arguments writes it.
  std::string usage();

  Record record() const;
  std::string agentArg(const Record &r, int n) const;

  std::string root;     // the scratch directory
  std::string toolBin;  // prog_dir of the launcher
  std::string jdkBin;   // holds java
  std::string java;     // jdkBin + "/java"
  std::string work;     // starting directory
  std::string stdinFile = "/dev/null";
  bool unprivileged = false;  // runs as the user nobody when the tests run as root
  std::map<std::string, std::string> env;
};

}  // namespace vttest

#endif
