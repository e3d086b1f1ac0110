#include "threads_agent.h"

#include <jvmti.h>
#include <unistd.h>

#include <algorithm>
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
#include "threads_state.h"
#include "threads_vm.h"
#include "threads_watcher.h"
#include "timing.h"

namespace vtthreads {

ThreadsAgent ta;

bool reportableWait(const ThreadView &view) {
  return view.filtered_in && (!view.system || ta.options.track_system_threads) && holdsProgramLock(view);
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

}  // namespace vtthreads

using namespace vtthreads;

namespace {

// The least time between two looks at the monitors of one thread that
// begins to wait.
constexpr int64_t kWaitLookEveryNs = 10000000;

// The thread's record, added the first time it is seen; null for the
// agent's own threads, which are not the program's. Called with the lock
// held.
ThreadListEntry *recordOf(const ThreadView &view) {
  if (ta.own_threads.count(view.id) != 0)
    return nullptr;
  auto found = ta.thread_index.find(view.id);
  if (found != ta.thread_index.end())
    return &ta.threads[found->second];
  ta.thread_index.emplace(view.id, ta.threads.size());
  ThreadListEntry record;
  record.id = view.id;
  record.name = view.name;
  record.state = view.state;
  record.daemon = view.daemon;
  record.system = view.system;
  record.start_ms = wallMs();
  ta.threads.push_back(std::move(record));
  return &ta.threads.back();
}

// The processor time a Java thread used, from what its system thread has
// used in all (-1 unknown). Called with the lock held.
int64_t cpuOfThread(int64_t id, int64_t system_thread_cpu) {
  if (system_thread_cpu < 0)
    return -1;
  auto start = ta.cpu_at_start.find(id);
  return start == ta.cpu_at_start.end() ? system_thread_cpu : std::max<int64_t>(system_thread_cpu - start->second, 0);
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

// The thread of a start or end event, which runs on it, and the processor
// time its system thread has used by now (-1 unknown). False for a thread
// without an id.
bool eventThread(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread, ThreadView &view, int64_t &cpu) {
  VmThreadReader(jvmti, jni).identify(thread, view);
  jlong ns = -1;
  cpu = jvmti->GetCurrentThreadCpuTime(&ns) == JVMTI_ERROR_NONE ? ns : -1;
  return view.id >= 0;
}

// Also for a thread the VM attaches, on a system thread that ran before.
void JNICALL onThreadStart(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread) {
  ThreadView view;
  int64_t cpu = -1;
  if (!eventThread(jvmti, jni, thread, view, cpu))
    return;
  Locked hold;
  if (recordOf(view) != nullptr && cpu >= 0)
    ta.cpu_at_start[view.id] = cpu;
}

void JNICALL onThreadEnd(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread) {
  ThreadView view;
  int64_t cpu = -1;
  if (!eventThread(jvmti, jni, thread, view, cpu))
    return;
  Locked hold;
  ThreadListEntry *r = recordOf(view);
  if (r == nullptr)
    return;
  r->state = ThreadState::Ended;
  r->end_ms = wallMs();
  r->cpu_ns = cpuOfThread(view.id, cpu);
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
  if (!reportableWait(view))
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
    ThreadListEntry *r = recordOf(view);
    // A thread whose end was seen keeps what it had then: the thread the
    // VM ends on ends before the VM dies, yet is still among its threads.
    if (r == nullptr || r->state == ThreadState::Ended)
      continue;
    r->state = view.state;
    r->cpu_ns = cpuOfThread(view.id, cpu);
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
