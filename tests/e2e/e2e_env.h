/* Where the end-to-end tests find the JVM, the compiled test classes and the
   build's installation directory, and the environment a JVM needs to host
   the agent of this build. */
#ifndef VT_E2E_ENV_H
#define VT_E2E_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline const std::string kJava = VT_E2E_JAVA;
inline const std::string kClasses = VT_E2E_CLASSES;
inline const std::string kBin = VT_E2E_BIN;

#define SKIP_WITHOUT_JDK()                                                                                             \
  do {                                                                                                                 \
    if (kJava.empty())                                                                                                 \
      GTEST_SKIP() << "no JDK with JVMTI headers and javac was found when building (set "                              \
                      "VT_JDK_HOME): the agent is not built and no end-to-end test runs";                              \
  } while (0)

/* Entries every JVM run of these tests gets: under AddressSanitizer its
   runtime goes first, and the VM's own allocations are not leak-checked. */
inline std::vector<std::string> jvmEnv(std::vector<std::string> env) {
  std::string preload = VT_E2E_PRELOAD;
  if (!preload.empty()) {
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("ASAN_OPTIONS=detect_leaks=0:handle_segv=0:abort_on_error=1");
  }
  return env;
}

#endif
