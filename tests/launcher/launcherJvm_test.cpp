// End to end on a real JVM: a compiled class launched through vtlauncher,
// the test agent loaded by -Xrun from the launcher's own installation
// directory, the program's output and status back through the launcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "harness.h"

namespace fs = std::filesystem;

namespace vttest {
namespace {

const std::string kJdkBin = VT_TEST_JDK_BIN;

class Jvm : public LauncherTest {
protected:
  void SetUp() override {
    if (kJdkBin.empty())
      GTEST_SKIP() << "no JDK with javac and JVMTI headers was found when building (set "
                      "VT_JDK_HOME): the end-to-end launcher tests do not run";
    LauncherTest::SetUp();
    fs::create_symlink(VT_TEST_AGENT, toolBin + "/libveltraagent.so");
    // The real java is found through PATH, as a user's would be.
    setEnv("PATH", kJdkBin + ":/usr/bin:/bin");
    setEnv("VT_TEST_AGENT_OUT", root + "/agent");
    for (const std::string &entry : jvmEnv({})) {
      const size_t eq = entry.find('=');
      setEnv(entry.substr(0, eq), entry.substr(eq + 1));
    }
  }

  std::map<std::string, std::string> agentSaw() const {
    std::map<std::string, std::string> saw;
    std::istringstream in(readFile(root + "/agent"));
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      saw[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return saw;
  }
};

TEST_F(Jvm, ProfileLaunchLoadsTheAgentFromTheInstallation) {
  const std::string warning =
      "vtlauncher Warning: Java2 VM was specified but \"" + kJdkBin + "/java\" is not a recognized Java2 VM\n";
  struct Case {
    std::string checkVm;
    std::string err;
  } cases[] = {{"-vt_check_vm=true", warning}, {"-vt_check_vm=false", ""}};
  for (const auto &c : cases) {
    const RunResult r =
        launch({"-vt_batch", c.checkVm, "-vt_function=profile", "-cp", VT_TEST_CLASSES, "ExitWith", "3", "a", "b c"});
    EXPECT_EQ(r.status, 3) << c.checkVm << "\n" << r.err;
    EXPECT_EQ(r.out, "ExitWith:a,b,c\n") << c.checkVm;
    EXPECT_EQ(r.err, c.err) << c.checkVm;
    const auto saw = agentSaw();
    EXPECT_EQ(saw.count("library") ? fs::path(saw.at("library")).parent_path().string() : "", toolBin) << c.checkVm;
    EXPECT_EQ(saw.at("options"), "") << c.checkVm;
    EXPECT_EQ(saw.at("VELTRA_ARGS_0"), "-vt_batch") << c.checkVm;
    EXPECT_EQ(saw.at("VELTRA_ARGS_1"), c.checkVm);
    EXPECT_EQ(saw.at("VELTRA_ARGS_2"), "-vt_function=profile");
    EXPECT_EQ(saw.at("VELTRA_ARGS_3"), "-vt_program_name=ExitWith");
    EXPECT_EQ(saw.count("VELTRA_ARGS_4"), 0u);
    EXPECT_EQ(saw.at("classpath"), std::string(VT_TEST_CLASSES) + ":" + toolBin + "/vtagent.jar:");
    fs::remove(root + "/agent");
  }
}

TEST_F(Jvm, WithoutAFunctionTheVmRunsWithoutTheAgent) {
  const RunResult r = launch({"-vt_batch", "-cp", VT_TEST_CLASSES, "ExitWith", "0", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ExitWith:x\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(root + "/agent"));
}

TEST_F(Jvm, CheckVersionModeOnTheInstalledJdk) {
  // A current VM names no 1.2 or 1.3 version: not a Java 2 VM of that family.
  const RunResult r = launch({"-vt_check_version=" + kJdkBin + "/java"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
}  // namespace vttest
