#include "profile_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "agent_common.h"
#include "agent_message.h"
#include "general_clockrate.h"
#include "general_string.h"
#include "profile.h"
#include "profile_async.h"
#include "profile_cct.h"
#include "profile_options.h"
#include "profile_threads.h"
#include "profile_threads_table.h"
#include "profile_tree.h"
#include "sampler.h"
#include "snapshot_names.h"
#include "threads.h"
#include "timing.h"
#include "util_md_machine.h"

namespace {

struct Run {
  JavaVM *vm = nullptr;
  jvmtiEnv *jvmti = nullptr;
  jrawMonitorID lock = nullptr;  // guards running and stop
  AgentOptions options;
  ProfileOptions profile_options;
  Profile profile;                // classes and methods, written by the sampler thread only while it runs
  CctTree tree;                   // the samples, handed over by the sampler thread when it ends
  bool running = false;           // the sampler thread has been started and not yet ended
  bool stop = false;              // VMDeath asks the sampler thread to end
  std::atomic<bool> ending{false};  // stop is coming: the sampler's start work is cut short
  bool async = false;             // samples come from the asynchronous walk
  bool inlined_kept = false;      // the VM keeps inlined frames between safepoints
  int64_t vm_start_ms = 0;        // when the agent was loaded
  int64_t sampling_start_ms = 0;  // when the sampler thread began counting
  int64_t sampling_ns = 0;        // time spent in sampling rounds
  Snap_RunInfo info;              // the run and the snapshot's times, taken at VMDeath
  Snap_SnapshotTimes times;
};

Run run;

void notice(const char *text) {
  if (!run.options.quiet)
    agentMessage("%s", text);
}

struct Round {
  jvmtiEnv *jvmti;
  JNIEnv *jni;
  Sampler &sampler;
  TreeRecorder &recorder;
  uint64_t walked = 0;    // asynchronous samples with frames
  uint64_t failed = 0;    // and those the VM could not walk
  uint64_t expected = 0;  // signals handled once the batch sent last is
};

// The JVMTI way of processor time: the sampler's own rounds, whose stacks
// come here as well.
void observeStack(const jvmtiFrameInfo *frames, jint depth, jthread thread, void *context) {
  Round &r = *static_cast<Round *>(context);
  r.recorder.addJvmti(frames, depth, CctState::Running, profileThreadName(r.jvmti, r.jni, thread).c_str());
}

// The JVMTI way of elapsed time: every thread whatever its state.
void sampleAllStacks(Round &r) {
  jvmtiStackInfo *infos = nullptr;
  jint count = 0;
  if (r.jvmti->GetAllStackTraces(kMaxSampledFrames, &infos, &count) != JVMTI_ERROR_NONE)
    return;
  for (jint i = 0; i < count; ++i) {
    std::string name = profileThreadName(r.jvmti, r.jni, infos[i].thread);
    if (name != kSamplerName)
      r.recorder.addJvmti(infos[i].frame_buffer, infos[i].frame_count, cctStateOf(infos[i].state), name.c_str());
  }
  // The references in the block are local references of this thread.
  for (jint i = 0; i < count; ++i)
    r.jni->DeleteLocalRef(infos[i].thread);
  r.jvmti->Deallocate(reinterpret_cast<unsigned char *>(infos));
}

CctState stateOfThread(jthread thread, void *context) {
  const Round &r = *static_cast<Round *>(context);
  return profileThreadState(r.jvmti, r.jni, thread);
}

void drain(Round &r);

// Between two batches of elapsed signals: the samples of the last batch
// go before the buffer takes the next. A thread that ended meanwhile never
// answers, so the wait ends once no handler has run for 5 ms (or after
// 100 ms).
void betweenBatches(size_t sent, void *context) {
  Round &r = *static_cast<Round *>(context);
  r.expected += sent;
  uint64_t seen = asyncHandled();
  for (int idle = 0, waited = 0; seen < r.expected && idle < 50 && waited < 1000; ++waited) {
    usleep(100);
    const uint64_t now = asyncHandled();
    idle = now == seen ? idle + 1 : 0;
    seen = now;
  }
  drain(r);
}

void fallBack(const char *why) {
  asyncStop();
  run.async = false;
  std::string text = std::string(why) + "; sampling goes on with JVMTI stack traces";
  notice(text.c_str());
}

void drain(Round &r) {
  asyncDrain([&r](const AsyncSample &s) {
    // No Java frame (native code) and a collection are answers; the
    // other reasons mean the walk could not be done.
    if (s.num_frames > 0)
      ++r.walked;
    else if (s.num_frames != 0 && s.num_frames != -2)
      ++r.failed;
    r.recorder.addAsync(s);
  });
}

void sampleRound(Round &r) {
  if (run.async) {
    if (!asyncHandlerInPlace()) {
      drain(r);
      fallBack("another library took over the sampling signal");
    } else {
      drain(r);
      if (r.walked == 0 && r.failed >= 100)
        fallBack("the asynchronous stack walk gives no frames");
      else if (run.profile_options.measurement == Measurement::Elapsed) {
        r.expected = asyncHandled();
        threadTableSignal(stateOfThread, betweenBatches, &r, kAsyncBufferSamples / 2);
      }
    }
  }
  if (!run.async) {
    if (run.profile_options.measurement == Measurement::Cpu)
      r.sampler.sampleOnce();
    else
      sampleAllStacks(r);
  }
}

// Gives a class's methods their ids now, which the asynchronous walk needs
// to name them.
void prepareMethods(jvmtiEnv *jvmti, jclass klass) {
  jint count = 0;
  jmethodID *methods = nullptr;
  if (jvmti->GetClassMethods(klass, &count, &methods) == JVMTI_ERROR_NONE)
    jvmti->Deallocate(reinterpret_cast<unsigned char *>(methods));
}

// The classes loaded before ClassPrepare was watched, and any since. Cut
// short once the program has ended: nothing is sampled after that.
void prepareLoadedClasses(jvmtiEnv *jvmti, JNIEnv *jni) {
  jint count = 0;
  jclass *classes = nullptr;
  if (jvmti->GetLoadedClasses(&count, &classes) != JVMTI_ERROR_NONE)
    return;
  for (jint i = 0; i < count; ++i) {
    if (!run.ending.load(std::memory_order_relaxed))
      prepareMethods(jvmti, classes[i]);
    jni->DeleteLocalRef(classes[i]);
  }
  jvmti->Deallocate(reinterpret_cast<unsigned char *>(classes));
}

void JNICALL samplerMain(jvmtiEnv *jvmti, JNIEnv *jni, void *) {
  Sampler sampler(jvmti, jni, run.profile);
  TreeRecorder recorder(jvmti, sampler, run.profile_options.granularity);
  Round round{jvmti, jni, sampler, recorder};
  sampler.setObserver(observeStack, &round);
  // Here rather than in VMInit, so that the program's main thread does not
  // wait while the classes loaded so far get their method ids; no thread is
  // sampled before they have them. This takes milliseconds, in which a short
  // program may end: the VM's end waits for this thread, so each step is
  // left out once that has begun.
  if (run.async && !run.ending.load()) {
    prepareLoadedClasses(jvmti, jni);
    asyncStart();
    profileRegisterExistingThreads(jvmti, jni, run.ending);
  }
  // The processor's speed, which the run's information names: found here
  // rather than on a thread of its own started while the VM loads, or by
  // the run's information if the program has ended by now.
  if (!run.ending.load())
    UT_GetClockRate();
  run.sampling_start_ms = wallMs();
  const int64_t interval = run.options.interval_ms;
  uint64_t rounds = 0;
  int64_t next = monotonicMs() + interval;
  jvmti->RawMonitorEnter(run.lock);
  while (!run.stop) {
    // Rounds keep to a fixed rate; a round that ran late moves the next one
    // instead of crowding rounds together to catch up.
    int64_t wait = next - monotonicMs();
    if (wait > 0) {
      jvmti->RawMonitorWait(run.lock, wait);
      continue;
    }
    next += interval;
    if (next <= monotonicMs())
      next = monotonicMs() + interval;
    jvmti->RawMonitorExit(run.lock);
    int64_t begin = monotonicNs();
    sampleRound(round);
    ++rounds;
    run.sampling_ns += monotonicNs() - begin;
    jvmti->RawMonitorEnter(run.lock);
  }
  jvmti->RawMonitorExit(run.lock);

  // No handler walks once this returns; what the buffer holds still counts.
  if (run.async) {
    asyncStop();
    drain(round);
  }
  CctInfo &info = recorder.builder().tree().info;
  info.way = run.async ? SamplingWay::Async : SamplingWay::Jvmti;
  info.measurement = run.profile_options.measurement;
  info.interval_us = static_cast<uint32_t>(interval * 1000);
  info.rounds = rounds;
  info.lost = asyncLost();
  info.unsampled_threads = threadTableUnsampled();
  if (run.inlined_kept)
    info.flags |= kCctFlagInlinedFramesKept;
  CctTree tree = std::move(recorder.builder().tree());

  jvmti->RawMonitorEnter(run.lock);
  run.tree = std::move(tree);
  run.running = false;
  jvmti->RawMonitorNotifyAll(run.lock);
  jvmti->RawMonitorExit(run.lock);
}

void markSamplerEnded() {
  if (run.async)
    asyncStop();
  run.jvmti->RawMonitorEnter(run.lock);
  run.running = false;
  run.jvmti->RawMonitorNotifyAll(run.lock);
  run.jvmti->RawMonitorExit(run.lock);
}

// The VM starts a thread of its own only once the new thread has reported
// back, which on a busy machine kept the program's main thread waiting in
// VMInit for a millisecond or more. So a native thread joins the VM for a
// moment (under the sampler's name, which registration passes over) and
// starts the sampler from there. The sampler itself is the VM's thread, gone
// from the VM once it returns: a thread still in native code when the VM
// ends makes it wait for that thread in steps of 10 ms.
void *samplerStarter(void *) {
  JNIEnv *jni = nullptr;
  JavaVMAttachArgs attach{JNI_VERSION_1_6, const_cast<char *>(kSamplerName), nullptr};
  if (run.vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&jni), &attach) != JNI_OK || jni == nullptr) {
    agentMessage("could not start the sampler thread; the program runs without profiling");
    markSamplerEnded();
    return nullptr;
  }
  jthread thread = newAgentThread(jni, kSamplerName);
  const jvmtiError err = thread != nullptr
                             ? run.jvmti->RunAgentThread(thread, samplerMain, nullptr, JVMTI_THREAD_MAX_PRIORITY)
                             : JVMTI_ERROR_OUT_OF_MEMORY;
  if (err != JVMTI_ERROR_NONE) {
    agentMessage("could not start the sampler thread (JVMTI error %d); the program runs without profiling", err);
    markSamplerEnded();
  }
  run.vm->DetachCurrentThread();
  return nullptr;
}

// Returns whether the sampler's start is under way.
bool startSampler(jvmtiEnv *jvmti) {
  jvmti->RawMonitorEnter(run.lock);
  run.running = UT_StartThread(samplerStarter) != 0;
  const bool running = run.running;
  jvmti->RawMonitorExit(run.lock);
  if (!running)
    agentMessage("could not start the sampler thread; the program runs without profiling");
  return running;
}

void stopSampler(jvmtiEnv *jvmti) {
  run.ending.store(true);
  jvmti->RawMonitorEnter(run.lock);
  run.stop = true;
  jvmti->RawMonitorNotifyAll(run.lock);
  while (run.running)
    jvmti->RawMonitorWait(run.lock, 0);
  jvmti->RawMonitorExit(run.lock);
}

void debugSummary() {
  const Profile &p = run.profile;
  const CctTree &t = run.tree;
  auto counts = cctMethodCounts(t);
  int32_t hot = -1;
  for (const auto &[index, c] : counts)
    if (hot < 0 || c.self > counts[hot].self)
      hot = index;
  const ProfileMethod *m = hot >= 0 && static_cast<size_t>(hot) < p.methods.size() ? &p.methods[hot] : nullptr;
  const std::string walks = t.info.way == SamplingWay::Async ? "; " + asyncWalkSummary() : "";
  agentMessage("%llu samples (%s) in %llu rounds of %.1f us, %zu nodes, %zu methods of %zu classes; hottest %s.%s%s%s",
               static_cast<unsigned long long>(t.info.samples), samplingWayName(t.info.way),
               static_cast<unsigned long long>(t.info.rounds),
               t.info.rounds != 0 ? run.sampling_ns / 1000.0 / static_cast<double>(t.info.rounds) : 0.0, t.nodes.size(),
               p.methods.size(), p.classes.size(), m != nullptr ? p.classes[m->cls].name.c_str() : "-",
               m != nullptr ? m->name.c_str() : "", m != nullptr ? m->signature.c_str() : "", walks.c_str());
}

// Takes the run's information where the other functions take theirs, on
// the thread that ends the VM: it sets the process's locale for a moment.
void takeRunInfo() {
  fillRunInfo(run.info, run.vm_start_ms, run.options.program_name);
  run.times.vmStartTime = run.vm_start_ms;
  run.times.clearTime = run.sampling_start_ms;
  run.times.currentTime = static_cast<int64_t>(UT_GetTimeMillisec());
}

void writeSnapshot() {
  const AgentOptions &o = run.options;
  std::string name, problem;
  SnapshotNames names;
  if (!snapshotNames(o.snapshot_dir, o.output_file, o.program_name, names, problem) ||
      !writeTreeSnapshot(run.profile, run.tree, run.info, run.times, names.directory.c_str(), names.fallback.c_str(),
                         names.preferred.c_str(), name, problem)) {
    agentMessage("no snapshot written: %s", problem.c_str());
    return;
  }
  if (!o.quiet)
    agentMessage("snapshot written to %s", name.c_str());
}

// The snapshot is built and written while the VM goes on with its own
// shutdown, which takes milliseconds of its own; the process's exit waits
// for it here, so a snapshot is in place once the program has ended. Made
// after run, so gone before it.
struct FinalWrite {
  std::thread thread;
  ~FinalWrite() {
    if (thread.joinable())
      thread.join();
  }
};
FinalWrite final_write;

void JNICALL onClassLoad(jvmtiEnv *, JNIEnv *, jthread, jclass) {}

void JNICALL onCompiledMethodLoad(jvmtiEnv *, jmethodID, jint, const void *, jint, const jvmtiAddrLocationMap *,
                                  const void *) {}

void JNICALL onClassPrepare(jvmtiEnv *jvmti, JNIEnv *, jthread, jclass klass) { prepareMethods(jvmti, klass); }

void JNICALL onVMInit(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread) {
  std::string problem;
  run.async = asyncFindWalk(problem) && asyncInstallHandler(problem);
  if (run.async) {
    // Threads that start from here on register themselves, and so does
    // this one, whose native name the VM never sets, so the sampler's
    // search for the threads that came before would not ask it.
    asyncOpen(run.profile_options.measurement == Measurement::Cpu, run.options.interval_ms * 1000);
    jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_THREAD_START, nullptr);
    jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_THREAD_END, nullptr);
    profileRegisterThread(jvmti, jni, thread);
  } else {
    problem += "; sampling with JVMTI stack traces";
    notice(problem.c_str());
  }
  if (!startSampler(jvmti) && run.async)
    asyncStop();
}

void JNICALL onVMDeath(jvmtiEnv *jvmti, JNIEnv *) {
  stopSampler(jvmti);
  if (run.options.debug)
    debugSummary();
  if (!run.options.final_snapshot)
    return;
  takeRunInfo();
  // Only the samples are needed from here on, not the VM.
  try {
    final_write.thread = std::thread(writeSnapshot);
  } catch (const std::system_error &) {
    writeSnapshot();
  }
}

// Whether -XX:-DebugNonSafepoints was given: the VM's command line and the
// variables the java launcher reads options from.
bool inlinedFramesTurnedOff() {
  const char flag[] = "-XX:-DebugNonSafepoints";
  for (const char *var : {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS"}) {
    const char *value = std::getenv(var);
    if (value != nullptr && std::strstr(value, flag) != nullptr)
      return true;
  }
  // Read with stdio: a C++ stream would set up the locales at load.
  std::FILE *file = std::fopen("/proc/self/cmdline", "re");
  if (file == nullptr)
    return false;
  std::string all;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    all.append(chunk, got);
  std::fclose(file);
  bool off = false;
  for (size_t at = 0; at < all.size();) {
    const size_t end = std::min(all.find('\0', at), all.size());
    const std::string_view arg(all.data() + at, end - at);
    if (arg == flag)
      off = true;
    else if (arg == "-XX:+DebugNonSafepoints")
      off = false;
    at = end + 1;
  }
  return off;
}

}  // namespace

bool profileStart(JavaVM *vm, const AgentOptions &options, const std::vector<std::string> &args) {
  run.options = options;
  profileThreadsSetUp(options.quiet);
  run.vm_start_ms = wallMs();
  run.profile.interval_ms = options.interval_ms;
  std::string problem;
  if (!readProfileOptions(args, run.profile_options, problem)) {
    agentMessage("%s; the program runs without the agent", problem.c_str());
    return false;
  }
  jvmtiEnv *jvmti = nullptr;
  if (vm->GetEnv(reinterpret_cast<void **>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK || jvmti == nullptr) {
    agentMessage("this VM offers no JVMTI 1.2 environment; the program runs without profiling");
    return false;
  }
  // Line numbers, source names and thread times are nice to have; sampling
  // works without them. An agent that may be told of compiled methods makes
  // the VM keep the frames it inlined between safepoints
  // (DebugNonSafepoints), which the asynchronous walk needs to name them.
  jvmtiCapabilities caps = {};
  caps.can_get_line_numbers = 1;
  caps.can_get_source_file_name = 1;
  caps.can_get_thread_cpu_time = 1;
  caps.can_generate_compiled_method_load_events = 1;
  if (jvmti->AddCapabilities(&caps) != JVMTI_ERROR_NONE) {
    caps.can_get_thread_cpu_time = 0;
    caps.can_generate_compiled_method_load_events = 0;
    jvmti->AddCapabilities(&caps);
  }
  jvmtiCapabilities held = {};
  jvmti->GetCapabilities(&held);
  run.inlined_kept = held.can_generate_compiled_method_load_events != 0 && !inlinedFramesTurnedOff();

  jvmtiEventCallbacks callbacks = {};
  callbacks.VMInit = onVMInit;
  callbacks.VMDeath = onVMDeath;
  callbacks.ClassLoad = onClassLoad;
  callbacks.ClassPrepare = onClassPrepare;
  callbacks.ThreadStart = profileOnThreadStart;
  callbacks.ThreadEnd = profileOnThreadEnd;
  callbacks.CompiledMethodLoad = onCompiledMethodLoad;
  // The asynchronous walk names only methods of classes whose loading was
  // watched.
  if (jvmti->CreateRawMonitor("veltra sampler", &run.lock) != JVMTI_ERROR_NONE ||
      jvmti->SetEventCallbacks(&callbacks, sizeof callbacks) != JVMTI_ERROR_NONE ||
      jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, nullptr) != JVMTI_ERROR_NONE ||
      jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_DEATH, nullptr) != JVMTI_ERROR_NONE ||
      jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_CLASS_LOAD, nullptr) != JVMTI_ERROR_NONE ||
      jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_CLASS_PREPARE, nullptr) != JVMTI_ERROR_NONE ||
      (held.can_generate_compiled_method_load_events != 0 &&
       jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_COMPILED_METHOD_LOAD, nullptr) != JVMTI_ERROR_NONE)) {
    agentMessage("could not register with the VM; the program runs without profiling");
    return false;
  }
  run.vm = vm;
  run.jvmti = jvmti;
  return true;
}
