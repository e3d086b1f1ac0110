/*
 * Builds a ThreadView from separate JVMTI and JNI reads: identity, state, the lock waited for,
 * then the stack with its monitors. prepareThreadReaders fills the shared members first, and the
 * readers treat a null member as something this VM does not offer, falling back to another way or
 * to an unknown answer. The reads happen one after another, so they describe a single moment only
 * if the thread stays still meanwhile; the watcher suspends it where a finding depends on that.
 * Most local references are released as soon as they are used, since one round may look at many
 * threads.
 */
#include "threads_vm.h"

#include <algorithm>
#include <cstring>

#include "agent_common.h"
#include "sampler.h"
#include "threads_options.h"

namespace {

// The result is a global reference, so it outlives the native call that looked it up and can be
// used from other threads. A class that is not found gives null, with the pending exception
// cleared so that the next JNI call may be made.
jclass globalClass(JNIEnv *jni, const char *name) {
  jclass local = jni->FindClass(name);
  if (local == nullptr) {
    jni->ExceptionClear();
    return nullptr;
  }
  auto global = static_cast<jclass>(jni->NewGlobalRef(local));
  jni->DeleteLocalRef(local);
  return global;
}

// Written by prepareThreadReaders and only read afterwards, by every reader. The global class
// references also keep the classes loaded, which the field and method ids need to stay valid.
struct Members {
  jclass thread_class = nullptr;     // global
  jclass lock_support = nullptr;     // global
  jclass synchronizer = nullptr;     // global: AbstractOwnableSynchronizer
  jclass class_class = nullptr;      // global: java.lang.Class
  jfieldID tid = nullptr;            // Thread.tid: getId may be overridden by a subclass
  jmethodID get_id = nullptr;        // Thread.getId, where there is no tid
  jmethodID get_blocker = nullptr;   // LockSupport.getBlocker(Thread)
  jmethodID owner_thread = nullptr;  // AbstractOwnableSynchronizer.getExclusiveOwnerThread
  jfieldID owner_field = nullptr;    // AbstractOwnableSynchronizer.exclusiveOwnerThread
};
Members members;

// Stacks deeper than this are not read at all: kAllStackTrace bounds what a
// report shows or a filter looks at.
constexpr jint kReadFrames = static_cast<jint>(kAllStackTrace);
// Frames read to find where the program's own code is, however few a
// report shows.
constexpr jint kPlaceFrames = 64;
// Frames that tell one place a thread waits at from another.
constexpr jint kPlaceKeyFrames = 8;
// The tag a heap walk gives the synchronizers it finds, taken off again.
constexpr jlong kWalkTag = 0x5e17c0de;

// Runs inside the heap walk, where JNI calls are not allowed, so it does no more than set the tag.
// heldSynchronizers fetches the tagged objects once the walk is over.
jvmtiIterationControl JNICALL markSynchronizer(jlong, jlong, jlong *tag, void *) {
  *tag = kWalkTag;
  return JVMTI_ITERATION_CONTINUE;
}

}  // namespace

jvmtiCapabilities threadsCapabilities() {
  // Starts with every bit zero, so a capability not named below is not asked for.
  jvmtiCapabilities caps = {};
  caps.can_get_current_contended_monitor = 1;
  caps.can_get_owned_monitor_info = 1;
  caps.can_get_owned_monitor_stack_depth_info = 1;
  caps.can_get_monitor_info = 1;
  caps.can_generate_monitor_events = 1;
  caps.can_suspend = 1;
  caps.can_get_thread_cpu_time = 1;
  caps.can_get_current_thread_cpu_time = 1;
  caps.can_get_line_numbers = 1;
  caps.can_get_source_file_name = 1;
  caps.can_tag_objects = 1;  // to find the java.util.concurrent locks a thread holds
  return caps;
}

bool prepareThreadReaders(JNIEnv *jni) {
  Members &m = members;
  m.thread_class = globalClass(jni, "java/lang/Thread");
  m.lock_support = globalClass(jni, "java/util/concurrent/locks/LockSupport");
  m.synchronizer = globalClass(jni, "java/util/concurrent/locks/AbstractOwnableSynchronizer");
  m.class_class = globalClass(jni, "java/lang/Class");
  // Thread is the one class that cannot be done without. When either of the lock classes is
  // missing, the parts of a view that need it stay empty.
  if (m.thread_class == nullptr)
    return false;
  m.tid = jni->GetFieldID(m.thread_class, "tid", "J");
  // A failed lookup leaves an exception pending, which must be cleared before getId is looked up
  // in its place.
  if (m.tid == nullptr) {
    jni->ExceptionClear();
    m.get_id = jni->GetMethodID(m.thread_class, "getId", "()J");
  }
  if (m.lock_support != nullptr)
    m.get_blocker = jni->GetStaticMethodID(m.lock_support, "getBlocker", "(Ljava/lang/Thread;)Ljava/lang/Object;");
  if (m.synchronizer != nullptr)
    m.owner_thread = jni->GetMethodID(m.synchronizer, "getExclusiveOwnerThread", "()Ljava/lang/Thread;");
  jni->ExceptionClear();
  // Read as a field, the owner takes no Java code to find.
  if (m.synchronizer != nullptr)
    m.owner_field = jni->GetFieldID(m.synchronizer, "exclusiveOwnerThread", "Ljava/lang/Thread;");
  jni->ExceptionClear();
  return m.tid != nullptr || m.get_id != nullptr;
}

// Reading the field runs no Java code and cannot be changed by a subclass; getId is called only
// when the field was not found. A null thread, no way to read the id, or an exception from getId
// gives -1.
int64_t VmThreadReader::threadId(jthread thread) {
  if (thread == nullptr)
    return -1;
  if (members.tid != nullptr)
    return jni_->GetLongField(thread, members.tid);
  if (members.get_id == nullptr)
    return -1;
  jlong id = jni_->CallLongMethod(thread, members.get_id);
  if (jni_->ExceptionCheck()) {
    jni_->ExceptionClear();
    return -1;
  }
  return id;
}

// The order of the tests matters because the bits overlap. A parked or sleeping thread also
// carries the general waiting bit, so that bit is tested last. A thread in parkNanos has the
// alive, waiting, timeout and parked bits and comes out as TimedParked; testing for waiting first
// would make it TimedWaiting. Neither terminated nor alive means not yet started.
ThreadState VmThreadReader::stateOf(jint bits) {
  if ((bits & JVMTI_THREAD_STATE_TERMINATED) != 0)
    return ThreadState::Ended;
  if ((bits & JVMTI_THREAD_STATE_ALIVE) == 0)
    return ThreadState::New;
  if ((bits & JVMTI_THREAD_STATE_BLOCKED_ON_MONITOR_ENTER) != 0)
    return ThreadState::Blocked;
  const bool timed = (bits & JVMTI_THREAD_STATE_WAITING_WITH_TIMEOUT) != 0;
  if ((bits & JVMTI_THREAD_STATE_SLEEPING) != 0)
    return ThreadState::Sleeping;
  if ((bits & JVMTI_THREAD_STATE_PARKED) != 0)
    return timed ? ThreadState::TimedParked : ThreadState::Parked;
  if ((bits & JVMTI_THREAD_STATE_WAITING) != 0)
    return timed ? ThreadState::TimedWaiting : ThreadState::Waiting;
  return ThreadState::Running;
}

ThreadState VmThreadReader::state(jthread thread) {
  jint bits = 0;
  if (jvmti_->GetThreadState(thread, &bits) != JVMTI_ERROR_NONE)
    return ThreadState::Ended;
  return stateOf(bits);
}

// Climbs from the group towards the root until one is named "main". It takes over the reference
// passed in and releases each group on the way. For "workers" inside "main", the first pass reads
// "workers", the second finds "main", and the parent fetched by that second pass is released after
// the loop. A null group, or one that cannot be read, counts as outside.
bool VmThreadReader::inMainGroup(jthreadGroup group) {
  bool main = false;
  while (group != nullptr && !main) {
    jvmtiThreadGroupInfo info = {};
    if (jvmti_->GetThreadGroupInfo(group, &info) != JVMTI_ERROR_NONE)
      break;
    main = info.name != nullptr && std::strcmp(info.name, "main") == 0;
    jvmti_->Deallocate(reinterpret_cast<unsigned char *>(info.name));
    jni_->DeleteLocalRef(group);
    group = info.parent;
  }
  if (group != nullptr)
    jni_->DeleteLocalRef(group);
  return main;
}

// When the thread's information cannot be read, only the id is set, and name, daemon and system
// keep what the view held before.
void VmThreadReader::identify(jthread thread, ThreadView &view) {
  view.id = threadId(thread);
  jvmtiThreadInfo info = {};
  if (jvmti_->GetThreadInfo(thread, &info) != JVMTI_ERROR_NONE)
    return;
  view.name = info.name != nullptr ? info.name : "";
  view.daemon = info.is_daemon != 0;
  jvmti_->Deallocate(reinterpret_cast<unsigned char *>(info.name));
  if (info.context_class_loader != nullptr)
    jni_->DeleteLocalRef(info.context_class_loader);
  // The group reference is handed over here: inMainGroup deletes it, so it must not be used or
  // deleted again afterwards.
  view.system = !inMainGroup(info.thread_group);
}

int64_t VmThreadReader::cpuTime(jthread thread) {
  jlong ns = 0;
  return jvmti_->GetThreadCpuTime(thread, &ns) == JVMTI_ERROR_NONE ? ns : -1;
}

std::string VmThreadReader::className(jclass cls) {
  JvmtiOwned<char> signature(jvmti_);
  if (cls == nullptr || jvmti_->GetClassSignature(cls, signature.out(), nullptr) != JVMTI_ERROR_NONE ||
      signature.get() == nullptr)
    return "?";
  return classNameFromSignature(signature.get());
}

// A null object returns false and leaves out untouched, which lets waitingFor use the result
// directly as its answer. The class text normally names the object's own class; for a lock on a
// class object it names both, as in "java.lang.Class for com.acme.Cache".
bool VmThreadReader::lockRef(jobject object, LockRef &out) {
  if (object == nullptr)
    return false;
  jint hash = 0;
  jvmti_->GetObjectHashCode(object, &hash);
  out.hash = static_cast<uint32_t>(hash);
  jclass cls = jni_->GetObjectClass(object);
  out.cls = className(cls);
  jni_->DeleteLocalRef(cls);
  // A static synchronized method's monitor: the class it belongs to.
  if (members.class_class != nullptr && jni_->IsInstanceOf(object, members.class_class))
    out.cls += " for " + className(static_cast<jclass>(object));
  out.synchronizer = members.synchronizer != nullptr && jni_->IsInstanceOf(object, members.synchronizer);
  return true;
}

// The state decides which source is asked: JVMTI for monitors, LockSupport's blocker for parked
// threads. Any other state finds no object and returns false. The state is the caller's, read
// earlier, so the thread may have moved on by now.
bool VmThreadReader::waitingFor(jthread thread, ThreadState state, ThreadView &view) {
  // Reset first, because a view may be filled a second time and must not keep an owner from
  // before.
  view.waits = false;
  view.owner = -1;
  jobject object = nullptr;
  jthread owner = nullptr;
  if (state == ThreadState::Blocked || state == ThreadState::Waiting || state == ThreadState::TimedWaiting) {
    if (jvmti_->GetCurrentContendedMonitor(thread, &object) != JVMTI_ERROR_NONE)
      object = nullptr;
    // A waiting thread waits to be notified; nobody holds that from it.
    jvmtiMonitorUsage usage = {};
    if (object != nullptr && state == ThreadState::Blocked &&
        jvmti_->GetObjectMonitorUsage(object, &usage) == JVMTI_ERROR_NONE) {
      owner = usage.owner;
      jvmti_->Deallocate(reinterpret_cast<unsigned char *>(usage.waiters));
      jvmti_->Deallocate(reinterpret_cast<unsigned char *>(usage.notify_waiters));
    }
  } else if ((state == ThreadState::Parked || state == ThreadState::TimedParked) && members.get_blocker != nullptr) {
    object = jni_->CallStaticObjectMethod(members.lock_support, members.get_blocker, thread);
    if (jni_->ExceptionCheck()) {
      jni_->ExceptionClear();
      object = nullptr;
    }
    // Only an owner-keeping synchronizer can name its holder. A thread parked in
    // ReentrantLock.lock has the lock's synchronizer as blocker, so its owner is asked for. One
    // parked in Condition.await has the condition object as blocker, which is no such
    // synchronizer, so the owner stays -1 though it still waits on something.
    if (object != nullptr && members.owner_thread != nullptr && jni_->IsInstanceOf(object, members.synchronizer)) {
      owner = static_cast<jthread>(jni_->CallObjectMethod(object, members.owner_thread));
      if (jni_->ExceptionCheck()) {
        jni_->ExceptionClear();
        owner = nullptr;
      }
    }
  }
  view.waits = lockRef(object, view.waiting_for);
  // A thread that has just obtained the lock may show up as its owner. It does not wait for
  // itself, and recording it would make a cycle of one thread, so owner stays -1.
  if (owner != nullptr && !jni_->IsSameObject(owner, thread))
    view.owner = threadId(owner);
  for (jobject ref : {object, static_cast<jobject>(owner)})
    if (ref != nullptr)
      jni_->DeleteLocalRef(ref);
  return view.waits;
}

// The view is scratch space, used just to learn whether another thread owns the lock this one is
// parked for. If the monitors cannot be read, the answer is false.
bool VmThreadReader::holdsMonitorWhileWaiting(jthread thread, ThreadState state) {
  ThreadView view;
  if ((state == ThreadState::Parked || state == ThreadState::TimedParked) && waitingFor(thread, state, view) &&
      view.owner >= 0)
    return false;
  jint count = 0;
  JvmtiOwned<jobject> monitors(jvmti_);
  if (jvmti_->GetOwnedMonitorInfo(thread, &count, monitors.out()) != JVMTI_ERROR_NONE)
    return false;
  // Only the count matters, but every monitor arrives as a local reference of its own that has to
  // be released.
  for (jint i = 0; i < count; ++i)
    jni_->DeleteLocalRef(monitors[static_cast<size_t>(i)]);
  return count > 0;
}

// Returns a new local reference that the caller must delete, or null when nobody owns the
// synchronizer or its owner cannot be read. The getter, which runs Java code, is the fallback for
// when the field was not found.
jobject VmThreadReader::exclusiveOwner(jobject synchronizer) {
  if (members.owner_field != nullptr)
    return jni_->GetObjectField(synchronizer, members.owner_field);
  if (members.owner_thread == nullptr)
    return nullptr;
  jobject owner = jni_->CallObjectMethod(synchronizer, members.owner_thread);
  jni_->ExceptionClear();
  return owner;
}

// Sees exclusive ownership only: a read lock of ReentrantReadWriteLock records no exclusive owner,
// so its holders get false.
bool VmThreadReader::holdsSynchronizer(jthread thread, jobject synchronizer) {
  jobject owner = exclusiveOwner(synchronizer);
  const bool holds = owner != nullptr && jni_->IsSameObject(owner, thread);
  if (owner != nullptr)
    jni_->DeleteLocalRef(owner);
  return holds;
}

// Works in two steps, tagging the synchronizers in a heap walk and then fetching those with the
// tag. held runs parallel to threads, held[t] belonging to threads[t]. With threads A and B and
// three synchronizers owned by B, by nobody and by an unlisted thread, the result is an empty list
// for A and one entry for B.
bool VmThreadReader::heldSynchronizers(const std::vector<jthread> &threads, std::vector<std::vector<jobject>> &held) {
  held.assign(threads.size(), {});
  if (members.synchronizer == nullptr ||
      jvmti_->IterateOverInstancesOfClass(members.synchronizer, JVMTI_HEAP_OBJECT_EITHER, markSynchronizer, nullptr) !=
          JVMTI_ERROR_NONE)
    return false;
  jint count = 0;
  JvmtiOwned<jobject> found(jvmti_);
  jlong tag = kWalkTag;
  if (jvmti_->GetObjectsWithTags(1, &tag, &count, found.out(), nullptr) != JVMTI_ERROR_NONE)
    return false;
  for (jint i = 0; i < count; ++i) {
    jobject sync = found[static_cast<size_t>(i)];
    // Taken off straight away, so that a later walk does not get this object back merely because
    // of an old tag.
    jvmti_->SetTag(sync, 0);
    jobject owner = exclusiveOwner(sync);
    bool kept = false;
    // A synchronizer has at most one exclusive owner, so the search ends at the first match. The
    // reference then passes to the caller through held; those that match no thread are released
    // below.
    for (size_t t = 0; owner != nullptr && t < threads.size() && !kept; ++t)
      if (jni_->IsSameObject(owner, threads[t])) {
        held[t].push_back(sync);
        kept = true;
      }
    if (owner != nullptr)
      jni_->DeleteLocalRef(owner);
    if (!kept)
      jni_->DeleteLocalRef(sync);
  }
  return true;
}

// Mixes method and bytecode position of up to 8 frames, so two waits at different places in one
// method get different keys. Multiplying after each part makes the order of frames count as well.
// An empty stack gives 0, as a failed read does. Method ids are values of this VM run, so keys
// mean nothing outside it.
uint64_t VmThreadReader::placeKey(jthread thread) {
  jvmtiFrameInfo frames[kPlaceKeyFrames];
  jint count = 0;
  if (jvmti_->GetStackTrace(thread, 0, kPlaceKeyFrames, frames, &count) != JVMTI_ERROR_NONE || count == 0)
    return 0;
  uint64_t key = 1469598103934665603ull;
  for (jint i = 0; i < count; ++i)
    for (uint64_t part : {reinterpret_cast<uint64_t>(frames[i].method), static_cast<uint64_t>(frames[i].location)})
      key = (key ^ part) * 1099511628211ull;
  return key;
}

// Only a method whose class cannot be found makes this fail. A missing name, source file or line
// table leaves that field of out at its default.
bool VmThreadReader::frame(jmethodID method, jlocation location, StackFrame &out) {
  jclass cls = nullptr;
  if (jvmti_->GetMethodDeclaringClass(method, &cls) != JVMTI_ERROR_NONE)
    return false;
  out.cls = className(cls);
  JvmtiOwned<char> name(jvmti_);
  if (jvmti_->GetMethodName(method, name.out(), nullptr, nullptr) == JVMTI_ERROR_NONE && name.get() != nullptr)
    out.method = name.get();
  JvmtiOwned<char> source(jvmti_);
  if (jvmti_->GetSourceFileName(cls, source.out()) == JVMTI_ERROR_NONE && source.get() != nullptr)
    out.source = source.get();
  // Released only now, because the source file is looked up through the class.
  jni_->DeleteLocalRef(cls);
  jboolean native = JNI_FALSE;
  jvmti_->IsMethodNative(method, &native);
  if (native) {
    // Native methods have no line table; -2 marks them as native rather than as having an unknown
    // line.
    out.line = -2;
    return true;
  }
  jint entries = 0;
  JvmtiOwned<jvmtiLineNumberEntry> table(jvmti_);
  if (jvmti_->GetLineNumberTable(method, &entries, table.out()) == JVMTI_ERROR_NONE)
    for (jint i = 0; i < entries && table[static_cast<size_t>(i)].start_location <= location; ++i)
      out.line = table[static_cast<size_t>(i)].line_number;
  return true;
}

// Reads more frames than it keeps: those past max_frames still serve for the filters, for place
// and for judging whose code took a monitor. If the stack cannot be read, count is 0, the frames
// and place stay empty, and any monitors held count as the program's.
void VmThreadReader::stack(jthread thread, unsigned max_frames, const std::vector<std::string> &filters,
                           ThreadView &view) {
  view.frames.clear();
  view.filtered_in = filters.empty();
  view.place.clear();
  // Without filters, a limit of 16 still reads 64 frames and a limit of 200 reads 200. With
  // filters, up to 4096 are read, since the matching class may be far out.
  const jint wanted = filters.empty() ? std::max(static_cast<jint>(max_frames), kPlaceFrames) : kReadFrames;
  std::vector<jvmtiFrameInfo> frames(static_cast<size_t>(wanted));
  jint count = 0;
  if (jvmti_->GetStackTrace(thread, 0, wanted, frames.data(), &count) != JVMTI_ERROR_NONE)
    count = 0;
  std::string innermost;
  // Of each frame read: whether its class is the Java library's, and where
  // it is among the frames kept (-1 when it is not kept).
  std::vector<bool> library(static_cast<size_t>(count), false);
  // Needed because a frame that cannot be described is skipped, which shifts those after it. If
  // frame 1 of three is skipped, kept holds 0, -1, 1.
  std::vector<int> kept(static_cast<size_t>(count), -1);
  for (jint i = 0; i < count; ++i) {
    StackFrame f;
    if (!frame(frames[static_cast<size_t>(i)].method, frames[static_cast<size_t>(i)].location, f))
      continue;
    view.filtered_in = view.filtered_in || classMatchesFilters(filters, f.cls);
    library[static_cast<size_t>(i)] = isLibraryClass(f.cls);
    if (i == 0)
      innermost = frameText(f);
    // The first frame outside the Java library names the place, so a thread in Object.wait is
    // reported at the program's call. A stack of library frames alone falls back to the innermost
    // one.
    if (view.place.empty() && !isLibraryClass(f.cls))
      view.place = frameText(f);
    // Comes last in the loop because the move empties f, which the lines above still read.
    if (static_cast<unsigned>(i) < max_frames) {
      kept[static_cast<size_t>(i)] = static_cast<int>(view.frames.size());
      view.frames.push_back(std::move(f));
    }
  }
  if (view.place.empty())
    view.place = innermost;
  view.program_monitors.clear();
  jint held = 0;
  JvmtiOwned<jvmtiMonitorStackDepthInfo> monitors(jvmti_);
  if (jvmti_->GetOwnedMonitorStackDepthInfo(thread, &held, monitors.out()) != JVMTI_ERROR_NONE)
    held = 0;
  for (jint i = 0; i < held; ++i) {
    const jvmtiMonitorStackDepthInfo &m = monitors[static_cast<size_t>(i)];
    // Depths refer to the stack as it is at this call, and the bounds test keeps one outside the
    // frames read above from being used as an index.
    const bool read = m.stack_depth >= 0 && m.stack_depth < count;
    LockRef lock;
    if (lockRef(m.monitor, lock)) {
      // Taken by native code (depth -1) or below the frames read: the
      // program's, for all that is known.
      if (!read || !library[static_cast<size_t>(m.stack_depth)])
        view.program_monitors.push_back(lock.hash);
      // A monitor taken in a frame that was read but not kept, say at depth 30 with a limit of 16,
      // is not listed under any frame, though it may still count in program_monitors.
      if (read && kept[static_cast<size_t>(m.stack_depth)] >= 0)
        view.frames[static_cast<size_t>(kept[static_cast<size_t>(m.stack_depth)])].locked.push_back(lock);
    }
    jni_->DeleteLocalRef(m.monitor);
  }
}

void VmThreadReader::view(jthread thread, unsigned max_frames, const std::vector<std::string> &filters,
                          ThreadView &out) {
  identify(thread, out);
  // Comes before waitingFor, which chooses its way of looking by this state. Whether a lock was
  // found is left in out.waits, so the return value is not needed.
  out.state = state(thread);
  waitingFor(thread, out.state, out);
  stack(thread, max_frames, filters, out);
}
