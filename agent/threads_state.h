/* What the thread analysis's units share inside the agent: its state,
   guarded by its raw monitor, and the one way findings are kept and shown.
   Internal to agent/threads_*.cpp. */
#ifndef VT_AGENT_THREADS_STATE_H
#define VT_AGENT_THREADS_STATE_H

#include <jvmti.h>

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent_options.h"
#include "threads_layout.h"
#include "threads_model.h"
#include "threads_options.h"

namespace vtthreads {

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
  // By Java thread id: the processor time its system thread had used when
  // it began as this Java thread. The VM runs a thread it attaches (such as
  // DestroyJavaVM, on the thread main ran on) on a system thread that may
  // have run another before; only the difference is this one's.
  std::unordered_map<int64_t, int64_t> cpu_at_start;
  std::set<int64_t> own_threads;  // Java ids of the agent's own threads, left out of the list
  std::vector<Finding> findings;
  std::set<std::string> reported;  // keys of the findings made
};

extern ThreadsAgent ta;

/* Holds ta.lock for its scope. */
class Locked {
public:
  Locked() { ta.jvmti->RawMonitorEnter(ta.lock); }
  ~Locked() { ta.jvmti->RawMonitorExit(ta.lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

/* Whether a wait while holding a lock by this thread is one to show: the
   filters let it in, it is the program's or system threads are tracked,
   and a lock it holds is the program's (holdsProgramLock). */
bool reportableWait(const ThreadView &view);

/* Keeps and shows a finding the first time its key comes. Returns whether
   it was new. Takes ta.lock. */
bool report(Finding finding, const std::string &key);

}  // namespace vtthreads

#endif
