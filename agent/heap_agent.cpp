/*
 * Samples allocations while the program runs, and at VM death writes one heap snapshot holding the
 * sample sites and a histogram of the live objects. heapStart reads the options, acquires
 * capabilities and registers the callbacks, and onVMInit then turns sampling on. Each sample is
 * recorded with its class and stack, and its object is tagged so that onObjectFree can report the
 * death by that tag. onVMDeath stops sampling, forces a collection, walks the heap and writes the
 * file. The callbacks share the global heap, whose lock is released before objects or classes are
 * tagged.
 */
#include "heap_agent.h"

#include <jvmti.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent_common.h"
#include "agent_message.h"
#include "general_string.h"
#include "heap_layout.h"
#include "heap_options.h"
#include "heap_record.h"
#include "profile.h"
#include "profile_options.h"
#include "profile_run.h"
#include "sampler.h"
#include "snapshot_names.h"
#include "threads_options.h"
#include "timing.h"

static_assert(kAllStackTrace <= kMaxHeapFrames, "the deepest stack kept must fit a site record");

namespace {

// State of the one run. The members above the lock are set during startup, in heapStart or
// onVMInit, and are read without it.
struct HeapRun {
  jvmtiEnv *jvmti = nullptr;
  AgentOptions agent;
  HeapOptions options;
  bool sampling = false;    // the VM can sample allocations and was asked to
  bool can_tag = false;     // objects can be tagged: deaths are seen, the heap can be walked
  int64_t vm_start_ms = 0;  // when the agent was loaded
  int64_t recording_start_ms = 0;

  // Guards what follows. Never held across a tagging call: the VM may tell
  // of deaths from inside one, on the same thread.
  std::mutex lock;
  // True from VMInit until VMDeath, or until the VM refuses sampling. A sample that arrives while
  // it is false is dropped.
  bool recording = false;
  Profile profile;  // classes of objects, and the methods on their stacks
  // Also remembers methods the profile gave no entry, as kNoEntry, so they are not looked up
  // again.
  std::unordered_map<jmethodID, uint32_t> methods;
  std::unordered_map<std::string, uint32_t> classes;  // by class signature
  // Created before any event is enabled and never replaced, which lets the collection callback
  // read the pointer without the lock.
  HeapRecorder *recorder = nullptr;
};

HeapRun heap;

// For messages that -quiet style settings may silence. Failures that stop the analysis or lose the
// snapshot go to agentMessage directly.
void notice(const char *text) {
  if (!heap.agent.quiet)
    agentMessage("%s", text);
}

// The profile's class index of an object class by its signature. Called
// with the lock held.
uint32_t objectClass(const char *signature) {
  auto it = heap.classes.find(signature);
  if (it != heap.classes.end())
    return it->second;
  uint32_t index = heap.profile.internClass(objectClassName(signature), "");
  heap.classes.emplace(signature, index);
  return index;
}

// Gathers the stack and class signature before taking the lock, then translates them to profile
// indices and records the sample under it. The tag is set on the object after the lock is
// released.
void JNICALL onSampledObjectAlloc(jvmtiEnv *jvmti, JNIEnv *jni, jthread, jobject object, jclass klass, jlong size) {
  // Per thread, so that a deep -vt_max_stack_trace costs no stack space.
  thread_local std::vector<jvmtiFrameInfo> frames;
  // Both buffers keep their capacity between samples, so a thread allocates them once rather than
  // at each event.
  thread_local std::vector<uint32_t> methods;
  frames.resize(heap.options.max_frames);
  methods.resize(heap.options.max_frames);
  jint depth = 0;
  // A sample whose stack cannot be read still counts, with an empty stack.
  if (jvmti->GetStackTrace(nullptr, 0, static_cast<jint>(frames.size()), frames.data(), &depth) != JVMTI_ERROR_NONE)
    depth = 0;
  JvmtiOwned<char> signature(jvmti);
  if (jvmti->GetClassSignature(klass, signature.out(), nullptr) != JVMTI_ERROR_NONE)
    return;
  uint64_t tag = 0;
  {
    std::lock_guard<std::mutex> hold(heap.lock);
    if (!heap.recording)
      return;
    uint32_t cls = objectClass(textOf(signature));
    if (cls == kNoEntry)
      return;
    // Packs the usable methods to the front. With three frames of which the middle one has no
    // entry, kept ends at 2 and the order is preserved.
    size_t kept = 0;
    for (jint i = 0; i < depth; ++i) {
      auto it = heap.methods.find(frames[i].method);
      uint32_t m = it != heap.methods.end() ? it->second : kNoEntry;
      if (it == heap.methods.end()) {
        m = profileMethodOf(jvmti, jni, heap.profile, frames[i].method);
        heap.methods.emplace(frames[i].method, m);
      }
      if (m != kNoEntry)
        methods[kept++] = m;
    }
    tag = heap.recorder->addSample(cls, methods.data(), kept, static_cast<uint64_t>(size));
  }
  // Zero means untagged in JVMTI, so it cannot mark an object. Any other value comes back in
  // onObjectFree when the object dies.
  if (tag != 0 && heap.can_tag)
    jvmti->SetTag(object, static_cast<jlong>(tag));
}

void JNICALL onObjectFree(jvmtiEnv *, jlong tag) {
  std::lock_guard<std::mutex> hold(heap.lock);
  if (heap.recorder != nullptr)
    heap.recorder->objectFreed(static_cast<uint64_t>(tag));
}

void JNICALL onGarbageCollectionFinish(jvmtiEnv *) {
  // Only raw monitors may be used here, and the count needs none.
  if (heap.recorder != nullptr)
    heap.recorder->collectionFinished();
}

// Recording is switched on before the event, so the first samples are not dropped. If the VM
// refuses, both flags are taken back, and the snapshot is then not flagged as sampled.
void JNICALL onVMInit(jvmtiEnv *jvmti, JNIEnv *, jthread) {
  if (!heap.sampling)
    return;
  {
    std::lock_guard<std::mutex> hold(heap.lock);
    heap.recording = true;
  }
  heap.recording_start_ms = wallMs();
  if (jvmti->SetHeapSamplingInterval(static_cast<jint>(heap.options.interval_bytes)) != JVMTI_ERROR_NONE ||
      jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_SAMPLED_OBJECT_ALLOC, nullptr) != JVMTI_ERROR_NONE) {
    std::lock_guard<std::mutex> hold(heap.lock);
    heap.recording = false;
    heap.sampling = false;
    notice("the VM refused to sample allocations; the heap snapshot holds the histogram only");
  }
}

// Counts of live objects by loaded class, from a walk of the whole heap.
struct Walk {
  // Indexed by the class's position in the array from GetLoadedClasses.
  std::vector<uint64_t> instances, bytes;
  // Objects whose class carries no tag from this walk, such as one loaded after the class list was
  // taken.
  uint64_t untagged_instances = 0, untagged_bytes = 0;
};

// Runs inside the heap walk, where JNI and most JVMTI calls are forbidden, so it only adds to
// counters. The class tag gives the index directly: kFirstClassTag + 2 counts in element 2. The
// lower bound is tested before subtracting, because a smaller tag, such as 0, would wrap around in
// unsigned arithmetic.
jint JNICALL countObject(jlong class_tag, jlong size, jlong *, jint, void *user_data) {
  Walk &w = *static_cast<Walk *>(user_data);
  const uint64_t first = HeapRecorder::kFirstClassTag;
  const uint64_t tag = static_cast<uint64_t>(class_tag);
  if (tag >= first && tag - first < w.instances.size()) {
    ++w.instances[tag - first];
    w.bytes[tag - first] += static_cast<uint64_t>(size);
  } else {
    ++w.untagged_instances;
    w.untagged_bytes += static_cast<uint64_t>(size);
  }
  return JVMTI_VISIT_OBJECTS;
}

// The live objects by class, most bytes first, their classes interned in
// the profile; the walk's time in microseconds. Empty when the heap cannot
// be walked.
std::vector<HistogramRow> heapHistogram(jvmtiEnv *jvmti, JNIEnv *jni, uint64_t &walk_us) {
  std::vector<HistogramRow> rows;
  jint count = 0;
  jclass *classes = nullptr;
  if (jvmti->GetLoadedClasses(&count, &classes) != JVMTI_ERROR_NONE)
    return rows;
  // A tag of its own for each class; the walk hands each object its
  // class's.
  Walk walk;
  walk.instances.assign(static_cast<size_t>(count), 0);
  walk.bytes.assign(static_cast<size_t>(count), 0);
  for (jint i = 0; i < count; ++i)
    jvmti->SetTag(classes[i], static_cast<jlong>(HeapRecorder::kFirstClassTag + static_cast<uint64_t>(i)));
  jvmtiHeapCallbacks callbacks = {};
  callbacks.heap_iteration_callback = countObject;
  const int64_t begin = monotonicNs();
  // A zero filter and a null class select objects of any class, tagged or not.
  const bool walked = jvmti->IterateThroughHeap(0, nullptr, &callbacks, &walk) == JVMTI_ERROR_NONE;
  walk_us = static_cast<uint64_t>((monotonicNs() - begin) / 1000);
  std::lock_guard<std::mutex> hold(heap.lock);
  for (jint i = 0; i < count; ++i) {
    // A class without live instances gets no row, and a failed walk yields none at all.
    if (walked && walk.instances[i] != 0) {
      JvmtiOwned<char> signature(jvmti);
      if (jvmti->GetClassSignature(classes[i], signature.out(), nullptr) == JVMTI_ERROR_NONE) {
        uint32_t cls = objectClass(textOf(signature));
        if (cls != kNoEntry)
          rows.push_back({cls, walk.instances[i], walk.bytes[i]});
      }
    }
    // Released whether or not the class gave a row, as GetLoadedClasses creates one local
    // reference for each class.
    jni->DeleteLocalRef(classes[i]);
  }
  jvmti->Deallocate(reinterpret_cast<unsigned char *>(classes));
  if (walked && walk.untagged_instances != 0) {
    uint32_t cls = heap.profile.internClass("(classes loaded during the walk)", "");
    if (cls != kNoEntry)
      rows.push_back({cls, walk.untagged_instances, walk.untagged_bytes});
  }
  // Equal byte totals are ordered by instance count: of two classes with 400 bytes, the one with
  // 25 objects comes before the one with 10.
  std::sort(rows.begin(), rows.end(), [](const HistogramRow &a, const HistogramRow &b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.instances > b.instances;
  });
  return rows;
}

// The order matters: sampling stops first so that no new sites appear, the collection and walk
// follow while death events are still on, and only then is the recorder's data taken and written.
void JNICALL onVMDeath(jvmtiEnv *jvmti, JNIEnv *jni) {
  if (heap.sampling)
    jvmti->SetEventNotificationMode(JVMTI_DISABLE, JVMTI_EVENT_SAMPLED_OBJECT_ALLOC, nullptr);
  {
    std::lock_guard<std::mutex> hold(heap.lock);
    heap.recording = false;
  }
  HeapData data;
  uint64_t walk_us = 0, gc_us = 0;
  if (heap.can_tag) {
    // What is left after a full collection is what the program still
    // holds; the walk first tells of the sampled objects that collection
    // freed.
    const int64_t begin = monotonicNs();
    jvmti->ForceGarbageCollection();
    gc_us = static_cast<uint64_t>((monotonicNs() - begin) / 1000);
    std::vector<HistogramRow> rows = heapHistogram(jvmti, jni, walk_us);
    // Turned off after the walk, so that deaths found by the forced collection still reach the
    // recorder.
    jvmti->SetEventNotificationMode(JVMTI_DISABLE, JVMTI_EVENT_OBJECT_FREE, nullptr);
    data.histogram = std::move(rows);
  }
  // Held to the end of the function, so the profile and the recorder stay unchanged while they are
  // written.
  std::lock_guard<std::mutex> hold(heap.lock);
  // Set aside because the next line replaces data as a whole, which would lose the rows.
  std::vector<HistogramRow> histogram = std::move(data.histogram);
  data = heap.recorder->data(heap.options.garbage_monitor);
  data.histogram = std::move(histogram);
  HeapInfo &info = data.info;
  info.flags = (heap.sampling ? kHeapFlagSampled : 0) | (heap.options.garbage_keep ? kHeapFlagGarbageKept : 0) |
               (heap.can_tag ? kHeapFlagHistogram : 0) | (heap.options.record_from_start ? kHeapFlagFromStart : 0);
  info.interval_bytes = heap.options.interval_bytes;
  info.max_frames = heap.options.max_frames;
  info.walk_us = walk_us;
  if (heap.agent.debug)
    agentMessage("%llu allocation samples in %zu sites, %llu collections; full collection in %.1f ms, heap walk of "
                 "%zu classes in %.1f ms",
                 static_cast<unsigned long long>(info.samples), data.sites.size(),
                 static_cast<unsigned long long>(info.collections), gc_us / 1000.0, data.histogram.size(),
                 walk_us / 1000.0);

  Snap_RunInfo run;
  fillRunInfo(run, heap.vm_start_ms, heap.agent.program_name);
  Snap_SnapshotTimes times;
  times.vmStartTime = heap.vm_start_ms;
  // recording_start_ms is still 0 when sampling was off at VMInit, and the agent's load time
  // stands in for it.
  times.clearTime = heap.recording_start_ms != 0 ? heap.recording_start_ms : heap.vm_start_ms;
  times.currentTime = static_cast<int64_t>(UT_GetTimeMillisec());
  const AgentOptions &o = heap.agent;
  SnapshotNames names;
  std::string name, problem;
  if (!snapshotNames(o.snapshot_dir, o.output_file, o.program_name, names, problem)) {
    agentMessage("no heap snapshot written: %s", problem.c_str());
    return;
  }
  // Holds pointers into the strings of names, which must therefore outlive the write below.
  SnapshotPlace place{names.directory.c_str(), names.fallback.c_str(), names.preferred.c_str()};
  if (!writeHeapSnapshot(heap.profile, data, run, times, place, name, problem)) {
    agentMessage("no heap snapshot written: %s", problem.c_str());
    return;
  }
  notice(("heap snapshot written to " + name).c_str());
}

}  // namespace

// Checks the options, starts the profile if it is wanted, and goes on only for a heap snapshot.
// False means that no heap analysis runs, though a profile may have been started by then.
bool heapStart(JavaVM *vm, const AgentOptions &agent, const std::vector<std::string> &args) {
  HeapOptions options;
  // These are defaults taken from the function name. They are set before readHeapOptions, which
  // receives the same structure.
  options.heap_snapshot = UT_strcasecmp(agent.function_name.c_str(), "heapdump") == 0;
  options.profile_snapshot = !options.heap_snapshot;
  // Parsed only so that a bad profile option is reported before anything starts. profileStart is
  // given the raw arguments.
  ProfileOptions profile_options;
  std::string problem;
  if (!readHeapOptions(args, options, problem) || !readProfileOptions(args, profile_options, problem)) {
    agentMessage("%s; the program runs without the agent", problem.c_str());
    return false;
  }
  if (options.profile_snapshot)
    profileStart(vm, agent, args);
  // Only the heap snapshot needs what follows: tagging and allocation
  // events make the VM slower, so a profile alone takes none of them.
  if (!options.heap_snapshot) {
    // Tests agent.quiet itself, because notice reads heap.agent, which is not filled in yet.
    if (!options.profile_snapshot && !agent.quiet)
      agentMessage("-vt_final_snapshot=none: no snapshot would be written; the program runs without the agent");
    return false;
  }
  jvmtiEnv *jvmti = nullptr;
  // The newer interface is tried first because allocation sampling came with it. An older VM falls
  // back to 1.2 and can still supply the histogram.
  if ((vm->GetEnv(reinterpret_cast<void **>(&jvmti), JVMTI_VERSION_11) != JNI_OK || jvmti == nullptr) &&
      (vm->GetEnv(reinterpret_cast<void **>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK || jvmti == nullptr)) {
    agentMessage("this VM offers no JVMTI 1.2 environment; the program runs without heap analysis");
    return false;
  }
  heap.agent = agent;
  heap.options = options;
  heap.vm_start_ms = wallMs();

  jvmtiCapabilities potential = {}, wanted = {};
  // Only capabilities the VM offers are requested, since AddCapabilities fails as a whole if one
  // of them is unavailable. What was really granted is read back below, and the later decisions
  // use that.
  jvmti->GetPotentialCapabilities(&potential);
  wanted.can_tag_objects = potential.can_tag_objects;
  wanted.can_generate_object_free_events = potential.can_generate_object_free_events;
  wanted.can_generate_garbage_collection_events = potential.can_generate_garbage_collection_events;
  wanted.can_generate_sampled_object_alloc_events = potential.can_generate_sampled_object_alloc_events;
  wanted.can_get_line_numbers = potential.can_get_line_numbers;
  wanted.can_get_source_file_name = potential.can_get_source_file_name;
  jvmti->AddCapabilities(&wanted);
  jvmtiCapabilities held = {};
  jvmti->GetCapabilities(&held);
  heap.can_tag = held.can_tag_objects != 0;
  const bool can_sample = held.can_generate_sampled_object_alloc_events != 0;
  // Sampling needs both the VM's support and the option. With either missing, the snapshot still
  // gets its histogram if objects can be tagged.
  heap.sampling = can_sample && options.record_from_start;
  if (!can_sample)
    notice("this VM does not sample allocations (Java 11 and later do); the heap snapshot holds the histogram only");
  else if (!options.record_from_start)
    notice("-vt_record_from_start leaves allocations unrecorded and nothing starts recording them later; the heap "
           "snapshot holds the histogram only");
  if (!heap.can_tag)
    notice("this VM cannot tag objects: no deaths are seen and the heap is not walked");

  heap.recorder = new HeapRecorder(options.interval_bytes, options.garbage_keep);
  jvmtiEventCallbacks callbacks = {};
  callbacks.VMInit = onVMInit;
  callbacks.VMDeath = onVMDeath;
  callbacks.SampledObjectAlloc = onSampledObjectAlloc;
  callbacks.ObjectFree = onObjectFree;
  callbacks.GarbageCollectionFinish = onGarbageCollectionFinish;
  // Death events are useful only for tagged samples, so they need sampling, tagging and the event
  // capability together.
  const bool deaths = heap.sampling && held.can_generate_object_free_events != 0 && heap.can_tag;
  // The callbacks are installed before any event is enabled. Sampling is not enabled here but in
  // onVMInit, while collection events are optional and skipped when the VM lacks them.
  if (jvmti->SetEventCallbacks(&callbacks, sizeof callbacks) != JVMTI_ERROR_NONE ||
      jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, nullptr) != JVMTI_ERROR_NONE ||
      jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_DEATH, nullptr) != JVMTI_ERROR_NONE ||
      (deaths && jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_OBJECT_FREE, nullptr) != JVMTI_ERROR_NONE) ||
      (held.can_generate_garbage_collection_events != 0 &&
       jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_GARBAGE_COLLECTION_FINISH, nullptr) !=
           JVMTI_ERROR_NONE)) {
    agentMessage("could not register with the VM; the program runs without heap analysis");
    return false;
  }
  heap.jvmti = jvmti;
  findClockRateSoon();
  return true;
}
