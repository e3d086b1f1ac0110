/* A Java VM as the sampler sees it through JVMTI and JNI, for the sampler's
   tests: threads with their states, ids, processor times and stacks, and
   methods of classes. It keeps the books a real VM keeps for its
   callers (blocks handed out until deallocated, local references until
   deleted) and answers as HotSpot does when a thread has ended, a class has
   been unloaded or a method has no line table. */
#ifndef VT_TESTS_AGENT_FAKE_VM_H
#define VT_TESTS_AGENT_FAKE_VM_H

#include <jvmti.h>

#include <deque>
#include <string>
#include <vector>

class FakeVm {
public:
  struct Method {
    std::string cls;     // "Lapp/Main;"
    std::string source;  // "" when the class has none
    std::string name, signature;
    std::vector<jint> lines;  // line table, empty for none
    bool unloaded = false;    // its class has gone since it was on a stack
  };
  struct Thread {
    jint state = JVMTI_THREAD_STATE_ALIVE | JVMTI_THREAD_STATE_RUNNABLE;
    jlong cpu = 0;                  // processor time so far
    jlong cpu_per_round = 1000000;  // added at each listing
    std::vector<jmethodID> stack;   // top frame first
    bool alive = true;
    // Ends once listed (before its state is read), or once its state has
    // been read (before its time and stack are).
    bool ends_after_listing = false, ends_after_state = false;
    jlong id = 0;  // java.lang.Thread's tid, given in order of creation
  };

  FakeVm();
  FakeVm(const FakeVm &) = delete;
  FakeVm &operator=(const FakeVm &) = delete;

  jvmtiEnv *jvmti() { return &env_; }
  JNIEnv *jni() { return &jni_; }

  jmethodID addMethod(Method m);
  Method &method(jmethodID id) { return methods_[index(id)]; }
  /* A live thread; the reference stays valid for the VM's life. */
  Thread &addThread(std::vector<jmethodID> stack = {});
  /* Ends a thread as the VM does: no longer listed. */
  void end(Thread &t);

  bool cpu_capability = true;                       // can_get_thread_cpu_time
  jvmtiError all_threads_error = JVMTI_ERROR_NONE;  // what GetAllThreads answers
  jvmtiError stack_error = JVMTI_ERROR_NONE;        // what GetStackTrace answers
  bool thread_id_field = true;                      // java.lang.Thread has tid

  long blocks = 0;        // JVMTI blocks not yet deallocated
  long local_refs = 0;    // local references not yet deleted
  long name_lookups = 0;  // GetMethodName calls

private:
  struct Env : _jvmtiEnv {
    FakeVm *vm;
  };
  struct Jni : JNIEnv_ {
    FakeVm *vm;
  };
  static FakeVm &of(jvmtiEnv *env) { return *static_cast<Env *>(env)->vm; }
  static FakeVm &of(JNIEnv *env) { return *static_cast<Jni *>(env)->vm; }
  static Thread *thread(jthread t) { return reinterpret_cast<Thread *>(t); }
  // A jclass stands for the method it was asked for: index + 1, like a jmethodID.
  static size_t index(const void *handle) { return static_cast<size_t>(reinterpret_cast<intptr_t>(handle)) - 1; }
  char *text(const std::string &s);

  static jvmtiError JNICALL GetAllThreads(jvmtiEnv *, jint *, jthread **);
  static jvmtiError JNICALL GetThreadState(jvmtiEnv *, jthread, jint *);
  static jvmtiError JNICALL GetThreadCpuTime(jvmtiEnv *, jthread, jlong *);
  static jvmtiError JNICALL GetStackTrace(jvmtiEnv *, jthread, jint, jint, jvmtiFrameInfo *, jint *);
  static jvmtiError JNICALL Deallocate(jvmtiEnv *, unsigned char *);
  static jvmtiError JNICALL GetMethodDeclaringClass(jvmtiEnv *, jmethodID, jclass *);
  static jvmtiError JNICALL GetClassSignature(jvmtiEnv *, jclass, char **, char **);
  static jvmtiError JNICALL GetSourceFileName(jvmtiEnv *, jclass, char **);
  static jvmtiError JNICALL GetMethodName(jvmtiEnv *, jmethodID, char **, char **, char **);
  static jvmtiError JNICALL GetLineNumberTable(jvmtiEnv *, jmethodID, jint *, jvmtiLineNumberEntry **);
  static void JNICALL DeleteLocalRef(JNIEnv *, jobject);
  static jclass JNICALL FindClass(JNIEnv *, const char *);
  static jfieldID JNICALL GetFieldID(JNIEnv *, jclass, const char *, const char *);
  static jlong JNICALL GetLongField(JNIEnv *, jobject, jfieldID);
  static void JNICALL ExceptionClear(JNIEnv *);

  jvmtiInterface_1_ table_{};
  JNINativeInterface_ jni_table_{};
  Env env_;
  Jni jni_;
  std::vector<Method> methods_;
  std::deque<Thread> threads_;
  bool exception_ = false;  // a JNI exception is pending
};

#endif
