// The profile in real JVMs: samples charged where the time went (inlined
// callees included), elapsed time by thread state, lines, and the hazards of
// sampling inside a signal handler: threads and classes that come and go,
// deep stacks, native code, the end of the VM, and another user of the
// same signal. The snapshot is read back with the layout's own reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "e2e_env.h"
#include "files.h"
#include "jvm_run.h"
#include "profile_cct.h"

using namespace vttest;

namespace {

std::unique_ptr<ProfileTreeReading> readTree(const std::string &path) {
  auto reading = std::make_unique<ProfileTreeReading>();
  std::vector<SnapshotSection> sections;
  std::string problem;
  EXPECT_TRUE(readTreeSnapshot(path.c_str(), *reading, sections, problem)) << path << ": " << problem;
  return reading;
}

// The id of cls.name in the snapshot, 0 when it holds no such method.
int32_t methodId(const ProfileTreeReading &r, const char *cls, const char *name) {
  const ProfileReading &p = r.profile;
  for (const SymbolTable::Class &c : p.classes)
    if (p.className(c) == cls)
      for (const SymbolTable::Method *m = p.methodsBegin(c); m != p.methodsEnd(c); ++m)
        if (p.methodName(*m) == name)
          return m->id;
  return 0;
}

double selfShare(const ProfileTreeReading &r, const char *cls, const char *name) {
  auto it = r.profile.counts.find(methodId(r, cls, name));
  if (it == r.profile.counts.end() || r.tree.info.samples == 0)
    return 0;
  return static_cast<double>(it->second.self) / static_cast<double>(r.tree.info.samples);
}

uint64_t kindTotal(const ProfileTreeReading &r, CctKind kind) {
  uint64_t total = 0;
  for (const CctNode &n : r.tree.nodes)
    if (n.kind == kind)
      total += n.total;
  return total;
}

const CctThread *thread(const ProfileTreeReading &r, const std::string &name) {
  for (const CctThread &t : r.tree.threads)
    if (t.name == name)
      return &t;
  return nullptr;
}

uint64_t sum(const uint64_t (&self)[kCctStates]) {
  uint64_t s = 0;
  for (uint64_t v : self)
    s += v;
  return s;
}

std::vector<std::string> agentLines(const RunResult &run) { return linesStartingWith(run.err, "veltraagent: "); }

JvmRun profileOf(const std::string &program, std::vector<std::string> args, std::vector<std::string> agent_args = {}) {
  JvmRun run;
  run.program = program;
  run.program_args = std::move(args);
  run.agent_args = {"-vt_function=profile", "-vt_program_name=" + program};
  run.agent_args.insert(run.agent_args.end(), agent_args.begin(), agent_args.end());
  return run;
}

// A callee that the compiler inlines is charged its own time, on every
// installed JDK, because the agent has the VM keep inlined frames; with
// that turned off, its caller takes the blame, as it did before.
TEST(ProfileInJvm, AnInlinedCalleeIsChargedItsOwnTime) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : installedJavas()) {
    SCOPED_TRACE(java);
    for (bool kept : {true, false}) {
      std::string dir = makeTempDir();
      JvmRun run = profileOf("InlinedCallee", {"1500"});
      run.java = java;
      if (!kept)
        run.vm_options = {"-XX:+UnlockDiagnosticVMOptions", "-XX:-DebugNonSafepoints"};
      RunResult result = runJvm(run, dir);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(agentLines(result), std::vector<std::string>{"veltraagent: snapshot written to InlinedCallee_1.vtp"});
      auto r = readTree(dir + "/InlinedCallee_1.vtp");
      EXPECT_EQ(r->tree.info.way, SamplingWay::Async);
      EXPECT_EQ((r->tree.info.flags & kCctFlagInlinedFramesKept) != 0, kept);
      // Processor-time samples: fewer on a loaded machine, in the same shares.
      EXPECT_GT(r->tree.info.samples, 10u);
      double mix = selfShare(*r, "InlinedCallee", "mix"), caller = selfShare(*r, "InlinedCallee", "caller");
      if (kept) {
        // The rest is the VM's start and the program's first, interpreted
        // rounds.
        // The callee does most of the work; how much of the rest lands in
        // the caller's own frame varies with the VM and the machine's load.
        EXPECT_GT(mix, 0.5) << caller;
        EXPECT_GT(mix, 2 * caller);
      } else {
        EXPECT_LT(mix, 0.1);
        EXPECT_GT(caller, 0.6);
      }
      std::filesystem::remove_all(dir);
    }
  }
}

TEST(ProfileInJvm, LinesSplitTheTreeWithLineGranularity) {
  SKIP_WITHOUT_JDK();
  std::string dir = makeTempDir();
  RunResult result = runJvm(profileOf("InlinedCallee", {"800"}, {"-vt_granularity=line"}), dir);
  ASSERT_EQ(result.status, 0) << result.err;
  auto r = readTree(dir + "/InlinedCallee_1.vtp");
  EXPECT_EQ(r->tree.info.granularity, Granularity::Line);
  const uint32_t mix = static_cast<uint32_t>(methodId(*r, "InlinedCallee", "mix"));
  const uint32_t caller = static_cast<uint32_t>(methodId(*r, "InlinedCallee", "caller"));
  // mix's one line, called from the line of the loop's body.
  uint64_t at_line = 0;
  for (const CctNode &n : r->tree.nodes)
    if (n.method == mix && n.line == 6 && r->tree.nodes[n.parent].method == caller &&
        r->tree.nodes[n.parent].line == 11)
      at_line += n.total;
  EXPECT_GT(at_line, r->tree.info.samples / 2);
  std::filesystem::remove_all(dir);
}

// Elapsed time samples every thread whatever it does and says what that
// was; processor time sees only the one that works.
TEST(ProfileInJvm, ElapsedTimeTellsWaitingFromWorking) {
  SKIP_WITHOUT_JDK();
  const struct {
    const char *thread;
    CctState state;
  } expected[] = {{"worker", CctState::Running},
                  {"sleeper", CctState::Sleeping},
                  {"holder", CctState::Sleeping},
                  {"waiter", CctState::Waiting},
                  {"blocked", CctState::Blocked}};
  for (const std::string &java : installedJavas())
    for (const char *measurement : {"elapsed", "cpu"}) {
      SCOPED_TRACE(java + " " + measurement);
      std::string dir = makeTempDir();
      JvmRun run = profileOf("Waiters", {"1000"}, {std::string("-vt_measurement=") + measurement});
      run.java = java;
      RunResult result = runJvm(run, dir);
      ASSERT_EQ(result.status, 0) << result.err;
      auto r = readTree(dir + "/Waiters_1.vtp");
      bool elapsed = std::strcmp(measurement, "elapsed") == 0;
      EXPECT_EQ(r->tree.info.measurement, elapsed ? Measurement::Elapsed : Measurement::Cpu);
      for (const auto &e : expected) {
        SCOPED_TRACE(e.thread);
        const CctThread *t = thread(*r, e.thread);
        if (!elapsed) {
          if (std::strcmp(e.thread, "worker") == 0)
            ASSERT_TRUE(t != nullptr && sum(t->self) > 5);
          else
            EXPECT_TRUE(t == nullptr || sum(t->self) <= 2);
          continue;
        }
        ASSERT_NE(t, nullptr);
        // Nearly every sample of the thread in its one state (a thread
        // starts running before it sleeps or waits).
        EXPECT_GT(sum(t->self), 20u);
        EXPECT_GE(t->self[static_cast<size_t>(e.state)] * 10, sum(t->self) * 9);
      }
      // A thread of the VM's own, waiting in the VM with no Java frame, is
      // outside Java, not running it.
      if (const CctThread *t = elapsed ? thread(*r, "Signal Dispatcher") : nullptr) {
        EXPECT_GT(sum(t->self), 20u);
        EXPECT_GE(t->self[static_cast<size_t>(CctState::Native)] * 10, sum(t->self) * 9);
      }
      std::filesystem::remove_all(dir);
    }
}

// Elapsed rounds take a waiting thread's last sample again while it has
// not run since, instead of waking it: a thread that moves between two
// waits, with hardly any work between them, is still found in each for
// half of its samples, beside a hundred threads that wait all the while.
TEST(ProfileInJvm, ElapsedTimeFollowsAThreadFromWaitToWait) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : installedJavas()) {
    SCOPED_TRACE(java);
    std::string dir = makeTempDir();
    JvmRun run = profileOf("WaitPlaces", {"2000", "50", "100"}, {"-vt_measurement=elapsed", "-vt_sample_interval=2"});
    run.java = java;
    RunResult result = runJvm(run, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    auto r = readTree(dir + "/WaitPlaces_1.vtp");
    const CctThread *mover = thread(*r, "mover");
    ASSERT_NE(mover, nullptr);
    const double samples = static_cast<double>(sum(mover->self));
    EXPECT_GT(samples, 50);
    EXPECT_GE(mover->self[static_cast<size_t>(CctState::Sleeping)], samples * 0.9);
    for (const char *wait : {"firstWait", "secondWait"}) {
      const double in = static_cast<double>(r->profile.counts[methodId(*r, "WaitPlaces", wait)].total);
      EXPECT_GT(in, 0.3 * samples) << wait;
      EXPECT_LT(in, 0.7 * samples) << wait;
    }
    std::filesystem::remove_all(dir);
  }
}

// A thread inside a native method is in native code, whatever its Java
// state says.
TEST(ProfileInJvm, ElapsedTimeTellsNativeCodeFromJava) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : installedJavas()) {
    SCOPED_TRACE(java);
    std::string dir = makeTempDir();
    JvmRun run = profileOf("NativeWork", {"1000", "native"}, {"-vt_measurement=elapsed"});
    run.java = java;
    run.vm_options = {"-Djava.library.path=" VT_E2E_NATIVE_DIR};
    RunResult result = runJvm(run, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    auto r = readTree(dir + "/NativeWork_1.vtp");
    const CctThread *main = thread(*r, "main");
    ASSERT_NE(main, nullptr);
    EXPECT_GT(sum(main->self), 20u);
    EXPECT_GE(main->self[static_cast<size_t>(CctState::Native)] * 10, sum(main->self) * 8);
    std::filesystem::remove_all(dir);
  }
}

// Threads the VM started before the agent watched threads are sampled as
// well: elapsed time sees its waiting early threads, processor time the
// one that works (a finalizer on "Finalizer").
TEST(ProfileInJvm, ThreadsOlderThanTheProfileAreSampled) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : installedJavas()) {
    SCOPED_TRACE(java);
    for (const char *measurement : {"elapsed", "cpu"}) {
      SCOPED_TRACE(measurement);
      std::string dir = makeTempDir();
      JvmRun run = profileOf("EarlyThreads", {"800"}, {std::string("-vt_measurement=") + measurement});
      run.java = java;
      RunResult result = runJvm(run, dir);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.out.find("EarlyThreads done"), std::string::npos);
      auto r = readTree(dir + "/EarlyThreads_1.vtp");
      EXPECT_EQ(r->tree.info.way, SamplingWay::Async);
      const CctThread *finalizer = thread(*r, "Finalizer");
      ASSERT_NE(finalizer, nullptr);
      // Unwatched threads had no samples at all; how many they get depends
      // on the processor time a loaded machine leaves them.
      EXPECT_GT(finalizer->self[static_cast<size_t>(CctState::Running)], 0u);
      EXPECT_GT(r->profile.counts[methodId(*r, "EarlyThreads$Slow", "finalize")].total, 0u);
      if (std::strcmp(measurement, "elapsed") == 0) {
        for (const char *name : {"main", "Reference Handler", "Signal Dispatcher"}) {
          const CctThread *t = thread(*r, name);
          ASSERT_NE(t, nullptr) << name;
          EXPECT_GT(sum(t->self), 0u) << name;
        }
      }
      std::filesystem::remove_all(dir);
    }
  }
}

TEST(ProfileInJvm, UnknownOptionsAreNamedAndTheProgramRunsOn) {
  SKIP_WITHOUT_JDK();
  std::string dir = makeTempDir();
  RunResult result = runJvm(
      profileOf("InlinedCallee", {"200"}, {"-vt_sample_intervall=1", "-vt_report_deadlocks", "-vt_zzzzzzzzzz=3"}), dir);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("InlinedCallee done"), std::string::npos);
  EXPECT_EQ(agentLines(result),
            (std::vector<std::string>{
                "veltraagent: unknown option -vt_sample_intervall=1 (did you mean -vt_sample_interval?); it is ignored",
                "veltraagent: unknown option -vt_zzzzzzzzzz=3; it is ignored",
                "veltraagent: snapshot written to InlinedCallee_1.vtp"}));

  // A word the option does not know stops the profile, not the program.
  std::string other = makeTempDir();
  result = runJvm(profileOf("InlinedCallee", {"100"}, {"-vt_measurement=wall"}), other);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(agentLines(result), std::vector<std::string>{"veltraagent: invalid value for -vt_measurement: "
                                                         "-vt_measurement=wall (cpu or elapsed); the program runs "
                                                         "without the agent"});
  EXPECT_TRUE(listDir(other).empty());
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(other);
}

namespace {

// Runs the program on java in dir, which ends with status and the
// snapshot's line alone; returns the tree, sampled by the asynchronous walk.
std::unique_ptr<ProfileTreeReading> quietAsyncRun(const std::string &java, JvmRun run, int status,
                                                  const std::string &dir) {
  run.java = java;
  RunResult result = runJvm(run, dir);
  EXPECT_EQ(result.status, status) << result.err;
  EXPECT_EQ(agentLines(result), std::vector<std::string>{"veltraagent: snapshot written to " + run.program + "_1.vtp"});
  auto r = readTree(dir + "/" + run.program + "_1.vtp");
  EXPECT_EQ(r->tree.info.way, SamplingWay::Async);
  return r;
}

}  // namespace

// Threads spinning in compiled code that calls the VM's stubs (array
// copies, the mathematical intrinsics) spend most of their time inside
// them, where the walk cannot read the frame it interrupted; beside them
// garbage keeps the collector busy and a call site keeps deoptimizing.
// Each loop is still charged most of its threads' samples, in either
// measurement, on every installed JDK (nearly all of them): before the
// walk stepped out of the stubs, at most two in five named the copying
// loop and one in five the arithmetic, the rest no Java frame at all.
TEST(ProfileHazards, CompiledCodeInTheVmStubsIsChargedToItsMethod) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : installedJavas())
    for (const char *measurement : {"cpu", "elapsed"}) {
      SCOPED_TRACE(java + " " + measurement);
      std::string dir = makeTempDir();
      auto r = quietAsyncRun(java,
                             profileOf("StubWork", {"1500", "3"},
                                       {std::string("-vt_measurement=") + measurement, "-vt_sample_interval=1"}),
                             0, dir);
      for (const char *loop : {"copy", "math"}) {
        uint64_t samples = 0;
        for (const CctThread &t : r->tree.threads)
          if (t.name.rfind(std::string(loop) + "-", 0) == 0)
            samples += sum(t.self);
        const uint64_t named = r->profile.counts[methodId(*r, "StubWork", (std::string(loop) + "Loop").c_str())].total;
        EXPECT_GT(samples, 30u) << loop;
        EXPECT_GT(static_cast<double>(named), 0.75 * static_cast<double>(samples)) << loop;
      }
      std::filesystem::remove_all(dir);
    }
}

TEST(ProfileHazards, ThreadsStartingAndEndingUnderTheTimers) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : installedJavas()) {
    SCOPED_TRACE(java);
    std::string dir = makeTempDir();
    auto r = quietAsyncRun(java, profileOf("ThreadChurn", {"10"}, {"-vt_sample_interval=1"}), 3, dir);
    EXPECT_GT(r->profile.counts[methodId(*r, "ThreadChurn", "work")].total, 0u);
    std::filesystem::remove_all(dir);
  }
}

// More threads than a table of fixed size held: 5000 short ones, eight at
// a time, and then 4200 parked at once beside one that works, the last to
// start. Each is sampled, in either measurement, and none is left out. The
// last one works for seconds: a round that signals 4200 threads takes
// longer than its interval, the more so on a loaded or sanitized machine.
TEST(ProfileHazards, ThreadsByTheThousandAreAllSampled) {
  SKIP_WITHOUT_JDK();
  struct Case {
    const char *measurement;
    std::vector<std::string> args;
    const char *late;  // the method only the last threads to start run
  };
  const Case cases[] = {
      {"elapsed", {"churn", "5000", "8"}, "lateWork"},
      {"elapsed", {"crowd", "4200", "4000"}, "lastSpin"},
      {"cpu", {"crowd", "4200", "2000"}, "lastSpin"},
  };
  for (const std::string &java : installedJavas())
    for (const Case &c : cases) {
      SCOPED_TRACE(java + " " + c.measurement + " " + c.args[0]);
      std::string dir = makeTempDir();
      auto r = quietAsyncRun(java, profileOf("ManyThreads", c.args, {std::string("-vt_measurement=") + c.measurement}),
                             0, dir);
      EXPECT_EQ(r->tree.info.unsampled_threads, 0u);
      EXPECT_EQ(r->tree.info.lost, 0u);
      EXPECT_GT(r->profile.counts[methodId(*r, "ManyThreads", c.late)].total, 0u);
      std::filesystem::remove_all(dir);
    }
}

// Two hundred threads that each use about 4 ms of processor time, less than
// one 10 ms interval: together they are sampled in proportion to their time,
// not left out because none reaches a whole interval (about a tenth of their
// samples came then). The kernel checks processor-time timers at its ticks,
// and a thread that ends first loses its sample, so a good share is less
// than all: under a loaded machine and a sanitizer about three in ten, so
// the bound is twice the tenth that came before.
TEST(ProfileHazards, ThreadsShorterThanAnIntervalAreSampledByTheirTime) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : installedJavas()) {
    SCOPED_TRACE(java);
    std::string dir = makeTempDir();
    JvmRun run = profileOf("ShortThreads", {"200", "4000"}, {"-vt_measurement=cpu", "-vt_sample_interval=10"});
    run.java = java;
    RunResult result = runJvm(run, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string mark = "ShortThreads used_us=";
    const size_t at = result.out.find(mark);
    ASSERT_NE(at, std::string::npos) << result.out;
    const double expected = std::stod(result.out.substr(at + mark.size())) / 10000.0;
    auto r = readTree(dir + "/ShortThreads_1.vtp");
    const double sampled = static_cast<double>(r->profile.counts[methodId(*r, "ShortThreads", "spin")].total);
    EXPECT_GT(sampled, 0.2 * expected) << "expected about " << expected;
    EXPECT_LT(sampled, 2.5 * expected) << "expected about " << expected;
    std::filesystem::remove_all(dir);
  }
}

// The search for the threads older than the profile runs while others
// start: native threads that allocate from before the VM on, and beside
// each of a burst of Java threads (sharing its native name), and Java
// threads starting one after another. A handler that made a thread take
// the VM's storage inside malloc would hang the VM (a hung run is killed
// and fails), so no native thread is signalled at all. The early threads
// are sampled all the same.
TEST(ProfileHazards, TheSearchForEarlyThreadsAmidStartingThreads) {
  SKIP_WITHOUT_JDK();
  constexpr int kRuns = 6;
  for (const std::string &java : installedJavas())
    for (int i = 0; i < kRuns; ++i) {
      const char *measurement = i % 2 == 0 ? "elapsed" : "cpu";
      SCOPED_TRACE(java + " " + measurement + " run " + std::to_string(i));
      std::string dir = makeTempDir();
      JvmRun run = profileOf("StartBurst", {"400"}, {std::string("-vt_measurement=") + measurement});
      run.java = java;
      run.vm_options = {"-Djava.library.path=" VT_E2E_NATIVE_DIR};
      run.preload = VT_E2E_NATIVE_DIR "/libvt_e2e_burst.so";
      run.env = {"VT_TEST_MALLOC_THREADS=4", "VT_TEST_MALLOC_MS=1500"};
      run.timeout_s = 120;
      RunResult result = runJvm(run, dir);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.out.find("StartBurst done"), std::string::npos);
      // Each process the library is loaded into says so, the VM's among them.
      const std::vector<std::string> said = linesStartingWith(result.err, "native threads signalled: ");
      EXPECT_FALSE(said.empty()) << result.err;
      for (const std::string &line : said)
        EXPECT_EQ(line, "native threads signalled: 0");
      auto r = readTree(dir + "/StartBurst_1.vtp");
      EXPECT_EQ(r->tree.info.way, SamplingWay::Async);
      if (std::strcmp(measurement, "elapsed") == 0)
        for (const char *name : {"main", "Reference Handler", "Signal Dispatcher"}) {
          const CctThread *t = thread(*r, name);
          ASSERT_NE(t, nullptr) << name;
          EXPECT_GT(sum(t->self), 0u) << name;
        }
      std::filesystem::remove_all(dir);
    }
}

TEST(ProfileHazards, ClassesUnloadedWhileTheirMethodsAreSampled) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : installedJavas()) {
    SCOPED_TRACE(java);
    std::string dir = makeTempDir();
    JvmRun run = profileOf("ClassChurn", {"1500"}, {"-vt_sample_interval=1"});
    run.java = java;
    run.vm_options = {"-Xlog:class+unload=info:stdout"};
    RunResult result = runJvm(run, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    // The VM did unload the sampled class.
    EXPECT_NE(result.out.find("ClassChurn$Busy"), std::string::npos) << result.out.substr(0, 2000);
    EXPECT_NE(result.out.find("ClassChurn done"), std::string::npos);
    auto r = readTree(dir + "/ClassChurn_1.vtp");
    EXPECT_EQ(r->tree.info.way, SamplingWay::Async);
    // Each of its loads is a class of its own; an id the VM dropped before
    // it was named counts as an unknown frame.
    uint64_t busy = kindTotal(*r, CctKind::Unknown);
    const ProfileReading &p = r->profile;
    for (const SymbolTable::Class &c : p.classes)
      if (p.className(c) == "ClassChurn$Busy")
        for (const SymbolTable::Method *m = p.methodsBegin(c); m != p.methodsEnd(c); ++m)
          busy += p.counts[m->id].self;
    EXPECT_GT(busy, r->tree.info.samples / 2);
    std::filesystem::remove_all(dir);
  }
}

TEST(ProfileHazards, StacksDeeperThanTheWalkKeepTheirTop) {
  SKIP_WITHOUT_JDK();
  std::string dir = makeTempDir();
  RunResult result = runJvm(profileOf("DeepStack", {"800", "1000"}), dir);
  ASSERT_EQ(result.status, 0) << result.err;
  auto r = readTree(dir + "/DeepStack_1.vtp");
  // Most of the run is in the deep stack; the VM's start and a loaded or
  // sanitized machine take a share of their own.
  EXPECT_GT(kindTotal(*r, CctKind::Truncated), r->tree.info.samples / 4);
  EXPECT_GT(selfShare(*r, "DeepStack", "down"), 0.25);
  std::filesystem::remove_all(dir);
}

TEST(ProfileHazards, NativeCodeIsCountedAsItsOwnKindOfFrame) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : installedJavas()) {
    SCOPED_TRACE(java);
    std::string dir = makeTempDir();
    JvmRun run = profileOf("NativeWork", {"1000", "native"});
    run.java = java;
    run.vm_options = {"-Djava.library.path=" VT_E2E_NATIVE_DIR};
    RunResult result = runJvm(run, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    auto r = readTree(dir + "/NativeWork_1.vtp");
    // The native method has Java frames below it; the attached thread none.
    EXPECT_GT(selfShare(*r, "NativeWork", "spin"), 0.3);
    const CctThread *attached = thread(*r, "attached-native");
    ASSERT_NE(attached, nullptr);
    EXPECT_GT(sum(attached->self) * 4, r->tree.info.samples);
    EXPECT_GE(kindTotal(*r, CctKind::NativeCode) + 2, sum(attached->self));
    std::filesystem::remove_all(dir);
  }
}

// Busy threads under 1 ms timers while the VM ends, by exit and by halt:
// the program's status and a snapshot either way, several times.
TEST(ProfileHazards, TheVmEndingWhileSignalsAreInFlight) {
  SKIP_WITHOUT_JDK();
  for (const std::string &java : installedJavas()) {
    SCOPED_TRACE(java);
    for (int attempt = 0; attempt < 3; ++attempt) {
      for (const char *how : {"exit", "halt"}) {
        SCOPED_TRACE(how);
        std::string dir = makeTempDir();
        JvmRun run = profileOf("ExitUnderLoad", {"200", how, "8"}, {"-vt_sample_interval=1"});
        run.java = java;
        RunResult result = runJvm(run, dir);
        bool exit = std::strcmp(how, "exit") == 0;
        EXPECT_EQ(result.status, exit ? 5 : 7) << result.err;
        ASSERT_EQ(listDir(dir), std::vector<std::string>{"ExitUnderLoad_1.vtp"});
        EXPECT_GT(readTree(dir + "/ExitUnderLoad_1.vtp")->tree.info.samples, 10u);
        std::filesystem::remove_all(dir);
      }
    }
  }
}

// A library of the program's own with a SIGPROF timer of its own: one
// there before the VM keeps its signals and the profile keeps its way; one
// that takes the signal later gets it, and the profile goes on the JVMTI
// way and says so once.
TEST(ProfileHazards, AnotherLibraryUsingTheSameSignal) {
  SKIP_WITHOUT_JDK();
  const struct {
    bool before;
    const char *measurement;
  } cases[] = {{true, "cpu"}, {false, "cpu"}, {false, "elapsed"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.before ? "before the VM, " : "while it runs, ") + c.measurement);
    std::string dir = makeTempDir();
    JvmRun run = profileOf("NativeWork", {"1000", c.before ? "java" : "signal"},
                           {std::string("-vt_measurement=") + c.measurement});
    run.vm_options = {"-Djava.library.path=" VT_E2E_NATIVE_DIR};
    if (c.before) {
      run.preload = VT_E2E_NATIVE_DIR "/libvt_e2e_native.so";
      run.env = {"VT_TEST_SIGPROF_AT_LOAD=1"};
    }
    RunResult result = runJvm(run, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("NativeWork done, own signals seen"), std::string::npos) << result.out;
    std::vector<std::string> expected = {"veltraagent: snapshot written to NativeWork_1.vtp"};
    if (!c.before)
      expected.insert(expected.begin(), "veltraagent: another library took over the sampling signal; sampling goes "
                                        "on with JVMTI stack traces");
    EXPECT_EQ(agentLines(result), expected);
    auto r = readTree(dir + "/NativeWork_1.vtp");
    EXPECT_EQ(r->tree.info.way, c.before ? SamplingWay::Async : SamplingWay::Jvmti);
    const CctThread *main = thread(*r, "main");
    ASSERT_NE(main, nullptr);
    EXPECT_GT(main->self[static_cast<size_t>(CctState::Running)], 5u);
    EXPECT_GT(r->profile.counts[methodId(*r, "NativeWork", "javaWork")].total * 2, sum(main->self));
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
