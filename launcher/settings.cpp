// The launcher settings, process-wide until exit, and the lookups of the
// launcher's own options that every phase uses.
#include "launcher.h"
#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general_string.h"

#include "parseOption.h"

// Both are set from UT_Spawn in run() and read by shutdown().
int proc_status = 1;
int ret_status = 0;
int do_resize = 0;

namespace launcher {

int vm = VM_UNDETERMINED;
const char *jdk11 = "jdk118";
char *jdk11_home = nullptr;
char *java_exe = nullptr;
const char *vmflavour = nullptr;
int has_vmflavour = 0;
int has_threadtype = 0;
int hotspot_requested = 0;
int has_noclassgc = 0;
int has_classpath = 0;
int append = 0;
int is_applet = 0;
int be_quiet = 0;
int check_vm = 1;
int debug_launcher = 0;
int warn_level = 2;
// 0 never prompts, 1 prompts on errors, 2 also after a normal end of the VM.
int exit_prompt = 0;
// When set, run() exits with ret_status; when null, with 0.
const char *batch = nullptr;
char *user_class = nullptr;
char *working_dir = nullptr;
const char *prog_dir = ".";
char launch_dir[LAUNCH_DIR_SIZE];
int num_veltra_args = 0;
int normal_ret = 0;
char buf[BUF_SIZE];

char *lastOption(int argc, char **argv, const char *name) {
  const int i = UT_findLastOption(argv, argc, name);
  return i < 0 ? nullptr : argv[i];
}

// Does not return when the option stands bare. The callers free the value.
char *requiredValue(const char *arg, const char *name) {
  char *value = UT_getOptionValue(arg);
  if (value == nullptr)
    launcherError(msg::MISSING_VALUE, name);
  return value;
}

// Level 0 silences everything; the default of 2 lets levels 1 and 2 through, unless be_quiet is
// set.
void warning(int level, const char *text) {
  if (!be_quiet && warn_level > 0 && warn_level >= level)
    std::fprintf(stderr, msg::WARNING_FORM, text);
}

namespace {
// The command line whose unknown options are yet to be named; 0 once they are.
int unknown_argc = 0;
char **unknown_argv = nullptr;
}  // namespace

void holdUnknownOptionWarnings(int argc, char **argv) {
  unknown_argc = argc;
  unknown_argv = argv;
}

void warnUnknownOptions() {
  const int argc = unknown_argc;
  char **argv = unknown_argv;
  // Cleared before the loop, so that the options are named once: after a normal warning pass, a
  // later launcherExit() finds nothing left to name.
  unknown_argc = 0;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (arg == nullptr || UT_strncasecmp(arg, "-vt_", 4) != 0 || UT_findKnownOption(arg) != nullptr)
      continue;
    // Length of the name without its value, used as the precision of %.*s: "-vt_foo=bar" gives 7
    // and prints as "-vt_foo".
    const int name = static_cast<int>(std::strcspn(arg, "="));
    const UT_KnownOption *nearest = UT_nearestOption(arg, UT_OPT_LAUNCHER | UT_OPT_ALL_FUNCTIONS);
    char *text = nearest != nullptr ? newText(msg::UNKNOWN_OPTION_NEAREST, name, arg, nearest->name)
                                    : newText(msg::UNKNOWN_OPTION, name, arg);
    warning(1, text);
    std::free(text);
  }
}

void debugLine(const char *text) {
  if (debug_launcher)
    std::printf(msg::DEBUG_FORM, text);
}

}  // namespace launcher
