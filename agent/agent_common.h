/* What every analysis of the agent needs beside its own JVMTI environment:
   clocks, the processor speed found early, the memory JVMTI hands out, the
   Java thread object its agent thread runs as, and the run information its
   snapshot begins with. */
#ifndef VT_AGENT_AGENT_COMMON_H
#define VT_AGENT_AGENT_COMMON_H

#include <jvmti.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "snapshot_util_records.h"

/* The monotonic clock, in nanoseconds and milliseconds. */
int64_t monotonicNs();
inline int64_t monotonicMs() { return monotonicNs() / 1000000; }
/* The wall clock, milliseconds since 1970. */
int64_t wallMs();

/* Measures the processor speed on a thread of its own: it may take a
   second, better spent while the program runs than when the VM is on its
   way out. */
void findClockRateSoon();

/* A block JVMTI allocated for the caller (a text, an array), given back
   with Deallocate when it goes out of scope. */
template <typename T> class JvmtiOwned {
public:
  explicit JvmtiOwned(jvmtiEnv *jvmti) : jvmti_(jvmti) {}
  ~JvmtiOwned() {
    if (p_ != nullptr)
      jvmti_->Deallocate(reinterpret_cast<unsigned char *>(p_));
  }
  JvmtiOwned(const JvmtiOwned &) = delete;
  JvmtiOwned &operator=(const JvmtiOwned &) = delete;
  /* Where the JVMTI call stores the block. */
  T **out() { return &p_; }
  /* The block, or null while there is none. */
  T *get() const { return p_; }
  T &operator[](size_t i) const { return p_[i]; }

private:
  jvmtiEnv *jvmti_;
  T *p_ = nullptr;
};

/* A text JVMTI returned, or "" when it returned none. */
inline const char *textOf(const JvmtiOwned<char> &text) { return text.get() != nullptr ? text.get() : ""; }

/* A new java.lang.Thread of that name for RunAgentThread (a local
   reference), or null with no exception pending. */
jthread newAgentThread(JNIEnv *jni, const char *name);

/* Whether loader is one of the program's (not the JDK's boot or platform
   loader). */
bool programLoader(jvmtiEnv *jvmti, JNIEnv *jni, jobject loader);

/* Fills a run-information record (its texts become the record's) for a
   run that began at vm_start_ms, of the application so named. */
void fillRunInfo(Snap_RunInfo &info, int64_t vm_start_ms, const std::string &application);

#endif
