/*
 * Ties Java threads to slots of the thread table and reads their states for the sampler. A start
 * event registers the calling thread under a new global reference, and the end event takes the
 * slot's reference back and deletes it. Threads that were already alive answer a signal with their
 * JNI environments, which are matched by address to their java.lang.Thread objects and then
 * registered from outside. Both ways can meet on one thread, so the table reports which reference
 * it kept or replaced.
 */
#include "profile_threads.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "agent_message.h"
#include "profile_threads_table.h"
#include "profile_tree.h"

const char kSamplerName[] = "Veltra sampler";

namespace {

bool quiet = false;
std::atomic<bool> warned{false};  // a thread that cannot be sampled has been reported

// Start events arrive on many threads at once; the atomic exchange lets a single caller see false
// and print.
void warnUnsampled(const std::string &problem) {
  // Once is enough: the program may start thousands.
  if (!warned.exchange(true) && !quiet)
    agentMessage("%s; such threads are not sampled", problem.c_str());
}

// Passed to threadTableRegisterOther, which calls it under the table's lock with the jvmtiEnv as
// context. A JVMTI error counts as not alive, so the thread is left out.
bool threadAlive(jthread thread, void *context) {
  jint state = 0;
  return static_cast<jvmtiEnv *>(context)->GetThreadState(thread, &state) == JVMTI_ERROR_NONE &&
         (state & JVMTI_THREAD_STATE_ALIVE) != 0;
}

// Where java.lang.Thread keeps its status: in the thread itself, or (from
// JDK 19) in its holder.
struct StatusField {
  bool looked = false;
  jfieldID holder = nullptr;  // null: the status is the thread's own field
  jfieldID status = nullptr;  // null: not found, JVMTI it is
};
StatusField status_field;

void findStatusField(JNIEnv *jni) {
  // Set before the lookup, so that a failed search is not repeated for each thread in each round.
  status_field.looked = true;
  jclass holder_class = jni->FindClass("java/lang/Thread$FieldHolder");
  // A failed FindClass or GetFieldID leaves an exception pending, and further lookups may not be
  // made until it is cleared.
  jni->ExceptionClear();
  jclass thread_class = jni->FindClass("java/lang/Thread");
  jni->ExceptionClear();
  if (thread_class != nullptr && holder_class != nullptr) {
    status_field.holder = jni->GetFieldID(thread_class, "holder", "Ljava/lang/Thread$FieldHolder;");
    jni->ExceptionClear();
    status_field.status = status_field.holder != nullptr ? jni->GetFieldID(holder_class, "threadStatus", "I") : nullptr;
  } else if (thread_class != nullptr) {
    status_field.status = jni->GetFieldID(thread_class, "threadStatus", "I");
  }
  jni->ExceptionClear();
  for (jclass c : {holder_class, thread_class})
    if (c != nullptr)
      jni->DeleteLocalRef(c);
}

}  // namespace

CctState profileThreadState(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread) {
  if (!status_field.looked)
    findStatusField(jni);
  jint state = 0;
  if (status_field.status == nullptr) {
    // On an error Running is the cautious answer: threadTableSignal never repeats a kept sample
    // for a running thread, so it gets a signal.
    if (jvmti->GetThreadState(thread, &state) != JVMTI_ERROR_NONE)
      return CctState::Running;
  } else if (status_field.holder == nullptr) {
    state = jni->GetIntField(thread, status_field.status);
  } else {
    jobject holder = jni->GetObjectField(thread, status_field.holder);
    if (holder == nullptr)
      return CctState::Running;
    state = jni->GetIntField(holder, status_field.status);
    // The sampler does not return to Java between reads, so local references would pile up, one
    // per thread and round.
    jni->DeleteLocalRef(holder);
  }
  // The VM keeps the status in JVMTI's bits.
  return cctStateOf(state);
}

void profileThreadsSetUp(bool keep_quiet) { quiet = keep_quiet; }

std::string profileThreadName(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread) {
  jvmtiThreadInfo info = {};
  if (jvmti->GetThreadInfo(thread, &info) != JVMTI_ERROR_NONE)
    return "";
  std::string name = info.name != nullptr ? info.name : "";
  // The name is JVMTI's memory and is freed only after the copy above; the group and the loader
  // are local references, dropped separately.
  jvmti->Deallocate(reinterpret_cast<unsigned char *>(info.name));
  if (info.thread_group != nullptr)
    jni->DeleteLocalRef(info.thread_group);
  if (info.context_class_loader != nullptr)
    jni->DeleteLocalRef(info.context_class_loader);
  return name;
}

void profileRegisterThread(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread) {
  std::string name = profileThreadName(jvmti, jni, thread);
  if (name == kSamplerName)
    return;
  jthread ref = static_cast<jthread>(jni->NewGlobalRef(thread));
  std::string problem;
  jthread replaced = nullptr;
  // When the search registered this thread first, its slot takes ref and hands back the older
  // reference, which is deleted here.
  bool ok = ref != nullptr && threadTableRegisterSelf(jni, ref, name.c_str(), replaced, problem);
  if (replaced != nullptr)
    jni->DeleteGlobalRef(replaced);
  if (ok)
    return;
  if (ref != nullptr)
    jni->DeleteGlobalRef(ref);
  warnUnsampled(problem);
}

// The early threads are found by their environments: the VM keeps a
// thread's environment at a fixed place of its own record, whose address
// java.lang.Thread.eetop holds, so the caller's own pair gives the
// distance. Threads registered by then are left as they are.
void profileRegisterExistingThreads(jvmtiEnv *jvmti, JNIEnv *jni, const std::atomic<bool> &cut) {
  if (cut.load())
    return;
  jclass thread_class = jni->FindClass("java/lang/Thread");
  jfieldID eetop = thread_class != nullptr ? jni->GetFieldID(thread_class, "eetop", "J") : nullptr;
  jthread self = nullptr;
  if (eetop == nullptr || jvmti->GetCurrentThread(&self) != JVMTI_ERROR_NONE) {
    jni->ExceptionClear();
    return;
  }
  // For example, an environment at 0x7000a3a8 with eetop 0x7000a000 gives 0x3a8; an answer of
  // 0x7000c3a8 then belongs to the thread whose eetop is 0x7000c000.
  const intptr_t distance = reinterpret_cast<intptr_t>(jni) - static_cast<intptr_t>(jni->GetLongField(self, eetop));
  jni->DeleteLocalRef(self);
  JavaVM *vm = nullptr;
  jthread *threads = nullptr;
  jint count = 0;
  if (jni->GetJavaVM(&vm) != JNI_OK || jvmti->GetAllThreads(&count, &threads) != JVMTI_ERROR_NONE)
    return;
  std::vector<std::string> names(static_cast<size_t>(count));
  for (jint i = 0; i < count; ++i)
    names[i] = profileThreadName(jvmti, jni, threads[i]);
  // Opens the search that threadTableRegisterOther needs, so threadTableEndFind must come after
  // the last registration below.
  const std::vector<AsyncJavaThread> found = threadTableFind(vm, names, cut);
  for (jint i = 0; i < count; ++i) {
    const jlong address = jni->GetLongField(threads[i], eetop);
    const AsyncJavaThread *match = nullptr;
    // An eetop of 0 means no native thread stands behind the object, so it can match no answer.
    for (const AsyncJavaThread &f : found)
      if (address != 0 && reinterpret_cast<intptr_t>(f.env) - distance == static_cast<intptr_t>(address))
        match = &f;
    const std::string &name = names[i];
    if (match != nullptr && name != kSamplerName) {
      jthread ref = static_cast<jthread>(jni->NewGlobalRef(threads[i]));
      bool taken = false;
      std::string problem;
      if (ref != nullptr && !threadTableRegisterOther(*match, ref, name.c_str(), threadAlive, jvmti, taken, problem))
        warnUnsampled(problem);
      // Success without taken means the thread was registered already, has ended, or the table has
      // closed; the reference is then still ours.
      if (ref != nullptr && !taken)
        jni->DeleteGlobalRef(ref);
    }
    jni->DeleteLocalRef(threads[i]);
  }
  threadTableEndFind();
  jvmti->Deallocate(reinterpret_cast<unsigned char *>(threads));
}

void JNICALL profileOnThreadStart(jvmtiEnv *jvmti, JNIEnv *jni, jthread thread) {
  profileRegisterThread(jvmti, jni, thread);
}

void JNICALL profileOnThreadEnd(jvmtiEnv *, JNIEnv *jni, jthread) {
  // The slot is emptied under the table's lock before the reference is deleted, so the sampler,
  // which reads slots under that lock, cannot use a deleted one.
  if (jthread ref = threadTableUnregister())
    jni->DeleteGlobalRef(ref);
}
