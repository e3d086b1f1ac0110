#include "sampler.h"

#include "agent_common.h"

#include <cstdint>
#include <cstring>

std::string classNameFromSignature(const char *signature) {
  std::string name(signature != nullptr ? signature : "");
  if (name.size() >= 2 && name.front() == 'L' && name.back() == ';')
    name = name.substr(1, name.size() - 2);
  for (char &c : name)
    if (c == '/')
      c = '.';
  return name;
}

uint32_t profileMethodOf(jvmtiEnv *jvmti, JNIEnv *jni, Profile &profile, jmethodID method) {
  jclass cls = nullptr;
  if (jvmti->GetMethodDeclaringClass(method, &cls) != JVMTI_ERROR_NONE)
    return kNoEntry;
  JvmtiOwned<char> class_sig(jvmti), source(jvmti);
  jvmtiError err = jvmti->GetClassSignature(cls, class_sig.out(), nullptr);
  // Classes compiled without debug information have no source name.
  jvmti->GetSourceFileName(cls, source.out());
  jni->DeleteLocalRef(cls);
  if (err != JVMTI_ERROR_NONE)
    return kNoEntry;

  JvmtiOwned<char> name(jvmti), signature(jvmti);
  if (jvmti->GetMethodName(method, name.out(), signature.out(), nullptr) != JVMTI_ERROR_NONE)
    return kNoEntry;

  // Native and abstract methods, and classes without line tables, have no
  // lines: their range stays 0.
  jint start = 0, count = 0;
  jint entries = 0;
  jvmtiLineNumberEntry *table = nullptr;
  if (jvmti->GetLineNumberTable(method, &entries, &table) == JVMTI_ERROR_NONE) {
    jint lo = 0, hi = 0;
    for (jint i = 0; i < entries; ++i) {
      jint line = table[i].line_number;
      if (i == 0 || line < lo)
        lo = line;
      if (i == 0 || line > hi)
        hi = line;
    }
    if (entries > 0 && lo > 0) {
      start = lo;
      count = hi - lo + 1;
    }
    jvmti->Deallocate(reinterpret_cast<unsigned char *>(table));
  }

  uint32_t cls_index = profile.internClass(classNameFromSignature(textOf(class_sig)), textOf(source));
  if (cls_index == kNoEntry)
    return kNoEntry;
  return profile.internMethod(cls_index, textOf(name), textOf(signature), start, count);
}

uint32_t Sampler::methodIndex(jmethodID method) {
  auto it = known_.find(method);
  if (it != known_.end())
    return it->second;
  uint32_t index = profileMethodOf(jvmti_, jni_, profile_, method);
  known_.emplace(method, index);
  return index;
}

Sampler::Sampler(jvmtiEnv *jvmti, JNIEnv *jni, Profile &profile) : jvmti_(jvmti), jni_(jni), profile_(profile) {
  // A field read runs none of the program's code, unlike a call of an
  // overridable getId. Without it threads cannot be told apart from round
  // to round, and every runnable thread counts.
  jclass thread_class = jni_->FindClass("java/lang/Thread");
  if (thread_class != nullptr) {
    thread_id_ = jni_->GetFieldID(thread_class, "tid", "J");
    jni_->DeleteLocalRef(thread_class);
  }
  if (thread_id_ == nullptr) {
    jni_->ExceptionClear();
    cpu_time_known_ = false;
  }
}

Sampler::Seen *Sampler::listed(jthread thread) {
  if (!cpu_time_known_)
    return nullptr;
  Seen &seen = seen_[jni_->GetLongField(thread, thread_id_)];
  seen.round = round_;
  return &seen;
}

bool Sampler::ranSinceLastRound(jthread thread, Seen *seen) {
  if (seen == nullptr)
    return true;
  jlong now = 0;
  jvmtiError err = jvmti_->GetThreadCpuTime(thread, &now);
  if (err == JVMTI_ERROR_MUST_POSSESS_CAPABILITY) {
    cpu_time_known_ = false;
    return true;
  }
  if (err != JVMTI_ERROR_NONE)
    return false;
  jlong before = seen->cpu;
  seen->cpu = now;
  if (before < 0) {
    // First sight of the thread running. One that started since the first
    // round has run since the last one if it has run at all; of the threads
    // there from the start only the starting point is known.
    return !first_round_ && now > 0;
  }
  return now > before;
}

bool Sampler::sampleOnce() {
  // Each running thread is walked on its own (a handshake with that thread
  // alone), so threads that wait, and the rest of the VM, are not stopped.
  jthread *threads = nullptr;
  jint count = 0;
  if (jvmti_->GetAllThreads(&count, &threads) != JVMTI_ERROR_NONE)
    return false;
  trace_.resize(kMaxSampledFrames);
  ++round_;
  for (jint i = 0; i < count; ++i) {
    Seen *seen = listed(threads[i]);
    jint state = 0;
    jint depth = 0;
    // Only threads running (or ready to run) count; waiting and sleeping
    // threads would bury the busy methods under their wait calls.
    if (jvmti_->GetThreadState(threads[i], &state) == JVMTI_ERROR_NONE && (state & JVMTI_THREAD_STATE_RUNNABLE) != 0 &&
        ranSinceLastRound(threads[i], seen) &&
        jvmti_->GetStackTrace(threads[i], 0, kMaxSampledFrames, trace_.data(), &depth) == JVMTI_ERROR_NONE &&
        depth > 0) {
      frames_.clear();
      for (jint f = 0; f < depth; ++f)
        frames_.push_back(methodIndex(trace_[f].method));
      profile_.addStack(frames_.data(), frames_.size());
      if (observer_ != nullptr)
        observer_(trace_.data(), depth, threads[i], observer_context_);
    }
    // The thread references are local references of this long-lived thread.
    jni_->DeleteLocalRef(threads[i]);
  }
  jvmti_->Deallocate(reinterpret_cast<unsigned char *>(threads));
  // A thread no longer listed has ended; its id is never given again.
  std::erase_if(seen_, [this](const auto &entry) { return entry.second.round != round_; });
  profile_.addRound();
  first_round_ = false;
  return true;
}
