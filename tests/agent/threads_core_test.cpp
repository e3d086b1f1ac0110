// The thread analysis's plain parts: its options, the cycles of the
// wait-for graph, and the report's form.
#include <gtest/gtest.h>

#include "threads_model.h"
#include "threads_options.h"

namespace {

TEST(ThreadsOptions, DefaultsValuesAndRefusals) {
  ThreadsOptions o;
  std::string problem;
  ASSERT_TRUE(readThreadsOptions({"-vt_function=threads"}, o, problem));
  EXPECT_EQ(o.analyzers, kAnalyzerDD | kAnalyzerHW);
  EXPECT_TRUE(o.report_deadlocks && o.report_stalls && o.write_to_console && o.record_from_start);
  EXPECT_FALSE(o.block_can_stall || o.exit_on_deadlock || o.track_system_threads);
  EXPECT_EQ(o.threshold_sec, 5u);
  EXPECT_EQ(o.max_stack_trace, 16u);

  // Reuses o, so the new analyzers must replace the defaults and not add to them. The row also
  // shows that names and TRUE are read in either case, that the later of two thresholds wins (7,
  // not 3), that a bare -vt_DD_exit means true, and that slashes in a filter become dots.
  ASSERT_TRUE(readThreadsOptions({"-vt_analyzers=hw,LO", "-vt_DD_threshold=3", "-vt_DD_threshold=7", "-vt_DD_exit",
                                  "-vt_block_can_stall=TRUE", "-vt_max_stack_trace=all",
                                  "-vt_threads_filter=com/acme/*,Main", "-vt_record_from_start=none"},
                                 o, problem))
      << problem;
  EXPECT_EQ(o.analyzers, kAnalyzerHW | kAnalyzerLO);
  EXPECT_EQ(o.threshold_sec, 7u);
  EXPECT_TRUE(o.exit_on_deadlock && o.block_can_stall);
  EXPECT_EQ(o.max_stack_trace, kAllStackTrace);
  EXPECT_EQ(o.filters, (std::vector<std::string>{"com.acme.*", "Main"}));
  EXPECT_FALSE(o.record_from_start);
  ASSERT_TRUE(readThreadsOptions({"-vt_analyzers=none"}, o, problem));
  EXPECT_EQ(o.analyzers, 0u);

  // Covers an unknown name in a list, a missing value, numbers outside the range or with trailing
  // text, and words that are not accepted as a switch, such as yes.
  for (const char *bad : {"-vt_analyzers=DD,XX", "-vt_analyzers", "-vt_DD_threshold=0", "-vt_DD_threshold=86401",
                          "-vt_DD_threshold=2s", "-vt_DD_threshold=-1", "-vt_max_stack_trace=0", "-vt_verbosity=4",
                          "-vt_report_stalls=yes", "-vt_record_from_start=later", "-vt_threads_filter"}) {
    // Fresh options for each bad value, so nothing carries over from an earlier one.
    ThreadsOptions bad_options;
    EXPECT_FALSE(readThreadsOptions({bad}, bad_options, problem)) << bad;
    // rfind with position 0 can match only at the start, so this checks a prefix. The next check
    // wants the option quoted as it was typed.
    EXPECT_EQ(problem.rfind("invalid value for ", 0), 0u) << problem;
    EXPECT_NE(problem.find(bad), std::string::npos) << problem;
  }
}

// A trailing star matches by prefix with the dot included: "com.acme." passes and
// "com.acmex.Server" does not. Without a star the whole name must be equal, so Main does not match
// MainX.
TEST(ThreadsOptions, ClassFilters) {
  const std::vector<std::string> filters = {"com.acme.*", "Main"};
  struct Case {
    const char *cls;
    bool match;
  } cases[] = {
      {"com.acme.Server", true}, {"com.acme.", true},         {"com.acmex.Server", false}, {"Main", true},
      {"MainX", false},          {"java.lang.Thread", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(classMatchesFilters(filters, c.cls), c.match) << c.cls;
  // No filters at all means every class matches.
  EXPECT_TRUE(classMatchesFilters({}, "anything"));
  EXPECT_TRUE(classMatchesFilters({"*"}, "anything"));
}

// Threads by id, each waiting for the thread of the id given (-1 none).
std::vector<ThreadView> graph(const std::vector<std::pair<int64_t, int64_t>> &edges) {
  // Threads keep the order of the edges, so a thread's index is in general not its id.
  std::vector<ThreadView> threads;
  for (const auto &[id, owner] : edges) {
    ThreadView t;
    t.id = id;
    t.owner = owner;
    threads.push_back(t);
  }
  return threads;
}

// findCycles gives indexes into threads; they are turned into ids here so that the expected cycles
// can be written in the terms of the edges.
std::vector<std::vector<int64_t>> cycleIds(const std::vector<ThreadView> &threads) {
  std::vector<std::vector<int64_t>> ids;
  for (const auto &cycle : findCycles(threads)) {
    ids.emplace_back();
    for (size_t i : cycle)
      ids.back().push_back(threads[i].id);
  }
  return ids;
}

TEST(ThreadsModel, CyclesOfTheWaitForGraph) {
  using Ids = std::vector<std::vector<int64_t>>;
  // A thread waits for at most one other, so two cycles cannot share a thread. A cycle starts at
  // its lowest id and follows the owners: 7 is listed first, yet the result is 5, 9, 7. In the
  // chain 1, 2, 3, 4 and back to 3, only 3 and 4 are reported. Owner 99 is not among the threads,
  // so the walk ends there without a cycle.
  struct Case {
    const char *what;
    std::vector<std::pair<int64_t, int64_t>> edges;
    Ids cycles;
  } cases[] = {
      {"none", {{1, -1}, {2, 1}, {3, 2}}, {}},
      {"two", {{1, 2}, {2, 1}}, {{1, 2}}},
      {"three, from its lowest id", {{7, 5}, {5, 9}, {9, 7}}, {{5, 9, 7}}},
      {"a chain into a cycle leaves the chain out", {{1, 2}, {2, 3}, {3, 4}, {4, 3}}, {{3, 4}}},
      {"two cycles", {{1, 2}, {2, 1}, {3, 4}, {4, 3}, {5, 1}}, {{1, 2}, {3, 4}}},
      {"an owner outside the threads read", {{1, 2}, {2, 99}}, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(cycleIds(graph(c.edges)), c.cycles) << c.what;
}

TEST(ThreadsModel, ADeadlockReadsLikeAThreadDump) {
  ThreadView a, b;
  a.id = 15;
  a.name = "A";
  a.state = ThreadState::Blocked;
  a.waits = true;
  a.waiting_for = {0x1234, "java.lang.Object", false};
  // The report looks this id up among the threads of the finding to print the name, here "B".
  a.owner = 16;
  // A line number prints after the file, -1 prints the file alone, and -2, used for the other
  // thread, prints Native Method. An empty file name gives Unknown Source. Locks are listed under
  // the frame that holds them.
  a.frames = {{"Demo", "run", "Demo.java", 12, {{0xab, "java.lang.Object", false}}},
              {"java.lang.Thread", "run", "Thread.java", -1, {}}};
  b.id = 16;
  b.name = "B";
  b.daemon = true;
  b.state = ThreadState::Parked;
  b.waits = true;
  // The last member picks the wording: true gives an ownable synchronizer and "parking to wait
  // for", false gives a monitor and "waiting to lock".
  b.waiting_for = {0xab, "java.util.concurrent.locks.ReentrantLock$NonfairSync", true};
  b.owner = 15;
  b.frames = {{"jdk.internal.misc.Unsafe", "park", "Unsafe.java", -2, {}}, {"Demo$$Lambda", "run", "", -1, {}}};
  Finding f;
  f.threads = {a, b};
  // The whole text is compared, spacing included. Addresses are padded to eight hex digits, so
  // 0xab prints as 0x000000ab. What a thread waits for comes right after its top frame, before the
  // locks held there. The two spaces after "parking to wait for" match the JVM's own thread dumps.
  EXPECT_EQ(formatFinding(f), "Found one Java-level deadlock of 2 threads:\n"
                              "=============================\n"
                              "\"A\":\n"
                              "  waiting to lock monitor <0x00001234> (a java.lang.Object),\n"
                              "  which is held by \"B\"\n"
                              "\"B\":\n"
                              "  waiting for ownable synchronizer <0x000000ab> (a "
                              "java.util.concurrent.locks.ReentrantLock$NonfairSync),\n"
                              "  which is held by \"A\"\n"
                              "\n"
                              "Java stack information for the threads listed above:\n"
                              "===================================================\n"
                              "\"A\" #15\n"
                              "   java.lang.Thread.State: BLOCKED (on object monitor)\n"
                              "\tat Demo.run(Demo.java:12)\n"
                              "\t- waiting to lock <0x00001234> (a java.lang.Object)\n"
                              "\t- locked <0x000000ab> (a java.lang.Object)\n"
                              "\tat java.lang.Thread.run(Thread.java)\n"
                              "\n"
                              "\"B\" #16 daemon\n"
                              "   java.lang.Thread.State: WAITING (parking)\n"
                              "\tat jdk.internal.misc.Unsafe.park(Native Method)\n"
                              "\t- parking to wait for  <0x000000ab> (a "
                              "java.util.concurrent.locks.ReentrantLock$NonfairSync)\n"
                              "\tat Demo$$Lambda.run(Unknown Source)\n"
                              "\n");
}

}  // namespace
