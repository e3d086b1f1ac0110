// The shared-library calls of util_md_process.h, apart from the process
// calls: a statically linked program that only spawns (the launcher) then
// takes in neither dlopen nor the dynamic loader it needs at run time.
#include "util_md_process.h"

#include "general_error.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <string>

extern "C" {

void *UT_LoadLibrary(const char *name) {
  char file[UT_LIBRARY_NAME_MAX + 7];  // "lib" + name + ".so" + terminator: 64 bytes
  const int n = std::snprintf(file, sizeof file, "lib%s.so", name);
  const bool fits = n >= 0 && static_cast<std::size_t>(n) < sizeof file;
  errno = fits ? 0 : ENAMETOOLONG;
  void *handle = fits ? dlopen(file, RTLD_LAZY) : nullptr;
  if (handle == nullptr) {
    const std::string text = std::string("Loading of library lib") + name + ".so failed";
    // The loader sets no error number for a file it found but could not
    // use (a bad ELF header, an unresolved dependency); its own text is
    // then the only true description.
    const char *loaderText = fits ? dlerror() : nullptr;
    if (errno != 0 || loaderText == nullptr)
      UT_ErrorHandler(text.c_str());
    else
      UT_SetErrorMessage("%s::%s", text.c_str(), loaderText);
  }
  return handle;
}

int UT_UnloadLibrary(void *handle) { return dlclose(handle); }

void *UT_GetFunction(void *handle, const char *symbol) { return dlsym(handle, symbol); }
}
