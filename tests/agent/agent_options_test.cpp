/*
 * Feeds lists of option strings to the agent's option reader and checks the fields, the problem
 * text or the merged list that comes back. Valid lists mostly go through one helper that expects
 * success, while refused values call the reader directly so that the message can be inspected. Two
 * tests work on state outside the process's own objects: a temporary directory with input files,
 * and the PWD and VELTRA_ARGS_n environment variables. These must be put back or removed before
 * the test ends, since later tests in the same process would see them.
 */
#include "agent_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A refusal is recorded as a test failure with the problem text but does not stop the test, so the
// caller's own checks still run on whatever o then holds.
AgentOptions read(const std::vector<std::string> &args) {
  AgentOptions o;
  std::string problem;
  EXPECT_TRUE(readAgentOptions(args, o, problem)) << problem;
  return o;
}

TEST(AgentOptions, DefaultsWithoutOptions) {
  AgentOptions o = read({});
  EXPECT_EQ(o.function, AgentFunction::None);
  EXPECT_FALSE(o.quiet);
  EXPECT_TRUE(o.final_snapshot);
  EXPECT_EQ(o.output_file, "");
  EXPECT_EQ(o.snapshot_dir, "");
  EXPECT_EQ(o.interval_ms, kDefaultSampleIntervalMs);
}

// Case is ignored and the word given is kept in lower case as function_name, so "Performance"
// selects Profile but is named "performance". An unrecognised item changes nothing:
// "profile,bogus" stays at profile, whereas "coverage,none" really ends at None with the name
// "none". The extra letter in -vt_functions makes it a different option.
TEST(AgentOptions, FunctionFollowsTheLastRecognisedItem) {
  struct Case {
    std::vector<std::string> args;
    AgentFunction function;
    const char *name;
  } cases[] = {
      {{"-vt_function=profile"}, AgentFunction::Profile, "profile"},
      {{"-VT_FUNCTION=Performance"}, AgentFunction::Profile, "performance"},
      {{"-vt_function=heapdump"}, AgentFunction::Profile, "heapdump"},
      {{"-vt_function=coverage", "-vt_function=threads"}, AgentFunction::Threads, "threads"},
      {{"-vt_function=coverage,none"}, AgentFunction::None, "none"},
      {{"-vt_function=profile,bogus"}, AgentFunction::Profile, "profile"},
      {{"-vt_function=bogus"}, AgentFunction::None, ""},
      {{"-vt_functions=profile"}, AgentFunction::None, ""},
  };
  for (const Case &c : cases) {
    AgentOptions o = read(c.args);
    EXPECT_EQ(o.function, c.function) << c.args.back();
    EXPECT_EQ(o.function_name, c.name) << c.args.back();
  }
}

TEST(AgentOptions, LastOccurrenceWinsAndUnknownOptionsPass) {
  AgentOptions o = read({"-vt_output_file=a", "-vt_batch", "-vt_snapshot_dir=/d", "-vt_quiet=true", "-vt_output_file=b",
                         "-vt_quiet=false", "-vt_sample_interval=25", "-vt_program_name=Main", "-vt_vm_vendor=ibm",
                         "-vt_final_snapshot=NONE", "-vt_debug=launcher,agent"});
  EXPECT_EQ(o.output_file, "b");
  EXPECT_EQ(o.snapshot_dir, "/d");
  EXPECT_FALSE(o.quiet);
  EXPECT_EQ(o.interval_ms, 25u);
  EXPECT_EQ(o.program_name, "Main");
  EXPECT_FALSE(o.final_snapshot);
  EXPECT_TRUE(o.debug);
  EXPECT_TRUE(read({"-vt_quiet"}).quiet);
  // An exception to the last one winning: the value of -vt_programname stands although
  // -vt_program_name follows it.
  EXPECT_EQ(read({"-vt_programname=A", "-vt_program_name=B"}).program_name, "A");
  // A later -vt_debug replaces the earlier list instead of adding to it, so agent is no longer
  // named.
  EXPECT_FALSE(read({"-vt_debug=agent", "-vt_debug=launcher"}).debug);
}

// Both ends of the range are included; the neighbours 0 and 60001 are among the refused values
// below.
TEST(AgentOptions, IntervalsFromOneMillisecondToAMinuteAreTaken) {
  EXPECT_EQ(read({"-vt_sample_interval=1"}).interval_ms, 1u);
  EXPECT_EQ(read({"-vt_sample_interval=60000"}).interval_ms, 60000u);
}

TEST(AgentOptions, BadValuesAreRefusedWithTheirOption) {
  struct Case {
    // shown is a piece of text the message must contain, either the option as given or part of the
    // hint on accepted values. For the number too large to fit, just its beginning is required.
    const char *arg;
    const char *shown;
  } cases[] = {
      {"-vt_quiet=maybe", "-vt_quiet=maybe"},
      {"-vt_output_file", "-vt_output_file"},
      {"-vt_output_file=a,b", "-vt_output_file=a,b"},
      {"-vt_snapshot_dir=", "-vt_snapshot_dir="},
      {"-vt_final_snapshot=sometimes", "none, performance, heapdump, threads, coverage or all"},
      {"-vt_final_snapshot=heapdump,sometimes", "-vt_final_snapshot=heapdump,sometimes"},
      {"-vt_sample_interval=abc", "milliseconds"},
      {"-vt_sample_interval=0", "-vt_sample_interval=0"},
      {"-vt_sample_interval=-5", "-vt_sample_interval=-5"},
      {"-vt_sample_interval=10ms", "-vt_sample_interval=10ms"},
      {"-vt_sample_interval=60001", "-vt_sample_interval=60001"},
      {"-vt_sample_interval=99999999999999999999", "-vt_sample_interval=9999"},
  };
  for (const Case &c : cases) {
    AgentOptions o;
    std::string problem;
    // A valid option comes first, so one bad value must fail the whole call even when an earlier
    // option was accepted.
    EXPECT_FALSE(readAgentOptions({"-vt_function=profile", c.arg}, o, problem)) << c.arg;
    EXPECT_NE(problem.find("invalid value for"), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.shown), std::string::npos) << problem;
    // The message must stay on a single line.
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
  }
}

TEST(AgentOptions, InputFileOptionsComeBeforeTheCommandLines) {
  char tmpl[] = "/tmp/vt_agent_input_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const auto write = [&](const std::string &name, const std::string &text) {
    std::ofstream(dir + "/" + name) << text;
    return dir + "/" + name;
  };
  // Blanks around an option are stripped, lines that are not -vt_ options (-cp x, -Dx=1) are
  // dropped, and the spelling of -VT_QUIET is kept as written.
  const std::string opts = write("opts", "  -vt_function=profile \n-cp x\n-VT_QUIET\n-Dx=1\n-vt_output_file=file\n");
  // Starts non-empty to show that a successful read clears it.
  std::string problem = "stale";
  using Args = std::vector<std::string>;
  // The file's options go in front, so when the list is read with the last occurrence winning, the
  // output file is "cmd" and not "file". The -vt_input option itself stays in the list.
  EXPECT_EQ(withInputFileOptions({"-vt_input=" + opts, "-vt_output_file=cmd"}, problem),
            (Args{"-vt_function=profile", "-VT_QUIET", "-vt_output_file=file", "-vt_input=" + opts,
                  "-vt_output_file=cmd"}));
  EXPECT_EQ(problem, "");
  // An empty file name adds nothing and leaves the list as it was.
  EXPECT_EQ(withInputFileOptions({"-vt_quiet", "-vt_input="}, problem), (Args{"-vt_quiet", "-vt_input="}));

  // With -vt_working_dir the VM runs elsewhere: a relative name is where the
  // launcher found it, in the directory of PWD.
  const char *pwd = std::getenv("PWD");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string savedPwd = pwd ? pwd : "";
  setenv("PWD", dir.c_str(), 1);
  EXPECT_EQ(withInputFileOptions({"-vt_input=opts", "-vt_working_dir=/"}, problem).front(), "-vt_function=profile");
  setenv("PWD", savedPwd.c_str(), 1);

  // A file that cannot be read whole gives one line and the command line's
  // options alone.
  const std::string longLine = write("long", "-vt_quiet\n-vt_x=" + std::string(5000, 'x') + "\n");
  const std::string nested = write("nested", "-vt_quiet\n-vt_input=other\n");
  struct Case {
    std::string file;
    std::string reason;
  } cases[] = {
      {dir + "/missing", "No such file or directory"},
      {dir, "Is a directory"},
      {longLine, "a line is longer than 4999 characters"},
      {nested, "it names -vt_input again"},
  };
  for (const Case &c : cases) {
    const Args args = {"-vt_input=" + c.file, "-vt_function=profile"};
    EXPECT_EQ(withInputFileOptions(args, problem), args) << c.file;
    EXPECT_EQ(problem, "-vt_input file " + c.file + " not read (" + c.reason + "); its options are not used");
  }
  std::filesystem::remove_all(dir);
}

// Entry 2 is unset explicitly in case the environment already had one; the gap hides entry 3.
TEST(AgentOptions, EnvironmentEntriesAreReadUpToTheFirstGap) {
  setenv("VELTRA_ARGS_0", "-vt_function=profile", 1);
  setenv("VELTRA_ARGS_1", "-vt_quiet", 1);
  unsetenv("VELTRA_ARGS_2");
  setenv("VELTRA_ARGS_3", "-vt_output_file=lost", 1);
  std::vector<std::string> args = veltraArgs();
  EXPECT_EQ(args, (std::vector<std::string>{"-vt_function=profile", "-vt_quiet"}));
  // Without entry 0 the list is empty, even though entry 1 is still set.
  unsetenv("VELTRA_ARGS_0");
  EXPECT_TRUE(veltraArgs().empty());
  unsetenv("VELTRA_ARGS_1");
  unsetenv("VELTRA_ARGS_3");
}

}  // namespace
