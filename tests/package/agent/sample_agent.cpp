// A JVMTI agent that uses libvtutil.so: it splits its own options with the
// library's option parser and prints what it found.
#include <jni.h>
#include <cstdio>
#include <cstdlib>

#include "parseOption.h"

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM *, char *options, void *) {
  char *name = nullptr;
  int count = 0;
  char **items = UT_parseOption(options, &name, &count);
  std::printf("sample agent: %s with %d items, the last %s\n", name ? name : "(none)", count,
              count > 0 ? items[count - 1] : "(none)");
  std::fflush(stdout);
  UT_freeOptionItems(items);
  std::free(name);
  return JNI_OK;
}
