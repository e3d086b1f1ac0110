// The built launcher as a user runs it: the road of a typical launch, its
// own options and their errors, the exit prompt and the exit statuses.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "harness.h"

namespace vttest {
namespace {

using Args = std::vector<std::string>;

class Launcher : public LauncherTest {};

// Version output of a VM that the launcher's check answers with -native; tests that expect this
// option pass it to vmVersion first.
const char JAVA122[] = "java version \"1.2.2\"\nClassic VM (build 1.2.2-L, green threads)\n";

TEST_F(Launcher, NoArgumentsPrintsTheUsageText) {
  const RunResult r = launch({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> lines;
  size_t start = 0;
  // Cuts at each line break and counts only terminated lines; text after the last break would not
  // be counted.
  for (size_t nl; (nl = r.err.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(r.err.substr(start, nl - start));
  // Four lines of the text hold an inner line break of their own.
  EXPECT_EQ(lines.size(), 106u + 4u);
  // rfind with position 0 can match only at the very start, so this tests a prefix; the ends_with
  // below fixes the other end of the text.
  EXPECT_EQ(r.err.rfind("Veltra(tm) Version 2.8\n"
                        "Usage:  vtlauncher [-options] {classname|html-file} [arguments]\n",
                        0),
            0u);
  EXPECT_NE(r.err.find("\n                                 (executable is in <dir>/bin)\n"
                       " -vt_output_file=<base>"),
            std::string::npos);
  EXPECT_NE(r.err.find("\n \n*** Strandex options (vt_function=threads) *** \n"), std::string::npos);
  EXPECT_TRUE(r.err.ends_with(" -vt_verbosity=[0|1|2|3]                   level of CB informational output\n"
                              " -vt_write_to_console=[true|false]         write messages to console\n"));
  // Nothing was read from standard input, so the usage run did not wait for a key.
  EXPECT_EQ(r.stdinOffset, 0);
}

TEST_F(Launcher, RoadOfATypicalLaunch) {
  vmVersion(JAVA122);
  setEnv("VT_TESTVM_STATUS", "7");
  setEnv("LD_LIBRARY_PATH", "/usr/lib");
  const RunResult r = launch({"-vt_function=profile", "-cp", "lib", "MyApp", "a", "b"});
  // The test VM ends with 7, but without batch mode the launcher reports 0; the last launch of
  // this test shows the 7 coming through.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Record rec = record();
  ASSERT_TRUE(rec.present);
  const std::string cp = "lib:" + toolBin + "/vtagent.jar:";
  // The VM options stand before the user's own elements, and -vt_function is taken out. The
  // agent's archive is added to the value of -cp, and the same lengthened value is expected in
  // CLASSPATH below.
  EXPECT_EQ(rec.args, (Args{java, "-native", "-Xrunveltraagent:", "-Xnoclassgc", "-cp", cp, "MyApp", "a", "b"}));
  EXPECT_EQ(rec.cwd, work);
  EXPECT_EQ(agentArg(rec, 0), "-vt_function=profile");
  EXPECT_EQ(agentArg(rec, 1), "-vt_program_name=MyApp");
  // The first free number marks the end of the agent's entries: -cp and the program's arguments
  // get none.
  EXPECT_EQ(agentArg(rec, 2), "<unset>");
  EXPECT_EQ(rec.env.at("CLASSPATH"), cp);
  EXPECT_EQ(rec.env.at("PATH"), toolBin + ":" + jdkBin + ":/usr/bin:/bin");
  EXPECT_EQ(rec.env.at("LD_LIBRARY_PATH"), toolBin + ":/usr/lib");
  EXPECT_FALSE(rec.has("_CLASSLOAD_HOOK"));
  EXPECT_FALSE(rec.has("JAVA_HOME"));

  // The same in batch mode: the VM's status comes back.
  EXPECT_EQ(launch({"-vt_batch", "-vt_function=profile", "-cp", "lib", "MyApp"}).status, 7);
}

// A parent's entries would reach the agent beside this launch's own.
TEST_F(Launcher, InheritedAgentEntriesAreDropped) {
  // This launch writes entries 0 and 1 itself, so 0 would be replaced in any case. Entry 5 lies
  // beyond them and is gone only if the launcher removes inherited ones. The X entry has no number
  // and must survive.
  setEnv("VELTRA_ARGS_0", "-vt_function=coverage");
  setEnv("VELTRA_ARGS_5", "-vt_final_snapshot=none");
  setEnv("VELTRA_ARGS_X", "kept");
  const RunResult r = launch({"-vt_check_vm=false", "Foo"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Record rec = record();
  EXPECT_EQ(agentArg(rec, 0), "-vt_check_vm=false");
  EXPECT_EQ(agentArg(rec, 1), "-vt_program_name=Foo");
  EXPECT_EQ(agentArg(rec, 2), "<unset>");
  EXPECT_EQ(agentArg(rec, 5), "<unset>");
  EXPECT_EQ(rec.env.at("VELTRA_ARGS_X"), "kept");
}

// The VM's status is passed on only in batch mode, which -vt_batch=false and -vt_exit_prompt=never
// switch on too, even behind the class name. A VM ended by signal 15 gives 128 + 15 = 143 there,
// and 0 otherwise.
TEST_F(Launcher, ExitStatuses) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> vmEnv;
    Args args;
    int status;
  } cases[] = {
      {"vm status without batch", {{"VT_TESTVM_STATUS", "3"}}, {"Foo"}, 0},
      {"vm status in batch", {{"VT_TESTVM_STATUS", "3"}}, {"-vt_batch", "Foo"}, 3},
      {"batch=false is batch", {{"VT_TESTVM_STATUS", "3"}}, {"-vt_batch=false", "Foo"}, 3},
      {"never is batch", {{"VT_TESTVM_STATUS", "4"}}, {"-vt_exit_prompt=never", "Foo"}, 4},
      {"option after the class", {{"VT_TESTVM_STATUS", "5"}}, {"Foo", "x", "-vt_batch"}, 5},
      {"vm killed by a signal", {{"VT_TESTVM_SIGNAL", "15"}}, {"-vt_batch", "Foo"}, 128 + 15},
      {"vm killed, no batch", {{"VT_TESTVM_SIGNAL", "15"}}, {"Foo"}, 0},
  };
  for (const auto &c : cases) {
    // The environment map outlives a launch, so the entries of a case are taken out again after
    // it; a status or signal left behind would act on the next case.
    for (const auto &[k, v] : c.vmEnv)
      setEnv(k, v);
    const RunResult r = launch(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    for (const auto &[k, v] : c.vmEnv)
      unsetEnv(k);
  }
}

TEST_F(Launcher, VmThatCannotBeExecutedGives255AndOutputOnce) {
  // A file with the execute bit that is no program: the child's exec fails.
  std::remove(java.c_str());
  // The link that installVm made is removed before this write, since opening the path for writing
  // would follow the link to the test VM program that other tests use.
  writeFile(java, "not a program\n", 0755);
  setEnv("VT_TESTVM_STDOUT", "");
  const RunResult r = launch({"-vt_debug=launcher", "-vt_batch", "Foo"});
  EXPECT_EQ(r.status, 255);
  // Buffered debug lines are written by the launcher only, once.
  const std::string line = "vtlauncher: arg 1: Foo\n";
  // The first search finds the line, and the second starts one character later, so a second copy
  // of the line anywhere in the output fails the test.
  const size_t at = r.out.find(line);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("vtlauncher: PATH="), 0u);
}

TEST_F(Launcher, DebugLinesComeBeforeTheVmOutputOnAPipe) {
  setEnv("VT_TESTVM_STDOUT", "VM OUTPUT\n");
  setEnv("LD_LIBRARY_PATH", "");
  const RunResult r = launch({"-vt_debug=launcher,other", "-vt_quiet", "Foo", "x y"});
  EXPECT_EQ(r.status, 0);
  // Fixes the order of the whole output: the two paths, the agent's entries by number, the VM's
  // arguments from 0, and only then the VM's own text. "launcher" is found as one item of a
  // comma-separated value, and the entry keeps that value uncut.
  EXPECT_EQ(r.out, "vtlauncher: PATH=" + toolBin + ":" + jdkBin + ":/usr/bin:/bin\n" + "vtlauncher: LD_LIBRARY_PATH=" +
                       toolBin + "\n" + "vtlauncher: VELTRA_ARGS_0=-vt_debug=launcher,other\n" +
                       "vtlauncher: VELTRA_ARGS_1=-vt_quiet\n" + "vtlauncher: VELTRA_ARGS_2=-vt_program_name=Foo\n" +
                       "vtlauncher: arg 0: " + java + "\n" + "vtlauncher: arg 1: Foo\n" + "vtlauncher: arg 2: x y\n" +
                       "VM OUTPUT\n");
  // Without "launcher" in the last -vt_debug there are no debug lines.
  EXPECT_EQ(launch({"-vt_debug=launcher", "-vt_debug=agent", "Foo"}).out, "VM OUTPUT\n");
}

TEST_F(Launcher, OptionErrors) {
  // Messages come in two forms: those for invalid values begin with the path the launcher was
  // started by and come without the usage text, while the others use the bare name after the usage
  // text.
  const std::string prog = toolBin + "/vtlauncher";
  const std::string usage = this->usage();
  // The two blanks before the option name are part of the expected message, as is the empty line
  // that each case adds.
  const std::string missing = usage + "vtlauncher: Missing value for  ";
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"-vt_vm", "Foo"}, missing + "-vt_vm\n\n"},
      {{"-vt_vm=jdk117,java2", "Foo"}, missing + "-vt_vm\n\n"},
      {{"-vt_vm=jdk1.1", "Foo"}, usage + "vtlauncher: Unrecognized VM version jdk1.1\n\n"},
      {{"-vt_programname", "Foo"}, missing + "-vt_programname\n\n"},
      {{"-vt_program_name=", "Foo"}, missing + "-vt_program_name\n\n"},
      {{"-vt_resize", "Foo"}, missing + "-vt_resize\n\n"},
      {{"-vt_exit_prompt", "Foo"}, missing + "-vt_exit_prompt\n\n"},
      {{"-vt_check_vm", "Foo"}, missing + "-vt_check_vm\n\n"},
      {{"-vt_working_dir", "Foo"}, missing + "-vt_working_dir\n\n"},
      {{"-vt_java_exe", "Foo"}, missing + "-vt_java_exe\n\n"},
      {{"-vt_javaexe=a,b", "Foo"}, missing + "-vt_javaexe\n\n"},
      {{"-vt_java_home", "Foo"}, missing + "-vt_java_home\n\n"},
      {{"-vt_exit_prompt=sometimes", "Foo"}, prog + ": invalid value for -vt_exit_prompt\n"},
      {{"-vt_applet=maybe", "Foo"}, prog + ": invalid value for -vt_applet\n"},
      {{"-vt_quiet=false", "-vt_quiet=maybe", "Foo"}, prog + ": invalid value for -vt_quiet\n"},
      {{"-vt_append=0", "Foo"}, prog + ": invalid value for -vt_append\n"},
      {{"-vt_java_exe=/no/such/java", "Foo"},
       usage + "vtlauncher: Java executable specified is not executable  /no/such/java\n\n"},
      {{"-vt_java_home=/nowhere", "Foo"},
       usage + "vtlauncher: Could not find java in -vt_java_home specified  /nowhere\n\n"},
      {{"Foo", "-cp"}, usage + "vtlauncher: -classpath requires class path specification\n\n"},
  };
  // An error in the options must end the run before a VM starts. launch removes the old record
  // each time, so a record found here could only come from the run just made.
  for (const auto &c : cases) {
    const RunResult r = launch(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_FALSE(record().present) << c.args[0];
  }
}

TEST_F(Launcher, NoJavaAnywhere) {
  setEnv("PATH", "/nowhere");
  // The program name appears twice and three line breaks follow: the text is compared exactly as
  // it is written, and the same text is expected for -vt_help below.
  const std::string expected = usage() + "vtlauncher: vtlauncher: Unable to locate Java executable\n\n\n";
  EXPECT_EQ(launch({"Foo"}).err, expected);
  // -vt_help is only seen once the VM argument vector is built.
  const RunResult r = launch({"-vt_help"});
  // With no java to be found, even a request for help ends as an error, because the search for
  // java comes first.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, expected);
}

TEST_F(Launcher, HelpEndsWithStatusZeroBeforeAnyVm) {
  // The option is recognised in capitals and behind the class name, where it might be taken for an
  // argument of the program.
  const RunResult r = launch({"Foo", "-VT_HELP"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, usage());
  EXPECT_FALSE(record().present);
}

TEST_F(Launcher, CheckVmWithABadValueGoesOn) {
  vmVersion(JAVA122);
  // "yes" is neither true nor false; unlike the invalid values in OptionErrors, it brings a
  // message but does not stop the launch.
  const RunResult r = launch({"-vt_check_vm=yes", "-vt_function=profile", "Foo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, toolBin + "/vtlauncher: invalid value for -vt_check_vm=[true|false]\n");
  // The check still ran: a non-IBM VM gets -native.
  EXPECT_EQ(record().args.at(1), "-native");
}

// Where the prompt appears, and that it reads exactly one character.
TEST_F(Launcher, ExitPromptTable) {
  const std::string prompt = "\nPress ENTER to close this window...";
  // The file holds four bytes and the prompt may take only the first, so an offset of 1 also shows
  // that the rest of the line stays unread.
  writeFile(root + "/keys", "xyz\n");
  stdinFile = root + "/keys";
  // The prompt setting is taken option by option, and the last one wins. With -vt_resize=true and
  // then -vt_batch, "error" gives way to "never": no prompt, status 2. With -vt_batch and then
  // "always", the prompt appears and the status is still 2, so the later option does not undo
  // batch mode.
  struct Case {
    std::string name;
    Args args;
    // The status the test VM ends with. In "error" mode 1 and 2 bring the prompt, while 0 and 255
    // do not.
    std::string vmStatus;
    bool prompts;
    int status;
  } cases[] = {
      {"default never prompts", {"Foo"}, "1", false, 0},
      {"error: vm status 1", {"-vt_exit_prompt=error", "Foo"}, "1", true, 0},
      {"error: vm status 0", {"-vt_exit_prompt=error", "Foo"}, "0", false, 0},
      {"error: vm status 255", {"-vt_exit_prompt=error", "Foo"}, "255", false, 0},
      {"always: vm status 0", {"-vt_exit_prompt=ALWAYS", "Foo"}, "0", true, 0},
      {"yes is always", {"-vt_exit_prompt=yes", "Foo"}, "0", true, 0},
      {"resize is error", {"-vt_resize=TRUE", "Foo"}, "2", true, 0},
      {"batch after resize", {"-vt_resize=true", "-vt_batch", "Foo"}, "2", false, 2},
      {"always after batch", {"-vt_batch", "-vt_exit_prompt=always", "Foo"}, "2", true, 2},
      {"always: error exit", {"-vt_exit_prompt=always", "-vt_working_dir"}, "0", true, 1},
      {"error: error exit", {"-vt_exit_prompt=error", "-vt_applet=x"}, "0", true, 1},
      {"never: error exit", {"-vt_exit_prompt=never", "-vt_applet=x"}, "0", false, 1},
      {"error exit before the prompt options", {"-vt_resize", "-vt_exit_prompt=always"}, "0", false, 1},
      {"always: help", {"-vt_exit_prompt=always", "-vt_help"}, "0", true, 0},
      {"error: help", {"-vt_exit_prompt=error", "-vt_help"}, "0", false, 0},
  };
  // Cases that end in an option error never reach the VM, so their status is the launcher's own 1.
  // A bare -vt_resize fails before the following -vt_exit_prompt=always is read, which is why that
  // case does not prompt.
  for (const auto &c : cases) {
    setEnv("VT_TESTVM_STATUS", c.vmStatus);
    const RunResult r = launch(c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    // Compares two truth values, so a prompt that appears where none is expected fails as well as
    // a missing one.
    EXPECT_EQ(r.err.ends_with(prompt), c.prompts) << c.name << "\n" << r.err;
    EXPECT_EQ(r.stdinOffset, c.prompts ? 1 : 0) << c.name;
  }
  // The usage text and the message come before the prompt.
  const RunResult r = launch({"-vt_exit_prompt=always", "-vt_working_dir"});
  // The message ends with an empty line and the prompt begins with a line break of its own, so two
  // empty lines stand between them.
  EXPECT_EQ(r.err, usage() + "vtlauncher: Missing value for  -vt_working_dir\n\n" + prompt);
}

TEST_F(Launcher, PromptEndsAtEndOfInput) {
  // /dev/null: the prompt is written and the launcher ends at once.
  const RunResult r = launch({"-vt_exit_prompt=always", "Foo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.ends_with("\nPress ENTER to close this window...")) << r.err;
}

TEST_F(Launcher, WarningLevels) {
  // -vt_jdk11home warns at level 2, an explicit executable for a JDK 1.1 at
  // level 1.
  installVm(root + "/tool/jdk118/bin/java");
  const std::string level2 = "vtlauncher Warning: Using obsolete option -vt_jdk11home\n";
  const std::string level1 = "vtlauncher Warning: jdk11 explicitly set java_exe and this will be used\n\tIn general, "
                             "this should not be done\n\tas it MUST point to a VM modified by Tessary group\n";
  // These options raise both warnings in every launch. The home has its own installed VM and java
  // exists, so the launch itself succeeds and only the warnings differ between cases.
  const Args base{"-vt_vm=jdk11", "-vt_jdk11home=" + root + "/tool/jdk118", "-vt_java_exe=" + java, "Foo"};
  // A level lets through the warnings up to its number, and 5 acts like 2. "abc" silences both, as
  // 0 does. Of several -vt_quiet options the last decides: quiet followed by FALSE gives both
  // warnings, and the reverse order gives none.
  struct Case {
    Args extra;
    std::string err;
  } cases[] = {
      {{}, level2 + level1},
      {{"-vt_warn=1"}, level1},
      {{"-vt_warn=0"}, ""},
      {{"-vt_warn=abc"}, ""},
      {{"-vt_warn=1", "-vt_warn="}, level2 + level1},
      {{"-vt_warn=5"}, level2 + level1},
      {{"-vt_quiet"}, ""},
      {{"-vt_quiet", "-vt_quiet=FALSE"}, level2 + level1},
      {{"-vt_quiet=false", "-vt_quiet"}, ""},
  };
  for (const auto &c : cases) {
    // The options of the case go in front of the shared ones, so args[0] names the case in a
    // failure message, except in the first case, which has none of its own.
    Args args = c.extra;
    args.insert(args.end(), base.begin(), base.end());
    const RunResult r = launch(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, c.err) << args[0];
  }
}

// An option no one knows is named, with the nearest known one, and the
// launch goes on with it handed to the agent as before.
TEST_F(Launcher, UnknownOptionsAreNamed) {
  const std::string typo = "vtlauncher Warning: unknown option -vt_functon; did you mean -vt_function?\n";
  // One unknown option brings one line, spelled as the user typed it, with a suggestion only if a
  // known name is near. The line is a level 1 warning: -vt_warn=1 keeps it, while -vt_warn=0 and
  // -vt_quiet drop it.
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"-vt_functon=profile", "Foo"}, typo},
      {{"Foo", "-VT_FUNCTON"}, "vtlauncher Warning: unknown option -VT_FUNCTON; did you mean -vt_function?\n"},
      {{"-vt_zzzzzzzz=1", "Foo"}, "vtlauncher Warning: unknown option -vt_zzzzzzzz\n"},
      {{"-vt_functon=profile", "-vt_warn=1", "Foo"}, typo},
      {{"-vt_functon=profile", "-vt_warn=0", "Foo"}, ""},
      {{"-vt_functon=profile", "-vt_quiet", "Foo"}, ""},
      // Known to the launcher or to the agent, in any case: no word.
      {{"-VT_Function=none", "-vt_sample_interval=5", "-vt_output_file=x", "-vt_debug=agent", "Foo"}, ""},
  };
  for (const auto &c : cases) {
    const RunResult r = launch(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    // Entry 0 must be the first option exactly as typed, typo and capitals included. In the case
    // that starts with Foo this is args[1], since the class name is no option.
    EXPECT_EQ(agentArg(record(), 0), c.args[0].rfind("-", 0) == 0 ? c.args[0] : c.args[1]) << c.args[0];
  }
}

// With a function the agent names a typo once the VM runs; the launcher
// names it only where no VM starts.
TEST_F(Launcher, UnknownOptionsAreLeftToTheAgentThatWillRun) {
  const std::string typo = "vtlauncher Warning: unknown option -vt_functon; did you mean -vt_function?\n";
  const std::string usage = this->usage();
  // The place of the warning differs: after an option error it follows the error message, while
  // for -vt_help it comes before the usage text. -vt_warn=0 drops it here too.
  struct Case {
    Args args;
    int status;
    std::string err;
  } cases[] = {
      {{"-vt_function=profile", "-vt_check_vm=false", "-vt_functon=x", "Foo"}, 0, ""},
      {{"-vt_function=profile", "-vt_functon=x", "-vt_java_exe=/no/such/java", "Foo"},
       1,
       usage + "vtlauncher: Java executable specified is not executable  /no/such/java\n\n" + typo},
      {{"-vt_function=profile", "-vt_functon=x", "-vt_vm=jdk1.1", "Foo"},
       1,
       usage + "vtlauncher: Unrecognized VM version jdk1.1\n\n" + typo},
      {{"-vt_function=profile", "-vt_functon=x", "-vt_help"}, 0, typo + usage},
      {{"-vt_function=profile", "-vt_functon=x", "-vt_warn=0", "-vt_help"}, 0, usage},
  };
  for (const auto &c : cases) {
    const RunResult r = launch(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

TEST_F(Launcher, InstallationDirectoryFromHowItWasStarted) {
  // The first directory exists but holds no launcher, so the search has to go on to the second
  // entry.
  setEnv("PATH", root + "/empty:" + toolBin + ":" + jdkBin);
  makeDirs(root + "/empty");
  // By bare name through PATH, by a relative path, by its full path.
  for (const std::string argv0 : {"vtlauncher", "../tool/bin/vtlauncher"}) {
    const RunResult r = launchAs(argv0, {"-vt_function=profile", "-vt_check_vm=false", "Foo"});
    ASSERT_EQ(r.status, 0) << argv0 << r.err;
    const Record rec = record();
    // A relative argv[0] is joined to the starting directory without being tidied up, so the ".."
    // stays in each path the launcher builds from it.
    const std::string dir = argv0 == "vtlauncher" ? toolBin : work + "/../tool/bin";
    EXPECT_EQ(rec.env.at("PATH").rfind(dir + ":", 0), 0u) << argv0;
    // The test sets no LD_LIBRARY_PATH, so the directory stands alone, without the colon that
    // joins it to an inherited value.
    EXPECT_EQ(rec.env.at("LD_LIBRARY_PATH"), dir) << argv0;
    EXPECT_EQ(rec.args.at(3), ".:" + dir + "/vtagent.jar") << argv0;
  }
  // A launcher that cannot be found again leaves both paths and prog_dir ".".
  const RunResult r = launchAs("no-such-name", {"-vt_function=profile", "-vt_check_vm=false", "Foo"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Record rec = record();
  // The directory is not put in front here, unlike in the two cases above; the archive's path is
  // then relative to the VM's working directory.
  EXPECT_EQ(rec.env.at("PATH"), root + "/empty:" + toolBin + ":" + jdkBin);
  EXPECT_FALSE(rec.has("LD_LIBRARY_PATH"));
  EXPECT_EQ(rec.args.at(3), ".:./vtagent.jar");
}

TEST_F(Launcher, InstallationDirectoryThroughALink) {
  // As a package installs it: /usr/bin/vtlauncher -> the tool's directory,
  // here through a chain of two links, one of them relative.
  makeDirs(root + "/usr/bin");
  makeDirs(root + "/links");
  ASSERT_EQ(symlink((toolBin + "/vtlauncher").c_str(), (root + "/links/vtlauncher").c_str()), 0);
  // A relative target counts from the directory of the link: from usr/bin two steps up is root,
  // and from there links/vtlauncher, the absolute link made just before.
  ASSERT_EQ(symlink("../../links/vtlauncher", (root + "/usr/bin/vtlauncher").c_str()), 0);
  setEnv("PATH", root + "/usr/bin:" + jdkBin);
  char real[PATH_MAX];
  // The launcher is expected to report the resolved directory. Resolving the expected path too
  // keeps the test right where the scratch directory is itself reached through a link.
  ASSERT_NE(realpath(toolBin.c_str(), real), nullptr);
  for (const std::string &argv0 : {std::string("vtlauncher"), root + "/usr/bin/vtlauncher"}) {
    const RunResult r = launchAs(argv0, {"-vt_function=profile", "-vt_check_vm=false", "Foo"});
    ASSERT_EQ(r.status, 0) << argv0 << r.err;
    const Record rec = record();
    EXPECT_EQ(rec.env.at("LD_LIBRARY_PATH"), real) << argv0;
    // With no class path given, the VM's default "." comes before the agent's archive.
    EXPECT_EQ(rec.args.at(3), ".:" + std::string(real) + "/vtagent.jar") << argv0;
  }
}

TEST_F(Launcher, WorkingDirectoryAndRelativeExecutable) {
  makeDirs(work + "/sub");
  makeDirs(work + "/bin");
  installVm(work + "/bin/myjava");
  // Both options are relative to the starting directory. After the change to sub, "bin/myjava"
  // would mean work/sub/bin/myjava, which does not exist, so the launcher has to make the path
  // absolute first.
  const RunResult r = launch({"-vt_java_exe=bin/myjava", "-vt_working_dir=sub", "Foo"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Record rec = record();
  EXPECT_EQ(rec.cwd, work + "/sub");
  // Checked from the starting directory, and run from there too.
  EXPECT_EQ(rec.args.at(0), work + "/bin/myjava");
  // Without a change of directory the path reaches the VM as written.
  ASSERT_EQ(launch({"-vt_java_exe=bin/myjava", "Foo"}).status, 0);
  EXPECT_EQ(record().args.at(0), "bin/myjava");
  // A directory that cannot be entered is not reported.
  const RunResult r2 = launch({"-vt_working_dir=/no/such/dir", "Foo"});
  EXPECT_EQ(r2.status, 0) << r2.err;
  // The launch goes on in the directory it started from.
  EXPECT_EQ(record().cwd, work);
}

TEST_F(Launcher, ClassPathOfOneHundredThousandCharacters) {
  // Long enough to overrun any fixed path buffer of usual size, yet below the 131072 bytes that
  // Linux with 4 KiB pages allows for a single argument or environment string.
  const std::string path(100000, 'p');
  const RunResult r = launch({"-vt_function=profile", "-vt_check_vm=false", "-cp", path, "Foo"});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 200);
  const Record rec = record();
  const std::string lengthened = path + ":" + toolBin + "/vtagent.jar:";
  // The value is at index 4, one less than in the typical launch, because without the VM check no
  // -native is added.
  EXPECT_EQ(rec.args.at(4), lengthened);
  EXPECT_EQ(rec.env.at("CLASSPATH"), lengthened);

  // The same through CLASSPATH when the command line names none.
  setEnv("CLASSPATH", path);
  ASSERT_EQ(launch({"-vt_function=profile", "-vt_check_vm=false", "Foo"}).status, 0);
  // A class path from CLASSPATH gets the archive and a closing colon just as one from -cp does;
  // the default "." gets no closing colon.
  EXPECT_EQ(record().args.at(3), path + ":" + toolBin + "/vtagent.jar:");
}

TEST_F(Launcher, BoundsAreRefused) {
  const std::string longDir = "/" + std::string(4100, 'd');
  // The limit counts the name of the entry too. "VELTRA_ARGS_0=" is 14 characters and "-vt_note="
  // 9, so the first case makes 14 + 9 + 2990 = 3013. A bare class name is handed on as
  // -vt_program_name and is refused likewise, but passes once -vt_programname gives a short name
  // instead.
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"-vt_note=" + std::string(2990, 'n'), "Foo"},
       "vtlauncher: VELTRA_ARGS_0 entry longer than 2999 characters\n\n"},
      {{"-vt_programname=x", std::string(2990, 'C')}, ""},
      {{std::string(2990, 'C')}, "vtlauncher: VELTRA_ARGS_0 entry longer than 2999 characters\n\n"},
  };
  for (const auto &c : cases) {
    const RunResult r = launch(c.args);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.args[0].substr(0, 20);
    EXPECT_EQ(r.err, c.err) << c.args[0].substr(0, 20);
  }
  // Options over 2999 characters only come from an options file, which is
  // not handed on entry by entry.
  writeFile(work + "/opts", "-vt_java_home=" + longDir + "\n");
  // The line of 14 + 4101 = 4115 characters is within the 4999 allowed in an options file, and
  // only "-vt_input=opts" becomes an entry. So the length check of -vt_java_home itself is the one
  // reached.
  const RunResult home = launch({"-vt_input=opts", "Foo"});
  EXPECT_EQ(home.status, 1);
  EXPECT_EQ(home.err, "vtlauncher: -vt_java_home longer than 4095 characters\n\n");

  // The longest entry that fits: 2999 characters.
  const std::string fits = "-vt_note=" + std::string(2999 - 14 - 9, 'n');
  // 14 for the entry's name, 9 for "-vt_note=" and 2976 times "n" make exactly 2999; one more
  // would be refused.
  ASSERT_EQ(launch({fits, "Foo"}).status, 0);
  EXPECT_EQ(agentArg(record(), 0), fits);
}

TEST_F(Launcher, LongWorkingDirectoryIsRefused) {
  // A starting directory deeper than the 4095-byte buffer.
  std::string deep = work;
  // The directories are made step by step from an open descriptor, because a call given the whole
  // path would fail once it exceeds PATH_MAX.
  int dir = open(work.c_str(), O_RDONLY | O_DIRECTORY);
  const std::string step(200, 'w');
  // Each round adds 201 characters, the slash included, and the loop ends at the first length of
  // at least 4200. One name of 200 stays under the usual limit of 255 for a single name.
  while (deep.size() < 4200) {
    ASSERT_EQ(mkdirat(dir, step.c_str(), 0755), 0);
    // The next level has to be opened while its parent is still open; closing the parent
    // afterwards keeps just one descriptor in use.
    const int next = openat(dir, step.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = next;
    deep += "/" + step;
  }
  close(dir);
  // launchAs takes the starting directory from work. TearDown goes by root, so the deep tree is
  // still removed with the rest.
  work = deep;
  const RunResult r = launch({"Foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, toolBin + "/vtlauncher: could not determine working directory\n");
}

}  // namespace
}  // namespace vttest
