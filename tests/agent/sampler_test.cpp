// The sampler against a VM of the tests' making (fake_vm.h): what it counts,
// what it makes of the VM's refusals and of threads that end under it, and
// what it holds on to while a program runs.
#include "sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "fake_vm.h"

// Heap blocks the process holds, to see what a run of rounds keeps.
std::atomic<long> g_live_blocks{0};

void *operator new(size_t n) {
  void *p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr)
    throw std::bad_alloc();
  ++g_live_blocks;
  return p;
}
void operator delete(void *p) noexcept {
  if (p != nullptr) {
    --g_live_blocks;
    std::free(p);
  }
}
void operator delete(void *p, size_t) noexcept { operator delete(p); }

namespace {

// A small program: main calls work, which recurses; a native method
// without source or lines.
struct Program {
  Program() {
    main = vm.addMethod({"Lapp/Main;", "Main.java", "main", "([Ljava/lang/String;)V", {10, 12, 16}});
    work = vm.addMethod({"Lapp/Main;", "Main.java", "work", "(I)V", {30, 33, 31}});
    native = vm.addMethod({"Llib/Util;", "", "nativeCall", "()I", {}});
  }
  const ProfileMethod *find(const char *name) const {
    for (const ProfileMethod &m : profile.methods)
      if (m.name == name)
        return &m;
    return nullptr;
  }
  FakeVm vm;
  Profile profile;
  jmethodID main, work, native;
};

TEST(Sampler, CountsTheThreadsThatRanAndNamesEachMethodOnce) {
  Program p;
  p.vm.addThread({p.work, p.work, p.main});
  // Runnable to the VM, but blocked inside it: no processor time.
  p.vm.addThread({p.native, p.main}).cpu_per_round = 0;
  p.vm.addThread({p.main}).state = JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_WAITING;
  // Many threads deep in recursion: only the top frames are walked.
  std::vector<jmethodID> deep(10000, p.work);
  deep.back() = p.main;
  for (int i = 0; i < 200; ++i)
    p.vm.addThread(deep);

  Sampler sampler(p.vm.jvmti(), p.vm.jni(), p.profile);
  for (int round = 0; round < 3; ++round)
    EXPECT_TRUE(sampler.sampleOnce());
  // The first round only finds where the threads' times start.
  EXPECT_EQ(p.profile.rounds, 3u);
  EXPECT_EQ(p.profile.samples, 2u * 201);
  ASSERT_EQ(p.profile.classes.size(), 1u);
  EXPECT_EQ(p.profile.classes[0].name, "app.Main");
  EXPECT_EQ(p.profile.classes[0].source, "Main.java");
  const ProfileMethod *work = p.find("work"), *main = p.find("main");
  ASSERT_NE(work, nullptr);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(p.find("nativeCall"), nullptr);
  EXPECT_EQ(work->self, 2u * 201);
  EXPECT_EQ(work->total, 2u * 201);
  EXPECT_EQ(main->self, 0u);
  EXPECT_EQ(main->total, 2u);
  EXPECT_EQ(work->start_line, 30);
  EXPECT_EQ(work->num_lines, 4);
  EXPECT_EQ(p.vm.name_lookups, 2);
  EXPECT_EQ(p.vm.blocks, 0);
  EXPECT_EQ(p.vm.local_refs, 0);
}

TEST(Sampler, RefusalsAndThreadsEndingUnderItCostNoSampleAndLeaveNothingHeld) {
  struct Case {
    const char *what;
    std::function<void(Program &, FakeVm::Thread &)> before_second_round;
    uint64_t samples, rounds;
    std::vector<std::string> tops;  // the methods with a self sample, once a sample
    bool thread_ids = true;         // java.lang.Thread has its id field
  } cases[] = {
      {"the thread ends once listed", [](Program &, FakeVm::Thread &t) { t.ends_after_listing = true; }, 0, 2, {}},
      {"the thread ends once its state is read",
       [](Program &, FakeVm::Thread &t) { t.ends_after_state = true; },
       0,
       2,
       {}},
      {"stacks refused", [](Program &p, FakeVm::Thread &) { p.vm.stack_error = JVMTI_ERROR_WRONG_PHASE; }, 0, 2, {}},
      {"threads refused",
       [](Program &p, FakeVm::Thread &) { p.vm.all_threads_error = JVMTI_ERROR_OUT_OF_MEMORY; },
       0,
       1,
       {}},
      {"the top method's class unloaded",
       [](Program &p, FakeVm::Thread &) { p.vm.method(p.work).unloaded = true; },
       1,
       2,
       {}},
      {"no processor times",
       [](Program &p, FakeVm::Thread &) { p.vm.cpu_capability = false; },
       2,
       2,
       {"nativeCall", "work"}},
      {"threads cannot be told apart",
       [](Program &, FakeVm::Thread &) {},
       4,
       2,
       {"nativeCall", "nativeCall", "work", "work"},
       false},
      {"nothing amiss", [](Program &, FakeVm::Thread &) {}, 1, 2, {"work"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Program p;
    FakeVm::Thread &runner = p.vm.addThread({p.work, p.main});
    p.vm.addThread({p.native, p.main}).cpu_per_round = 0;
    p.vm.thread_id_field = c.thread_ids;
    Sampler sampler(p.vm.jvmti(), p.vm.jni(), p.profile);
    sampler.sampleOnce();
    c.before_second_round(p, runner);
    sampler.sampleOnce();
    EXPECT_EQ(p.profile.samples, c.samples);
    EXPECT_EQ(p.profile.rounds, c.rounds);
    for (const ProfileMethod &m : p.profile.methods)
      EXPECT_EQ(m.self, static_cast<uint64_t>(std::count(c.tops.begin(), c.tops.end(), m.name))) << m.name;
    EXPECT_EQ(p.vm.blocks, 0);
    EXPECT_EQ(p.vm.local_refs, 0);
  }
}

TEST(Sampler, AThreadThatWaitedIsKnownWhenItIsRunnableAgain) {
  Program p;
  // Blocked inside the VM whenever it is runnable: never on the processor.
  FakeVm::Thread &blocked = p.vm.addThread({p.native, p.main});
  blocked.cpu = 5;
  blocked.cpu_per_round = 0;
  Sampler sampler(p.vm.jvmti(), p.vm.jni(), p.profile);
  sampler.sampleOnce();
  blocked.state = JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_WAITING;
  sampler.sampleOnce();
  blocked.state = JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_RUNNABLE;
  sampler.sampleOnce();
  EXPECT_EQ(p.profile.samples, 0u);
}

TEST(Sampler, ThreadsComingAndGoingHoldNoMemoryOnceTheirMethodsAreKnown) {
  Program p;
  constexpr int kWarmUp = 100, kRounds = 5000;
  std::vector<FakeVm::Thread *> threads;
  for (int i = 0; i < kWarmUp + kRounds; ++i) {
    threads.push_back(&p.vm.addThread({p.work, p.main}));
    p.vm.end(*threads.back());
  }
  Sampler sampler(p.vm.jvmti(), p.vm.jni(), p.profile);
  // One short-lived thread a round, as a server that starts one per request.
  auto round = [&](FakeVm::Thread &t) {
    t.alive = true;
    t.state = JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_RUNNABLE;
    sampler.sampleOnce();
    p.vm.end(t);
  };
  for (int i = 0; i < kWarmUp; ++i)
    round(*threads[i]);
  long held = g_live_blocks;
  for (int i = kWarmUp; i < kWarmUp + kRounds; ++i)
    round(*threads[i]);
  EXPECT_EQ(g_live_blocks - held, 0);
  EXPECT_EQ(p.profile.samples, static_cast<uint64_t>(kWarmUp + kRounds - 1));
  EXPECT_EQ(p.vm.blocks, 0);
  EXPECT_EQ(p.vm.local_refs, 0);
}

}  // namespace
