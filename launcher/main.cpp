// vtlauncher: run in place of java, prepares the VM so that the Veltra agent
// is loaded, runs it and exits with a status the caller can rely on.
#include "launcher.h"
#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "general_string.h"
#include "parseOption.h"
#include "parseOption_table.h"
#include "util_md_process.h"

namespace launcher {

namespace {

// The VM argument vector, kept until exit.
char **vm_args = nullptr;
int vm_arg_count = 0;

// The value of a value-required option, or null when it is absent.
char *optionValue(int argc, char **argv, const char *name) {
  const char *arg = lastOption(argc, argv, name);
  return arg ? requiredValue(arg, name) : nullptr;
}

// A true/false option whose bare form means true. Absent: dflt.
int booleanOption(int argc, char **argv, const char *name, int dflt, const char *program) {
  const char *arg = lastOption(argc, argv, name);
  if (arg == nullptr)
    return dflt;
  char *value = UT_getOptionValue(arg);
  const int result = value == nullptr ? 1 : UT_flagValue(value);
  if (result < 0)
    programError(program, msg::INVALID_VALUE, name);
  std::free(value);
  return result;
}

// Answers whether the java named after "-vt_check_version=" is a Java 2 VM.
[[noreturn]] void checkVersionMode(int argc, char **argv) {
  const char *exe = std::strchr(argv[1], '=') + 1;
  if (std::strlen(exe) > PATH_BUF_SIZE - 1)
    refuseTooLong(msg::LONG_EXE_PATH, PATH_BUF_SIZE - 1);
  java_exe = copyText(exe);
  vm = VM_JAVA2;
  vm_args = getJavaArgs(argc - 1, argv + 1, &vm_arg_count);
  const int code = vmInfoVersion(getVMInfo(java_exe, vmflavour));
  std::exit(isJava2Version(code) ? 0 : 1);
}

// The options that decide the exit prompt and batch mode.
void readPromptOptions(int argc, char **argv, const char *program) {
  if (char *resize = optionValue(argc, argv, "-vt_resize")) {
    if (UT_flagValue(resize) == 1) {
      do_resize = 1;
      exit_prompt = 1;
    }
    std::free(resize);
  }

  if (const char *b = lastOption(argc, argv, "-vt_batch")) {
    batch = b;
    exit_prompt = 0;
  }

  if (char *prompt = optionValue(argc, argv, "-vt_exit_prompt")) {
    if (UT_strcasecmp(prompt, "never") == 0 || UT_strcasecmp(prompt, "no") == 0) {
      exit_prompt = 0;
      batch = prompt;
    } else if (UT_strcasecmp(prompt, "error") == 0) {
      exit_prompt = 1;
    } else if (UT_strcasecmp(prompt, "always") == 0 || UT_strcasecmp(prompt, "yes") == 0) {
      exit_prompt = 2;
    } else {
      programError(program, msg::INVALID_VALUE, "-vt_exit_prompt");
    }
    if (batch != prompt)
      std::free(prompt);
  }
}

// The launcher's own options of the expanded command line, in the order in
// which they are read (it decides which error is reported first); returns
// the analysis function.
int readOptions(int argc, char **argv, const char *program) {
  user_class = optionValue(argc, argv, UT_programNameOption(argv, argc));
  readPromptOptions(argc, argv, program);

  is_applet = booleanOption(argc, argv, "-vt_applet", 0, program);
  be_quiet = booleanOption(argc, argv, "-vt_quiet", be_quiet, program);

  warn_level = UT_warnLevel(argv, argc, warn_level);

  if (char *check = optionValue(argc, argv, "-vt_check_vm")) {
    const int flag = UT_flagValue(check);
    if (flag >= 0)
      check_vm = flag;
    else
      programMessage(program, msg::INVALID_VALUE, msg::CHECK_VM_CHOICES);
    std::free(check);
  }

  has_threadtype = lastOption(argc, argv, "-native") || lastOption(argc, argv, "-green");
  hotspot_requested = lastOption(argc, argv, "-hotspot") != nullptr;
  has_noclassgc = lastOption(argc, argv, "-noclassgc") != nullptr;
  has_classpath =
      lastOption(argc, argv, "-cp") || lastOption(argc, argv, "-classpath") || lastOption(argc, argv, "--class-path");

  append = booleanOption(argc, argv, "-vt_append", 0, program);

  // Once -vt_quiet and -vt_warn are known: named when no agent will name
  // them, and by any error exit from here on.
  holdUnknownOptionWarnings(argc, argv);
  warnCrowdedInputLines();

  vm = VM_JAVA2;
  if (char *kind = optionValue(argc, argv, "-vt_vm")) {
    vm = getVM(kind, VM_JAVA2);
    std::free(kind);
  }

  const int function = UT_selectFunction(argv + 1, argc - 1, nullptr);
  // With a function the agent names them, seeing the same options.
  if (function == FUNC_NONE)
    warnUnknownOptions();
  return function;
}

// Builds the VM's command line, runs it and exits with the status the
// caller relies on.
[[noreturn]] void run(int argc, char **argv, int function) {
  vm_args = getJavaArgs(argc, argv, &vm_arg_count);
  const int deadlock = deadlockDetection(function, argc, argv);
  vm_args = adjustForVm(vm_args, &vm_arg_count, function, deadlock, argc, argv);
  vm_args[0] = java_exe;

  if (debug_launcher && java_exe != nullptr)
    for (int i = 0; i < vm_arg_count - 1; i++)
      std::printf(msg::DEBUG_ARG_FORM, i, vm_args[i]);

  // Only now: no earlier exit may prompt on the VM's behalf.
  std::atexit(shutdown);
  proc_status = UT_Spawn(vm_args, &ret_status);
  normal_ret = 1;
  std::exit(batch ? ret_status : 0);
}

}  // namespace

}  // namespace launcher

int main(int argc, char **argv) {
  using namespace launcher;
  const char *program = argv[0] ? argv[0] : "vtlauncher";

  if (argc < 2) {
    usage();
    return 0;
  }
  if (std::strncmp(argv[1], "-vt_check_version=", 18) == 0)
    checkVersionMode(argc, argv);

  if (getcwd(launch_dir, sizeof launch_dir) == nullptr)
    programError(program, msg::NO_WORKING_DIR);

  // Only the command line as given can ask for the launcher's debug lines.
  const char *debug = lastOption(argc, argv, "-vt_debug");
  if (debug && std::strstr(debug, "launcher"))
    debug_launcher = 1;

  setupEnv(argv[0]);
  argv = expandParamFileArgs(&argc, argv);

  const int function = readOptions(argc, argv, program);
  locateJava(argc, argv);
  run(argc, argv, function);
}
