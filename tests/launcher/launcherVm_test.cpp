// VM kind, the java executable, the version check through the shell, the
// per-VM adjustments of the VM's command line, and check-version mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace vttest {
namespace {

using Args = std::vector<std::string>;

class Vm : public LauncherTest {
protected:
  // The VM's arguments after the executable.
  Args vmArgs() {
    // The first recorded argument is the executable and is cut off. The checks here are EXPECT,
    // since ASSERT cannot be used in a function that returns a value, so an empty record needs its
    // own way out before begin() + 1.
    Record r = record();
    EXPECT_TRUE(r.present);
    if (r.args.empty())
      return {};
    return Args(r.args.begin() + 1, r.args.end());
  }
};

// What the test VM prints when asked for its version. The rows below depend on small differences:
// the third version digit, the word IBM and the word HotSpot.
const std::string NONIBM_122 = "java version \"1.2.2\"\nClassic VM (build 1.2.2-L, green threads)\n";
const std::string NONIBM_120 = "java version \"1.2\"\nClassic VM (build JDK-1.2-V, native threads)\n";
const std::string NONIBM_121 = "java version \"1.2.1\"\n";
const std::string NONIBM_130 = "java version \"1.3.0\"\nJava HotSpot(TM) Client VM (build 1.3.0)\n";
// Classic like the 1.2 texts, but IBM in the build line changes the vendor, and with it whether
// -native is added.
const std::string IBM_130 = "java version \"1.3.0\"\nClassic VM (build 1.3.0, J2RE 1.3.0 IBM build)\n";
const std::string JAVA_11 = "java version \"1.1.8\"\n";
const std::string CURRENT = "openjdk version \"17.0.15\" 2025-04-15\nOpenJDK 64-Bit Server VM\n";

// Each row sets what the VM answers to the version check, launches once and compares the VM's
// words, the error output and the entries exported for the agent. Without a function the words
// pass unchanged. With one, a recognised old non-IBM VM gets -native in front, then come the
// agent, its class path and -Xnoclassgc, then the user's words.
TEST_F(Vm, Java2Adjustments) {
  const std::string agentJar = toolBin + "/vtagent.jar";
  // A class path given by the user is lengthened in place and ends in a colon. The one the
  // launcher inserts itself has no colon at its end.
  const std::string userCp = "x:" + agentJar + ":";
  // Without any class path the VM's default "." stays, before the agent's.
  const std::string agentCp = ".:" + agentJar;
  const std::string xrun = "-Xrunveltraagent:";
  // Expected when the version run fails or prints nothing usable. It is only a warning: the VM
  // still starts with the agent, but without the -native that a recognised VM would get.
  const std::string notJava2 =
      "vtlauncher Warning: Java2 VM was specified but \"" + java + "\" is not a recognized Java2 VM\n";
  struct Case {
    std::string name;
    std::string version;
    // The exit status of the version run. With 1, even a well-formed 1.2.2 text counts as a failed
    // check. The first row also uses 1 with no text, so a check made without a function would show
    // up as a warning.
    int versionStatus;
    Args args;
    // The order matters. A flavour word in first place stays there and the launcher's words go
    // behind it, while one after -Dx=1 or after the class stays where it was and the launcher's
    // words go to the very front. -Xint appears for the threads function on 1.3 HotSpot if DD is
    // selected or no analyzers are named, but not for HB,LO.
    Args vm;
    std::string err;
    // The program name comes first. IBM VMs add the vendor, and non-IBM 1.2 and 1.2.1 add
    // -vt_use_jvmpi=false, which 1.2.2 does not get.
    std::vector<std::string> agentArgs;  // after those of the command line
  } cases[] = {
      {"no function: unchanged, no check",
       "",
       1,
       {"-hotspot", "Foo"},
       {"-hotspot", "Foo"},
       "",
       {"-vt_program_name=Foo"}},
      {"non-IBM 1.2.2",
       NONIBM_122,
       0,
       {"-vt_function=profile", "Foo"},
       {"-native", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "",
       {"-vt_program_name=Foo"}},
      {"user -Xnoclassgc",
       NONIBM_122,
       0,
       {"-vt_function=profile", "-Xnoclassgc", "Foo"},
       {"-native", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "",
       {"-vt_program_name=Foo"}},
      {"check off",
       NONIBM_122,
       0,
       {"-vt_function=profile", "-vt_check_vm=false", "Foo"},
       {xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "",
       {"-vt_program_name=Foo"}},
      {"IBM",
       IBM_130,
       0,
       {"-vt_function=coverage", "Foo"},
       {xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "",
       {"-vt_program_name=Foo", "-vt_vm_vendor=ibm"}},
      {"IBM with thread switch",
       IBM_130,
       0,
       {"-vt_function=coverage", "-green", "Foo"},
       {"-native", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "vtlauncher Warning: green threads not supported; using native threads\n\n",
       {"-vt_program_name=Foo", "-vt_vm_vendor=ibm"}},
      {"non-IBM 1.2.0",
       NONIBM_120,
       0,
       {"-vt_function=profile", "Foo"},
       {"-native", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "",
       {"-vt_program_name=Foo", "-vt_use_jvmpi=false"}},
      {"non-IBM 1.2.1",
       NONIBM_121,
       0,
       {"-vt_function=profile", "Foo"},
       {"-native", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "",
       {"-vt_program_name=Foo", "-vt_use_jvmpi=false"}},
      {"failed check",
       NONIBM_122,
       1,
       {"-vt_function=profile", "Foo"},
       {xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       notJava2,
       {"-vt_program_name=Foo"}},
      {"failed check, thread switch",
       "",
       0,
       {"-vt_function=profile", "-green", "Foo"},
       {"-native", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       notJava2 + "vtlauncher Warning: green threads not supported; using native threads\n\n",
       {"-vt_program_name=Foo"}},
      {"a 1.1 VM as Java 2",
       JAVA_11,
       0,
       {"-vt_function=profile", "Foo"},
       {"-native", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "vtlauncher Warning: Java2 VM was specified but \"" + java + "\" appears to be a 1.1 VM\n",
       {"-vt_program_name=Foo"}},
      {"current VM: a Java 2 VM, no switch only old VMs know",
       CURRENT,
       0,
       {"-vt_function=profile", "Foo"},
       {xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "",
       {"-vt_program_name=Foo"}},
      {"current VM: the user's switches stay as given",
       CURRENT,
       0,
       {"-vt_function=threads", "-vt_analyzers=DD", "-green", "-hotspot", "Foo"},
       {"-green", xrun, "-classpath", agentCp, "-Xnoclassgc", "-hotspot", "Foo"},
       "",
       {"-vt_program_name=Foo"}},
      {"current IBM VM: the vendor entry only",
       "java version \"1.8.0_411\"\nIBM J9 VM (build 2.9, JRE 1.8.0 Linux amd64-64)\n",
       0,
       {"-vt_function=profile", "-classic", "Foo"},
       {"-classic", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "",
       {"-vt_program_name=Foo", "-vt_vm_vendor=ibm"}},
      {"a vendor's build name is no 1.3 VM",
       "openjdk version \"21.0.1\" 2023-10-17 LTS\nOpenJDK Runtime Environment Zulu21.30+19-CA\n",
       0,
       {"-vt_function=threads", "-hotspot", "Foo"},
       {"-hotspot", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "",
       {"-vt_program_name=Foo"}},
      {"-classic, non-IBM",
       NONIBM_122,
       0,
       {"-vt_function=profile", "-classic", "Foo"},
       {"-native", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "",
       {"-vt_program_name=Foo"}},
      {"-classic, IBM",
       IBM_130,
       0,
       {"-vt_function=profile", "-classic", "Foo"},
       {"-classic", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "",
       {"-vt_program_name=Foo", "-vt_vm_vendor=ibm"}},
      {"-hotspot, 1.2",
       NONIBM_122,
       0,
       {"-vt_function=profile", "-hotspot", "Foo"},
       {"-native", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "vtlauncher Warning: Hotspot not supported with JDK 1.2.x; using Classic VM\n\n",
       {"-vt_program_name=Foo"}},
      {"-native kept",
       NONIBM_122,
       0,
       {"-vt_function=profile", "-native", "Foo"},
       {"-native", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "",
       {"-vt_program_name=Foo"}},
      {"threads, DD, -hotspot, 1.3",
       NONIBM_130,
       0,
       {"-vt_function=threads", "-vt_analyzers=dd", "-hotspot", "Foo", "a"},
       {"-hotspot", xrun, "-classpath", agentCp, "-Xnoclassgc", "-Xint", "Foo", "a"},
       "vtlauncher Warning: 1.3 Hotspot is not a supported VM\n\n",
       {"-vt_program_name=Foo"}},
      {"threads, HB,LO: no -Xint",
       NONIBM_130,
       0,
       {"-vt_function=threads", "-vt_analyzers=HB,LO", "-hotspot", "Foo"},
       {"-hotspot", xrun, "-classpath", agentCp, "-Xnoclassgc", "Foo"},
       "vtlauncher Warning: 1.3 Hotspot is not a supported VM\n\n",
       {"-vt_program_name=Foo"}},
      {"a flavour word only as the program's argument moves nothing",
       NONIBM_122,
       0,
       {"-vt_check_vm=false", "-vt_function=profile", "-cp", "x", "Foo", "-native"},
       {xrun, "-Xnoclassgc", "-cp", userCp, "Foo", "-native"},
       "",
       {"-vt_program_name=Foo"}},
      {"a flavour word after a leading option",
       NONIBM_122,
       0,
       {"-vt_check_vm=false", "-vt_function=profile", "-Dx=1", "-classic", "Foo"},
       {xrun, "-classpath", agentCp, "-Xnoclassgc", "-Dx=1", "-classic", "Foo"},
       "",
       {"-vt_program_name=Foo"}},
      {"threads, no analyzers, -cp x",
       NONIBM_130,
       0,
       {"-vt_function=threads", "-hotspot", "-cp", "x", "Foo"},
       {"-hotspot", xrun, "-Xnoclassgc", "-cp", userCp, "-Xint", "Foo"},
       "vtlauncher Warning: 1.3 Hotspot is not a supported VM\n\n",
       {"-vt_program_name=Foo"}},
      {"coverage,none selects none",
       "",
       1,
       {"-vt_function=coverage,none", "Foo"},
       {"Foo"},
       "",
       {"-vt_program_name=Foo"}},
      {"unknown function is none", "", 1, {"-vt_function=bogus", "Foo"}, {"Foo"}, "", {"-vt_program_name=Foo"}},
      {"last function wins",
       NONIBM_130,
       0,
       {"-vt_function=coverage", "-vt_function=threads", "-hotspot", "Foo"},
       {"-hotspot", xrun, "-classpath", agentCp, "-Xnoclassgc", "-Xint", "Foo"},
       "vtlauncher Warning: 1.3 Hotspot is not a supported VM\n\n",
       {"-vt_program_name=Foo"}},
  };
  for (const auto &c : cases) {
    // The rows share one test directory, so the answer has to be set afresh before each launch.
    vmVersion(c.version, c.versionStatus);
    const RunResult r = launch(c.args);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(vmArgs(), c.vm) << c.name;
    std::vector<std::string> expected;
    // The -vt_ words of the command line are exported in their order before anything the launcher
    // adds. For the IBM row, entry 0 is -vt_function=coverage, 1 the program name, 2 the vendor
    // and 3 is unset.
    for (const auto &a : c.args)
      if (a.rfind("-vt_", 0) == 0)
        expected.push_back(a);
    expected.insert(expected.end(), c.agentArgs.begin(), c.agentArgs.end());
    // One entry past the end must be missing, or an extra one would go unnoticed.
    expected.push_back("<unset>");
    const Record rec = record();
    for (size_t i = 0; i < expected.size(); i++)
      EXPECT_EQ(agentArg(rec, static_cast<int>(i)), expected[i]) << c.name << " " << i;
  }
}

// Every form of class path option that current JDKs read gets the agent
// archive and tells the agent the path, and no class path is inserted
// beside it (the VM reads only the last one given).
TEST_F(Vm, ClassPathInEveryFormOfCurrentJdks) {
  // The same value is expected in the VM's option and in the CLASSPATH it sees.
  const std::string lengthened = "lib:" + toolBin + "/vtagent.jar:";
  const std::string xrun = "-Xrunveltraagent:";
  struct Case {
    Args given;
    Args vm;  // where the class path stands
  } cases[] = {
      {{"-cp", "lib"}, {"-cp", lengthened}},
      {{"-classpath", "lib"}, {"-classpath", lengthened}},
      {{"--class-path", "lib"}, {"--class-path", lengthened}},
      {{"--class-path=lib"}, {"--class-path=" + lengthened}},
  };
  // With the variable cleared, a CLASSPATH in the record can only come from the launcher.
  unsetEnv("CLASSPATH");
  vmVersion(CURRENT);
  for (const auto &c : cases) {
    Args args = {"-vt_function=profile"};
    args.insert(args.end(), c.given.begin(), c.given.end());
    args.push_back("Foo");
    const RunResult r = launch(args);
    EXPECT_EQ(r.status, 0) << c.given[0] << r.err;
    // No -classpath stands between these two words, unlike in the rows without a user class path,
    // where the launcher inserts one.
    Args vm = {xrun, "-Xnoclassgc"};
    vm.insert(vm.end(), c.vm.begin(), c.vm.end());
    vm.push_back("Foo");
    EXPECT_EQ(vmArgs(), vm) << c.given[0];
    const Record rec = record();
    // A dash stands for a variable that is not set, so a missing CLASSPATH fails the comparison
    // instead of throwing from at().
    EXPECT_EQ(rec.has("CLASSPATH") ? rec.env.at("CLASSPATH") : "-", lengthened) << c.given[0];
    EXPECT_EQ(agentArg(rec, 1), "-vt_program_name=Foo") << c.given[0];
  }
  // Given no value, --class-path reaches the VM as it is, for the VM's own
  // error (the launcher's own names -classpath).
  EXPECT_EQ(launch({"-vt_function=profile", "--class-path"}).status, 0);
  // The option without a value still counts as a class path given by the user, so none is
  // inserted.
  EXPECT_EQ(vmArgs(), (Args{xrun, "-Xnoclassgc", "--class-path"}));
}

// A 1.1 VM gets -native first even without a function, and classes.zip on its class path. The
// agent is named in _CLASSLOAD_HOOK instead of an -Xrun word, and the switch is -noclassgc without
// the X.
TEST_F(Vm, Jdk11Adjustments) {
  // The JDK 1.1 beside the tool: tool/jdk118, found from tool/bin/libvtutil.so.
  const std::string home = root + "/tool/jdk118";
  installVm(home + "/bin/java");
  const std::string zip = home + "/lib/classes.zip";
  struct Case {
    std::string name;
    Args args;
    // The path the user has in the environment. With /x the result is the zip, then /x, and the
    // other way round with -vt_append=true; both end in a colon, while the zip on its own does
    // not.
    std::string classpathEnv;  // "-" for unset
    Args vm;
    // What the VM finds in its environment. It is the same path as on the command line, but it is
    // exported only when a function is selected.
    std::string classpathOut;  // "-" for unset
    // Whether the hook variable must be set; the row without a function expects it to be missing.
    bool hook;
    std::string err;
  } cases[] = {
      {"function, nothing else",
       {"-vt_vm=jdk11", "-vt_function=profile", "Foo"},
       "-",
       {"-native", "-classpath", zip, "-noclassgc", "Foo"},
       zip,
       true,
       ""},
      {"-green first",
       {"-vt_vm=JDK118", "-vt_function=profile", "-green", "Foo"},
       "-",
       {"-native", "-classpath", zip, "-noclassgc", "Foo"},
       zip,
       true,
       "vtlauncher Warning: green threads not supported; using native threads\n\n"},
      {"-native first kept",
       {"-vt_vm=jdk11", "-vt_function=profile", "-native", "Foo"},
       "-",
       {"-native", "-classpath", zip, "-noclassgc", "Foo"},
       zip,
       true,
       ""},
      {"no function", {"-vt_vm=jdk11", "Foo"}, "-", {"-native", "-classpath", zip, "Foo"}, "-", false, ""},
      {"append with CLASSPATH",
       {"-vt_vm=jdk11", "-vt_append=true", "-vt_function=profile", "Foo"},
       "/x",
       {"-native", "-classpath", "/x:" + zip + ":", "-noclassgc", "Foo"},
       "/x:" + zip + ":",
       true,
       ""},
      {"CLASSPATH first otherwise",
       {"-vt_vm=jdk11", "-vt_function=profile", "Foo"},
       "/x",
       {"-native", "-classpath", zip + ":/x:", "-noclassgc", "Foo"},
       zip + ":/x:",
       true,
       ""},
      {"-green only after the class",
       {"-vt_vm=jdk11", "-vt_function=profile", "-cp", "lib", "Foo", "-green"},
       "-",
       {"-native", "-noclassgc", "-cp", zip + ":lib:", "Foo", "-green"},
       zip + ":lib:",
       true,
       ""},
      {"user class path, -noclassgc",
       {"-vt_vm=jdk11", "-vt_function=profile", "-noclassgc", "-cp", "lib", "Foo"},
       "-",
       {"-native", "-noclassgc", "-cp", zip + ":lib:", "Foo"},
       zip + ":lib:",
       true,
       ""},
  };
  // Both branches act in each round, because the /x set for one row would otherwise carry over to
  // the next.
  for (const auto &c : cases) {
    if (c.classpathEnv == "-")
      unsetEnv("CLASSPATH");
    else
      setEnv("CLASSPATH", c.classpathEnv);
    const RunResult r = launch(c.args);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    const Record rec = record();
    // Shows that the plain name jdk11 finds the jdk118 directory, as does JDK118 in capitals.
    EXPECT_EQ(rec.args.at(0), home + "/bin/java") << c.name;
    EXPECT_EQ(vmArgs(), c.vm) << c.name;
    EXPECT_EQ(rec.has("CLASSPATH") ? rec.env.at("CLASSPATH") : "-", c.classpathOut) << c.name;
    EXPECT_EQ(rec.has("_CLASSLOAD_HOOK") ? rec.env.at("_CLASSLOAD_HOOK") : "-", c.hook ? "veltraagent" : "-") << c.name;
    EXPECT_EQ(rec.env.at("JAVA_HOME"), home) << c.name;
  }
}

// The thread-switch lookup covers the program name too; a switch there must
// not move the insertion point (past the end of a vector with no arguments).
TEST_F(Vm, ThreadSwitchAsProgramNameMovesNothing) {
  const std::string home = root + "/tool/jdk118";
  installVm(home + "/bin/java");
  // The program name itself is -green and no word is left for the VM once the -vt_ options are
  // taken out. An insertion point moved by one would then lie behind the end of the vector.
  const RunResult r = launchAs("-green", {"-vt_vm=jdk11", "-vt_jdk11home=" + home, "-vt_function=profile"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The added words keep the order they have in an ordinary launch, with -native in front.
  EXPECT_EQ(vmArgs(), (Args{"-native", "-classpath", home + "/lib/classes.zip", "-noclassgc"}));
}

TEST_F(Vm, Jdk11Home) {
  // The local name hides the method from its own initializer on, so the call needs this->. The
  // text comes before the message in each error below.
  const std::string usage = this->usage();
  // Two homes beside the tool and one elsewhere. No jdk118 is installed, so the last row must fail
  // rather than fall back to jdk117.
  installVm(root + "/tool/jdk117/bin/java");
  installVm(root + "/tool/myjdk/bin/java");
  installVm(root + "/other/bin/java");
  struct Case {
    Args args;
    // The executable tells which option won: -vt_version11 names a directory beside the tool, and
    // -vt_java_home beats -vt_jdk11home despite the warning about it.
    std::string exe;  // empty: an error
    std::string err;
  } cases[] = {
      {{"-vt_vm=jdk117", "Foo"}, root + "/tool/jdk117/bin/java", ""},
      {{"-vt_vm=jdk11", "-vt_version11=myjdk", "Foo"},
       root + "/tool/myjdk/bin/java",
       "vtlauncher Warning: Using obsolete option -vt_version11\n"},
      {{"-vt_vm=jdk11", "-vt_java_home=" + root + "/other", "-vt_jdk11home=/ignored", "Foo"},
       root + "/other/bin/java",
       "vtlauncher Warning: using improper option -vt_java_home with a jdk11 VM\n"},
      {{"-vt_vm=jdk11", "-vt_java_home", "Foo"}, "", usage + "vtlauncher: Missing value for  -vt_java_home\n\n"},
      {{"-vt_vm=jdk11", "-vt_version11", "Foo"}, "", usage + "vtlauncher: Missing value for  -vt_version11\n\n"},
      {{"-vt_vm=jdk118", "Foo"}, "", usage + "vtlauncher: Could not find java in jdk11 home\n\n"},
  };
  for (const auto &c : cases) {
    const RunResult r = launch(c.args);
    EXPECT_EQ(r.status, c.exe.empty() ? 1 : 0) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    // A launch that ends in an error starts no VM, so there is no executable to compare.
    if (!c.exe.empty()) {
      EXPECT_EQ(record().args.at(0), c.exe) << c.args[1];
    }
  }
  // Without libvtutil.so on LD_LIBRARY_PATH (nor beside the launcher): the
  // launcher itself gets the library preloaded from the build tree.
  fs::remove(toolBin + "/libvtutil.so");
  setEnv("LD_PRELOAD", VT_UTIL_LIB);
  const char *asan = std::getenv("ASAN_OPTIONS");
  // AddressSanitizer refuses to start if another library is loaded before its runtime, which is
  // what the preload does. Options already set are kept in front.
  setEnv("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
  const RunResult r = launch({"-vt_vm=jdk11", "Foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, usage + "vtlauncher: Could not find Veltra installation directory; set "
                           "LD_LIBRARY_PATH.\n\n");
}

// The order is VELTRA_USER_JAVA_HOME, then JAVA_HOME, then PATH. Each step takes away the winner
// of the one before, so the next place in the order has to answer.
TEST_F(Vm, JavaSearchOrderAndExplicitExecutable) {
  // In these first two the executable lies directly in the directory; the other two have it under
  // bin. JAVA_HOME accepts both layouts.
  installVm(root + "/user/java");
  installVm(root + "/home/java");
  installVm(root + "/explicit/bin/java");
  installVm(root + "/jh/bin/java");
  setEnv("VELTRA_USER_JAVA_HOME", root + "/user");
  setEnv("JAVA_HOME", root + "/home");
  ASSERT_EQ(launch({"Foo"}).status, 0);
  EXPECT_EQ(record().args.at(0), root + "/user/java");
  unsetEnv("VELTRA_USER_JAVA_HOME");
  ASSERT_EQ(launch({"Foo"}).status, 0);
  EXPECT_EQ(record().args.at(0), root + "/home/java");
  // A JDK's home: its bin/java, before PATH and before a java planted in
  // the directory the launcher starts in.
  installVm(work + "/java");
  setEnv("JAVA_HOME", root + "/jh");
  ASSERT_EQ(launch({"Foo"}).status, 0);
  EXPECT_EQ(record().args.at(0), root + "/jh/bin/java");
  // A JAVA_HOME that holds no java is passed over without an error, and PATH supplies the VM.
  setEnv("JAVA_HOME", root + "/none");
  ASSERT_EQ(launch({"Foo"}).status, 0);
  EXPECT_EQ(record().args.at(0), java);
  fs::remove(work + "/java");
  // -vt_java_home, and an explicit executable that makes it unread.
  ASSERT_EQ(launch({"-vt_java_home=" + root + "/jh", "Foo"}).status, 0);
  EXPECT_EQ(record().args.at(0), root + "/jh/bin/java");
  // On its own, -vt_java_home without a value would be an error. The empty error output shows that
  // it is not looked at once an executable is named.
  const RunResult r = launch({"-vt_java_exe=" + root + "/explicit/bin/java", "-vt_java_home", "Foo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(record().args.at(0), root + "/explicit/bin/java");
  // -vt_javaexe wins over -vt_java_exe.
  ASSERT_EQ(launch({"-vt_javaexe=" + root + "/user/java", "-vt_java_exe=/nope", "Foo"}).status, 0);
  EXPECT_EQ(record().args.at(0), root + "/user/java");
}

TEST_F(Vm, AppletPageReachesTheVm) {
  vmVersion(NONIBM_122);
  // With the check off and no function selected, the two properties and the viewer class are all
  // that the launcher adds.
  ASSERT_EQ(launch({"-vt_check_vm=false", "page.html"}).status, 0);
  const std::string home = root + "/jdk";
  EXPECT_EQ(vmArgs(), (Args{"-Dapplication.home=\"" + home + "\"",
                            "-Djava.class.path=\"" + home + "/lib/tools.jar;" + home + "/classes\"",
                            "sun.applet.AppletViewer", "page.html"}));
  // The page is not exported as a program name, so the only entry is the option itself.
  EXPECT_EQ(agentArg(record(), 1), "<unset>");
  EXPECT_EQ(agentArg(record(), 0), "-vt_check_vm=false");
}

// A path that holds every character the shell would still read inside
// double quotes: the version check runs the VM and nothing else.
TEST_F(Vm, VersionCheckQuotesThePath) {
  // Were the path put into the shell command unescaped, the two touch commands would leave files
  // behind, and the quote and the backslash would break the command apart. It holds no slash after
  // root, so it is a single directory name.
  const std::string evil = root + "/a $(touch dollar) `touch tick` \"q\" \\ b";
  const std::string exe = evil + "/java";
  installVm(exe);
  setEnv("VT_TESTVM_LOG", root + "/log");
  vmVersion(NONIBM_122);
  // The function is needed here: without one no version check is made, and the quoting would not
  // be tried.
  const RunResult r = launch({"-vt_java_exe=" + exe, "-vt_function=profile", "Foo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The check recognised the VM, so the VM got -native.
  EXPECT_EQ(vmArgs().at(0), "-native");
  // Exactly two runs are logged, with tabs between the words: the version check and the real
  // start. Both carry the path unchanged.
  EXPECT_EQ(readFile(root + "/log"), exe + "\t-version\n" + exe + "\t-native\t-Xrunveltraagent:\t-classpath\t.:" +
                                         toolBin + "/vtagent.jar\t-Xnoclassgc\tFoo\n");
  // touch writes into the directory the command runs in, so each directory it might have been is
  // searched.
  for (const std::string &dir : {work, root, evil})
    for (const char *marker : {"dollar", "tick"})
      EXPECT_FALSE(fs::exists(dir + "/" + marker)) << dir << "/" << marker;

  // Check-version mode goes through the same quoting.
  const RunResult c = launch({"-vt_check_version=" + exe});
  // Status 0 also means that the VM was found under this path and recognised.
  EXPECT_EQ(c.status, 0) << c.err;
  for (const char *marker : {"dollar", "tick"})
    EXPECT_FALSE(fs::exists(work + "/" + marker));
}

// This mode answers through its exit status alone: 0 for a Java 2 VM, current ones included, and 1
// for a 1.1 VM, a failed version run or no output. Both output streams stay empty.
TEST_F(Vm, CheckVersionMode) {
  setEnv("VT_TESTVM_LOG", root + "/log");
  struct Case {
    std::string name;
    std::string version;
    int versionStatus;
    Args extra;
    int status;
  } cases[] = {
      {"1.2.2", NONIBM_122, 0, {}, 0},   {"1.3.0", NONIBM_130, 0, {}, 0},
      {"IBM 1.3.0", IBM_130, 0, {}, 0},  {"1.1.8", JAVA_11, 0, {}, 1},
      {"current VM", CURRENT, 0, {}, 0}, {"status 1 after the version", NONIBM_122, 1, {}, 1},
      {"no output", "", 0, {}, 1},       {"flavour passed on", NONIBM_122, 0, {"-green", "-classic"}, 0},
  };
  for (const auto &c : cases) {
    vmVersion(c.version, c.versionStatus);
    // The VM adds to its log with each run, so a leftover log would make the comparison of a
    // single line fail.
    fs::remove(root + "/log");
    Args args{"-vt_check_version=" + java};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = launch(args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // Of several flavour words only the first goes to the VM, in front of -version: from -green
    // -classic it gets -green.
    const std::string flavour = c.extra.empty() ? "" : "\t" + c.extra[0];
    EXPECT_EQ(readFile(root + "/log"), java + flavour + "\t-version\n") << c.name;
    // Only the check runs, never the VM itself.
    EXPECT_FALSE(record().present) << c.name;
  }
  // An executable that does not exist is a plain no, without a message.
  const RunResult r = launch({"-vt_check_version=" + root + "/no/java"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  // The slash and 4100 letters go over the limit of 4095. Unlike a missing file, this is reported.
  const RunResult tooLong = launch({"-vt_check_version=/" + std::string(4100, 'j')});
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_EQ(tooLong.err, "vtlauncher: Java executable path longer than 4095 characters\n\n");
}

// A release file beside bin/ that names a current version answers for the
// VM, which is then never started to be asked.
TEST_F(Vm, ReleaseFileOfACurrentVm) {
  // A copy, not a link: the release file is looked for beside the real
  // executable.
  const std::string home = root + "/current", java = home + "/bin/java";
  makeDirs(home + "/bin");
  fs::copy_file(VT_TEST_VM, java);
  // The system directories stay on the path behind the copy, for the commands a launch may need.
  setEnv("PATH", home + "/bin:/usr/bin:/bin");
  setEnv("VT_TESTVM_LOG", root + "/log");
  // Asked itself, the VM would be taken for 1.1 and give status 1. Status 0 below can therefore
  // come only from the release file.
  vmVersion(JAVA_11);  // what the VM itself would say
  writeFile(home + "/release", "IMPLEMENTOR=\"IBM Corporation\"\nJAVA_VERSION=\"21.0.2\"\n");
  EXPECT_EQ(launch({"-vt_check_version=" + java}).status, 0);
  // The VM writes the log when it runs, so no log means that it was not started.
  EXPECT_FALSE(fs::exists(root + "/log"));
  const RunResult r = launch({"-vt_function=profile", "Foo"});
  EXPECT_EQ(r.err, "");
  // Version 21 counts as current, so no -native is added, as it would be for the 1.1 answer.
  EXPECT_EQ(vmArgs(), (Args{"-Xrunveltraagent:", "-classpath", ".:" + toolBin + "/vtagent.jar", "-Xnoclassgc", "Foo"}));
  // The vendor is taken from the IMPLEMENTOR entry. The function and the program name hold entries
  // 0 and 1.
  EXPECT_EQ(agentArg(record(), 2), "-vt_vm_vendor=ibm");
  // A single logged run, the real one: the launch did not ask for the version either.
  EXPECT_EQ(readFile(root + "/log"),
            java + "\t-Xrunveltraagent:\t-classpath\t.:" + toolBin + "/vtagent.jar\t-Xnoclassgc\tFoo\n");

  // A flavour switch is the VM's to accept; an old or damaged release file
  // leaves the question to the VM.
  for (const std::string release : {"JAVA_VERSION=\"21\"\n", "JAVA_VERSION=\"1.3.0\"\n", "JAVA_VERSION=\"21\n"}) {
    writeFile(home + "/release", release);
    fs::remove(root + "/log");
    const bool flavour = release == "JAVA_VERSION=\"21\"\n";
    Args args{"-vt_check_version=" + java};
    if (flavour)
      args.push_back("-classic");
    EXPECT_EQ(launch(args).status, 1) << release;
    EXPECT_EQ(readFile(root + "/log"), java + (flavour ? "\t-classic" : "") + "\t-version\n") << release;
  }
}

TEST_F(Vm, VersionOutputBeyondTheBuffer) {
  // A long output after the version: still recognised (the rest is drained,
  // not cut off by a broken pipe).
  vmVersion(NONIBM_130);
  // Far more than a pipe holds, so a launcher that stopped reading early would leave the VM
  // blocked or make its write fail.
  setEnv("VT_TESTVM_VERSION_PAD", "300000");
  EXPECT_EQ(launch({"-vt_check_version=" + java}).status, 0);
  // The only version string beyond byte 2999 is not seen.
  vmVersion(std::string(3000, '.') + NONIBM_130);
  // No padding behind the text, so where it starts is the only reason that it is missed.
  setEnv("VT_TESTVM_VERSION_PAD", "0");
  EXPECT_EQ(launch({"-vt_check_version=" + java}).status, 1);
}

}  // namespace
}  // namespace vttest
