// A small program of the process tests, run as a real child.
//   spawn_probe order PROGRAM ARGS...  writes "before ", spawns PROGRAM, then
//       "[result code] after"; an exit handler writes "handler" last.
//   spawn_probe load NAME SYMBOL  loads libNAME.so, calls SYMBOL (int (void))
//       and exits with its result; on a failed load prints ErrorMessage and
//       exits with 100, on a missing symbol 101, on a failed unload 102.
#include "general_error.h"
#include "util_md_process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "order") == 0) {
    std::atexit([] { std::printf("handler\n"); });
    std::printf("before ");
    int code = -1;
    const int result = UT_Spawn(argv + 2, &code);
    std::printf("[%d %d] after\n", result, code);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "load") == 0) {
    void *lib = UT_LoadLibrary(argv[2]);
    if (lib == nullptr) {
      std::printf("%s\n", ErrorMessage);
      return 100;
    }
    auto fn = reinterpret_cast<int (*)()>(UT_GetFunction(lib, argv[3]));
    if (fn == nullptr)
      return 101;
    const int r = fn();
    return UT_UnloadLibrary(lib) == 0 ? r : 102;
  }
  return 2;
}
