// The threads snapshot's sections: what is written reads back, with the
// frames named through the symbol table, and each damaged section is
// refused by name.
#include <gtest/gtest.h>

#include "threads_layout.h"

namespace {

// Builds the analysis both tests write out. The first thread is ended and has its end time and CPU
// time set. The second leaves those two unset, so the reader has to give back 0 and -1 for them.
// The three findings differ in kind, in place and in which thread fields are filled.
ThreadsAnalysis sample() {
  ThreadsAnalysis a;
  ThreadListEntry main_thread;
  main_thread.id = 1;
  main_thread.name = "main";
  main_thread.state = ThreadState::Ended;
  main_thread.start_ms = 1000;
  main_thread.end_ms = 5000;
  main_thread.cpu_ns = 123456789;
  ThreadListEntry vm_thread;
  vm_thread.id = 3;
  vm_thread.name = "Finalizer";
  vm_thread.state = ThreadState::Waiting;
  vm_thread.daemon = vm_thread.system = true;
  vm_thread.start_ms = 1001;
  a.threads = {main_thread, vm_thread};

  ThreadView t;
  t.id = 15;
  t.name = "worker";
  t.state = ThreadState::Parked;
  t.waits = true;
  t.waiting_for = {0xdeadbeef, "java.util.concurrent.locks.ReentrantLock$NonfairSync", true};
  t.owner = 16;
  // Four frames name just three methods: park in one class, run and main in Demo, with run
  // appearing twice at different lines. The symbol count checked after reading back depends on
  // this, so a frame with a new method changes that count too.
  t.frames = {{"jdk.internal.misc.Unsafe", "park", "Unsafe.java", -2, {}},
              {"Demo", "run", "Demo.java", 42, {{0x1234, "java.lang.Object", false}}},
              {"Demo", "run", "Demo.java", -1, {}},
              {"Demo", "main", "Demo.java", 7, {}}};
  Finding deadlock;
  deadlock.kind = FindingKind::Deadlock;
  deadlock.when_ms = 4000;
  // Both entries start as copies of t, which has id 15 and owner 16. Changing the second to id 16
  // and owner 15 closes the circle: 15 waits for 16 and 16 for 15.
  deadlock.threads = {t, t};
  deadlock.threads[1].id = 16;
  deadlock.threads[1].owner = 15;
  Finding hold;
  hold.kind = FindingKind::HoldWhileWaiting;
  hold.place = "Demo.run(Demo.java:42)";
  hold.seconds = 0;
  hold.threads = {t};
  // This thread holds a synchronizer instead of waiting for one, so the waiting flag and the owner
  // taken over from t are undone. Its filled synchronizers list is the counterpart to the
  // deadlock's empty ones.
  hold.threads[0].waits = false;
  hold.threads[0].owner = -1;
  hold.threads[0].synchronizers = {{0xfeed, "java.util.concurrent.locks.ReentrantLock$NonfairSync", true}};
  Finding order;
  order.kind = FindingKind::LockOrder;
  order.when_ms = 4500;
  order.place = "Demo.run(Demo.java:42)";
  order.threads = {t, t};
  for (ThreadView &edge : order.threads) {
    edge.state = ThreadState::Running;
    edge.owner = -1;
    edge.waiting_for.synchronizer = false;
  }
  order.threads[1].id = 16;
  order.threads[1].waiting_for = {0x1234, "java.lang.Object", false};
  a.findings = {deadlock, hold, order};
  return a;
}

// Writes the sample once and owns the resulting bytes. What part() returns points into these
// vectors, so a Written has to outlive the views taken from it. The constructor uses EXPECT
// because gtest's fatal ASSERT needs a function it can return from; after a failed build the test
// body still runs.
struct Written {
  Snap_RunInfo run;
  Snap_SnapshotTimes times;
  ThreadsSections sections;
  Written() {
    times.vmStartTime = 1000;
    times.clearTime = 1001;
    times.currentTime = 6000;
    EXPECT_TRUE(buildThreadsSections(sample(), run, times, sections));
  }
  // Views a section without its last cut bytes. The subtraction is unsigned, so cut must not
  // exceed the section's size, or the length would wrap to a huge number.
  SectionBytes part(const std::vector<char> &v, size_t cut = 0) const { return {v.data(), v.size() - cut, 0}; }
};

TEST(ThreadsLayout, WhatIsWrittenReadsBack) {
  Written w;
  ThreadsReading r;
  std::string problem;
  // Fatal on failure, because the checks below index into what was read.
  ASSERT_TRUE(readThreadsSections(w.part(w.sections.symbols), w.part(w.sections.threads), w.part(w.sections.findings),
                                  r, problem))
      << problem;
  const ThreadsAnalysis a = sample();
  ASSERT_EQ(r.analysis.threads.size(), 2u);
  EXPECT_EQ(r.analysis.threads[0].name, "main");
  EXPECT_EQ(r.analysis.threads[0].state, ThreadState::Ended);
  EXPECT_EQ(r.analysis.threads[0].end_ms, 5000);
  EXPECT_EQ(r.analysis.threads[0].cpu_ns, 123456789);
  EXPECT_TRUE(r.analysis.threads[1].daemon && r.analysis.threads[1].system);
  EXPECT_EQ(r.analysis.threads[1].end_ms, 0);
  EXPECT_EQ(r.analysis.threads[1].cpu_ns, -1);
  EXPECT_EQ(r.symbols.times.clearTime, 1001);
  // Three methods in two classes, however often the frames name them.
  EXPECT_EQ(r.symbols.methods.size(), 3u);

  ASSERT_EQ(r.analysis.findings.size(), 3u);
  // The read-back report is the one the agent printed.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(formatFinding(r.analysis.findings[i]), formatFinding(a.findings[i]));
  EXPECT_EQ(r.analysis.findings[1].place, "Demo.run(Demo.java:42)");
  ASSERT_EQ(r.analysis.findings[1].threads[0].synchronizers.size(), 1u);
  EXPECT_EQ(r.analysis.findings[1].threads[0].synchronizers[0].hash, 0xfeedu);
  EXPECT_TRUE(r.analysis.findings[0].threads[0].synchronizers.empty());
  EXPECT_EQ(r.analysis.findings[0].threads[1].owner, 15);
  EXPECT_EQ(r.analysis.findings[1].threads[0].owner, -1);
}

// A case shortens one section and hands over the other two whole, so the message can be traced to
// a single cause. The last case leaves a single byte of the findings, where the others lose just
// their final byte.
TEST(ThreadsLayout, DamageIsRefusedNamingItsSection) {
  Written w;
  struct Case {
    size_t cut_symbols, cut_threads, cut_findings;
    const char *problem;
  } cases[] = {
      {1, 0, 0, "damaged SymbolTable section"},
      {0, 1, 0, "damaged Threads section"},
      {0, 0, 1, "damaged Findings section"},
      {0, 0, w.sections.findings.size() - 1, "damaged Findings section"},
  };
  for (const Case &c : cases) {
    ThreadsReading r;
    std::string problem;
    EXPECT_FALSE(readThreadsSections(w.part(w.sections.symbols, c.cut_symbols),
                                     w.part(w.sections.threads, c.cut_threads),
                                     w.part(w.sections.findings, c.cut_findings), r, problem));
    EXPECT_EQ(problem, c.problem);
  }
  // A byte more after the last record, and a state no thread has.
  std::vector<char> longer = w.sections.threads;
  longer.push_back(0);
  std::vector<char> bad_state = w.sections.threads;
  // The sum gives offset 12, which fits just this first thread: the last 2 is the length in front
  // of the name and the last 4 its letters. Giving the sample's first thread a longer name moves
  // the state, and this line would then damage some other byte.
  bad_state[2 + 4 + 2 + 4] = 9;  // count, id of 1, "main": its state
  for (const std::vector<char> *threads : {&longer, &bad_state}) {
    ThreadsReading r;
    std::string problem;
    EXPECT_FALSE(
        readThreadsSections(w.part(w.sections.symbols), w.part(*threads), w.part(w.sections.findings), r, problem));
    EXPECT_EQ(problem, "damaged Threads section");
  }
}

}  // namespace
