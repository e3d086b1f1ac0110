#include "threads_watcher.h"

#include <unistd.h>

#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent_common.h"
#include "agent_message.h"
#include "threads_lock_order.h"
#include "threads_state.h"
#include "threads_vm.h"

namespace vtthreads {

namespace {

constexpr int64_t kRoundMs = 1000;
// A stopped thread may still use a little processor time: one blocked on a
// monitor wakes now and then to try it again. More than this between two
// rounds, and it ran: its stop begins anew.
constexpr int64_t kIdleCpuNsPerRound = 1000000;
// A walk of the heap for the java.util.concurrent locks waiting threads
// hold stops the VM for as long as it takes: at most one in this many
// rounds, and only for a thread waiting at a place not looked at before.
constexpr uint64_t kRoundsBetweenWalks = 5;
// Places looked at, remembered up to this many.
constexpr size_t kPlacesRemembered = 10000;

/* How long a thread has been stopped in one state without running. */
struct Stopped {
  ThreadState state = ThreadState::Running;
  int64_t since_ms = 0;
  int64_t cpu_ns = -1;  // its processor time at the last round
  uint64_t round = 0;   // the last round it was seen in
};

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
      if (hold_while_waiting_ && state != ThreadState::Running && state != ThreadState::Blocked &&
          state != ThreadState::New && state != ThreadState::Ended)
        noteSynchronizerCandidate(t, state);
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

    checkSynchronizersHeld();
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
  struct Candidate {
    jthread thread;  // a local reference of the round
    ThreadState state;
    uint64_t place;
  };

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
    if (!holds || !reportableWait(f.threads[0]))
      return;
    f.when_ms = wallMs();
    f.place = f.threads[0].place;
    std::string key = "H:" + f.place;
    report(std::move(f), key);
  }

  // A thread that waits (sleeps, parks for anything but a lock another
  // thread holds, or waits on a monitor) at a place not looked at before
  // is looked at for java.util.concurrent locks it holds.
  void noteSynchronizerCandidate(jthread t, ThreadState state) {
    ThreadView view;
    if ((state == ThreadState::Parked || state == ThreadState::TimedParked) && reader_.waitingFor(t, state, view) &&
        view.owner >= 0)
      return;
    uint64_t place = reader_.placeKey(t);
    if (place == 0 || looked_.count({reader_.threadId(t), place}) != 0)
      return;
    candidates_.push_back({t, state, place});
  }

  void checkSynchronizersHeld() {
    std::vector<Candidate> candidates;
    candidates.swap(candidates_);
    if (candidates.empty() || !can_walk_ || round_ < next_walk_)
      return;
    next_walk_ = round_ + kRoundsBetweenWalks;
    std::vector<jthread> threads;
    for (const Candidate &c : candidates)
      threads.push_back(c.thread);
    std::vector<std::vector<jobject>> held;
    if (!reader_.heldSynchronizers(threads, held)) {
      can_walk_ = false;
      return;
    }
    if (looked_.size() > kPlacesRemembered)
      looked_.clear();
    for (size_t i = 0; i < candidates.size(); ++i) {
      looked_.insert({reader_.threadId(candidates[i].thread), candidates[i].place});
      if (!held[i].empty())
        checkSynchronizers(candidates[i], held[i]);
    }
  }

  // Held still, the thread still waits as it did and holds the locks.
  void checkSynchronizers(const Candidate &c, const std::vector<jobject> &held) {
    if (jvmti_->SuspendThread(c.thread) != JVMTI_ERROR_NONE)
      return;
    Finding f;
    f.kind = FindingKind::HoldWhileWaiting;
    f.threads.resize(1);
    ThreadView &view = f.threads[0];
    reader_.view(c.thread, ta.options.max_stack_trace, ta.options.filters, view);
    // Parked for a lock another thread holds is lock nesting, not a wait.
    const bool nesting =
        (view.state == ThreadState::Parked || view.state == ThreadState::TimedParked) && view.waits && view.owner >= 0;
    if (view.state == c.state && !nesting && reader_.placeKey(c.thread) == c.place)
      for (jobject sync : held) {
        LockRef lock;
        if (reader_.holdsSynchronizer(c.thread, sync) && reader_.lockRef(sync, lock))
          view.synchronizers.push_back(lock);
      }
    jvmti_->ResumeThread(c.thread);
    if (view.synchronizers.empty() || !reportableWait(view))
      return;
    f.when_ms = wallMs();
    f.place = view.place;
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
  std::unordered_map<int64_t, Stopped> stopped_;   // by Java thread id
  std::vector<Candidate> candidates_;              // of this round
  std::set<std::pair<int64_t, uint64_t>> looked_;  // thread id and place looked at for synchronizers
  bool can_walk_ = true;
  uint64_t next_walk_ = 0;
};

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

}  // namespace

void reportLockOrders() {
  for (auto &[finding, key] : lockOrderFindings())
    report(std::move(finding), key);
}

void startWatcher(jvmtiEnv *jvmti, JNIEnv *jni) {
  jthread thread = newAgentThread(jni, "Veltra threads watcher");
  if (thread == nullptr) {
    agentMessage("could not create the thread watcher; the program runs without deadlock detection");
    return;
  }
  // Known before it runs, so that its start is not taken for the program's.
  const int64_t id = VmThreadReader(jvmti, jni).threadId(thread);
  Locked hold;
  ta.own_threads.insert(id);
  ta.running = true;
  jvmtiError err = jvmti->RunAgentThread(thread, watcherMain, nullptr, JVMTI_THREAD_MAX_PRIORITY);
  if (err != JVMTI_ERROR_NONE) {
    ta.running = false;
    agentMessage("could not start the thread watcher (JVMTI error %d); the program runs without deadlock detection",
                 err);
  }
}

}  // namespace vtthreads
