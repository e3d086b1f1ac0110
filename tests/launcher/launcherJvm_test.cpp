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
  // The installed JDK is a current Java 2 VM: no warning with the check on.
  struct Case {
    std::string checkVm;
    std::string err;
  } cases[] = {{"-vt_check_vm=true", ""}, {"-vt_check_vm=false", ""}};
  for (const auto &c : cases) {
    const RunResult r =
        launch({"-vt_batch", c.checkVm, "-vt_function=profile", "-cp", VT_TEST_CLASSES, "ExitWith", "3", "a", "b c"});
    EXPECT_EQ(r.status, 3) << c.checkVm << "\n" << r.err;
    // The program's own arguments reach it whole, as java hands them over.
    EXPECT_EQ(r.out, "ExitWith:a,b c\n") << c.checkVm;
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

TEST_F(Jvm, ProgramInTheCurrentDirectory) {
  // No -cp and no CLASSPATH: the class beside the user is found as java
  // finds it.
  fs::copy_file(std::string(VT_TEST_CLASSES) + "/ExitWith.class", work + "/ExitWith.class");
  unsetEnv("CLASSPATH");
  const RunResult r = launch({"-vt_batch", "-vt_function=profile", "ExitWith", "4", "here"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.out, "ExitWith:here\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(agentSaw().at("classpath"), ".:" + toolBin + "/vtagent.jar");
}

TEST_F(Jvm, CheckVersionModeOnTheInstalledJdk) {
  // Through a link, as /usr/bin/java is: the installation is the link's
  // target's.
  fs::create_symlink(kJdkBin + "/java", root + "/java");
  for (const std::string &exe : {kJdkBin + "/java", root + "/java"}) {
    const RunResult r = launch({"-vt_check_version=" + exe});
    EXPECT_EQ(r.status, 0) << exe;
    EXPECT_EQ(r.out + r.err, "") << exe;
  }
}

}  // namespace
}  // namespace vttest
