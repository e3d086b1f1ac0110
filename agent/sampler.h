/* Stack sampling through JVMTI: one look at the stacks of all running Java
   threads, counted into a Profile. Used from the agent's sampler thread. */
#ifndef VT_AGENT_SAMPLER_H
#define VT_AGENT_SAMPLER_H

#include <jvmti.h>

#include <unordered_map>
#include <vector>

#include "profile.h"

/* Frames looked at per thread; deeper frames do not count in totals. */
constexpr jint kMaxSampledFrames = 256;

class Sampler {
public:
  Sampler(jvmtiEnv *jvmti, JNIEnv *jni, Profile &profile);

  /* Samples every thread that is running Java code. Returns false when the
     VM refused the stack traces (the round is not counted). */
  bool sampleOnce();

  /* Has observe called with every stack sampleOnce counts (top frame
     first), with the thread, from then on. */
  using StackObserver = void (*)(const jvmtiFrameInfo *frames, jint depth, jthread thread, void *context);
  void setObserver(StackObserver observe, void *context) {
    observer_ = observe;
    observer_context_ = context;
  }

  /* The profile's method index of a method, resolving it at first sight
     while its class is surely loaded; kNoEntry when the VM cannot tell. */
  uint32_t methodIndex(jmethodID method);

private:
  struct Seen;
  // The thread's entry, marked as listed in this round; null when threads
  // cannot be told apart.
  Seen *listed(jthread thread);
  // Whether the thread used the processor since the last round. The VM
  // calls threads blocked inside it (waiting for references, say) runnable;
  // their processor time tells them apart. Without the capability for it,
  // every runnable thread counts.
  bool ranSinceLastRound(jthread thread, Seen *seen);

  jvmtiEnv *jvmti_;
  JNIEnv *jni_;
  Profile &profile_;
  std::unordered_map<jmethodID, uint32_t> known_;
  std::vector<jvmtiFrameInfo> trace_;
  std::vector<uint32_t> frames_;
  // Each thread's processor time at the last round it was looked at, by
  // its Java thread id, which the VM gives to no other thread. Only the
  // sampler's own thread touches it: another thread's JVMTI slot may go
  // with that thread while it is being written, and take the VM along.
  struct Seen {
    jlong cpu = -1;  // not looked at while runnable yet
    uint64_t round = 0;
  };
  std::unordered_map<jlong, Seen> seen_;
  jfieldID thread_id_ = nullptr;
  uint64_t round_ = 0;
  bool cpu_time_known_ = true;
  bool first_round_ = true;
  StackObserver observer_ = nullptr;
  void *observer_context_ = nullptr;
};

/* The profile's method index of a method, adding it (and its class) with
   what the VM tells of it; kNoEntry when the VM cannot tell or a bound is
   reached. */
uint32_t profileMethodOf(jvmtiEnv *jvmti, JNIEnv *jni, Profile &profile, jmethodID method);

/* "Ljava/lang/String;" as "java.lang.String"; other forms unchanged but for
   the slashes. */
std::string classNameFromSignature(const char *signature);

#endif
