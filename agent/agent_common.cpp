/*
 * Gives the analyses their clocks, a Java thread object, the run record and the test that tells
 * program classes from the JDK's. Two of these work together: findClockRateSoon starts the speed
 * measurement early, and fillRunInfo uses its result when a snapshot is made. No state is kept
 * here apart from what the library remembers.
 */
#include "agent_common.h"

#include <cstdlib>
#include <ctime>

#include "general_clockrate.h"
#include "general_string.h"
#include "threads.h"
#include "timing.h"
#include "util_md_machine.h"

int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened to 64 bits before multiplying, so a narrow tv_sec cannot overflow: 2 s and 5 ns give
  // 2000000005.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

jthread newAgentThread(JNIEnv *jni, const char *name) {
  jclass thread_class = jni->FindClass("java/lang/Thread");
  // Each step runs only when the one before gave a result, so the single null test at the end
  // covers every failure.
  jmethodID init =
      thread_class != nullptr ? jni->GetMethodID(thread_class, "<init>", "(Ljava/lang/String;)V") : nullptr;
  jstring text = init != nullptr ? jni->NewStringUTF(name) : nullptr;
  jthread thread = text != nullptr ? jni->NewObject(thread_class, init, text) : nullptr;
  if (thread == nullptr)
    jni->ExceptionClear();
  return thread;
}

int64_t wallMs() { return static_cast<int64_t>(UT_GetTimeMillisec()); }

namespace {

void *findClockRate(void *) {
  UT_GetClockRate();
  return nullptr;
}

char *copy(const std::string &text) { return UT_strAlloc(text.c_str(), "agent/agent_common", __LINE__); }

}  // namespace

void findClockRateSoon() { UT_StartThread(findClockRate); }

void fillRunInfo(Snap_RunInfo &info, int64_t vm_start_ms, const std::string &application) {
  // The processor speed is known by now (found at load), so this does not
  // wait unless the program ran for less than the measurement takes.
  ComputerInfo computer = {};
  // The texts it fills in pass to info, except processor, which has no field there and is freed at
  // the end.
  UT_GetComputerInfo(&computer);
  info.version = copy("veltraagent " VT_AGENT_VERSION);
  info.locale = computer.locale;
  info.name = computer.name;
  info.speed = static_cast<int32_t>(computer.speed);
  info.os = computer.os;
  info.os_version = computer.os_version;
  info.machine = computer.machine;
  info.date = vm_start_ms / 1000;
  info.application = copy(application);
  std::free(computer.processor);
}

// The JDK's own classes come from the boot and platform loaders; the rest
// is the program's.
bool programLoader(jvmtiEnv *jvmti, JNIEnv *jni, jobject loader) {
  // JNI shows the boot loader as null.
  if (loader == nullptr)
    return false;
  jclass loader_class = jni->GetObjectClass(loader);
  JvmtiOwned<char> sig(jvmti);
  // A loader whose class cannot be told counts as the program's.
  bool own = loader_class == nullptr ||
             jvmti->GetClassSignature(loader_class, sig.out(), nullptr) != JVMTI_ERROR_NONE ||
             std::string(textOf(sig)) != "Ljdk/internal/loader/ClassLoaders$PlatformClassLoader;";
  jni->DeleteLocalRef(loader_class);
  return own;
}
