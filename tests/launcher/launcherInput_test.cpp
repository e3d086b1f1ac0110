// The -vt_input options file merged into the command line, and the agent
// entries of the command line's own options.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace vttest {
namespace {

using Args = std::vector<std::string>;

class Input : public LauncherTest {};

TEST_F(Input, FileLinesTakeThePlaceOfTheOption) {
  writeFile(work + "/opts",
            "-mx64m -Xss1m\n// note\n\n   \n-cp /a b:/c\n  -Dx=1\t\n--class-path  /d e\n\t\t\nFoo\n-classpath\n-CP x\n");
  const RunResult r = launch({"-vt_input=opts", "-Dy=c d", "-vt_quiet", "Bar"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Record rec = record();
  // -classpath alone takes the next element (-CP x) as its value; the
  // empty element of the tab line is dropped. A line of two options is
  // split into them; the command line's element with a blank stays whole.
  EXPECT_EQ(rec.args, (Args{java, "-mx64m", "-Xss1m", "-cp", "/a b:/c:" + toolBin + "/vtagent.jar:", "-Dx=1",
                            "--class-path", "/d e:" + toolBin + "/vtagent.jar:", "Foo", "-classpath",
                            "-CP x:" + toolBin + "/vtagent.jar:", "-Dy=c d", "Bar"}));
  EXPECT_EQ(agentArg(rec, 0), "-vt_input=opts");
  EXPECT_EQ(agentArg(rec, 1), "-vt_quiet");
  EXPECT_EQ(agentArg(rec, 2), "-vt_program_name=Foo");
  EXPECT_EQ(agentArg(rec, 3), "<unset>");
}

TEST_F(Input, OptionsInTheFileCountWhereTheFileIs) {
  // The file's -vt_batch is read by the launcher but not handed on, and its
  // -vt_debug does not switch on the debug lines.
  writeFile(work + "/opts", "-vt_batch\n-vt_debug=launcher\n-vt_quiet=false\n");
  setEnv("VT_TESTVM_STATUS", "9");
  const RunResult r = launch({"-vt_quiet=maybe", "-vt_input=opts", "Foo"});
  EXPECT_EQ(r.status, 9) << r.err;
  EXPECT_EQ(r.out, "");
  const Record rec = record();
  EXPECT_EQ(rec.args, (Args{java, "Foo"}));
  EXPECT_EQ(agentArg(rec, 0), "-vt_quiet=maybe");
  EXPECT_EQ(agentArg(rec, 1), "-vt_input=opts");
  EXPECT_EQ(agentArg(rec, 2), "-vt_program_name=Foo");
  // After the file, the command line wins again.
  const RunResult bad = launch({"-vt_input=opts", "-vt_quiet=maybe", "Foo"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, toolBin + "/vtlauncher: invalid value for -vt_quiet\n");
}

// A line is one element, whatever it holds: a second option on the line of
// a -vt_ option would be part of its value, unseen. Such lines are named.
TEST_F(Input, LinesHoldingSeveralOptionsAreNamed) {
  writeFile(work + "/opts", "-vt_function=profile -vt_sample_interval=5\n-Dx=1 -Dy=2\n-Xmx64m -vt_quiet=false\n"
                            "-vt_output_file=my run\n-cp /a -vt_b\n");
  auto named = [](const std::string &line) {
    return "vtlauncher Warning: -vt_input file opts: more than one option on the line \"" + line +
           "\"; a -vt_ option takes a line of its own\n";
  };
  const std::string both = named("-vt_function=profile -vt_sample_interval=5") + named("-Xmx64m -vt_quiet=false");
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"-vt_input=opts", "Foo"}, both},
      {{"-vt_warn=1", "-vt_input=opts", "Foo"}, both},
      {{"-vt_warn=0", "-vt_input=opts", "Foo"}, ""},
      {{"-vt_input=opts", "-vt_quiet", "Foo"}, ""},
  };
  for (const auto &c : cases) {
    const RunResult r = launch(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // Still read as the file's rule has it: each line one element.
  EXPECT_EQ(record().args, (Args{java, "-Dx=1", "-Dy=2", "-Xmx64m", "-vt_quiet=false", "-cp",
                                 "/a -vt_b:" + toolBin + "/vtagent.jar:", "Foo"}));
}

TEST_F(Input, Errors) {
  writeFile(work + "/a", "-mx64m\n");
  writeFile(work + "/nested", "-vt_input=a\n");
  writeFile(work + "/secret", "x\n", 0000);
  makeDirs(work + "/dir");
  const std::string usage = this->usage();
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"-vt_input=a", "-vt_input=b", "Foo"}, "vtlauncher: only one -vt_input allowed\n"},
      {{"-vt_input=nested", "Foo"}, "vtlauncher: -vt_input not allowed in input file\n"},
      {{"-vt_input=missing", "Foo"},
       "Error opening input file: No such file or directory\n" + usage +
           "vtlauncher: Error opening -vt_input:  missing\n\n"},
      {{"-vt_input", "Foo"},
       "Error opening input file: No such file or directory\n" + usage + "vtlauncher: Error opening -vt_input:  \n\n"},
      // Opens like a file but cannot be read as one: not an empty options file.
      {{"-vt_input=dir", "Foo"},
       "Error reading input file: Is a directory\n" + usage + "vtlauncher: Error reading -vt_input:  dir\n\n"},
  };
  for (const auto &c : cases) {
    const RunResult r = launch(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_FALSE(record().present);
  }

  // A file the user may not read. Root reads any file, so the launcher
  // runs as nobody then, in the scratch tree opened to it.
  unprivileged = true;
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  if (launch({}).err != usage)
    GTEST_SKIP() << "the unprivileged user cannot run the launcher of this build tree";
  const RunResult r = launch({"-vt_input=secret", "Foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error opening input file: Permission denied\n" + usage +
                       "vtlauncher: Error opening -vt_input:  secret\n\n");
}

TEST_F(Input, BoundsOfTheTableAndTheLines) {
  // 99 elements fit: the program name, -vt_input, 96 lines and the class.
  std::string lines;
  for (int i = 0; i < 96; i++)
    lines += "-Dp" + std::to_string(i) + "\n";
  writeFile(work + "/fits", lines);
  ASSERT_EQ(launch({"-vt_input=fits", "Foo"}).status, 0);
  EXPECT_EQ(record().args.size(), 98u);

  writeFile(work + "/over", lines + "-Dlast\n");
  RunResult r = launch({"-vt_input=over", "Foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vtlauncher: too many arguments: at most 99, options file lines included\n\n");

  // Lines of 4998 and 4999 characters are whole; a longer one is refused,
  // not cut.
  const std::string longest = "-Dv=" + std::string(4995, 'v'), shorter = "-Dw=" + std::string(4994, 'w');
  writeFile(work + "/long", shorter + "\n" + longest + "\n");
  ASSERT_EQ(launch({"-vt_input=long", "Foo"}).status, 0);
  EXPECT_EQ(record().args.at(1), shorter);
  EXPECT_EQ(record().args.at(2), longest);
  writeFile(work + "/toolong", longest + "w\n");
  r = launch({"-vt_input=toolong", "Foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vtlauncher: line longer than 4999 characters in -vt_input file toolong\n\n");

  // NUL bytes count as characters: the line is refused, its tail never
  // reaches the VM; an endless one ends with the same refusal.
  writeFile(work + "/nuls", std::string(4999, '\0') + "-Dinjected=1\n");
  for (const std::string file : {"nuls", "/dev/zero"}) {
    r = launch({"-vt_input=" + file, "Foo"});
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_EQ(r.err, "vtlauncher: line longer than 4999 characters in -vt_input file " + file + "\n\n");
  }
}

}  // namespace
}  // namespace vttest
