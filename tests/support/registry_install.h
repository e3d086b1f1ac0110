// An installation of its own for each test process: <dir>/lib/libvtutil.so
// on LD_LIBRARY_PATH, so the settings file is <dir>/.registry. The library
// there is a link to the one this process runs with, so that programs
// started with that LD_LIBRARY_PATH still load.
#ifndef VT_TESTS_SUPPORT_REGISTRY_INSTALL_H
#define VT_TESTS_SUPPORT_REGISTRY_INSTALL_H

#include "registry.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace regfix {

inline std::string &installDir() {
  static std::string dir;
  return dir;
}

inline void removeInstall() {
  std::error_code ignored;
  std::filesystem::remove_all(installDir(), ignored);
}

// Makes the installation once per process; it is removed at exit, also when
// a test ends the process itself.
inline const std::string &install() {
  std::string &dir = installDir();
  if (dir.empty()) {
    char tmpl[] = "/tmp/vt_registry_XXXXXX";
    dir = mkdtemp(tmpl);
    std::filesystem::create_directory(dir + "/lib");
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&UT_GetRegistryValue), &info);
    std::filesystem::create_symlink(std::filesystem::absolute(info.dli_fname), dir + "/lib/libvtutil.so");
    setenv("LD_LIBRARY_PATH", (dir + "/lib").c_str(), 1);
    std::atexit(removeInstall);
  }
  return dir;
}

inline std::string registryPath() { return install() + "/.registry"; }

// The stored form of a plain entry line, newline excluded.
inline std::string stored(std::string plain) {
  for (char &c : plain)
    c = static_cast<char>(static_cast<unsigned char>(c) + UT_REGISTRY_ADDEND);
  return plain;
}

}  // namespace regfix

#endif
