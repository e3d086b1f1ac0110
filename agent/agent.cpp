/* libveltraagent.so: the sampling profiler the VM loads through
   -Xrunveltraagent:. It reads its options from VELTRA_ARGS_<n>, samples the
   running Java threads from an agent thread at a fixed interval and writes
   one snapshot when the VM dies. Whatever goes wrong, it reports one line and
   lets the program run on: Agent_OnLoad always returns JNI_OK. */
#include <jvmti.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "agent_options.h"
#include "general_clockrate.h"
#include "general_string.h"
#include "profile.h"
#include "profile_layout.h"
#include "sampler.h"
#include "threads.h"
#include "timing.h"
#include "util_md_machine.h"

namespace {

struct Agent {
  jvmtiEnv *jvmti = nullptr;
  jrawMonitorID lock = nullptr;  // guards running and stop
  AgentOptions options;
  Profile profile;                // written by the sampler thread only while it runs
  bool running = false;           // the sampler thread has been started and not yet ended
  bool stop = false;              // VMDeath asks the sampler thread to end
  int64_t vm_start_ms = 0;        // when the agent was loaded
  int64_t sampling_start_ms = 0;  // when the sampler thread began counting
  int64_t sampling_ns = 0;        // time spent in sampling rounds
};

Agent agent;

void message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void message(const char *format, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::fprintf(stderr, "veltraagent: %s\n", line);
  std::fflush(stderr);
}

int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t monotonicMs() { return monotonicNs() / 1000000; }

int64_t wallMs() { return static_cast<int64_t>(UT_GetTimeMillisec()); }

// The processor speed may take a second to measure: it is found on a thread
// of its own while the program runs, rather than when the VM is on its way
// out or in the way of the first samples.
void *findClockRate(void *) {
  UT_GetClockRate();
  return nullptr;
}

void JNICALL samplerMain(jvmtiEnv *jvmti, JNIEnv *jni, void *) {
  Sampler sampler(jvmti, jni, agent.profile);
  agent.sampling_start_ms = wallMs();
  int64_t next = monotonicMs() + agent.options.interval_ms;
  jvmti->RawMonitorEnter(agent.lock);
  while (!agent.stop) {
    // Rounds keep to a fixed rate; a round that ran late moves the next one
    // instead of crowding rounds together to catch up.
    int64_t wait = next - monotonicMs();
    if (wait > 0) {
      jvmti->RawMonitorWait(agent.lock, wait);
      continue;
    }
    next += agent.options.interval_ms;
    if (next <= monotonicMs())
      next = monotonicMs() + agent.options.interval_ms;
    jvmti->RawMonitorExit(agent.lock);
    int64_t begin = monotonicNs();
    sampler.sampleOnce();
    agent.sampling_ns += monotonicNs() - begin;
    jvmti->RawMonitorEnter(agent.lock);
  }
  agent.running = false;
  jvmti->RawMonitorNotifyAll(agent.lock);
  jvmti->RawMonitorExit(agent.lock);
}

void startSampler(jvmtiEnv *jvmti, JNIEnv *jni) {
  jclass thread_class = jni->FindClass("java/lang/Thread");
  jmethodID init =
      thread_class != nullptr ? jni->GetMethodID(thread_class, "<init>", "(Ljava/lang/String;)V") : nullptr;
  jstring name = init != nullptr ? jni->NewStringUTF("Veltra sampler") : nullptr;
  jthread thread = name != nullptr ? jni->NewObject(thread_class, init, name) : nullptr;
  if (thread == nullptr) {
    jni->ExceptionClear();
    message("could not create the sampler thread; the program runs without profiling");
    return;
  }
  jvmti->RawMonitorEnter(agent.lock);
  agent.running = true;
  jvmtiError err = jvmti->RunAgentThread(thread, samplerMain, nullptr, JVMTI_THREAD_MAX_PRIORITY);
  if (err != JVMTI_ERROR_NONE) {
    agent.running = false;
    message("could not start the sampler thread (JVMTI error %d); the program runs without profiling", err);
  }
  jvmti->RawMonitorExit(agent.lock);
}

void stopSampler(jvmtiEnv *jvmti) {
  jvmti->RawMonitorEnter(agent.lock);
  agent.stop = true;
  jvmti->RawMonitorNotifyAll(agent.lock);
  while (agent.running)
    jvmti->RawMonitorWait(agent.lock, 0);
  jvmti->RawMonitorExit(agent.lock);
}

void debugSummary() {
  const Profile &p = agent.profile;
  const ProfileMethod *hot = nullptr;
  for (const ProfileMethod &m : p.methods)
    if (hot == nullptr || m.self > hot->self)
      hot = &m;
  message("%llu samples in %llu rounds of %.1f us, %zu methods of %zu classes; hottest %s.%s%s",
          static_cast<unsigned long long>(p.samples), static_cast<unsigned long long>(p.rounds),
          p.rounds != 0 ? agent.sampling_ns / 1000.0 / static_cast<double>(p.rounds) : 0.0, p.methods.size(),
          p.classes.size(), hot != nullptr ? p.classes[hot->cls].name.c_str() : "-",
          hot != nullptr ? hot->name.c_str() : "", hot != nullptr ? hot->signature.c_str() : "");
}

char *copy(const std::string &text) { return UT_strAlloc(text.c_str(), "agent/agent", __LINE__); }

void fillRunInfo(Snap_RunInfo &run) {
  // The processor speed is known by now (found at load), so this does not
  // wait unless the program ran for less than the measurement takes.
  ComputerInfo info = {};
  UT_GetComputerInfo(&info);
  run.version = copy("veltraagent " VT_AGENT_VERSION);
  run.locale = info.locale;
  run.name = info.name;
  run.speed = static_cast<int32_t>(info.speed);
  run.os = info.os;
  run.os_version = info.os_version;
  run.machine = info.machine;
  run.date = agent.vm_start_ms / 1000;
  run.application = copy(agent.options.program_name);
  std::free(info.processor);
}

void writeSnapshot() {
  Snap_RunInfo run;
  fillRunInfo(run);
  Snap_SnapshotTimes times;
  times.vmStartTime = agent.vm_start_ms;
  times.clearTime = agent.sampling_start_ms;
  times.currentTime = static_cast<int64_t>(UT_GetTimeMillisec());
  ProfileSections sections;
  std::string name, problem;
  if (!buildProfileSections(agent.profile, run, times, sections)) {
    message("no snapshot written: the profile is too large for a snapshot");
    return;
  }
  const AgentOptions &o = agent.options;
  if (!writeProfileSnapshot(sections, o.snapshot_dir.c_str(), o.program_name.c_str(), o.output_file.c_str(), name,
                            problem)) {
    message("no snapshot written: %s", problem.c_str());
    return;
  }
  if (!o.quiet)
    message("snapshot written to %s", name.c_str());
}

void JNICALL onVMInit(jvmtiEnv *jvmti, JNIEnv *jni, jthread) { startSampler(jvmti, jni); }

void JNICALL onVMDeath(jvmtiEnv *jvmti, JNIEnv *) {
  stopSampler(jvmti);
  if (agent.options.debug)
    debugSummary();
  if (agent.options.final_snapshot)
    writeSnapshot();
}

// Sets up the VM side of profiling; false when the VM cannot give it.
bool enableProfiling(JavaVM *vm) {
  jvmtiEnv *jvmti = nullptr;
  if (vm->GetEnv(reinterpret_cast<void **>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK || jvmti == nullptr) {
    message("this VM offers no JVMTI 1.2 environment; the program runs without profiling");
    return false;
  }
  // Line numbers, source names and thread times are nice to have; sampling
  // works without them.
  jvmtiCapabilities caps = {};
  caps.can_get_line_numbers = 1;
  caps.can_get_source_file_name = 1;
  caps.can_get_thread_cpu_time = 1;
  if (jvmti->AddCapabilities(&caps) != JVMTI_ERROR_NONE) {
    caps.can_get_thread_cpu_time = 0;
    jvmti->AddCapabilities(&caps);
  }

  jvmtiEventCallbacks callbacks = {};
  callbacks.VMInit = onVMInit;
  callbacks.VMDeath = onVMDeath;
  if (jvmti->CreateRawMonitor("veltra sampler", &agent.lock) != JVMTI_ERROR_NONE ||
      jvmti->SetEventCallbacks(&callbacks, sizeof callbacks) != JVMTI_ERROR_NONE ||
      jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, nullptr) != JVMTI_ERROR_NONE ||
      jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_DEATH, nullptr) != JVMTI_ERROR_NONE) {
    message("could not register with the VM; the program runs without profiling");
    return false;
  }
  agent.jvmti = jvmti;
  return true;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM *vm, char *, void *) {
  // The switch given twice (the user's own beside the launcher's) loads
  // this library once and calls here twice; one agent state serves one load.
  static bool loaded = false;
  if (loaded) {
    message("loaded more than once; only the first load profiles");
    return JNI_OK;
  }
  loaded = true;
  agent.vm_start_ms = wallMs();
  std::string problem;
  if (!readAgentOptions(veltraArgs(), agent.options, problem)) {
    message("%s; the program runs without the agent", problem.c_str());
    return JNI_OK;
  }
  agent.profile.interval_ms = agent.options.interval_ms;
  switch (agent.options.function) {
  case AgentFunction::None:
    return JNI_OK;
  case AgentFunction::Coverage:
  case AgentFunction::Threads:
    if (!agent.options.quiet)
      message("-vt_function=%s is not provided by this agent; the program runs without it",
              agent.options.function_name.c_str());
    return JNI_OK;
  case AgentFunction::Profile:
    break;
  }
  if (enableProfiling(vm))
    UT_StartThread(findClockRate);
  return JNI_OK;
}
