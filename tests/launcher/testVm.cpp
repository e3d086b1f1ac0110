// Stands in for a java executable in the launcher tests. Driven by its
// environment, which it inherits from the launcher unchanged:
//   -version as last argument: prints VT_TESTVM_VERSION, then
//     VT_TESTVM_VERSION_PAD bytes of '.', and exits with
//     VT_TESTVM_VERSION_STATUS;
//   otherwise: writes argv, the current directory and the environment
//     entries the launcher sets to the file VT_TESTVM_RECORD, prints
//     VT_TESTVM_STDOUT, raises VT_TESTVM_SIGNAL or exits with
//     VT_TESTVM_STATUS.
// Every invocation is also logged, one line each, to VT_TESTVM_LOG.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern char **environ;

namespace {

int envNumber(const char *name) {
  const char *value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

bool recorded(const char *entry) {
  static const char *const names[] = {
      "PATH=", "LD_LIBRARY_PATH=", "CLASSPATH=", "_CLASSLOAD_HOOK=", "JAVA_HOME=", "VELTRA_ARGS_"};
  for (const char *name : names)
    if (std::strncmp(entry, name, std::strlen(name)) == 0)
      return true;
  return false;
}

void logInvocation(int argc, char **argv) {
  const char *log = std::getenv("VT_TESTVM_LOG");
  if (log == nullptr)
    return;
  if (FILE *f = std::fopen(log, "a")) {
    for (int i = 0; i < argc; i++)
      std::fprintf(f, "%s%s", i ? "\t" : "", argv[i]);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char **argv) {
  logInvocation(argc, argv);
  if (argc > 1 && std::strcmp(argv[argc - 1], "-version") == 0) {
    if (const char *text = std::getenv("VT_TESTVM_VERSION"))
      std::fputs(text, stdout);
    const std::string pad(envNumber("VT_TESTVM_VERSION_PAD"), '.');
    std::fwrite(pad.data(), 1, pad.size(), stdout);
    return envNumber("VT_TESTVM_VERSION_STATUS");
  }
  if (const char *path = std::getenv("VT_TESTVM_RECORD")) {
    if (FILE *f = std::fopen(path, "w")) {
      char cwd[PATH_MAX];
      std::fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
      for (int i = 0; i < argc; i++)
        std::fprintf(f, "arg=%s\n", argv[i]);
      for (char **e = environ; *e; e++)
        if (recorded(*e))
          std::fprintf(f, "env=%s\n", *e);
      std::fclose(f);
    }
  }
  if (const char *text = std::getenv("VT_TESTVM_STDOUT"))
    std::fputs(text, stdout);
  std::fflush(stdout);
  if (const int sig = envNumber("VT_TESTVM_SIGNAL")) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  return envNumber("VT_TESTVM_STATUS");
}
