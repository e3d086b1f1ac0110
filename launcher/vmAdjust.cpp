// Per-VM adjustments of the VM argument vector: the agent and the classes it
// needs are put on the VM's command line and in its environment, and the
// thread and flavour switches are set to what the agent supports.
#include "launcher.h"
#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general_string.h"
#include "parseOption.h"

namespace launcher {

namespace {

// The vector and its count (all slots, the terminating null included).
struct Vector {
  char **args;
  int count;

  // Inserts at position k; the tail up to the terminator moves up. A
  // position past the terminator means the terminator's place.
  void insert(int k, const char *text) {
    if (k > count - 1)
      k = count - 1;
    auto **grown = static_cast<char **>(std::realloc(args, (count + 1) * sizeof(char *)));
    if (grown == nullptr)
      launcherError(msg::NO_MEMORY);
    args = grown;
    std::memmove(args + k + 1, args + k, (count - k) * sizeof(char *));
    args[k] = const_cast<char *>(text);
    count++;
  }

  // Inserts the pair at k and k + 1.
  void insertPair(int k, const char *first, const char *second) {
    if (k > count - 1)
      k = count - 1;
    insert(k, second);
    insert(k, first);
  }

  const char *at(int i) const { return i < count ? args[i] : nullptr; }

  bool is(int i, const char *text) const { return at(i) && std::strcmp(at(i), text) == 0; }

  bool isClassPathOption(int i) const { return launcher::isClassPathOption(at(i)); }

  // The first class path option from position 1, the joined
  // --class-path= included, or 0.
  int classPathOption() const {
    for (int i = 1; i < count - 1; i++)
      if (isClassPathOption(i) || joinedClassPath(at(i)))
        return i;
    return 0;
  }
};

// CLASSPATH for the agent: the value joined to position pos, or else the
// one that follows it.
void exportClassPath(const Vector &v, int pos) {
  const char *value = joinedClassPath(v.at(pos));
  if (value == nullptr)
    value = v.at(pos + 1);
  if (value == nullptr)
    return;
  if (!addEnv(newText("CLASSPATH=%s", value)))
    std::fputs(msg::CLASSPATH_REFUSED, stderr);
}

// Native threads at position 1: the switch there is replaced, or a new one
// goes in front of it.
void nativeAtOne(Vector &v, bool replace) {
  if (replace)
    v.args[1] = const_cast<char *>("-native");
  else
    v.insert(1, "-native");
}

// For a Java 2 VM the flavour follows the switch.
void java2Native(Vector &v, bool replace) {
  nativeAtOne(v, replace);
  vmflavour = "-native";
}

// Green threads are not supported: the switch at position 1 becomes -native.
void greenToNative(Vector &v) {
  warning(1, msg::GREEN_THREADS);
  nativeAtOne(v, true);
}

void adjustJdk11(Vector &v, int function) {
  // Behind a thread switch only when the user put it first: one met further
  // on may be a program argument, and inserting after position 1 would split
  // an option from its value.
  const int k = v.is(1, "-native") || v.is(1, "-green") ? 2 : 1;
  if (function != FUNC_NONE && !has_noclassgc)
    v.insert(k, "-noclassgc");
  if (!has_classpath && jdk11_home != nullptr) {
    v.insertPair(k, "-classpath", toolClassPath(std::getenv("CLASSPATH")));
  }
  if (function != FUNC_NONE) {
    const int pos = v.classPathOption();
    exportClassPath(v, pos ? pos : 1);
  }
  if (has_threadtype && v.is(1, "-green"))
    greenToNative(v);
  else if (!(has_threadtype && v.is(1, "-native")))
    nativeAtOne(v, false);
  if (function != FUNC_NONE)
    addEnv(copyText("_CLASSLOAD_HOOK=veltraagent"));
  if (jdk11_home == nullptr)
    launcherError(msg::NO_JDK11_HOME);
  addEnv(newText("JAVA_HOME=%s", jdk11_home));
}

// Position of the program's class: the first position from 1 that is the
// terminator, or neither an option nor the value of a class path option.
int classPosition(const Vector &v) {
  for (int i = 1; i < v.count; i++) {
    const char *arg = v.at(i);
    if (arg == nullptr || (arg[0] != '-' && !v.isClassPathOption(i - 1)))
      return i;
  }
  return v.count - 1;
}

void warnAboutVm(const char *format) {
  char *text = newText(format, java_exe);
  warning(1, text);
  std::free(text);
}

void adjustJava2(Vector &v, int deadlock, int argc, char **argv) {
  // As for the thread switch of a JDK 1.1: behind the flavour only when it
  // comes first.
  const int k = has_vmflavour && v.is(1, vmflavour) ? 2 : 1;
  if (!has_noclassgc)
    has_noclassgc = lastOption(argc, argv, "-Xnoclassgc") != nullptr;
  if (!has_noclassgc)
    v.insert(k, "-Xnoclassgc");
  if (const int pos = v.classPathOption())
    exportClassPath(v, pos);
  if (!has_classpath) {
    // Given no class path at all, the VM looks in "."; the agent archive
    // must not take that away. It goes after ".", as it goes after a class
    // path given: the program's classes are found without opening it.
    const char *user = std::getenv("CLASSPATH");
    char *path = toolClassPath(user);
    if (user == nullptr) {
      char *tool = path;
      path = newText(".:%s", tool);
      std::free(tool);
    }
    v.insertPair(k, "-classpath", path);
  }
  v.insert(k, newText("-Xrun%s:", "veltraagent"));
  if (!check_vm)
    return;

  const unsigned info = getVMInfo(java_exe, vmflavour);
  const int c = vmInfoVersion(info);
  const int vendor = vmInfoVendor(info);
  if (isNamed11Version(c))
    warnAboutVm(msg::JAVA2_IS_11);
  else if (!isJava2Version(c))
    warnAboutVm(msg::JAVA2_UNKNOWN);
  if (vendor == VENDOR_IBM) {
    addAgentArg("-vt_vm_vendor=ibm");
  } else if (vendor == VENDOR_OTHER) {
    if (deadlock && is13Version(c) && hotspot_requested)
      v.insert(classPosition(v), "-Xint");
    if (c == VER_120 || c == VER_121)
      addAgentArg("-vt_use_jvmpi=false");
  }

  // The thread and flavour switches are those of the 1.2 and 1.3 VMs; a
  // current VM refuses them and would not start.
  if (isCurrentVersion(c))
    return;
  // A VM whose output names no version at all is handled like a failed
  // check here: a switch only the old VMs know would stop a current one.
  const bool knownOther = vendor == VENDOR_OTHER && c != VER_NONE;
  if (has_threadtype) {
    if (v.is(1, "-green")) {
      greenToNative(v);
      vmflavour = "-native";
    } else if (!v.is(1, "-native")) {
      java2Native(v, false);
    }
  } else if (has_vmflavour) {
    if (v.is(1, "-classic") && knownOther) {
      java2Native(v, true);
    } else if (v.is(1, "-hotspot") && is12Version(c)) {
      warning(1, msg::HOTSPOT_12);
      java2Native(v, true);
    } else if (v.is(1, "-hotspot") && is13Version(c)) {
      warning(1, msg::HOTSPOT_13);
    }
  } else if (knownOther) {
    java2Native(v, false);
  }
}

}  // namespace

int deadlockDetection(int function, int argc, char **argv) {
  if (function != FUNC_THREADS)
    return 0;
  for (int i = 1; i < argc; i++) {
    if (!UT_compareOption(argv[i], "-vt_analyzers"))
      continue;
    char **items = UT_parseOption(argv[i], nullptr, nullptr);
    int deadlock = 0;
    for (char **item = items; item != nullptr && *item != nullptr; item++)
      if (UT_strcasecmp(*item, "DD") == 0 || UT_strcasecmp(*item, "all") == 0)
        deadlock = 1;
    UT_freeOptionItems(items);
    return deadlock;
  }
  return 1;
}

char **adjustForVm(char **args, int *count, int function, int deadlock, int argc, char **argv) {
  Vector v{args, *count};
  if (vm == VM_JDK11)
    adjustJdk11(v, function);
  else if (vm == VM_JAVA2 && function != FUNC_NONE)
    adjustJava2(v, deadlock, argc, argv);
  *count = v.count;
  return v.args;
}

}  // namespace launcher
