/*
 * Builds a scratch installation under /tmp for each test, runs the launcher in it and reads back
 * what the test VM recorded. SetUp fills the env map, tests change it, and launchAs turns the
 * whole map into the environment of the next run, so a setting stays until it is removed. The VM's
 * record file lies in the scratch root, which links launchAs and record().
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace vttest {

void LauncherTest::SetUp() {
  char tmpl[] = "/tmp/vtlauncher-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so the template has to be a writable array and not
  // a string literal.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root = tmpl;
  toolBin = root + "/tool/bin";
  jdkBin = root + "/jdk/bin";
  java = jdkBin + "/java";
  work = root + "/work";
  makeDirs(toolBin);
  makeDirs(jdkBin);
  makeDirs(work);
  // A copy, not a link: a launcher started through a link belongs to the
  // directory the link points into.
  fs::copy_file(VT_LAUNCHER_EXE, toolBin + "/vtlauncher");
  fs::create_symlink(VT_UTIL_LIB, toolBin + "/libvtutil.so");
  installVm(java);
  env["PATH"] = jdkBin + ":/usr/bin:/bin";
  env["VT_TESTVM_RECORD"] = root + "/record";
  // The sanitizer settings of the test run reach the programs it starts.
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char *value = std::getenv(name))
      env[name] = value;
}

void LauncherTest::TearDown() {
  // rm walks directories deeper than PATH_MAX, which some tests make.
  const std::string command = "rm -rf '" + root + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

void LauncherTest::installVm(const std::string &path) {
  makeDirs(fs::path(path).parent_path());
  fs::create_symlink(VT_TEST_VM, path);
}

void LauncherTest::setEnv(const std::string &name, const std::string &value) { env[name] = value; }
void LauncherTest::unsetEnv(const std::string &name) { env.erase(name); }

void LauncherTest::vmVersion(const std::string &text, int status) {
  env["VT_TESTVM_VERSION"] = text;
  env["VT_TESTVM_VERSION_STATUS"] = std::to_string(status);
}

RunResult LauncherTest::launch(const std::vector<std::string> &args) { return launchAs(toolBin + "/vtlauncher", args); }

RunResult LauncherTest::launchAs(const std::string &argv0, const std::vector<std::string> &args) {
  // Drops the record of an earlier launch; otherwise a run that ends before any VM starts would
  // still show present as true.
  std::remove((root + "/record").c_str());
  std::vector<std::string> argv{argv0};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envList;
  for (const auto &[k, v] : env)
    envList.push_back(k + "=" + v);
  RunOptions options;
  options.cwd = work;
  options.stdinFile = stdinFile;
  options.unprivileged = unprivileged;
  return runProgram(toolBin + "/vtlauncher", argv, envList, options);
}

std::string LauncherTest::usage() {
  // Runs the launcher once per test process, at the first call; later tests get the same text
  // whatever their environment is.
  static const std::string text = launch({}).err;
  return text;
}

Record LauncherTest::record() const {
  Record r;
  std::ifstream in(root + "/record");
  std::string line;
  while (std::getline(in, line)) {
    r.present = true;
    if (line.rfind("cwd=", 0) == 0) {
      r.cwd = line.substr(4);
    } else if (line.rfind("arg=", 0) == 0) {
      r.args.push_back(line.substr(4));
    } else if (line.rfind("env=", 0) == 0) {
      // The search starts behind the "env=" prefix and takes the first "=" there, so "env=A=b=c"
      // gives the name A and the value "b=c".
      const auto eq = line.find('=', 4);
      r.env[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
  }
  return r;
}

std::string LauncherTest::agentArg(const Record &r, int n) const {
  const auto it = r.env.find("VELTRA_ARGS_" + std::to_string(n));
  return it == r.env.end() ? "<unset>" : it->second;
}

}  // namespace vttest
