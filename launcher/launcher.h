/* The launcher's settings and the operations its phases share. The launcher
   is one pass from main to exit: settings are written before the first phase
   that reads them, and nothing it allocates is released before exit. */
#ifndef VT_LAUNCHER_H
#define VT_LAUNCHER_H

#include <cstddef>

#include "parseOption_table.h"

/* Globals of the launcher that other programs may look at. */
extern "C" {
/* Result of starting the VM: 1 it ran, 0 the child could not be started or
   waited for. */
extern int proc_status;
/* Exit status of the VM, 0 to 255. */
extern int ret_status;
/* -vt_resize=true was given. */
extern int do_resize;
}

namespace launcher {

/* Kind of Java VM driven. */
enum VmKind { VM_UNDETERMINED = 1, VM_JDK11 = 2, VM_JAVA2 = 3 };

/* The analysis asked for; FUNC_NONE runs the VM without the agent. */
enum AnalysisFunction {
  FUNC_NONE = UT_FUNC_NONE,
  FUNC_PROFILE = UT_FUNC_PROFILE,
  FUNC_COVERAGE = UT_FUNC_COVERAGE,
  FUNC_THREADS = UT_FUNC_THREADS
};

/* Fixed sizes of the launcher's buffers. */
constexpr int PATH_BUF_SIZE = 4096;  // composed paths: 4095 characters at most
constexpr int LAUNCH_DIR_SIZE = 4095;
constexpr int BUF_SIZE = 3000;  // scratch buffer: 2999 characters at most
constexpr int APPLET_PROP_SIZE = 1000;

/* Launcher settings; defined, with their initial values, in settings.cpp. */
extern int vm;
extern const char *jdk11;
extern char *jdk11_home;
extern char *java_exe;
extern const char *vmflavour;
extern int has_vmflavour;
extern int has_threadtype;
extern int hotspot_requested;
extern int has_noclassgc;
extern int has_classpath;
extern int append;
extern int is_applet;
extern int be_quiet;
extern int check_vm;
extern int debug_launcher;
extern int warn_level;
extern int exit_prompt;
extern const char *batch;
extern char *user_class;
extern char *working_dir;
extern const char *prog_dir;
extern char launch_dir[LAUNCH_DIR_SIZE];
extern int num_veltra_args;
extern int normal_ret;
extern char buf[BUF_SIZE];

/* --- usage.cpp: usage text, launcher error exit, exit prompt --- */

/* Writes the 106-line usage text to standard error. */
void usage();
/* Writes the exit prompt and waits for one character (or end of input). */
void promptForExit();
/* The launcher error exit after a message of the caller's own: prompts when
   exit_prompt is not 0, then ends with status 1. */
[[noreturn]] void launcherExit();
/* Usage text, "vtlauncher: <message>\n\n", then launcherExit. */
[[noreturn]] void launcherError(const char *message);
/* Usage text, "vtlauncher: <message> <subject>\n\n", then launcherExit. */
[[noreturn]] void launcherError(const char *message, const char *subject);
/* No usage text: "vtlauncher: " and the text made from format (which ends
   its own line), then launcherExit. */
[[noreturn]] void launcherFail(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* "vtlauncher: <what> longer than <limit> characters[ in <where>]\n\n",
   then launcherExit: the refusal of a text that does not fit its buffer. */
[[noreturn]] void refuseTooLong(const char *what, int limit, const char *where = nullptr);
/* "<program>: <text><subject>\n" on standard error; the launcher goes on. */
void programMessage(const char *program, const char *text, const char *subject = "");
/* programMessage, then launcherExit. */
[[noreturn]] void programError(const char *program, const char *text, const char *subject = "");
/* Registered with atexit right before the VM starts: the prompt after the VM
   has run, as exit_prompt asks. */
void shutdown();

/* --- settings.cpp: option lookup, warnings and debug lines --- */

/* Last element of argv[0..argc-1] that carries the option name, or null. */
char *lastOption(int argc, char **argv, const char *name);
/* The single value of a value-required option found by lastOption; a missing
   one is a launcher error exit naming the option. The copy is kept. */
char *requiredValue(const char *arg, const char *name);
/* Prints a launcher warning of level 1 or 2 unless -vt_quiet or -vt_warn
   filter it. */
void warning(int level, const char *text);
/* Keeps argv[0..argc-1] (not copied) for warnUnknownOptions. */
void holdUnknownOptionWarnings(int argc, char **argv);
/* Once after holdUnknownOptionWarnings, nothing afterwards: a level-1
   warning for each -vt_ argument of the kept argv[1..argc-1] whose name no
   known option carries, naming the nearest known option when one is close.
   Given when no agent will see the options: the agent names them itself
   once the VM runs, so the launcher does so only without a function, or
   when it ends before starting the VM. */
void warnUnknownOptions();
/* Prints "vtlauncher: <text>" on standard output when debug_launcher is set. */
void debugLine(const char *text);

/* --- launchEnv.cpp: environment of the VM --- */

/* Removes the VELTRA_ARGS_<n> entries the launcher inherited, sets prog_dir
   from the launcher's own path (the target's directory when that path is a
   symbolic link) and puts it in front of PATH and
   LD_LIBRARY_PATH. */
void setupEnv(const char *program);
/* Adds the entry "VELTRA_ARGS_<n>=<arg>" with n = num_veltra_args (then
   increased); refuses an entry over BUF_SIZE - 1 characters. */
void addAgentArg(const char *arg);
/* Adds a heap text NAME=value to the environment; returns 0 when refused. */
int addEnv(char *entry);
/* A heap text made from format, or a launcher error exit when memory is
   exhausted. Any length. */
char *newText(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* A heap copy of text, or a launcher error exit when memory is exhausted. */
char *copyText(const char *text);

/* --- paramFile.cpp: the -vt_input options file --- */

constexpr int MAX_EXPANDED_ARGS = 99;
/* The command line with the lines of the -vt_input file inserted after that
   argument; exports every -vt_ argument of the command line. */
char **expandParamFileArgs(int *argcInOut, char **argv);
/* Whether element is one that the last expandParamFileArgs read from the
   -vt_input file (the same pointer), not one of the command line's. */
bool fromInputFile(const char *element);
/* Once -vt_quiet and -vt_warn are known: a level-1 warning for each line of
   the -vt_input file that holds more than one option. */
void warnCrowdedInputLines();
/* "-vt_input=<launch_dir>/<file>" for a -vt_input= argument whose file is
   only found in launch_dir; null when nothing needs or can be fixed. */
char *fixInputArgPath(char *arg);

/* --- vmSelection.cpp: VM kind and Java executable --- */

/* The VmKind that a -vt_vm value names (any case), setting jdk11 for a
   JDK 1.1 name; defaultKind for a null name. An unknown name is a launcher
   error exit. */
int getVM(const char *name, int defaultKind);
/* Settles jdk11_home (JDK 1.1 only), java_exe and working_dir, changing
   into the working directory; afterwards java_exe is a non-empty path, or
   the launcher has ended with an error. */
void locateJava(int argc, char **argv);

/* --- versionCheck.cpp: what a java executable really is --- */

enum {
  VER_NONE = 0,
  VER_11 = 1,
  VER_117 = 3,
  VER_118 = 4,
  VER_12 = 5,
  VER_120 = 6,
  VER_121 = 7,
  VER_122 = 8,
  VER_13 = 9,
  VER_130 = 10,
  VER_14 = 11,  // 1.4 to 1.8
  VER_9 = 12    // 9 and later
};
enum { VENDOR_OTHER = 1, VENDOR_IBM = 2 };
constexpr unsigned FLAVOUR_CLASSIC = 1u << 16;
constexpr unsigned FLAVOUR_HOTSPOT = 1u << 17;
inline int vmInfoVersion(unsigned info) { return info & 0xff; }
inline int vmInfoVendor(unsigned info) { return (info >> 8) & 0xff; }

/* Families of version codes. */
constexpr int VER_JAVA2_FIRST = VER_12;  // 1.2 and later
constexpr int VER_JAVA2_LAST = VER_9;
constexpr int VER_12_LAST = VER_122;
inline bool isJava2Version(int code) { return code >= VER_JAVA2_FIRST && code <= VER_JAVA2_LAST; }
/* 1.4 and later: none of the switches and entries of the 1.2 and 1.3 VMs
   apply to them. */
inline bool isCurrentVersion(int code) { return code == VER_14 || code == VER_9; }
inline bool is12Version(int code) { return code >= VER_12 && code <= VER_12_LAST; }
inline bool is13Version(int code) { return code == VER_13 || code == VER_130; }
/* A 1.1 that names its release: 1.1.7 or 1.1.8 (code 2 is never produced).
   A plain 1.1.x counts as no Java 2 VM at all. */
inline bool isNamed11Version(int code) { return code > VER_11 && code <= VER_118; }

/* What exe is. Without a flavour switch, the release file of exe's
   installation decides when it names a current version (readReleaseFile);
   otherwise runs "<exe> <flavour> -version" through the shell, the path
   quoted so that none of its characters reaches the shell. 0 when the
   check failed. */
unsigned getVMInfo(const char *exe, const char *flavour);
/* The VmInfo word for a -version output: the quoted version after the
   first `version "` decides when it is current (1.4 and later); otherwise
   the substring rules of the 1.1, 1.2 and 1.3 VMs do. */
unsigned classifyVersionOutput(const char *text);
/* VER_14, VER_9, or VER_NONE for any other version text: the length
   characters at version, as a VM quotes its version ("17.0.15", "1.8.0_392",
   "25", "26-ea"). */
int currentVersionCode(const char *version, size_t length);

/* --- releaseFile.cpp: the release file beside a current VM's bin/ --- */

/* Largest release file read. */
constexpr size_t RELEASE_FILE_MAX = 65536;
/* The VmInfo word for the text of a release file (size bytes, any bytes):
   the code of its JAVA_VERSION when that is current, the vendor from its
   IMPLEMENTOR, no flavour. 0 with a one-line reason in *why (static text)
   when it names no current version or is damaged: a line that is not
   NAME=value, a value with an open quote, a zero byte, JAVA_VERSION missing
   or given twice. */
unsigned classifyReleaseFile(const char *text, size_t size, const char **why);
/* The VmInfo word from "<directory of exe's real path>/../release" when exe
   is an executable file and that release file names a current version;
   else 0 and the reason in *why (static text). Reads at most
   RELEASE_FILE_MAX bytes. */
unsigned readReleaseFile(const char *exe, const char **why);

/* --- javaArgs.cpp: the VM argument vector --- */

/* One produced argument; new records go at the head of the list. */
struct _java_arg {
  char *arg;               // argument text, not copied
  struct _java_arg *next;  // the record produced before this one
};
/* The VM argument vector for argv[1..argc-1] (argv[0] is not examined), a
   heap array kept until exit: slot 0 null (for the executable), then the
   produced arguments in order, then a null slot. *countOut gets the number
   of all slots, the null ones included. On the way: Java options pass
   unchanged, the value of a class path option (isClassPathOption, or
   joined as --class-path=) gets the tool's entry (toolClassPath, inside
   any surrounding quotes), the first flavour switch
   is recorded in vmflavour, the first argument that is neither an option nor
   an absolute path names the class (exported as -vt_program_name unless
   user_class is set) or an applet page (the applet viewer goes in front),
   -vt_ options are dropped and elements of the -vt_input file
   (fromInputFile) holding blanks or quotes are split by splitArg, except
   the program's own (after its class, page, archive or module); the
   command line's elements reach the VM as given, as the shell split them.
   -vt_help gives the held warnings of unknown options
   (warnUnknownOptions), prints the usage text and ends with status 0;
   errors are launcher error exits. */
char **getJavaArgs(int argc, char **argv, int *countOut);
/* Whether arg is one of java's class path options whose value is the next
   argument: exactly "-classpath", "-cp" or "--class-path". */
bool isClassPathOption(const char *arg);
/* The value inside "--class-path=<value>" (a pointer into arg), or null for
   any other argument, a null one included. */
const char *joinedClassPath(const char *arg);
/* Pushes the words of text onto *list and adds their number to *count.
   Words are separated by blanks; a word opened by a double or single quote
   runs to the same quote (or the end) without the quotes; empty words are
   dropped. The words point into a heap copy of text, kept until exit when
   it holds a word; text itself is not changed. */
void splitArg(char *text, struct _java_arg **list, int *count);
/* The class path with the tool's entry: for a JDK 1.1 whose home is known
   its lib/classes.zip in front of user (after it with -vt_append), else the
   agent archive vtagent.jar in prog_dir after user; each entry is followed
   by ":" when there is a user path. user null: the tool's entry alone. A
   heap text, kept until exit. */
char *toolClassPath(const char *user);

/* --- vmAdjust.cpp: agent injection per VM kind --- */

/* Whether -vt_analyzers asks for deadlock detection: never without
   FUNC_THREADS; else the first -vt_analyzers decides ("DD" or "all" among
   its items), and without one it is asked for. */
int deadlockDetection(int function, int argc, char **argv);
/* Adapts the VM argument vector (and its count) and the environment for
   the VM kind so that the agent is loaded: class path, agent switch,
   thread and flavour switches, and the version check for a Java 2 VM.
   Returns the vector, which may have moved. */
char **adjustForVm(char **args, int *count, int function, int deadlock, int argc, char **argv);

}  // namespace launcher

#endif
