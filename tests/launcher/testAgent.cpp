// Stands in for the Veltra agent in the end-to-end tests: loaded by the VM
// through -Xrun, it writes down what the launcher handed it (its options,
// the VELTRA_ARGS_<n> entries in order, the class path) and where the VM
// found it, to the file named by VT_TEST_AGENT_OUT.
#include <dlfcn.h>
#include <jvmti.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM *vm, char *options, void *) {
  const char *out = std::getenv("VT_TEST_AGENT_OUT");
  if (out == nullptr)
    return 0;
  FILE *f = std::fopen(out, "w");
  if (f == nullptr)
    return 0;
  Dl_info self;
  if (dladdr(reinterpret_cast<void *>(&Agent_OnLoad), &self) && self.dli_fname)
    std::fprintf(f, "library=%s\n", self.dli_fname);
  std::fprintf(f, "options=%s\n", options ? options : "(null)");
  for (int n = 0;; n++) {
    const std::string name = "VELTRA_ARGS_" + std::to_string(n);
    const char *value = std::getenv(name.c_str());
    if (value == nullptr)
      break;
    std::fprintf(f, "%s=%s\n", name.c_str(), value);
  }
  jvmtiEnv *jvmti = nullptr;
  if (vm->GetEnv(reinterpret_cast<void **>(&jvmti), JVMTI_VERSION_1_0) == JNI_OK) {
    char *path = nullptr;
    if (jvmti->GetSystemProperty("java.class.path", &path) == JVMTI_ERROR_NONE) {
      std::fprintf(f, "classpath=%s\n", path);
      jvmti->Deallocate(reinterpret_cast<unsigned char *>(path));
    }
  }
  std::fclose(f);
  return 0;
}
