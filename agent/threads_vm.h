/* The thread analysis's reading of the VM: a thread's state, the lock it
   waits for and who holds it, the monitors it holds and its stack, through
   JVMTI and (for java.util.concurrent locks) JNI. One reader serves one
   JNI environment, that is one thread. */
#ifndef VT_AGENT_THREADS_VM_H
#define VT_AGENT_THREADS_VM_H

#include <jvmti.h>

#include <string>
#include <vector>

#include "threads_model.h"

/* The capabilities the reader uses. Each it cannot have makes part of a
   view unknown; none is required. */
jvmtiCapabilities threadsCapabilities();

/* The classes and members the readers call, looked up once (in the live
   phase) and kept for the VM's life. Returns whether the thread id can be
   read; without it no reader is of use. */
bool prepareThreadReaders(JNIEnv *jni);

class VmThreadReader {
public:
  /* Cheap: everything it looks up was prepared. */
  VmThreadReader(jvmtiEnv *jvmti, JNIEnv *jni) : jvmti_(jvmti), jni_(jni) {}
  VmThreadReader(const VmThreadReader &) = delete;
  VmThreadReader &operator=(const VmThreadReader &) = delete;

  /* The Java thread id, or -1. */
  int64_t threadId(jthread thread);
  /* The state reports tell apart, from the JVMTI state bits. */
  static ThreadState stateOf(jint bits);
  /* The state of a thread; Ended when the VM no longer knows it. */
  ThreadState state(jthread thread);
  /* Name, daemon and whether it is one of the VM's own threads (outside
     the "main" thread group). */
  void identify(jthread thread, ThreadView &view);
  /* The thread's processor time in nanoseconds, or -1. */
  int64_t cpuTime(jthread thread);

  /* The lock the thread waits to take (blocked on a monitor, or parked on
     a java.util.concurrent lock, that is an owner-keeping synchronizer),
     filling view.waits, waiting_for and owner (-1 when free or shared).
     A thread in Object.wait, or parked on anything else, waits on its
     object without an owner. Returns whether it waits on something. */
  bool waitingFor(jthread thread, ThreadState state, ThreadView &view);

  /* Whether a sleeping or parked thread holds a monitor, parked for
     something other than a lock another thread holds (that is lock
     nesting, not a wait). */
  bool holdsMonitorWhileWaiting(jthread thread, ThreadState state);

  /* The java.util.concurrent locks (owner-keeping synchronizers) each of
     threads holds, as local references, found by one walk of the heap:
     the VM stands still while it walks. Returns false when this VM cannot
     walk its heap. */
  bool heldSynchronizers(const std::vector<jthread> &threads, std::vector<std::vector<jobject>> &held);
  /* Whether the thread holds the synchronizer now. */
  bool holdsSynchronizer(jthread thread, jobject synchronizer);
  /* A number for where the thread is: its innermost frames' methods and
     places; 0 when its stack cannot be read. */
  uint64_t placeKey(jthread thread);

  /* The stack to max_frames frames, innermost first, each with the
     monitors it holds; view.filtered_in from the whole stack (to
     kAllStackTrace frames) when filters are given. */
  void stack(jthread thread, unsigned max_frames, const std::vector<std::string> &filters, ThreadView &view);

  /* A whole view: identity, state, what it waits for, stack. */
  void view(jthread thread, unsigned max_frames, const std::vector<std::string> &filters, ThreadView &out);

  /* The lock as reports name it; false for no object. */
  bool lockRef(jobject object, LockRef &out);

private:
  jobject exclusiveOwner(jobject synchronizer);
  std::string className(jclass cls);
  bool frame(jmethodID method, jlocation location, StackFrame &out);
  bool inMainGroup(jthreadGroup group);

  jvmtiEnv *jvmti_;
  JNIEnv *jni_;
};

#endif
