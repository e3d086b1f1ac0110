/* Where the end-to-end tests find the JVMs, the compiled test classes and
   the build's installation directory. */
#ifndef VT_TESTS_E2E_ENV_H
#define VT_TESTS_E2E_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"

inline const std::string kJava = VT_E2E_JAVA;
inline const std::string kClasses = VT_E2E_CLASSES;
inline const std::string kBin = VT_E2E_BIN;

#define SKIP_WITHOUT_JDK()                                                                                             \
  do {                                                                                                                 \
    if (kJava.empty())                                                                                                 \
      GTEST_SKIP() << "no JDK with JVMTI headers and javac was found when building (set "                              \
                      "VT_JDK_HOME): the agent is not built and no end-to-end test runs";                              \
  } while (0)

/* The JVMs installed beside the one the agent was built with. */
inline std::vector<std::string> otherJavas() { return vttest::splitText(VT_E2E_OTHER_JAVAS, ':'); }

/* The JVM the agent was built with, then the others. */
inline std::vector<std::string> everyJava() {
  std::vector<std::string> javas = {kJava};
  for (const std::string &java : otherJavas())
    javas.push_back(java);
  return javas;
}

#endif
