#include "threads_agent.h"

#include <jvmti.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent_common.h"
#include "agent_message.h"
#include "snapshot_names.h"
#include "threads_layout.h"
#include "threads_lock_order.h"
#include "threads_model.h"
#include "threads_options.h"
#include "threads_vm.h"
#include "timing.h"

namespace {

constexpr int64_t kRoundMs = 1000;
// A stopped thread may still use a little processor time: one blocked on a
// monitor wakes now and then to try it again. More than this between two
// rounds, and it ran: its stop begins anew.
constexpr int64_t kIdleCpuNsPerRound = 1000000;
// The least time between two looks at the monitors of one thread that
// begins to wait.
constexpr int64_t kWaitLookEveryNs = 10000000;

/* How long a thread has been stopped in one state without running. */
struct Stopped {
  ThreadState state = ThreadState::Running;
  int64_t since_ms = 0;
  int64_t cpu_ns = -1;  // its processor time at the last round
  uint64_t round = 0;   // the last round it was seen in
};

struct ThreadsAgent {
  jvmtiEnv *jvmti = nullptr;
  jrawMonitorID lock = nullptr;  // guards everything below
  AgentOptions agent;
  ThreadsOptions options;
  bool running = false;         // the watcher has been started and not yet ended
  bool stop = false;            // VMDeath asks the watcher to end
  bool halting = false;         // the watcher ends the program after a deadlock
  int64_t vm_start_ms = 0;      // when the agent was loaded
  int64_t record_start_ms = 0;  // when the analysis began recording
  std::vector<ThreadListEntry> threads;
  std::unordered_map<int64_t, size_t> thread_index;  // by Java thread id
  std::vector<Finding> findings;
  std::set<std::string> reported;  // keys of the findings made
};

ThreadsAgent ta;

class Locked {
public:
  Locked() { ta.jvmti->RawMonitorEnter(ta.lock); }
  ~Locked() { ta.jvmti->RawMonitorExit(ta.lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

bool reportable(const ThreadView &view) {
  return view.filtered_in && (!view.system || ta.options.track_system_threads);
}

// Keeps and shows a finding the first time its key comes. Returns whether
// it was new.
bool report(Finding finding, const std::string &key) {
  {
    Locked hold;
    if (!ta.reported.insert(key).second)
      return false;
    ta.findings.push_back(finding);
  }
  if (ta.options.write_to_console) {
    std::string text = "veltraagent: " + formatFinding(finding);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  return true;
}

// After a deadlock report with -vt_DD_exit: the program ends at once, as
// Runtime.halt ends it; its shutdown hooks might wait for the very locks
// the deadlocked threads hold.
void haltProgram(JNIEnv *jni) {
  {
    Locked hold;
    if (ta.stop)
      return;
    ta.halting = true;
  }
  agentMessage("ending the program after the deadlock (-vt_DD_exit), with status %d", kDeadlockExitStatus);
  jclass runtime = jni->FindClass("java/lang/Runtime");
  jmethodID get = runtime != nullptr ? jni->GetStaticMethodID(runtime, "getRuntime", "()Ljava/lang/Runtime;") : nullptr;
  jmethodID halt = runtime != nullptr ? jni->GetMethodID(runtime, "halt", "(I)V") : nullptr;
  jobject rt = get != nullptr ? jni->CallStaticObjectMethod(runtime, get) : nullptr;
  if (rt != nullptr && halt != nullptr)
    jni->CallVoidMethod(rt, halt, static_cast<jint>(kDeadlockExitStatus));
  _exit(kDeadlockExitStatus);
}

std::string cycleKey(const std::vector<ThreadView> &members) {
  std::set<int64_t> ids;
  for (const ThreadView &t : members)
    ids.insert(t.id);
  std::string key = "D";
  for (int64_t id : ids)
    key += ":" + std::to_string(id);
  return key;
}

bool waitsForLock(ThreadState s) { return s == ThreadState::Blocked || s == ThreadState::Parked; }

// A cycle seen from the threads' states read one after the other may be
// one that never was; it stands only when it is read again, whole, with
// its threads held still.
bool confirmCycle(VmThreadReader &reader, const std::vector<jthread> &members, std::vector<ThreadView> &views) {
  std::vector<jvmtiError> results(members.size());
  std::vector<jthread> list(members);
  if (ta.jvmti->SuspendThreadList(static_cast<jint>(list.size()), list.data(), results.data()) != JVMTI_ERROR_NONE)
    return false;
  bool held = true;
  for (size_t i = 0; i < members.size(); ++i) {
    ThreadView now;
    reader.view(members[i], ta.options.max_stack_trace, ta.options.filters, now);
    held = held && results[i] == JVMTI_ERROR_NONE && waitsForLock(now.state) && now.owner == views[i].owner &&
           now.owner >= 0;
    views[i] = std::move(now);
  }
  std::vector<jthread> resumed;
  for (size_t i = 0; i < members.size(); ++i)
    if (results[i] == JVMTI_ERROR_NONE)
      resumed.push_back(members[i]);
  if (!resumed.empty())
    ta.jvmti->ResumeThreadList(static_cast<jint>(resumed.size()), resumed.data(), results.data());
  return held;
}

class Watcher {
public:
  Watcher(jvmtiEnv *jvmti, JNIEnv *jni) : jvmti_(jvmti), jni_(jni), reader_(jvmti, jni) {}

  void round(jthread self) {
    ++round_;
    jint count = 0;
    jthread *all = nullptr;
    if (jvmti_->GetAllThreads(&count, &all) != JVMTI_ERROR_NONE)
      return;
    // One local frame a round: every reference read in it goes at its end.
    if (jni_->PushLocalFrame(count * 8 + 64) != JNI_OK) {
      jni_->ExceptionClear();
      jvmti_->Deallocate(reinterpret_cast<unsigned char *>(all));
      return;
    }
    const int64_t now = monotonicMs();
    std::vector<jthread> long_stopped;
    std::vector<int64_t> stopped_for;
    std::vector<ThreadState> stopped_state;
    for (jint i = 0; i < count; ++i) {
      jthread t = all[i];
      if (jni_->IsSameObject(t, self))
        continue;
      ThreadState state = reader_.state(t);
      // Object.wait is caught as it begins, with the monitors held then;
      // a thread on its way out of a wait may show the monitor it takes
      // back as held while it still seems to wait.
      if (hold_while_waiting_ &&
          (state == ThreadState::Sleeping || state == ThreadState::Parked || state == ThreadState::TimedParked))
        checkHoldWhileWaiting(t, state);
      if (!watch_stops_ || state == ThreadState::Running || state == ThreadState::Sleeping ||
          state == ThreadState::New || state == ThreadState::Ended)
        continue;
      int64_t id = reader_.threadId(t), cpu = reader_.cpuTime(t);
      Stopped &s = stopped_[id];
      if (s.round + 1 != round_ || s.state != state || cpu < s.cpu_ns || cpu - s.cpu_ns >= kIdleCpuNsPerRound) {
        s.state = state;
        s.since_ms = now;
      }
      s.cpu_ns = cpu;
      s.round = round_;
      if (now - s.since_ms >= static_cast<int64_t>(ta.options.threshold_sec) * 1000) {
        long_stopped.push_back(t);
        stopped_for.push_back(now - s.since_ms);
        stopped_state.push_back(state);
      }
    }
    for (auto it = stopped_.begin(); it != stopped_.end();)
      it = it->second.round == round_ ? std::next(it) : stopped_.erase(it);

    std::vector<ThreadView> views(long_stopped.size());
    for (size_t i = 0; i < long_stopped.size(); ++i) {
      reader_.identify(long_stopped[i], views[i]);
      views[i].state = reader_.state(long_stopped[i]);
      reader_.waitingFor(long_stopped[i], views[i].state, views[i]);
    }
    std::vector<bool> in_cycle(views.size(), false);
    if (ta.options.report_deadlocks)
      findDeadlocks(long_stopped, views, in_cycle);
    if (ta.options.report_stalls)
      for (size_t i = 0; i < views.size(); ++i)
        if (!in_cycle[i])
          checkStall(long_stopped[i], views[i], stopped_state[i], stopped_for[i]);
    jni_->PopLocalFrame(nullptr);
    jvmti_->Deallocate(reinterpret_cast<unsigned char *>(all));
  }

  void configure(bool watch_stops, bool hold_while_waiting) {
    watch_stops_ = watch_stops;
    hold_while_waiting_ = hold_while_waiting;
  }

private:
  void checkHoldWhileWaiting(jthread t, ThreadState state) {
    if (!reader_.holdsMonitorWhileWaiting(t, state))
      return;
    // Read one after the other, the state and the monitors may belong to
    // different moments; held still, the thread shows one.
    if (jvmti_->SuspendThread(t) != JVMTI_ERROR_NONE)
      return;
    Finding f;
    f.kind = FindingKind::HoldWhileWaiting;
    f.threads.resize(1);
    reader_.view(t, ta.options.max_stack_trace, ta.options.filters, f.threads[0]);
    const bool holds = f.threads[0].state == state && reader_.holdsMonitorWhileWaiting(t, state);
    jvmti_->ResumeThread(t);
    if (!holds || !reportable(f.threads[0]))
      return;
    f.when_ms = wallMs();
    f.place = f.threads[0].place;
    std::string key = "H:" + f.place;
    report(std::move(f), key);
  }

  void findDeadlocks(const std::vector<jthread> &threads, const std::vector<ThreadView> &views,
                     std::vector<bool> &in_cycle) {
    for (const std::vector<size_t> &cycle : findCycles(views)) {
      std::vector<jthread> members;
      std::vector<ThreadView> cycle_views;
      for (size_t i : cycle) {
        in_cycle[i] = true;
        members.push_back(threads[i]);
        cycle_views.push_back(views[i]);
      }
      std::string key = cycleKey(cycle_views);
      {
        Locked hold;
        if (ta.reported.count(key) != 0)
          continue;
      }
      if (!confirmCycle(reader_, members, cycle_views))
        continue;
      bool shown = false;
      for (const ThreadView &v : cycle_views)
        shown = shown || v.filtered_in;
      if (!shown)
        continue;
      Finding f;
      f.kind = FindingKind::Deadlock;
      f.when_ms = wallMs();
      f.threads = std::move(cycle_views);
      if (report(std::move(f), key) && ta.options.exit_on_deadlock)
        haltProgram(jni_);
    }
  }

  void checkStall(jthread t, ThreadView &view, ThreadState tracked, int64_t stopped_ms) {
    if (view.state != tracked)
      return;
    // Parked for a java.util.concurrent lock another thread holds is
    // blocking on a lock too.
    const bool blocking = view.state == ThreadState::Blocked || (view.state == ThreadState::Parked && view.owner >= 0);
    if (blocking && !ta.options.block_can_stall)
      return;
    if (view.system && !ta.options.track_system_threads)
      return;
    reader_.stack(t, ta.options.max_stack_trace, ta.options.filters, view);
    if (!view.filtered_in)
      return;
    Finding f;
    f.kind = FindingKind::Stall;
    f.when_ms = wallMs();
    f.seconds = static_cast<uint32_t>(stopped_ms / 1000);
    f.place = view.place;
    std::string key = "S:" + std::to_string(view.id) + ":" + f.place;
    f.threads.push_back(view);
    report(std::move(f), key);
  }

  jvmtiEnv *jvmti_;
  JNIEnv *jni_;
  VmThreadReader reader_;
  bool watch_stops_ = false;
  bool hold_while_waiting_ = false;
  uint64_t round_ = 0;
  std::unordered_map<int64_t, Stopped> stopped_;  // by Java thread id
};

// The lock-order cycles found since the last look, shown as they are found.
void reportLockOrders() {
  for (auto &[finding, key] : lockOrderFindings())
    report(std::move(finding), key);
}

void JNICALL watcherMain(jvmtiEnv *jvmti, JNIEnv *jni, void *) {
  Watcher watcher(jvmti, jni);
  watcher.configure((ta.options.analyzers & kAnalyzerDD) != 0 &&
                        (ta.options.report_deadlocks || ta.options.report_stalls),
                    (ta.options.analyzers & kAnalyzerHW) != 0);
  jthread self = nullptr;
  jvmti->GetCurrentThread(&self);
  int64_t next = monotonicMs() + kRoundMs;
  jvmti->RawMonitorEnter(ta.lock);
  while (!ta.stop) {
    int64_t wait = next - monotonicMs();
    if (wait > 0) {
      jvmti->RawMonitorWait(ta.lock, wait);
      continue;
    }
    next = monotonicMs() + kRoundMs;
    jvmti->RawMonitorExit(ta.lock);
    watcher.round(self);
    reportLockOrders();
    jvmti->RawMonitorEnter(ta.lock);
  }
  ta.running = false;
  jvmti->RawMonitorNotifyAll(ta.lock);
  jvmti->RawMonitorExit(ta.lock);
}

void startWatcher(jvmtiEnv *jvmti, JNIEnv *jni) {
  jthread thread = newAgentThread(jni, "Veltra threads watcher");
  if (thread == nullptr) {
    agentMessage("could not create the thread watcher; the program runs without deadlock detection");
    return;
  }
  Locked hold;
  ta.running = true;
  jvmtiError err = jvmti->RunAgentThread(thread, watcherMain, nullptr, JVMTI_THREAD_MAX_PRIORITY);
  if (err != JVMTI_ERROR_NONE) {
    ta.running = false;
    agentMessage("could not start the thread watcher (JVMTI error %d); the program runs without deadlock detection",
                 err);
  }
}

// Adds a thread to the list the first time it is seen. Called with the
// lock held.
ThreadListEntry &recordOf(const ThreadView &view) {
  auto found = ta.thread_index.find(view.id);
  if (found != ta.thread_index.end())
    return ta.threads[found->second];
  ta.thread_index.emplace(view.id, ta.threads.size());
  ThreadListEntry record;
  record.id = view.id;
  record.name = view.name;
  record.state = view.state;
  record.daemon = view.daemon;
  record.system = view.system;
  record.start_ms = wallMs();
  ta.threads.push_back(std::move(record));
  return ta.threads.back();
}

void noteThread(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread) {
  VmThreadReader reader(jvmti, jni);
  ThreadView view;
  reader.identify(thread, view);
  if (view.id < 0)
    return;
  Locked hold;
  recordOf(view);
}

void JNICALL onThreadStart(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread) { noteThread(jvmti, jni, thread); }

void JNICALL onThreadEnd(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread) {
  VmThreadReader reader(jvmti, jni);
  ThreadView view;
  reader.identify(thread, view);
  if (view.id < 0)
    return;
  jlong cpu = -1;
  if (jvmti->GetCurrentThreadCpuTime(&cpu) != JVMTI_ERROR_NONE)
    cpu = -1;
  Locked hold;
  ThreadListEntry &r = recordOf(view);
  r.state = ThreadState::Ended;
  r.end_ms = wallMs();
  r.cpu_ns = cpu;
}

// Object.wait with another monitor held, caught as it begins; the
// watcher's rounds find the sleeps and parks.
void JNICALL onMonitorWait(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread, jobject object, jlong timeout) {
  // Looking at the monitors a thread holds walks its stack; a thread that
  // waits thousands of times a second is looked at every so often.
  thread_local int64_t next_look_ns = 0;
  const int64_t now = monotonicNs();
  if (now < next_look_ns)
    return;
  next_look_ns = now + kWaitLookEveryNs;
  jint count = 0;
  jobject *owned = nullptr;
  if (jvmti->GetOwnedMonitorInfo(thread, &count, &owned) != JVMTI_ERROR_NONE)
    return;
  bool other = false;
  for (jint i = 0; i < count; ++i) {
    other = other || !jni->IsSameObject(owned[i], object);
    jni->DeleteLocalRef(owned[i]);
  }
  jvmti->Deallocate(reinterpret_cast<unsigned char *>(owned));
  if (!other)
    return;
  VmThreadReader reader(jvmti, jni);
  Finding f;
  f.kind = FindingKind::HoldWhileWaiting;
  f.threads.resize(1);
  ThreadView &view = f.threads[0];
  reader.identify(thread, view);
  reader.stack(thread, ta.options.max_stack_trace, ta.options.filters, view);
  // It is about to wait on the object it still holds.
  view.state = timeout > 0 ? ThreadState::TimedWaiting : ThreadState::Waiting;
  view.waits = true;
  jint hash = 0;
  jvmti->GetObjectHashCode(object, &hash);
  view.waiting_for.hash = static_cast<uint32_t>(hash);
  for (StackFrame &frame : view.frames)
    for (auto lock = frame.locked.begin(); lock != frame.locked.end();)
      if (lock->hash == view.waiting_for.hash) {
        view.waiting_for = *lock;
        lock = frame.locked.erase(lock);
      } else {
        ++lock;
      }
  if (!reportable(view))
    return;
  f.when_ms = wallMs();
  f.place = view.place;
  std::string key = "H:" + f.place;
  report(std::move(f), key);
}

void JNICALL onVMInit(jvmtiEnv *jvmti, JNIEnv *jni, jthread) {
  ta.record_start_ms = wallMs();
  if (!prepareThreadReaders(jni)) {
    agentMessage("this VM's threads cannot be told apart; the program runs without thread analysis");
    return;
  }
  jint count = 0;
  jthread *all = nullptr;
  if (jvmti->GetAllThreads(&count, &all) == JVMTI_ERROR_NONE) {
    for (jint i = 0; i < count; ++i) {
      noteThread(jvmti, jni, all[i]);
      jni->DeleteLocalRef(all[i]);
    }
    jvmti->Deallocate(reinterpret_cast<unsigned char *>(all));
  }
  jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_THREAD_START, nullptr);
  jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_THREAD_END, nullptr);
  if ((ta.options.analyzers & kAnalyzerHW) != 0)
    jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_MONITOR_WAIT, nullptr);
  if ((ta.options.analyzers & (kAnalyzerDD | kAnalyzerHW)) != 0)
    startWatcher(jvmti, jni);
}

// The threads still alive at the end: their state and times then.
void closeThreadList(jvmtiEnv *jvmti, JNIEnv *jni) {
  VmThreadReader reader(jvmti, jni);
  jint count = 0;
  jthread *all = nullptr;
  if (jvmti->GetAllThreads(&count, &all) != JVMTI_ERROR_NONE)
    return;
  for (jint i = 0; i < count; ++i) {
    ThreadView view;
    reader.identify(all[i], view);
    view.state = reader.state(all[i]);
    int64_t cpu = reader.cpuTime(all[i]);
    jni->DeleteLocalRef(all[i]);
    if (view.id < 0)
      continue;
    Locked hold;
    ThreadListEntry &r = recordOf(view);
    r.state = view.state;
    r.cpu_ns = cpu;
  }
  jvmti->Deallocate(reinterpret_cast<unsigned char *>(all));
}

void writeFinalSnapshot() {
  Snap_RunInfo info;
  fillRunInfo(info, ta.vm_start_ms, ta.agent.program_name);
  Snap_SnapshotTimes times;
  times.vmStartTime = ta.vm_start_ms;
  times.clearTime = ta.record_start_ms;
  times.currentTime = wallMs();
  ThreadsSections sections;
  {
    Locked hold;
    ThreadsAnalysis analysis{ta.threads, ta.findings};
    if (!buildThreadsSections(analysis, info, times, sections)) {
      agentMessage("no snapshot written: the thread analysis is too large for a snapshot");
      return;
    }
  }
  const AgentOptions &o = ta.agent;
  SnapshotNames names;
  std::string name, problem;
  if (!snapshotNames(o.snapshot_dir, o.output_file, o.program_name, names, problem)) {
    agentMessage("no snapshot written: %s", problem.c_str());
    return;
  }
  SnapshotPlace place;
  place.directory = names.directory.c_str();
  place.fallback = names.fallback.c_str();
  place.preferred = names.preferred.c_str();
  if (!writeThreadsSnapshot(sections, place, name, problem)) {
    agentMessage("no snapshot written: %s", problem.c_str());
    return;
  }
  if (!o.quiet)
    agentMessage("snapshot written to %s", name.c_str());
}

void JNICALL onVMDeath(jvmtiEnv *jvmti, JNIEnv *jni) {
  {
    Locked hold;
    ta.stop = true;
    jvmti->RawMonitorNotifyAll(ta.lock);
    // Halting, the watcher itself may be the thread that runs this.
    while (ta.running && !ta.halting)
      jvmti->RawMonitorWait(ta.lock, 0);
  }
  reportLockOrders();
  closeThreadList(jvmti, jni);
  if (ta.agent.final_snapshot)
    writeFinalSnapshot();
}

void sayWhatIsNotAvailable(const ThreadsOptions &o, bool quiet) {
  static const struct {
    unsigned bit;
    const char *what;
  } kMissing[] = {
      {kAnalyzerHB, "happens-before"},
      {kAnalyzerLC, "lock covers"},
      {kAnalyzerCB, "chatterbox"},
  };
  if (quiet)
    return;
  for (const auto &m : kMissing)
    if ((o.analyzers & m.bit) != 0)
      agentMessage("the %s analyzer (%s) is not available: it needs every lock taken and every field touched, which "
                   "the VM does not report; the other analyzers run",
                   analyzerName(m.bit), m.what);
}

}  // namespace

bool threadsStart(JavaVM *vm, const AgentOptions &agent, const std::vector<std::string> &args) {
  ta.vm_start_ms = wallMs();
  ThreadsOptions options;
  std::string problem;
  if (!readThreadsOptions(args, options, problem)) {
    agentMessage("%s; the program runs without thread analysis", problem.c_str());
    return false;
  }
  sayWhatIsNotAvailable(options, agent.quiet);
  if (!options.record_from_start) {
    if (!agent.quiet)
      agentMessage("-vt_record_from_start=none: nothing here starts recording later; the program runs without thread "
                   "analysis");
    return false;
  }
  jvmtiEnv *jvmti = nullptr;
  if (vm->GetEnv(reinterpret_cast<void **>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK || jvmti == nullptr) {
    agentMessage("this VM offers no JVMTI 1.2 environment; the program runs without thread analysis");
    return false;
  }
  jvmtiCapabilities potential = {}, wanted = threadsCapabilities();
  jvmti->GetPotentialCapabilities(&potential);
  // What the VM cannot give leaves that part of a report unknown.
  auto *w = reinterpret_cast<unsigned char *>(&wanted);
  const auto *p = reinterpret_cast<const unsigned char *>(&potential);
  for (size_t i = 0; i < sizeof wanted; ++i)
    w[i] &= p[i];
  jvmti->AddCapabilities(&wanted);

  jvmtiEventCallbacks callbacks = {};
  callbacks.VMInit = onVMInit;
  callbacks.VMDeath = onVMDeath;
  callbacks.ThreadStart = onThreadStart;
  callbacks.ThreadEnd = onThreadEnd;
  callbacks.MonitorWait = onMonitorWait;
  if (jvmti->CreateRawMonitor("veltra threads", &ta.lock) != JVMTI_ERROR_NONE ||
      jvmti->SetEventCallbacks(&callbacks, sizeof callbacks) != JVMTI_ERROR_NONE ||
      jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, nullptr) != JVMTI_ERROR_NONE ||
      jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_DEATH, nullptr) != JVMTI_ERROR_NONE) {
    agentMessage("could not register with the VM; the program runs without thread analysis");
    return false;
  }
  // Lock order is looked at only when asked: it rewrites the program's
  // classes as they load.
  if ((options.analyzers & kAnalyzerLO) != 0 && !lockOrderStart(vm, options))
    options.analyzers &= ~kAnalyzerLO;
  ta.jvmti = jvmti;
  ta.agent = agent;
  ta.options = options;
  findClockRateSoon();
  return true;
}
