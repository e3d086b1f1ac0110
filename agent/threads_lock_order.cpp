#include "threads_lock_order.h"

#include <jvmti.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "agent_common.h"
#include "agent_message.h"
#include "threads_lock_graph.h"
#include "threads_lock_hooks.h"
#include "threads_vm.h"

// The hooks' class, compiled and embedded by the build.
extern const unsigned char kLockOrderClass[];
extern const size_t kLockOrderClassSize;

namespace {

constexpr const char *kHelper = "vtagent/LockOrder";
// More cycles than this at one look are not told apart one by one.
constexpr size_t kCyclesPerLook = 64;
// Each edge keeps the stack it was first taken with: a program that nests
// its locks every way it can stops adding edges here.
constexpr size_t kMaxEdges = 20000;

struct LockOrder {
  jvmtiEnv *jvmti = nullptr;
  ThreadsOptions options;
  std::atomic<bool> hooking{false};  // the hooks' class is there to be called
  std::mutex lock;                   // guards what follows
  LockGraph graph;
  jlong next_tag = 0;
  bool changed = false;  // edges added or covers lost since the last look for cycles
  bool full = false;     // kMaxEdges reached
};

LockOrder *lo = nullptr;

// The lock's number, given at first sight. Called with lo->lock held, so
// that two threads seeing one object give it one number.
int64_t tagOf(jobject object) {
  jlong tag = 0;
  if (lo->jvmti->GetTag(object, &tag) != JVMTI_ERROR_NONE)
    return 0;
  if (tag == 0 && lo->jvmti->SetTag(object, ++lo->next_tag) == JVMTI_ERROR_NONE)
    tag = lo->next_tag;
  return tag;
}

// Local references released at the end of a scope.
class LocalRefs {
public:
  LocalRefs(JNIEnv *jni, jobject *refs, jint count) : jni_(jni), refs_(refs), count_(count) {}
  ~LocalRefs() {
    for (jint i = 0; i < count_; ++i)
      jni_->DeleteLocalRef(refs_[i]);
  }
  LocalRefs(const LocalRefs &) = delete;
  LocalRefs &operator=(const LocalRefs &) = delete;

private:
  JNIEnv *jni_;
  jobject *refs_;
  jint count_;
};

// Who takes the lock and where, the hooks' own frames left out.
ThreadView sight(JNIEnv *jni, jobject lock) {
  constexpr unsigned kHookFrames = 3;  // ordered, note, taking or took
  ThreadView view;
  jthread self = nullptr;
  if (lo->jvmti->GetCurrentThread(&self) != JVMTI_ERROR_NONE)
    return view;
  VmThreadReader reader(lo->jvmti, jni);
  reader.identify(self, view);
  view.state = ThreadState::Running;
  reader.stack(self, lo->options.max_stack_trace + kHookFrames, {}, view);
  auto ours = std::find_if(view.frames.begin(), view.frames.end(),
                           [](const StackFrame &f) { return f.cls != "vtagent.LockOrder"; });
  view.frames.erase(view.frames.begin(), ours);
  if (view.frames.size() > lo->options.max_stack_trace)
    view.frames.resize(lo->options.max_stack_trace);
  view.place = view.frames.empty() ? "" : frameText(view.frames[0]);
  view.waits = reader.lockRef(lock, view.waiting_for);
  jni->DeleteLocalRef(self);
  return view;
}

// A monitor a synchronized method has just taken is new to the thread
// unless it held it already: then it counts more than one entry.
bool reentered(jobject lock) {
  jvmtiMonitorUsage usage = {};
  if (lo->jvmti->GetObjectMonitorUsage(lock, &usage) != JVMTI_ERROR_NONE)
    return true;
  lo->jvmti->Deallocate(reinterpret_cast<unsigned char *>(usage.waiters));
  lo->jvmti->Deallocate(reinterpret_cast<unsigned char *>(usage.notify_waiters));
  return usage.entry_count > 1;
}

// A lock about to be taken (taken false), or just taken by a synchronized
// method, with the monitors the thread holds besides it.
void JNICALL ordered(JNIEnv *jni, jclass, jobject lock, jobjectArray held_array, jint count, jboolean taken) {
  // The agent's own calls into Java take no lock of the program's, but a
  // hook met on the way would look again.
  thread_local bool inside = false;
  if (inside || lock == nullptr || held_array == nullptr || count <= 0 || count > jni->GetArrayLength(held_array))
    return;
  inside = true;
  std::vector<jobject> others;
  for (jint i = 0; i < count; ++i)
    others.push_back(jni->GetObjectArrayElement(held_array, i));
  LocalRefs release(jni, others.data(), count);
  std::vector<int64_t> from, fresh;
  int64_t to = 0;
  {
    std::lock_guard<std::mutex> hold(lo->lock);
    to = tagOf(lock);
    for (jobject o : others)
      from.push_back(tagOf(o));
    for (int64_t f : from)
      if (!lo->graph.has(f, to))
        fresh.push_back(f);
      else if (lo->options.maintain_covers && lo->graph.narrowCovers(f, to, from))
        lo->changed = true;
  }
  if (!fresh.empty() && !(taken && reentered(lock))) {
    ThreadView view = sight(jni, lock);
    bool now_full = false;
    {
      std::lock_guard<std::mutex> hold(lo->lock);
      for (int64_t f : fresh)
        if (!lo->full && !lo->graph.has(f, to)) {
          lo->graph.add(f, to, view, from);
          lo->changed = true;
          now_full = lo->full = lo->graph.edges() >= kMaxEdges;
        }
    }
    if (now_full)
      agentMessage("lock order: %zu orders of locks seen; later ones are not looked at", kMaxEdges);
  }
  inside = false;
}

bool hooked(const std::string &cls) {
  if (cls.rfind("vtagent.", 0) == 0 || isLibraryClass(cls))
    return false;
  return lo->options.filters.empty() || classMatchesFilters(lo->options.filters, cls);
}

void JNICALL onClassFileLoad(jvmtiEnv *jvmti, JNIEnv *jni, jclass redefined, jobject loader, const char *name, jobject,
                             jint len, const unsigned char *data, jint *new_len, unsigned char **new_data) {
  if (!lo->hooking.load() || redefined != nullptr || name == nullptr || len <= 0 || !programLoader(jvmti, jni, loader))
    return;
  std::string cls = name;
  std::replace(cls.begin(), cls.end(), '/', '.');
  if (!hooked(cls))
    return;
  HookedClass out;
  std::string problem;
  if (!addLockHooks(data, static_cast<size_t>(len), kHelper, out, problem) || out.hooks == 0) {
    if (!problem.empty() && lo->options.verbosity > 0)
      agentMessage("lock order: class %s keeps its code (%s)", cls.c_str(), problem.c_str());
    return;
  }
  if (out.skipped != 0 && lo->options.verbosity > 0)
    agentMessage("lock order: %u methods of %s are too large for their hooks", out.skipped, cls.c_str());
  unsigned char *copy = nullptr;
  if (jvmti->Allocate(static_cast<jlong>(out.bytes.size()), &copy) != JVMTI_ERROR_NONE)
    return;
  std::memcpy(copy, out.bytes.data(), out.bytes.size());
  *new_data = copy;
  *new_len = static_cast<jint>(out.bytes.size());
}

void JNICALL onVMInit(jvmtiEnv *jvmti, JNIEnv *jni, jthread) {
  jclass cls = jni->DefineClass(kHelper, nullptr, reinterpret_cast<const jbyte *>(kLockOrderClass),
                                static_cast<jsize>(kLockOrderClassSize));
  JNINativeMethod natives[] = {
      {const_cast<char *>("ordered"), const_cast<char *>("(Ljava/lang/Object;[Ljava/lang/Object;IZ)V"),
       reinterpret_cast<void *>(ordered)},
  };
  if (cls == nullptr || jni->RegisterNatives(cls, natives, 1) != JNI_OK) {
    jni->ExceptionClear();
    agentMessage("could not define the class the lock-order hooks call; the program runs without the LO analyzer");
    return;
  }
  lo->hooking.store(true);
  jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_CLASS_FILE_LOAD_HOOK, nullptr);
}

}  // namespace

bool lockOrderStart(JavaVM *vm, const ThreadsOptions &options) {
  jvmtiEnv *jvmti = nullptr;
  if (vm->GetEnv(reinterpret_cast<void **>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK || jvmti == nullptr) {
    agentMessage("this VM offers no second JVMTI environment; the program runs without the LO analyzer");
    return false;
  }
  jvmtiCapabilities potential = {}, wanted = threadsCapabilities();
  wanted.can_tag_objects = 1;
  jvmti->GetPotentialCapabilities(&potential);
  if (!potential.can_tag_objects || !potential.can_get_owned_monitor_info) {
    agentMessage("this VM cannot tell the monitors a thread holds; the program runs without the LO analyzer");
    return false;
  }
  auto *w = reinterpret_cast<unsigned char *>(&wanted);
  const auto *p = reinterpret_cast<const unsigned char *>(&potential);
  for (size_t i = 0; i < sizeof wanted; ++i)
    w[i] &= p[i];
  jvmtiEventCallbacks callbacks = {};
  callbacks.VMInit = onVMInit;
  callbacks.ClassFileLoadHook = onClassFileLoad;
  if (jvmti->AddCapabilities(&wanted) != JVMTI_ERROR_NONE ||
      jvmti->SetEventCallbacks(&callbacks, sizeof callbacks) != JVMTI_ERROR_NONE ||
      jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, nullptr) != JVMTI_ERROR_NONE) {
    agentMessage("could not register with the VM; the program runs without the LO analyzer");
    return false;
  }
  lo = new LockOrder;  // for the VM's life: hooks may run until it ends
  lo->jvmti = jvmti;
  lo->options = options;
  return true;
}

std::vector<std::pair<Finding, std::string>> lockOrderFindings() {
  std::vector<std::pair<Finding, std::string>> out;
  if (lo == nullptr)
    return out;
  std::lock_guard<std::mutex> hold(lo->lock);
  if (!lo->changed)
    return out;
  lo->changed = false;
  for (const std::vector<const LockEdge *> &cycle : lo->graph.newCycles(lo->options.maintain_covers, kCyclesPerLook)) {
    std::vector<int64_t> locks;
    for (const LockEdge *e : cycle)
      locks.push_back(e->to);
    std::sort(locks.begin(), locks.end());
    std::string key = "L";
    for (int64_t l : locks)
      key += ":" + std::to_string(l);
    out.emplace_back(lockOrderFinding(cycle, wallMs()), key);
  }
  return out;
}
