// The agent in a real JVM, loaded the way the launcher loads it: the -Xrun
// switch, the library found along LD_LIBRARY_PATH in the installation
// directory, the options in VELTRA_ARGS_<n>.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "e2e_env.h"
#include "files.h"
#include "run.h"
#include "small_disk.h"

using namespace vttest;

namespace {

// Runs a test program with the agent in a fresh JVM. The options travel in numbered environment
// variables, from 0 up, while the -Xrun switch itself carries none. cwd matters to callers, as
// snapshots land there unless an option names another directory. loads repeats the switch to load
// the agent more than once.
RunResult runJava(const std::vector<std::string> &agent_args, const std::string &cwd, const char *ms = "300",
                  const std::string &java = kJava, const char *program = "HotMethod", int loads = 1) {
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + kBin};
  for (size_t i = 0; i < agent_args.size(); ++i)
    env.push_back("VELTRA_ARGS_" + std::to_string(i) + "=" + agent_args[i]);
  std::vector<std::string> argv = {java};
  argv.insert(argv.end(), static_cast<size_t>(loads), "-Xrunveltraagent:");
  argv.insert(argv.end(), {"-cp", kClasses, program, ms});
  return runProcess(argv, jvmEnv(env), cwd);
}

// vtsnap's table of hottest methods, one row an entry.
std::vector<std::string> hottestRows(const std::string &snapshot) {
  RunResult run = runProcess({kBin + "/vtsnap", "--top=0", snapshot}, {}, "/");
  EXPECT_EQ(run.status, 0) << run.err;
  size_t table = run.out.find("Hottest methods by self samples\n");
  if (table == std::string::npos)
    return {};
  // The title with its newline is 32 characters long, so searching from 33 finds the end of the
  // line below it. That line is passed over, and of the rest only lines that start with a blank
  // count as rows.
  return linesStartingWith(run.out.substr(run.out.find('\n', table + 33) + 1), " ");
}

TEST(AgentInJvm, WritesOneSnapshotWhereTheHotMethodComesFirst) {
  SKIP_WITHOUT_JDK();
  std::string dir = makeTempDir();
  RunResult run = runJava({"-vt_function=profile", "-vt_program_name=HotMethod", "-vt_debug=agent"}, dir, "600");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("HotMethod done"), std::string::npos);
  std::vector<std::string> lines = linesStartingWith(run.err, "veltraagent: ");
  // Two lines, because -vt_debug=agent adds the one about the hottest method. Without it only the
  // snapshot line appears, as the next test expects.
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_NE(lines[0].find("hottest HotMethod.hotLoop(J)J"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "veltraagent: snapshot written to HotMethod_1.vtp");
  ASSERT_EQ(listDir(dir), std::vector<std::string>{"HotMethod_1.vtp"});
  std::vector<std::string> rows = hottestRows(dir + "/HotMethod_1.vtp");
  // Has to stop the test here when there are no rows, since rows[0] is read next.
  ASSERT_FALSE(rows.empty());
  // Its lines as the VM's line table gives them: first to last statement.
  EXPECT_NE(rows[0].find("HotMethod.java:5-9 "), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("HotMethod.hotLoop(long)"), std::string::npos) << rows[0];
  // Threads that sleep or wait inside the VM are not running code.
  for (const std::string &row : rows) {
    EXPECT_EQ(row.find("java.lang.Thread.sleep"), std::string::npos) << row;
    EXPECT_EQ(row.find("waitForReferencePendingList"), std::string::npos) << row;
    EXPECT_EQ(row.find("java.lang.Object.wait"), std::string::npos) << row;
  }
}

TEST(AgentInJvm, OtherInstalledJvmsProfileTheSame) {
  SKIP_WITHOUT_JDK();
  std::vector<std::string> javas = otherJavas();
  if (javas.empty())
    GTEST_SKIP() << "no other JVM is installed under /usr/lib/jvm";
  for (const std::string &java : javas) {
    SCOPED_TRACE(java);
    std::string dir = makeTempDir();
    RunResult run = runJava({"-vt_function=profile", "-vt_program_name=HotMethod"}, dir, "600", java);
    // Each JVM gets a fresh directory, so its snapshot is numbered 1 whatever the others wrote.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesStartingWith(run.err, "veltraagent: "),
              std::vector<std::string>{"veltraagent: snapshot written to HotMethod_1.vtp"})
        << run.err;
    std::vector<std::string> rows = hottestRows(dir + "/HotMethod_1.vtp");
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows[0].find("HotMethod.java:5-9 "), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("HotMethod.hotLoop(long)"), std::string::npos) << rows[0];
  }
}

TEST(AgentInJvm, ThreadsComingAndGoingAndAnExitStatusOfTheProgram) {
  SKIP_WITHOUT_JDK();
  std::string dir = makeTempDir();
  RunResult run = runJava({"-vt_function=profile", "-vt_sample_interval=1", "-vt_program_name=ThreadChurn"}, dir, "10",
                          kJava, "ThreadChurn");
  // 3 is the program's own exit status, which the agent must pass on unchanged even though it
  // writes its snapshot as the VM ends.
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.out.find("ThreadChurn done"), std::string::npos);
  EXPECT_EQ(linesStartingWith(run.err, "veltraagent: "),
            std::vector<std::string>{"veltraagent: snapshot written to ThreadChurn_1.vtp"})
      << run.err;
  std::vector<std::string> rows = hottestRows(dir + "/ThreadChurn_1.vtp");
  // Only asks that the method shows up in some row. With many short threads its rank is not fixed,
  // unlike that of hotLoop.
  bool worked = false;
  for (const std::string &row : rows)
    worked = worked || row.find("ThreadChurn.work(int)") != std::string::npos;
  EXPECT_TRUE(worked);
}

TEST(AgentInJvm, SnapshotNamingOptionsAndNoSnapshot) {
  SKIP_WITHOUT_JDK();
  std::string dir = makeTempDir();
  std::string out = makeTempDir();
  // Named after -vt_output_file in -vt_snapshot_dir, numbered on; quiet.
  for (int i = 0; i < 2; ++i) {
    // Both rounds write to the same directory under the same name, so the second must find
    // run_1.vtp there and go on to run_2.vtp instead of overwriting it.
    RunResult run = runJava({"-vt_function=profile", "-vt_program_name=HotMethod", "-vt_output_file=run",
                             "-vt_snapshot_dir=" + out, "-vt_quiet"},
                            dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  // With -vt_snapshot_dir given, nothing may be left in the working directory.
  EXPECT_TRUE(listDir(dir).empty());
  EXPECT_EQ(listDir(out), (std::vector<std::string>{"run_1.vtp", "run_2.vtp"}));

  // The agent switch given twice (the user's own beside the launcher's):
  // one sampler, one snapshot, and a line that says so.
  RunResult twice = runJava({"-vt_function=profile", "-vt_program_name=ThreadChurn", "-vt_sample_interval=1"}, dir,
                            "20", kJava, "ThreadChurn", 2);
  EXPECT_EQ(twice.status, 3) << twice.err;
  // An empty prefix matches any line, so this compares the whole of the error output and not just
  // the agent's own lines.
  EXPECT_EQ(linesStartingWith(twice.err, ""),
            (std::vector<std::string>{"veltraagent: loaded more than once; only the first load profiles",
                                      "veltraagent: snapshot written to ThreadChurn_1.vtp"}));
  EXPECT_EQ(listDir(dir), std::vector<std::string>{"ThreadChurn_1.vtp"});
  // Removed so that the check at the end, that dir is empty, speaks only of the two runs below.
  unlink((dir + "/ThreadChurn_1.vtp").c_str());

  // -vt_final_snapshot=none: nothing runs, nothing is written, and one
  // line says so unless quiet.
  RunResult run = runJava({"-vt_function=profile", "-vt_final_snapshot=none"}, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "veltraagent: -vt_final_snapshot=none: no snapshot would be written; the program runs without "
                     "the agent\n");
  RunResult quiet = runJava({"-vt_function=profile", "-vt_final_snapshot=none", "-vt_quiet"}, dir);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(listDir(dir).empty());
}

// The launcher hands over only the -vt_input argument; the agent reads the
// file's -vt_ options itself, and those of the command line win.
TEST(AgentInJvm, OptionsOfTheInputFileReachTheAgent) {
  SKIP_WITHOUT_JDK();
  std::string dir = makeTempDir();
  // The file mixes a comment line and a JVM option with the agent's options, and the agent has to
  // pass over both without complaint.
  writeFile(dir + "/opts", "// profile quietly\n-vt_function=profile\n-Xmx64m\n-vt_output_file=fromfile\n-vt_quiet\n");
  // The file name is relative and is found in the JVM's working directory. -vt_function is given
  // only in the file, so without reading it there would be no profile.
  RunResult run = runJava({"-vt_input=opts", "-vt_output_file=cmd", "-vt_program_name=HotMethod"}, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  // Silence shows that -vt_quiet was taken from the file as well.
  EXPECT_EQ(run.err, "");
  // The output name is set in both places: cmd from the command line beats fromfile.
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"cmd_1.vtp", "opts"}));
}

TEST(AgentInJvm, ADirectoryItCannotWriteInGivesOneLineAndTheProgramsOwnStatus) {
  SKIP_WITHOUT_JDK();
  // A program name long enough that the snapshot needs more than the page
  // a nearly full disk has left.
  const std::string long_name = "-vt_program_name=" + std::string(6000, 'P');
  struct Case {
    const char *what;
    bool mounted, read_only;
    // How many bytes are left free on the 64 KiB disk. With 4096 the writing can start but not
    // finish, as the 6000 characters of the program name alone need more.
    size_t room;
    const char *reason;
  } cases[] = {
      {"not there", false, false, 0, "No such file or directory"},
      {"on a read-only disk", true, true, 0, "Read-only file system"},
      {"on a full disk", true, false, 0, "No space left on device"},
      {"on a disk with less room than the snapshot", true, false, 4096, "No space left on device"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string cwd = makeTempDir(), dir = makeTempDir();
    // Declared outside the if so that the disk lives until its directory has been listed at the
    // end of the round.
    std::unique_ptr<SmallDisk> disk;
    if (c.mounted) {
      disk = std::make_unique<SmallDisk>(dir, 64 * 1024, c.room, c.read_only);
      if (!disk->ok)
        GTEST_SKIP() << "this system does not let the tests mount a file system of their own";
    } else {
      // This directory is never created, which gives the first case its reason.
      dir += "/missing";
    }
    RunResult run = runJava({"-vt_function=profile", "-vt_snapshot_dir=" + dir, "-vt_output_file=run", long_name}, cwd);
    // A failed snapshot must not change how the program ends: it finishes its work and returns 0.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("HotMethod done"), std::string::npos);
    std::vector<std::string> lines = linesStartingWith(run.err, "");
    EXPECT_EQ(lines.size(), 1u) << run.err;
    // The check of the line count does not stop the test, so an empty list has to be caught before
    // back() is called.
    std::string line = lines.empty() ? "" : lines.back();
    EXPECT_EQ(line.rfind("veltraagent: no snapshot written: ", 0), 0u) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    std::vector<std::string> left = listDir(dir);
    // The filler file takes up the disk's space and is not the agent's, so it is dropped from the
    // list. Anything else would be a snapshot left half written.
    left.erase(std::remove(left.begin(), left.end(), "filler"), left.end());
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_TRUE(listDir(cwd).empty());
  }
}

TEST(AgentInJvm, BadOptionGivesOneLineAndTheProgramRunsWithoutTheAgent) {
  SKIP_WITHOUT_JDK();
  // Three ways to be wrong: a word where a number belongs, a word the option does not know, and no
  // value at all.
  for (const char *bad : {"-vt_sample_interval=fast", "-vt_final_snapshot=maybe", "-vt_snapshot_dir"}) {
    std::string dir = makeTempDir();
    RunResult run = runJava({"-vt_function=profile", bad, "-vt_debug=agent"}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("HotMethod done"), std::string::npos);
    std::vector<std::string> lines = linesStartingWith(run.err, "veltraagent: ");
    // Though -vt_debug=agent is on, the complaint is the only line: the agent must give up before
    // it profiles or reports anything.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind(std::string("veltraagent: invalid value for "), 0), 0u) << lines[0];
    // The argument is quoted as it was given, so the user can find it among the others.
    EXPECT_NE(lines[0].find(bad), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("the program runs without the agent"), std::string::npos) << lines[0];
    EXPECT_TRUE(listDir(dir).empty());
  }
}

}  // namespace
