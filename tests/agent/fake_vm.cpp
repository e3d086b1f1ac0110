/*
 * Plays the part of a Java VM for agent tests: JVMTI and JNI function tables whose entries answer
 * from threads and methods the test has added. Each entry gets back to its FakeVm through the
 * environment pointer it is passed. Handles are not real VM objects: a jthread is the address of a
 * Thread, and a jmethodID is a number counted from 1 that also serves as the jclass of its
 * declaring class. Memory and local references handed out raise the counters blocks and
 * local_refs, and releasing them lowers the counters, so a test can detect what was not given
 * back. Listing the threads also moves time on.
 */
#include "fake_vm.h"

#include <cstdlib>
#include <cstring>

// Code under test can rely just on the entries set here; a call to another function needs its own
// entry first. Both environments hold pointers into this object, so it must stay at its address
// while they are in use.
FakeVm::FakeVm() {
  table_.GetAllThreads = GetAllThreads;
  table_.GetThreadState = GetThreadState;
  table_.GetThreadCpuTime = GetThreadCpuTime;
  table_.GetStackTrace = GetStackTrace;
  table_.Deallocate = Deallocate;
  table_.GetMethodDeclaringClass = GetMethodDeclaringClass;
  table_.GetClassSignature = GetClassSignature;
  table_.GetSourceFileName = GetSourceFileName;
  table_.GetMethodName = GetMethodName;
  table_.GetLineNumberTable = GetLineNumberTable;
  jni_table_.DeleteLocalRef = DeleteLocalRef;
  jni_table_.FindClass = FindClass;
  jni_table_.GetFieldID = GetFieldID;
  jni_table_.GetLongField = GetLongField;
  jni_table_.ExceptionClear = ExceptionClear;
  env_.functions = &table_;
  env_.vm = this;
  jni_.functions = &jni_table_;
  jni_.vm = this;
}

jmethodID FakeVm::addMethod(Method m) {
  methods_.push_back(std::move(m));
  // The size after the insertion is the id, so the first method gets 1 and no valid id is null.
  return reinterpret_cast<jmethodID>(static_cast<intptr_t>(methods_.size()));
}

// Element addresses are handed out as jthread and the result is a reference, so threads_ must not
// move its elements when it grows. Ids follow the order of adding, from 1.
FakeVm::Thread &FakeVm::addThread(std::vector<jmethodID> stack) {
  threads_.emplace_back();
  threads_.back().stack = std::move(stack);
  threads_.back().id = static_cast<jlong>(threads_.size());
  return threads_.back();
}

// Gives out a heap copy with its terminator, counted in blocks until the receiver passes it to
// Deallocate.
char *FakeVm::text(const std::string &s) {
  ++blocks;
  char *p = static_cast<char *>(std::malloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// The Thread stays in threads_, so handles given out earlier can still be queried and report that
// it has ended.
void FakeVm::end(Thread &t) {
  t.alive = false;
  t.state = JVMTI_THREAD_STATE_TERMINATED;
}

jvmtiError JNICALL FakeVm::GetAllThreads(jvmtiEnv *env, jint *count, jthread **out) {
  FakeVm &vm = of(env);
  if (vm.all_threads_error != JVMTI_ERROR_NONE)
    return vm.all_threads_error;
  std::vector<Thread *> listed;
  for (Thread &t : vm.threads_)
    if (t.alive)
      listed.push_back(&t);
  // The spare element keeps the allocation non-empty even when no thread is alive, so the counted
  // block exists.
  ++vm.blocks;
  *out = static_cast<jthread *>(std::malloc((listed.size() + 1) * sizeof(jthread)));
  *count = static_cast<jint>(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    Thread &t = *listed[i];
    (*out)[i] = reinterpret_cast<jthread>(&t);
    ++vm.local_refs;
    // CPU time advances once per listing: with cpu_per_round at 5, a thread has gained 10 after
    // two listings.
    t.cpu += t.cpu_per_round;
    // The thread is already in the returned array when it ends, which reproduces one that dies
    // between the listing and the next query.
    if (t.ends_after_listing)
      vm.end(t);
  }
  return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL FakeVm::GetThreadState(jvmtiEnv *env, jthread t, jint *state) {
  *state = thread(t)->state;
  // The state is stored before the thread ends, so the caller sees it as it was and a stack
  // request right after gets THREAD_NOT_ALIVE.
  if (thread(t)->ends_after_state)
    of(env).end(*thread(t));
  return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL FakeVm::GetThreadCpuTime(jvmtiEnv *env, jthread t, jlong *nanos) {
  // Checked before the thread itself, so without the capability even an ended thread gives this
  // error.
  if (!of(env).cpu_capability)
    return JVMTI_ERROR_MUST_POSSESS_CAPABILITY;
  if (!thread(t)->alive)
    return JVMTI_ERROR_THREAD_NOT_ALIVE;
  *nanos = thread(t)->cpu;
  return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL FakeVm::GetStackTrace(jvmtiEnv *env, jthread t, jint start, jint max, jvmtiFrameInfo *frames,
                                         jint *count) {
  FakeVm &vm = of(env);
  if (vm.stack_error != JVMTI_ERROR_NONE)
    return vm.stack_error;
  if (!thread(t)->alive)
    return JVMTI_ERROR_THREAD_NOT_ALIVE;
  // Only reading from the top frame is supported.
  if (start != 0 || max < 0)
    return JVMTI_ERROR_ILLEGAL_ARGUMENT;
  const std::vector<jmethodID> &stack = thread(t)->stack;
  jint n = 0;
  // A deeper stack is cut at max: five methods with max 3 give three frames and a count of 3. Each
  // frame has location 0.
  for (; n < max && static_cast<size_t>(n) < stack.size(); ++n)
    frames[n] = jvmtiFrameInfo{stack[static_cast<size_t>(n)], 0};
  *count = n;
  return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL FakeVm::Deallocate(jvmtiEnv *env, unsigned char *block) {
  // A null block is accepted and leaves the counter alone.
  if (block != nullptr) {
    --of(env).blocks;
    std::free(block);
  }
  return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL FakeVm::GetMethodDeclaringClass(jvmtiEnv *env, jmethodID id, jclass *cls) {
  FakeVm &vm = of(env);
  if (vm.method(id).unloaded)
    return JVMTI_ERROR_INVALID_METHODID;
  // Counted after the check, since a failed call hands out no reference.
  ++vm.local_refs;
  *cls = reinterpret_cast<jclass>(id);
  return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL FakeVm::GetClassSignature(jvmtiEnv *env, jclass cls, char **signature, char **generic) {
  FakeVm &vm = of(env);
  // Either output may be null; a text is allocated and counted only when it is asked for.
  if (signature != nullptr)
    *signature = vm.text(vm.methods_[index(cls)].cls);
  if (generic != nullptr)
    *generic = nullptr;
  return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL FakeVm::GetSourceFileName(jvmtiEnv *env, jclass cls, char **name) {
  FakeVm &vm = of(env);
  const Method &m = vm.methods_[index(cls)];
  if (m.source.empty())
    return JVMTI_ERROR_ABSENT_INFORMATION;
  *name = vm.text(m.source);
  return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL FakeVm::GetMethodName(jvmtiEnv *env, jmethodID id, char **name, char **signature, char **generic) {
  FakeVm &vm = of(env);
  // Counts failed lookups too, so a test can tell how often the code under test asks for names.
  ++vm.name_lookups;
  const Method &m = vm.method(id);
  if (m.unloaded)
    return JVMTI_ERROR_INVALID_METHODID;
  if (name != nullptr)
    *name = vm.text(m.name);
  if (signature != nullptr)
    *signature = vm.text(m.signature);
  if (generic != nullptr)
    *generic = nullptr;
  return JVMTI_ERROR_NONE;
}

jvmtiError JNICALL FakeVm::GetLineNumberTable(jvmtiEnv *env, jmethodID id, jint *count, jvmtiLineNumberEntry **table) {
  FakeVm &vm = of(env);
  const Method &m = vm.method(id);
  if (m.unloaded)
    return JVMTI_ERROR_INVALID_METHODID;
  if (m.lines.empty())
    return JVMTI_ERROR_ABSENT_INFORMATION;
  ++vm.blocks;
  *table = static_cast<jvmtiLineNumberEntry *>(std::malloc(m.lines.size() * sizeof(jvmtiLineNumberEntry)));
  // Entry i starts at location i: lines {10, 12} map location 0 to 10 and location 1 to 12. As
  // stack frames have location 0, they fall on the first line.
  for (size_t i = 0; i < m.lines.size(); ++i)
    (*table)[i] = jvmtiLineNumberEntry{static_cast<jlocation>(i), m.lines[i]};
  *count = static_cast<jint>(m.lines.size());
  return JVMTI_ERROR_NONE;
}

void JNICALL FakeVm::DeleteLocalRef(JNIEnv *env, jobject ref) {
  if (ref != nullptr)
    --of(env).local_refs;
}

// The one class there is: java.lang.Thread, a local reference like the VM's.
jclass JNICALL FakeVm::FindClass(JNIEnv *env, const char *name) {
  if (std::strcmp(name, "java/lang/Thread") != 0) {
    of(env).exception_ = true;
    return nullptr;
  }
  ++of(env).local_refs;
  // The address is just a non-null token; it is no method number, so it cannot be passed to
  // GetClassSignature.
  return reinterpret_cast<jclass>(&of(env).threads_);
}

jfieldID JNICALL FakeVm::GetFieldID(JNIEnv *env, jclass, const char *name, const char *signature) {
  FakeVm &vm = of(env);
  // Clearing thread_id_field imitates a VM whose Thread class lacks this field. The caller must
  // then clear the pending exception before it reads any field.
  if (!vm.thread_id_field || std::strcmp(name, "tid") != 0 || std::strcmp(signature, "J") != 0) {
    vm.exception_ = true;  // NoSuchFieldError
    return nullptr;
  }
  return reinterpret_cast<jfieldID>(&vm.threads_);
}

// The object lives on after its thread has ended, and so does its id.
jlong JNICALL FakeVm::GetLongField(JNIEnv *env, jobject object, jfieldID) {
  if (of(env).exception_)
    std::abort();  // JNI forbids calls with an exception pending
  return thread(object)->id;
}

void JNICALL FakeVm::ExceptionClear(JNIEnv *env) { of(env).exception_ = false; }
