// The thread analysis in real JVMs: programs that deadlock on monitors, on
// java.util.concurrent locks and on both, that stall, that wait while they
// hold a lock, and one that only contends, each run with the agent loaded
// as the launcher loads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "e2e_env.h"
#include "files.h"
#include "run.h"

using namespace vttest;

namespace {

// A scratch directory, removed with all it holds at the end of its scope.
struct ScratchDir {
  std::string path = makeTempDir();
  ~ScratchDir() { std::filesystem::remove_all(path); }
};

RunResult runCase(const std::string &java, const char *which, const char *ms, std::vector<std::string> options) {
  ScratchDir dir;
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + kBin, "VELTRA_ARGS_0=-vt_function=threads"};
  options.insert(options.begin(), "-vt_final_snapshot=none");
  for (size_t i = 0; i < options.size(); ++i)
    env.push_back("VELTRA_ARGS_" + std::to_string(i + 1) + "=" + options[i]);
  RunResult run =
      runProcess({java, "-Xrunveltraagent:", "-cp", kClasses, "ThreadCases", which, ms}, jvmEnv(env), dir.path);
  EXPECT_TRUE(listDir(dir.path).empty());
  return run;
}

size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// The finding lines: each report's heading, and every other line the agent
// says.
std::vector<std::string> findings(const std::string &err) { return linesStartingWith(err, "veltraagent: "); }

TEST(ThreadsInJvm, EachKindOfDeadlockIsReportedOnceWithItsThreadsLocksAndStacks) {
  SKIP_WITHOUT_JDK();
  struct Case {
    const char *which;
    std::vector<std::string> threads;
    size_t monitors, synchronizers;  // locks waited for of each kind
  } cases[] = {
      {"monitors", {"mon-0", "mon-1"}, 2, 0},
      {"locks", {"lock-0", "lock-1"}, 0, 2},
      {"three", {"three-0", "three-1", "three-2"}, 3, 0},
      {"mixed", {"mixed-0", "mixed-1"}, 1, 1},
  };
  for (const std::string &java : everyJava())
    for (const Case &c : cases) {
      SCOPED_TRACE(java + " " + c.which);
      RunResult run = runCase(java, c.which, "3500", {"-vt_DD_threshold=1"});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find("ThreadCases done"), std::string::npos);
      EXPECT_EQ(findings(run.err), std::vector<std::string>{"veltraagent: Found one Java-level deadlock of " +
                                                            std::to_string(c.threads.size()) + " threads:"})
          << run.err;
      EXPECT_EQ(count(run.err, "  waiting to lock monitor <0x"), c.monitors) << run.err;
      EXPECT_EQ(count(run.err, "  waiting for ownable synchronizer <0x"), c.synchronizers) << run.err;
      // Each thread waits for the next one's lock, the last for the first's.
      for (size_t i = 0; i < c.threads.size(); ++i) {
        const std::string &next = c.threads[(i + 1) % c.threads.size()];
        size_t at = run.err.find("\n\"" + c.threads[i] + "\":\n");
        ASSERT_NE(at, std::string::npos) << run.err;
        size_t held = run.err.find("  which is held by \"", at);
        EXPECT_EQ(run.err.compare(held, next.size() + 21, "  which is held by \"" + next + "\""), 0) << run.err;
        EXPECT_NE(run.err.find("\"" + c.threads[i] + "\" #"), std::string::npos) << run.err;
      }
      // Every stack shows the program's frame and the lock it has taken.
      EXPECT_GE(count(run.err, "(ThreadCases.java:"), c.threads.size()) << run.err;
      EXPECT_GE(count(run.err, "\t- locked <0x"), c.monitors) << run.err;
    }
}

TEST(ThreadsInJvm, DeadlockExitEndsTheProgramWithItsStatus) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : everyJava()) {
    SCOPED_TRACE(java);
    RunResult run = runCase(java, "mixed", "60000", {"-vt_DD_threshold=1", "-vt_DD_exit=true"});
    EXPECT_EQ(run.status, 100) << run.err;
    EXPECT_EQ(run.out.find("ThreadCases done"), std::string::npos);
    EXPECT_EQ(findings(run.err),
              (std::vector<std::string>{"veltraagent: Found one Java-level deadlock of 2 threads:",
                                        "veltraagent: ending the program after the deadlock (-vt_DD_exit), with "
                                        "status 100"}))
        << run.err;
  }
}

TEST(ThreadsInJvm, AStallPastTheThresholdIsReportedOnce) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : everyJava()) {
    SCOPED_TRACE(java);
    RunResult run = runCase(java, "stall", "3500", {"-vt_DD_threshold=1"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = findings(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("veltraagent: Found a thread stalled for ", 0), 0u) << lines[0];
    EXPECT_NE(run.err.find("\"stalled\" #"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(a java.util.concurrent.CountDownLatch$Sync)"), std::string::npos) << run.err;
  }
  // Below the threshold (5 s unless told), or with stalls switched off:
  // nothing.
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{}, std::vector<std::string>{"-vt_DD_threshold=1", "-vt_report_stalls=false"}}) {
    RunResult run = runCase(kJava, "stall", "3000", options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
}

TEST(ThreadsInJvm, AWaitWhileHoldingAnotherLockIsReportedOncePerPlace) {
  SKIP_WITHOUT_JDK();
  const std::string sleep = "veltraagent: Found a thread waiting while it holds a lock, at "
                            "ThreadCases.sleep(ThreadCases.java:154):";
  const std::string wait = "veltraagent: Found a thread waiting while it holds a lock, at "
                           "ThreadCases.waitOn(ThreadCases.java:147):";
  struct Case {
    const char *which;
    std::vector<std::string> lines;             // headings, sorted
    std::vector<std::string> shown, not_shown;  // threads
    size_t synchronizers;                       // java.util.concurrent locks reported held
  } cases[] = {
      // Object.wait, caught as it begins, three times in one place; a
      // sleep, caught by the watcher. The thread waiting with only the
      // monitor it waits on is not one.
      {"holdwait", {sleep, wait}, {"waiter", "sleeper"}, {"plain"}, 0},
      // java.util.concurrent locks, through a sleep and Object.wait; not
      // the await, which gives its lock up, nor the thread queued for the
      // sleeper's lock while it holds another.
      {"holdlock", {sleep, wait}, {"lock-sleeper", "lock-waiter"}, {"awaiter", "nested"}, 2},
      // A pool's worker holds the pool's own lock while it runs a task:
      // only the task that sleeps holding the program's monitor is one.
      {"pooled", {sleep}, {"pool-holder"}, {"pool-sleeper"}, 0},
  };
  for (const std::string &java : everyJava())
    for (const Case &c : cases) {
      SCOPED_TRACE(java + " " + c.which);
      RunResult run = runCase(java, c.which, "3500", {"-vt_report_stalls=false"});
      EXPECT_EQ(run.status, 0) << run.err;
      std::vector<std::string> lines = findings(run.err);
      std::sort(lines.begin(), lines.end());
      EXPECT_EQ(lines, c.lines) << run.err;
      for (const std::string &t : c.shown)
        EXPECT_NE(run.err.find("\"" + t + "\" #"), std::string::npos) << t << "\n" << run.err;
      for (const std::string &t : c.not_shown)
        EXPECT_EQ(run.err.find("\"" + t + "\""), std::string::npos) << t << "\n" << run.err;
      EXPECT_EQ(count(run.err, "   Locked ownable synchronizers:\n\t- <0x"), c.synchronizers) << run.err;
      EXPECT_EQ(count(run.err, "(a java.util.concurrent.locks.ReentrantLock$NonfairSync)\n"), c.synchronizers)
          << run.err;
    }
}

TEST(ThreadsInJvm, AHeavilyContendedProgramWithoutDeadlockGivesNoFinding) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : everyJava()) {
    SCOPED_TRACE(java);
    // Two seconds: a thread of a busy machine may get no processor for a
    // while, and a stop is measured by the processor time it used.
    RunResult run = runCase(java, "contended", "5000", {"-vt_DD_threshold=2", "-vt_analyzers=all", "-vt_quiet"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("ThreadCases done"), std::string::npos);
    EXPECT_EQ(run.err, "");
  }
}

TEST(ThreadsInJvm, FilterAnalyzersAndConsoleOptions) {
  SKIP_WITHOUT_JDK();
  const std::string found = "veltraagent: Found one Java-level deadlock of 2 threads:";
  const std::string cb = "veltraagent: the CB analyzer (chatterbox) is not available: it needs every lock taken "
                         "and every field touched, which the VM does not report; the other analyzers run";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-vt_threads_filter=ThreadCases"}, {found}},
      {{"-vt_threads_filter=java.lang.Thread,Other*"}, {found}},
      {{"-vt_threads_filter=Other,ThreadCase"}, {}},
      {{"-vt_analyzers=DD,CB"}, {cb, found}},
      {{"-vt_analyzers=HW"}, {}},
      {{"-vt_report_deadlocks=false"}, {}},
      {{"-vt_write_to_console=false"}, {}},
      {{"-vt_DD_threshold=soon"},
       {"veltraagent: invalid value for -vt_DD_threshold: -vt_DD_threshold=soon (1 to 86400); the program runs "
        "without thread analysis"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> options = {"-vt_DD_threshold=1"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(options.back());
    RunResult run = runCase(kJava, "monitors", "3000", options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("ThreadCases done"), std::string::npos);
    EXPECT_EQ(findings(run.err), c.lines) << run.err;
  }
}

// The bytes of the section of that type in a snapshot file of this host's
// byte order, as offset and size; 0, 0 when there is none.
std::pair<size_t, size_t> sectionAt(const std::string &file, int type) {
  auto word = [&file](size_t at) {
    int32_t v = 0;
    std::memcpy(&v, file.data() + at, 4);
    return v;
  };
  for (int i = 0; file.size() >= 24 && i < word(16); ++i)
    if (word(24 + 36 * static_cast<size_t>(i) + 4) == type)
      return {static_cast<size_t>(word(24 + 36 * i + 12)), static_cast<size_t>(word(24 + 36 * i + 16))};
  return {0, 0};
}

// The fields of the thread list's row of the thread of that name, split at
// blanks; empty when there is none.
std::vector<std::string> threadRow(const std::string &listing, const std::string &name) {
  for (const std::string &line : splitText(listing, '\n')) {
    std::vector<std::string> fields;
    for (const std::string &field : splitText(line, ' '))
      if (!field.empty())
        fields.push_back(field);
    if (fields.size() == 6 && fields.back() == name)
      return fields;
  }
  return {};
}

TEST(ThreadsInJvm, TheSnapshotHoldsTheThreadsAndTheFindingsAsReported) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : everyJava()) {
    SCOPED_TRACE(java);
    ScratchDir dir;
    RunResult run =
        runProcess({java, "-Xrunveltraagent:", "-cp", kClasses, "ThreadCases", "locks", "3000"},
                   jvmEnv({"LD_LIBRARY_PATH=" + kBin, "VELTRA_ARGS_0=-vt_function=threads",
                           "VELTRA_ARGS_1=-vt_DD_threshold=1", "VELTRA_ARGS_2=-vt_program_name=ThreadCases"}),
                   dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(findings(run.err).back(), "veltraagent: snapshot written to ThreadCases_1.vtp") << run.err;
    const std::string snapshot = dir.path + "/ThreadCases_1.vtp";
    RunResult shown = runProcess({kBin + "/vtsnap", snapshot}, {}, dir.path);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Application  ThreadCases\n"), std::string::npos) << shown.out;
    // Each thread once, with its state at the end and its times.
    for (const char *row : {"  WAITING (parking) ", "  TERMINATED "})
      EXPECT_NE(shown.out.find(row), std::string::npos) << row << "\n" << shown.out;
    EXPECT_EQ(count(shown.out, " lock-0 (daemon)\n"), 1u) << shown.out;
    EXPECT_EQ(count(shown.out, " main\n"), 1u) << shown.out;
    EXPECT_NE(shown.out.find(" Reference Handler (daemon) (VM)\n"), std::string::npos) << shown.out;
    // The agent's own thread is not the program's.
    EXPECT_EQ(shown.out.find("Veltra"), std::string::npos) << shown.out;
    // The VM ends on the system thread main ran on, as another Java thread:
    // each has the processor time it used itself, the VM's start main's.
    std::vector<std::string> main = threadRow(shown.out, "main"), last = threadRow(shown.out, "DestroyJavaVM");
    ASSERT_FALSE(main.empty() || last.empty()) << shown.out;
    EXPECT_EQ(main[1], "TERMINATED");
    EXPECT_EQ(last[1], "TERMINATED");
    EXPECT_LT(std::stod(last[4]), std::stod(main[4])) << shown.out;
    // The finding reads as it was reported.
    size_t block = run.err.find("veltraagent: Found one Java-level deadlock");
    ASSERT_NE(block, std::string::npos) << run.err;
    std::string reported = run.err.substr(block + 13, run.err.find("\n\n\"lock-1\" #", block) - block - 13);
    EXPECT_NE(shown.out.find("Findings (1)\n\n[1] deadlock, found at "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(reported), std::string::npos) << reported << "\n---\n" << shown.out;

    // --threads shows the threads as the summary does; --classes the
    // symbol table every kind begins with.
    RunResult threads = runProcess({kBin + "/vtsnap", "--threads", snapshot}, {}, dir.path);
    EXPECT_EQ(threads.status, 0) << threads.err;
    EXPECT_EQ(threads.out, shown.out);
    RunResult classes = runProcess({kBin + "/vtsnap", "--classes", snapshot}, {}, dir.path);
    EXPECT_EQ(classes.status, 0) << classes.err;
    EXPECT_NE(classes.out.find("Class ThreadCases "), std::string::npos) << classes.out;

    // A threads snapshot has no profile to fold.
    RunResult folded = runProcess({kBin + "/vtsnap", "--collapsed", snapshot}, {}, dir.path);
    EXPECT_EQ(folded.status, 1);
    EXPECT_EQ(folded.err, "vtsnap: " + snapshot +
                              ": a threads snapshot holds no profile; vtsnap FILE shows its threads and findings\n");
    // Nor coverage to report: refused, and no report file is made.
    const std::string report = dir.path + "/threads.info";
    RunResult lcov = runProcess({kBin + "/vtsnap", "--lcov=" + report, snapshot}, {}, dir.path);
    EXPECT_EQ(lcov.status, 1);
    EXPECT_EQ(lcov.err, "vtsnap: " + snapshot + ": not a coverage snapshot: --lcov and --cobertura need one\n");
    EXPECT_FALSE(std::filesystem::exists(report));

    // A count of findings beyond the section's end: one line, status 1.
    std::string bytes = readFile(snapshot);
    auto [at, size] = sectionAt(bytes, 41);
    ASSERT_GE(size, 2u);
    bytes[at] = 0x7f;
    bytes[at + 1] = 0x7f;
    writeFile(snapshot, bytes);
    RunResult damaged = runProcess({kBin + "/vtsnap", snapshot}, {}, dir.path);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out, "");
    EXPECT_EQ(damaged.err, "vtsnap: " + snapshot + ": damaged Findings section\n");
  }
}

RunResult runLockOrders(const std::string &java, const char *which, std::vector<std::string> options,
                        const std::string &dir) {
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + kBin, "VELTRA_ARGS_0=-vt_function=threads",
                                  "VELTRA_ARGS_1=-vt_program_name=LockOrders"};
  for (size_t i = 0; i < options.size(); ++i)
    env.push_back("VELTRA_ARGS_" + std::to_string(i + 2) + "=" + options[i]);
  return runProcess({java, "-Xrunveltraagent:", "-cp", kClasses, "LockOrders", which}, jvmEnv(env), dir);
}

// The places of a lock-order report: each edge's "  at ..." line.
std::vector<std::string> edgePlaces(const std::string &err) {
  std::vector<std::string> places;
  for (size_t at = err.find("\n  at "); at != std::string::npos; at = err.find("\n  at ", at + 1))
    places.push_back(err.substr(at + 6, err.find('\n', at + 1) - at - 6));
  return places;
}

TEST(ThreadsInJvm, LockOrdersThatCouldDeadlockAreReportedOnceWithEachPlace) {
  SKIP_WITHOUT_JDK();
  const std::string found = "veltraagent: Found a potential deadlock of 2 locks, from the order threads took them:";
  struct Case {
    const char *which;
    std::vector<std::string> options;
    std::vector<std::string> places;  // of every report, in order
  } cases[] = {
      {"crossed",
       {"-vt_analyzers=LO"},
       {"LockOrders.firstThenSecond(LockOrders.java:37)", "LockOrders.secondThenFirst(LockOrders.java:44)"}},
      // Synchronized methods, an instance's and a class's.
      {"methods",
       {"-vt_analyzers=DD,HW,LO"},
       {"LockOrders$Account.deposit(LockOrders.java:8)", "LockOrders$Account.deposit(LockOrders.java:8)",
        "LockOrders$Ledger.record(LockOrders.java:24)", "LockOrders$Ledger.record(LockOrders.java:24)"}},
      // One order everywhere, re-entry and nested synchronized methods.
      {"consistent", {"-vt_analyzers=LO"}, {}},
      {"gated", {"-vt_analyzers=LO"}, {}},
      {"gated",
       {"-vt_analyzers=LO", "-vt_LO_maintain_covers=false"},
       {"LockOrders.firstThenSecond(LockOrders.java:37)", "LockOrders.secondThenFirst(LockOrders.java:44)"}},
      // Not asked for: the classes are left as they are.
      {"crossed", {}, {}},
      {"crossed", {"-vt_analyzers=LO", "-vt_threads_filter=Other*"}, {}},
  };
  for (const std::string &java : everyJava())
    for (const Case &c : cases) {
      SCOPED_TRACE(java + " " + c.which + " " + (c.options.empty() ? "" : c.options.back()));
      ScratchDir dir;
      std::vector<std::string> options = c.options;
      options.push_back("-vt_final_snapshot=none");
      RunResult run = runLockOrders(java, c.which, options, dir.path);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, "LockOrders done\n");
      EXPECT_EQ(findings(run.err), std::vector<std::string>(c.places.size() / 2, found)) << run.err;
      EXPECT_EQ(edgePlaces(run.err), c.places) << run.err;
    }
  // A class's monitor is named with its class, as thread dumps name it.
  ScratchDir dir;
  RunResult run = runLockOrders(kJava, "methods", {"-vt_analyzers=LO", "-vt_final_snapshot=none"}, dir.path);
  EXPECT_NE(run.err.find("  took lock <0x"), std::string::npos) << run.err;
  EXPECT_EQ(count(run.err, " (a java.lang.Class for LockOrders$Ledger)"), 4u) << run.err;
}

TEST(ThreadsInJvm, ALockOrderFindingReadsBackFromTheSnapshotAsReported) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : everyJava()) {
    SCOPED_TRACE(java);
    ScratchDir dir;
    RunResult run = runLockOrders(java, "crossed", {"-vt_analyzers=LO"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string snapshot = dir.path + "/LockOrders_1.vtp";
    RunResult shown = runProcess({kBin + "/vtsnap", snapshot}, {}, dir.path);
    ASSERT_EQ(shown.status, 0) << shown.err;
    size_t block = run.err.find("veltraagent: Found a potential deadlock");
    ASSERT_NE(block, std::string::npos) << run.err;
    std::string reported = run.err.substr(block + 13, run.err.find("\n\n", block) - block - 13);
    EXPECT_NE(shown.out.find("Findings (1)\n\n[1] lock order, found at "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(reported), std::string::npos) << reported << "\n---\n" << shown.out;
  }
}

TEST(ThreadsInJvm, TheLauncherLoadsTheAgentForThreads) {
  SKIP_WITHOUT_JDK();
  ScratchDir dir;
  RunResult run = runProcess({kBin + "/vtlauncher", "-vt_batch", "-vt_javaexe=" + kJava, "-vt_check_vm=false",
                              "-vt_function=threads", "-vt_DD_threshold=1", "-vt_final_snapshot=none", "-cp", kClasses,
                              "ThreadCases", "locks", "3000"},
                             jvmEnv({}), dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(findings(run.err), std::vector<std::string>{"veltraagent: Found one Java-level deadlock of 2 threads:"})
      << run.err;
}

}  // namespace
