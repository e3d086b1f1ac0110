// The whole road as a user takes it: vtlauncher -vt_function=profile starts
// the JVM with the agent of the installation directory, the agent writes its
// snapshot where it was asked to, and vtsnap shows the hot method first.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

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
    // This VM's version text is not one the launcher knows: it says so and
    // goes on, only when it checks.
    EXPECT_EQ(linesStartingWith(run.err, "vtlauncher Warning: ").size(), check ? 1u : 0u) << run.err;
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
    EXPECT_NE(row.find("HotMethod.hotLoop(J)J"), std::string::npos) << shown.out;
    EXPECT_NE(row.find("HotMethod.java:"), std::string::npos) << row;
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

}  // namespace
