// Usage text, the one launcher error exit, and the prompt that holds a
// terminal window open before the launcher ends.
#include "launcher.h"
#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace launcher {

namespace {

// Line 34 is a format: its %c is the path separator.
const char *const usageLines[] = {
    "Veltra(tm) Version 2.8\n",
    "Usage:  vtlauncher [-options] {classname|html-file} [arguments]\n",
    "Options:\n",
    "    -?, -help         print out VM help message\n",
    "    -v, -verbose      turn on verbose mode\n",
    "    -verbosegc        print a message when garbage collection occurs\n",
    "    -noasyncgc        disable asynchronous garbage collection\n",
    "    -ss<number>       set the maximum native stack size for any thread\n",
    "    -oss<number>      set the maximum Java stack size for any thread\n",
    "    -ms<number>       set the initial Java heap size\n",
    "    -mx<number>       set the maximum Java heap size\n",
    "    -D<name>=<value>  set a system property\n",
    "    -classpath <path> set class path to <path>\n",
    "    -cp <path>        prepend <path> to base class path\n",
    "    -verify           verify all classes when loaded\n",
    "    -verifyremote     verify classes loaded from the network (default)\n",
    "    -version          print out the build version\n",
    "    -noverify         do not verify any classes\n",
    "    -nojit            disable JIT compiler\n",
    "                              [1.1 only, use -Djava.compiler=NONE for 1.2]\n",
    "\n Veltra options:\n",
    " -vt_append=[true|false]         append Veltra classes to classpath\n",
    "                                    Defaults to false (prepend)\n",
    " -vt_applet=[true|false]         program being launched is an applet\n",
    " -vt_exit_prompt=[always|never|error]\n",
    "                                 prompt before exiting vtlauncher\n",
    " -vt_function=[profile|performance|heapdump|coverage|threads|none]\n",
    "                                 analysis function\n",
    " -vt_help                        display this message\n",
    " -vt_input=<filename>            take input from specified file in addition\n",
    "                                 to the command line\n",
    " -vt_java_exe=<prog>             for Java2 only, specifies java executable\n",
    " -vt_java_home=<dir>             for Java2 only, specifies location of java\n",
    "                                 (executable is in <dir>%cbin)\n",
    " -vt_output_file=<base>          base name used to for snapshot files\n",
    " -vt_socket=<[host]:port>        the host and port to which this VM will attach\n",
    " -vt_snapshot_dir=<dir>          specifies the directory in which\n",
    "                                 to place temporary snapshots\n",
    " -vt_quiet=[true|false]          suppress startup banner and some warnings\n",
    " -vt_vm=[jdk117|jdk118|java2]    Java VM to use\n",
    " -vt_warn=level                  set warning level (0 means fewest warnings\n",
    " -vt_working_dir=<dir>           working directory\n",
    " \n*** Profiler options (vt_function=profile,performance,heapdump) *** \n",
    " -vt_filter=filter[,filter]*     comma seperated set of filters. See full\n",
    "                                    documentation for details\n",
    " -vt_final_snapshot=type[,type]  type of snapshot to send at exit\n",
    "                                    type == none|performance|heapdump|all\n",
    " -vt_garbage_keep=[true|false]   keep information (eg. allocation stack\n",
    "                                    traces) of garbage-collected objects\n",
    " -vt_garbage_monitor=<n>         the number of locations (creating lots\n",
    "                                    of temporary objects) reported\n",
    " -vt_granularity=[method|line]   granularity of performance measurement\n",
    "                                    Defaults to method\n",
    " -vt_max_stack_trace=[<n>|all]   specifies the max stack depth recorded\n",
    "                                    for object allocation (default: 4)\n",
    " -vt_measurement=[elapsed|cpu]   how time will be measured\n",
    "                                    Defaults to elapsed\n",
    " -vt_record_from_start=type      what recording should start\n",
    "                                    at the beginning of program execution\n",
    " -vt_track_natives=[true|false]  profile native methods\n",
    " -vt_trigger=trigger[,trigger]*  comma seperated set of triggers. See full\n",
    "                                    documentation for details\n",
    " \n*** Coverage options (vt_function=coverage) *** \n",
    " -vt_filter=name1:action1,name2:action2,...\n",
    "                                 class/method filters,\n",
    "                                 action=<I[nclude]|E[xclude]>\n",
    " -vt_final_snapshot=type         type of snapshot to send at exit\n",
    "                                    type == none|coverage|all\n",
    " -vt_record_from_start=type      what recording should start\n",
    "                                    at the beginning of program execution\n",
    " -vt_track_natives=[true|false]  profile native methods\n",
    " -vt_trigger=name1:event1:action1[:param1],...\n",
    "                                 method triggers,\n",
    "                                 event=<E[nter method]|X[it method]>,\n",
    "                                 action=<C[lear]|P[ause]|R[esume]|S[napshot]|\n",
    "                                         A[suspend]|X[it program]>,\n",
    "                                 param=<snapshot file>\n",
    " \n*** Strandex options (vt_function=threads) *** \n",
    " -vt_analyzers=a1,a2,...                   where a=\"none\", \"all\" or list of\n",
    "                                             CB (chatterbox), \n",
    "                                             DD (deadlock, thread stall), \n",
    "                                             HB (happens-before), \n",
    "                                             HW (hold-while-waiting),\n",
    "                                             LC (lock covers), \n",
    "                                             LO (lock order)\n",
    " -vt_block_can_stall=[true|false]          include blocking on lock as stall\n",
    " -vt_DD_exit=[true|false]                  whether to exit when deadlock is\n",
    "                                           detected\n",
    " -vt_DD_threshold=<sec>                    seconds a thread is blocked before\n",
    "                                           deadlock or stall detection is\n",
    "                                           attempted\n",
    " -vt_final_snapshot=[all|threads|none]     type of snapshot to send at exit\n",
    " -vt_instrument_elements=[true|false]      instrument array elements\n",
    " -vt_ignore_volatile=[true|false]          ignore races on volatile fields\n",
    " -vt_LO_maintain_covers=[true|false]       whether the LO analyzer should\n",
    "                                           maintain lock covers\n",
    " -vt_max_stack_trace=[<n>|all]             depth of callstack displayed by race\n",
    "                                           messages\n",
    " -vt_record_from_start=[all|threads|none]  begin recording as soon as the\n",
    "                                           program starts\n",
    " -vt_report_deadlocks=[true|false]         detect and report deadlocks\n",
    " -vt_report_stalls=[true|false]            detect and report thread stalls\n",
    " -vt_threads_filter=<filter list>          list of class filters\n",
    " -vt_track_system_threads=[true|false]     report stalls on system threads\n",
    " -vt_verbosity=[0|1|2|3]                   level of CB informational output\n",
    " -vt_write_to_console=[true|false]         write messages to console\n",
};

// Counted from 0, so it has to move along when a line is added or removed above it. Out of step,
// the %c would be printed as it stands and some other line would be taken as the format.
constexpr int USAGE_FORMAT_LINE = 33;  // index of the line with %c

}  // namespace

// Writes to standard error and returns; the caller decides how the launcher ends. main() returns 0
// after it when there are no arguments, while launcherError() goes on to print its message and
// exit with 1. Lines other than the format go through fputs, so a percent sign in one of them
// needs no doubling.
void usage() {
  int i = 0;
  for (const char *line : usageLines) {
    if (i++ == USAGE_FORMAT_LINE)
      std::fprintf(stderr, line, '/');
    else
      std::fputs(line, stderr);
  }
}

// Shared by the two ways out: launcherExit() for errors of the launcher itself and shutdown()
// after the VM has run. Neither the choice to prompt nor the exit is made here, so callers test
// exit_prompt first.
void promptForExit() {
  std::fputs(msg::PROMPT, stderr);
  std::fflush(stderr);
  // One character straight from the descriptor: stdio would take a whole
  // buffer of input that is not the launcher's. End of input or an error
  // ends the wait as well.
  char c;
  // Only a read interrupted by a signal is repeated. A result of 1 (a character) or 0 (end of
  // input) is not negative and ends the loop before errno is looked at, so a leftover EINTR cannot
  // keep it going. With standard input at its end, as from /dev/null, the prompt therefore returns
  // at once.
  while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
}

// The common end of the error helpers below, which print their own message first; it does not
// return. The held warnings come before the prompt so that they can be read while the window is
// still open. If the error came before readOptions() handed over the command line, there are none
// to name.
void launcherExit() {
  // No VM, so no agent, will name them.
  warnUnknownOptions();
  // Values 1 and 2 both prompt here, since getting this far is already an error. Before
  // readPromptOptions() has run the value is still 0, so an early failure, such as an options file
  // that cannot be opened, ends without a prompt.
  if (exit_prompt != 0)
    promptForExit();
  // exit() also runs shutdown() if run() has registered it. As normal_ret is still 0 until
  // UT_Spawn has returned, shutdown() then does nothing and the user is not prompted twice.
  std::exit(1);
}

// The usage text is long, so the message is printed after it and stays visible at the bottom of
// the terminal. The message is an argument of the form and not a format itself, so a percent sign
// in it is printed unchanged.
void launcherError(const char *message) {
  usage();
  std::fprintf(stderr, msg::ERROR_FORM, message);
  launcherExit();
}

// For messages about a particular option or file. Both strings go through %s, so neither may be
// null, and a file name that contains a percent sign is printed as it is.
void launcherError(const char *message, const char *subject) {
  usage();
  std::fprintf(stderr, msg::ERROR_SUBJECT_FORM, message, subject);
  launcherExit();
}

// Here, unlike in launcherError(), the text is itself the format: its conversions must match the
// arguments that follow, and text from the user belongs in an argument, never in the format. The
// format also has to bring its own line end, since none is added. TOO_MANY_ARGS, for one, takes a
// single int.
void launcherFail(const char *format, ...) {
  std::fputs(msg::FAIL_PREFIX, stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  launcherExit();
}

// The limit is the greatest length still accepted, not the size of the buffer: callers pass
// PATH_BUF_SIZE - 1, leaving room for the terminating zero. Both what and where are inserted as
// finished text, so a name with a conversion of its own, such as LONG_INPUT_WHERE, has to be
// formatted by the caller beforehand. That string need not be freed, as the process ends here.
void refuseTooLong(const char *what, int limit, const char *where) {
  // No else is needed, because launcherFail() does not return; otherwise the second message would
  // follow the first.
  if (where != nullptr)
    launcherFail(msg::TOO_LONG_WHERE_FORM, what, limit, where);
  launcherFail(msg::TOO_LONG_FORM, what, limit);
}

// Prints and returns, so the launch can go on: after a bad -vt_check_vm value, readOptions()
// reports it and keeps the earlier setting. Text and subject are joined without a separator, which
// is why a text such as INVALID_VALUE ends in a blank: "vtlauncher: invalid value for -vt_applet".
void programMessage(const char *program, const char *text, const char *subject) {
  std::fprintf(stderr, msg::PROGRAM_FORM, program, text, subject);
}

// The fatal counterpart of programMessage(), for values the launcher cannot go on with. It prints
// no usage text, and it honours the prompt setting through launcherExit().
void programError(const char *program, const char *text, const char *subject) {
  programMessage(program, text, subject);
  launcherExit();
}

// Runs as an atexit handler, registered by run() just before the VM is started. It takes no
// arguments, so everything it decides on comes from process-wide settings, which have to be in
// place before exit() is called: proc_status and ret_status from UT_Spawn, then normal_ret.
void shutdown() {
  if (!normal_ret || exit_prompt == 0)
    return;
  // With "error", the prompt is left out only if proc_status is nonzero and ret_status is 0 or
  // 255. So proc_status 1 with ret_status 3 prompts, with ret_status 0 it does not, and
  // proc_status 0 prompts whatever ret_status holds. With exit_prompt 2 the test is passed over
  // and the prompt always follows.
  if (exit_prompt == 1 && proc_status != 0 && (ret_status == 0 || ret_status == 255))
    return;
  promptForExit();
}

}  // namespace launcher
