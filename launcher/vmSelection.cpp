// Which kind of VM runs, and which java executable: the JDK 1.1 home, the
// explicit executable options, the working directory and the search.
#include "launcher.h"
#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "general_search.h"
#include "general_string.h"

namespace launcher {

namespace {

struct VmName {
  const char *name;
  int kind;
  const char *jdk11;  // directory name for a JDK 1.1, null: unchanged
};

const VmName vmNames[] = {
    {"jdk11", VM_JDK11, "jdk118"}, {"jdk117", VM_JDK11, "jdk117"}, {"jdk118", VM_JDK11, "jdk118"},
    {"java2", VM_JAVA2, nullptr},  {"jdk12", VM_JAVA2, nullptr},   {"jdk120", VM_JAVA2, nullptr},
    {"jdk121", VM_JAVA2, nullptr}, {"jdk122", VM_JAVA2, nullptr},  {"jdk130", VM_JAVA2, nullptr},
    {"jdk13", VM_JAVA2, nullptr},
};

// A composed path must fit a 4096-byte path buffer: 4095 characters.
char *composedPath(const char *what, const char *format, const char *a, const char *b) {
  char path[PATH_BUF_SIZE];
  const int n = std::snprintf(path, sizeof path, format, a, b);
  if (n < 0 || n >= PATH_BUF_SIZE)
    refuseTooLong(what, PATH_BUF_SIZE - 1);
  return copyText(path);
}

// dir/bin/java
char *javaBelow(const char *what, const char *dir) { return composedPath(what, "%s%s", dir, "/bin/java"); }

// The JDK 1.1 installed beside the tool: the directory above the one that
// holds libvtutil.so, found first on LD_LIBRARY_PATH (the tool's own
// directory is in front of it).
char *jdk11HomeFromLibrary(int argc, char **argv) {
  const char *found = UT_FindFile("LD_LIBRARY_PATH", "libvtutil.so");
  if (found == nullptr)
    launcherError(msg::NO_INSTALLATION);
  char *path = copyText(found);
  char *last = std::strrchr(path, '/');
  char *cut = nullptr;
  for (char *p = last ? last - 1 : nullptr; p && p >= path; p--) {
    if (*p == '/' || *p == '\\') {
      cut = p;
      break;
    }
  }
  // A library in the root directory has no directory above its own: the
  // root stands for it.
  if (cut == nullptr)
    cut = path;
  cut[1] = '\0';

  const char *dirName = jdk11;
  char *version = nullptr;
  if (const char *arg = lastOption(argc, argv, "-vt_version11")) {
    version = requiredValue(arg, "-vt_version11");
    warning(2, msg::OBSOLETE_VERSION11);
    dirName = version;
  }
  char *home = composedPath(msg::LONG_JDK11_HOME, "%s%s", path, dirName);
  std::free(path);
  std::free(version);
  return home;
}

}  // namespace

int getVM(const char *name, int defaultKind) {
  if (name == nullptr)
    return defaultKind;
  for (const VmName &entry : vmNames) {
    if (UT_strcasecmp(name, entry.name) == 0) {
      if (entry.jdk11)
        jdk11 = entry.jdk11;
      return entry.kind;
    }
  }
  launcherError(msg::UNKNOWN_VM, name);
}

void locateJava(int argc, char **argv) {
  // The JDK 1.1 home.
  if (vm == VM_JDK11) {
    if (const char *home = lastOption(argc, argv, "-vt_java_home")) {
      jdk11_home = requiredValue(home, "-vt_java_home");
      warning(2, msg::JAVA_HOME_FOR_JDK11);
    } else if (const char *old = lastOption(argc, argv, "-vt_jdk11home")) {
      jdk11_home = requiredValue(old, "-vt_jdk11home");
      warning(2, msg::OBSOLETE_JDK11HOME);
    } else {
      jdk11_home = jdk11HomeFromLibrary(argc, argv);
    }
  }

  // The executable named on the command line, tested from launch_dir.
  if (const char *exe = lastOption(argc, argv, "-vt_javaexe"))
    java_exe = requiredValue(exe, "-vt_javaexe");
  else if (const char *exe2 = lastOption(argc, argv, "-vt_java_exe"))
    java_exe = requiredValue(exe2, "-vt_java_exe");
  if (java_exe != nullptr) {
    if (!UT_IsExecutable(java_exe))
      launcherError(msg::EXE_NOT_EXECUTABLE, java_exe);
    if (vm != VM_JAVA2)
      warning(1, msg::JDK11_EXE);
  }

  // The working directory; a failed change leaves the launcher where it was.
  if (const char *dir = lastOption(argc, argv, "-vt_working_dir")) {
    working_dir = requiredValue(dir, "-vt_working_dir");
    // A failed change is not reported: the VM then runs where the launcher
    // started. After a change, a relative executable, checked from the
    // starting directory, must still name the same file.
    if (chdir(working_dir) == 0 && java_exe != nullptr && java_exe[0] != '/') {
      char *relative = java_exe;
      java_exe = composedPath(msg::LONG_JAVA_EXE, "%s/%s", launch_dir, relative);
      std::free(relative);
    }
  } else {
    working_dir = copyText(".");
  }

  // The search, when no executable was named.
  if (java_exe == nullptr) {
    if (vm == VM_JAVA2) {
      if (const char *home = lastOption(argc, argv, "-vt_java_home")) {
        char *dir = requiredValue(home, "-vt_java_home");
        char *candidate = javaBelow(msg::LONG_JAVA_HOME, dir);
        if (!UT_IsExecutable(candidate))
          launcherError(msg::NO_JAVA_IN_HOME, dir);
        java_exe = candidate;
        std::free(dir);
      } else {
        java_exe = UT_GetJava2Path();
      }
    } else {
      char *candidate = javaBelow(msg::LONG_JDK11_HOME, jdk11_home);
      if (!UT_IsExecutable(candidate))
        launcherError(msg::NO_JAVA_IN_JDK11);
      java_exe = candidate;
    }
  }
  if (java_exe == nullptr || *java_exe == '\0')
    launcherError(msg::NO_JAVA);
}

}  // namespace launcher
