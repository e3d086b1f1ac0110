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

/* Whether a finding about this thread is one to show: the filters let it
   in, and it is the program's or system threads are tracked. */
bool reportable(const ThreadView &view);

/* Keeps and shows a finding the first time its key comes. Returns whether
   it was new. Takes ta.lock. */
bool report(Finding finding, const std::string &key);

}  // namespace vtthreads

#endif
