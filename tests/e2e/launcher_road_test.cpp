// The whole road as a user takes it: vtlauncher -vt_function=profile starts
// the JVM with the agent of the installation directory, the agent writes its
// snapshot where it was asked to, and vtsnap shows the hot method first.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_env.h"
#include "files.h"
#include "run.h"

using namespace vttest;

namespace {

RunResult launch(const std::vector<std::string> &options, const std::string &cwd) {
  std::vector<std::string> argv = {kBin + "/vtlauncher", "-vt_batch", "-vt_javaexe=" + kJava};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-cp", kClasses, "HotMethod", "600"});
  return runProcess(argv, jvmEnv({}), cwd);
}

TEST(ProfileRoad, LauncherAgentAndVtsnapWithTheVersionCheckOnAndOff) {
  SKIP_WITHOUT_JDK();
  for (bool check : {true, false}) {
    SCOPED_TRACE(check ? "version check on" : "version check off");
    std::string cwd = makeTempDir();
    std::string snapshots = makeTempDir();
    RunResult run = launch({"-vt_function=profile", std::string("-vt_check_vm=") + (check ? "true" : "false"),
                            "-vt_snapshot_dir=" + snapshots},
                           cwd);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("HotMethod done"), std::string::npos) << run.out;
    // A current VM is a Java 2 VM: no warning either way.
    EXPECT_EQ(linesStartingWith(run.err, "vtlauncher Warning: ").size(), 0u) << run.err;
    std::string snapshot = snapshots + "/HotMethod_1.vtp";
    EXPECT_EQ(linesStartingWith(run.err, "veltraagent: "),
              std::vector<std::string>{"veltraagent: snapshot written to " + snapshot});
    EXPECT_TRUE(listDir(cwd).empty());
    ASSERT_EQ(listDir(snapshots), std::vector<std::string>{"HotMethod_1.vtp"});

    RunResult shown = runProcess({kBin + "/vtsnap", snapshot}, {}, cwd);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Application  HotMethod\n"), std::string::npos) << shown.out;
    // The run information describes this machine.
    utsname u;
    char host[256] = {};
    ASSERT_EQ(uname(&u), 0);
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string machine = std::string("Host         ") + host + ": " + u.sysname + " " +
                          std::to_string(std::atoi(u.release)) + " on " + u.machine + ", ";
    EXPECT_NE(shown.out.find(machine), std::string::npos) << machine << "\n" << shown.out;
    size_t table = shown.out.find("Hottest methods by self samples\n");
    ASSERT_NE(table, std::string::npos) << shown.out;
    size_t first_row = shown.out.find('\n', shown.out.find('\n', table) + 1) + 1;
    std::string row = shown.out.substr(first_row, shown.out.find('\n', first_row) - first_row);
    EXPECT_NE(row.find("HotMethod.hotLoop(long)"), std::string::npos) << shown.out;
    EXPECT_NE(row.find("HotMethod.java:"), std::string::npos) << row;
  }
}

// The snapshot is named after the program however the command line names
// it, and -vt_output_file may name a directory.
TEST(ProfileRoad, SnapshotNamesFromEveryWayOfNamingTheProgram) {
  SKIP_WITHOUT_JDK();
  const std::string cwd = makeTempDir();
  auto profile = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {kBin + "/vtlauncher", "-vt_batch", "-vt_javaexe=" + kJava, "-vt_function=profile"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, jvmEnv({}), cwd);
  };
  RunResult module = profile({"-m", "jdk.compiler/com.sun.tools.javac.Main", "-version"});
  ASSERT_EQ(module.status, 0) << module.err;
  EXPECT_EQ(linesStartingWith(module.err, "veltraagent: "),
            std::vector<std::string>{"veltraagent: snapshot written to Main_1.vtp"});

  ASSERT_EQ(mkdir((cwd + "/sub").c_str(), 0755), 0);
  RunResult into = profile({"-vt_output_file=sub/run", "-cp", kClasses, "HotMethod", "50"});
  ASSERT_EQ(into.status, 0) << into.err;
  EXPECT_EQ(linesStartingWith(into.err, "veltraagent: "),
            std::vector<std::string>{"veltraagent: snapshot written to sub/run_1.vtp"});
  EXPECT_EQ(listDir(cwd + "/sub"), std::vector<std::string>{"run_1.vtp"});

  RunResult missing = profile({"-vt_output_file=no/dir/run", "-cp", kClasses, "HotMethod", "50"});
  ASSERT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(linesStartingWith(missing.err, "veltraagent: "),
            std::vector<std::string>{"veltraagent: no snapshot written: -vt_output_file names the directory no/dir, "
                                     "which does not exist"});
  EXPECT_EQ(listDir(cwd), (std::vector<std::string>{"Main_1.vtp", "sub"}));
}

// vtlauncher with args on the given java, in a scratch directory of its own
// that is removed afterwards.
RunResult launchOn(const std::string &java, const std::vector<std::string> &args) {
  const std::string cwd = makeTempDir();
  std::vector<std::string> argv = {kBin + "/vtlauncher", "-vt_batch", "-vt_javaexe=" + java};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult run = runProcess(argv, jvmEnv({}), cwd);
  std::filesystem::remove_all(cwd);
  return run;
}

// A typo is named once: by the agent whenever the launcher loads one (it
// also reads the -vt_input file), by the launcher when it loads none.
TEST(ProfileRoad, ATypoIsNamedOnceOnEveryJdk) {
  SKIP_WITHOUT_JDK();
  const std::string input = makeTempDir() + "/opts";
  writeFile(input, "-vt_sample_intervall=1\n");
  const std::string agentTypo =
      "veltraagent: unknown option -vt_sample_intervall=1 (did you mean -vt_sample_interval?); it is ignored";
  const std::string written = "veltraagent: snapshot written to HotMethod_1.vtp";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> launcherLines, agentLines;
  } cases[] = {
      {{"-vt_function=profile", "-vt_sample_intervall=1"}, {}, {agentTypo, written}},
      {{"-vt_function=profile", "-vt_input=" + input}, {}, {agentTypo, written}},
      {{"-vt_functon=profile"}, {"vtlauncher Warning: unknown option -vt_functon; did you mean -vt_function?"}, {}},
      {{"-vt_function=profile", "-vt_sample_intervall=1", "-vt_warn=0"}, {}, {written}},
      // Named even when another option stops the agent.
      {{"-vt_function=profile", "-vt_sample_intervall=1", "-vt_sample_interval=0"},
       {},
       {agentTypo, "veltraagent: invalid value for -vt_sample_interval: -vt_sample_interval=0 (milliseconds from 1 "
                   "to 60000); the program runs without the agent"}},
  };
  for (const std::string &java : everyJava()) {
    for (const auto &c : cases) {
      SCOPED_TRACE(java + " " + c.args.back());
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-cp", kClasses, "HotMethod", "50"});
      const RunResult run = launchOn(java, args);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find("HotMethod done"), std::string::npos);
      EXPECT_EQ(linesStartingWith(run.err, "vtlauncher"), c.launcherLines) << run.err;
      EXPECT_EQ(linesStartingWith(run.err, "veltraagent: "), c.agentLines) << run.err;
    }
  }
  std::filesystem::remove_all(std::filesystem::path(input).parent_path());
}

// java's --class-path, with its value apart or joined by "=", serves the
// program and the agent as -cp does.
TEST(ProfileRoad, ClassPathInBothFormsOfCurrentJdks) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : everyJava()) {
    for (const std::vector<std::string> &form :
         {std::vector<std::string>{"--class-path", kClasses}, {"--class-path=" + kClasses}}) {
      SCOPED_TRACE(java + " " + form[0]);
      std::vector<std::string> args = {"-vt_function=profile"};
      args.insert(args.end(), form.begin(), form.end());
      args.insert(args.end(), {"HotMethod", "50"});
      const RunResult run = launchOn(java, args);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find("HotMethod done"), std::string::npos);
      EXPECT_EQ(linesStartingWith(run.err, "veltraagent: "),
                std::vector<std::string>{"veltraagent: snapshot written to HotMethod_1.vtp"});
    }
  }
}

TEST(CoverageRoad, TheLauncherLoadsTheAgentForCoverage) {
  SKIP_WITHOUT_JDK();
  std::string cwd = makeTempDir();
  RunResult run = launch({"-vt_function=coverage", "-vt_check_vm=false"}, cwd);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("HotMethod done"), std::string::npos);
  EXPECT_EQ(run.err, "veltraagent: snapshot written to HotMethod_1.vtc\n");
  ASSERT_EQ(listDir(cwd), std::vector<std::string>{"HotMethod_1.vtc"});
  RunResult view = runProcess({kBin + "/vtsnap", cwd + "/HotMethod_1.vtc"}, {}, cwd);
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_NE(view.out.find("Class HotMethod (HotMethod.java): "), std::string::npos) << view.out;
}

// The launcher's one child, the VM, once its signal handling is up (its
// signal thread runs); 0 if the launcher ended first.
pid_t runningVm(pid_t launcher) {
  for (;;) {
    pid_t vm = 0;
    std::ifstream(std::filesystem::path("/proc") / std::to_string(launcher) / "task" / std::to_string(launcher) /
                  "children") >>
        vm;
    if (vm > 0)
      for (const auto &task : std::filesystem::directory_iterator(
               "/proc/" + std::to_string(vm) + "/task", std::filesystem::directory_options::skip_permission_denied)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == "Signal Dispatch")
          return vm;
      }
    if (waitpid(launcher, nullptr, WNOHANG) != 0)
      return 0;
    usleep(10 * 1000);
  }
}

// A launcher ended from outside, as a job of its own: the VM is never left
// running, and the launcher returns only once the VM has written its
// snapshot, with the VM's status.
TEST(ProfileRoad, SignalsEndTheVmBeforeTheLauncher) {
  SKIP_WITHOUT_JDK();
  struct Case {
    const char *name;
    int sig;
    bool group;
  } cases[] = {
      {"SIGTERM to the launcher alone", SIGTERM, false},
      {"SIGINT to the whole job, as Ctrl-C sends it", SIGINT, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cwd = makeTempDir();
    std::vector<std::string> args = {kBin + "/vtlauncher",
                                     "-vt_batch",
                                     "-vt_javaexe=" + kJava,
                                     "-vt_function=profile",
                                     "-vt_check_vm=false",
                                     "-cp",
                                     kClasses,
                                     "HotMethod",
                                     "600000"};
    std::vector<std::string> env = environmentWith(jvmEnv({}));
    const pid_t launcher = fork();
    if (launcher == 0) {
      setpgid(0, 0);
      std::vector<char *> argv, envp;
      for (std::string &a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      for (std::string &e : env)
        envp.push_back(e.data());
      envp.push_back(nullptr);
      if (chdir(cwd.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout) ||
          !std::freopen((cwd + "/err").c_str(), "w", stderr))
        _exit(97);
      execve(argv[0], argv.data(), envp.data());
      _exit(98);
    }
    setpgid(launcher, launcher);
    const pid_t vm = runningVm(launcher);
    ASSERT_GT(vm, 0) << readFile(cwd + "/err");
    usleep(300 * 1000);  // past the VM's start, into the program
    kill(c.group ? -launcher : launcher, c.sig);
    int status = 0;
    ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.sig) << status;
    const bool vmLeft = kill(vm, 0) == 0;
    if (vmLeft)
      kill(vm, SIGKILL);
    EXPECT_FALSE(vmLeft) << "the VM was left running";
    // The agent's last word came before the launcher's end. (Whether a VM
    // ended this early has a snapshot is the agent's affair; when it says
    // so, the file is there and whole.)
    const std::string err = readFile(cwd + "/err");
    ASSERT_EQ(linesStartingWith(err, "veltraagent: ").size(), 1u) << err;
    if (err == "veltraagent: snapshot written to HotMethod_1.vtp\n") {
      const RunResult shown = runProcess({kBin + "/vtsnap", cwd + "/HotMethod_1.vtp"}, {}, cwd);
      EXPECT_EQ(shown.status, 0) << shown.err;
    }
  }
}

}  // namespace
