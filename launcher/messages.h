/* Every text the launcher prints, byte for byte, in one place. Errors reach
   the user through the failing helpers of launcher.h (launcherError with the
   usage text, launcherFail and refuseTooLong without it, programError with
   the program's name in front); warnings through warning; debug lines
   through debugLine. A text that a subject follows ends in a blank. */
#ifndef VT_LAUNCHER_MESSAGES_H
#define VT_LAUNCHER_MESSAGES_H

namespace launcher::msg {

/* --- the forms --- */

constexpr char ERROR_FORM[] = "vtlauncher: %s\n\n";             // after the usage text
constexpr char ERROR_SUBJECT_FORM[] = "vtlauncher: %s %s\n\n";  // after the usage text
constexpr char FAIL_PREFIX[] = "vtlauncher: ";                  // no usage text; the text ends the line
constexpr char TOO_LONG_FORM[] = "%s longer than %d characters\n\n";
constexpr char TOO_LONG_WHERE_FORM[] = "%s longer than %d characters in %s\n\n";
constexpr char PROGRAM_FORM[] = "%s: %s%s\n";  // program name, text, subject
constexpr char WARNING_FORM[] = "vtlauncher Warning: %s\n";
constexpr char DEBUG_FORM[] = "vtlauncher: %s\n";
constexpr char DEBUG_ARG_FORM[] = "vtlauncher: arg %d: %s\n";
constexpr char PROMPT[] = "\nPress ENTER to close this window...";

/* --- errors after the usage text --- */

constexpr char NO_MEMORY[] = "memory allocation failed";
constexpr char MISSING_VALUE[] = "Missing value for ";
constexpr char UNKNOWN_VM_KIND[] = "Internal error: Unknown VM type at an impossible point in argument\nprocessing";
constexpr char NO_JDK11_HOME[] = "Internal error: JDK11 should be specified by now";
constexpr char CLASSPATH_WITHOUT_VALUE[] = "-classpath requires class path specification";
constexpr char UNKNOWN_VM[] = "Unrecognized VM version";
constexpr char NO_INSTALLATION[] = "Could not find Veltra installation directory; set LD_LIBRARY_PATH.";
constexpr char EXE_NOT_EXECUTABLE[] = "Java executable specified is not executable ";
constexpr char NO_JAVA_IN_HOME[] = "Could not find java in -vt_java_home specified ";
constexpr char NO_JAVA_IN_JDK11[] = "Could not find java in jdk11 home";
// "vtlauncher: " stands twice and three line ends close it.
constexpr char NO_JAVA[] = "vtlauncher: Unable to locate Java executable\n";
constexpr char INPUT_OPEN_FAILED[] = "Error opening -vt_input: ";
constexpr char INPUT_READ_FAILED[] = "Error reading -vt_input: ";

/* --- errors without the usage text (after FAIL_PREFIX) --- */

constexpr char TOO_MANY_ARGS[] = "too many arguments: at most %d, options file lines included\n\n";
constexpr char INPUT_IN_INPUT[] = "-vt_input not allowed in input file\n";
constexpr char INPUT_TWICE[] = "only one -vt_input allowed\n";

/* What refuseTooLong names. */
constexpr char LONG_EXE_PATH[] = "Java executable path";
constexpr char LONG_APPLET_PROPERTY[] = "applet property";
constexpr char LONG_JDK11_HOME[] = "JDK 1.1 home";
constexpr char LONG_JAVA_EXE[] = "-vt_java_exe";
constexpr char LONG_JAVA_HOME[] = "-vt_java_home";
constexpr char LONG_AGENT_ENTRY[] = "VELTRA_ARGS_%d entry";
constexpr char LONG_INPUT_LINE[] = "line";
constexpr char LONG_INPUT_WHERE[] = "-vt_input file %s";

/* --- messages after the program's name --- */

constexpr char INVALID_VALUE[] = "invalid value for ";
constexpr char CHECK_VM_CHOICES[] = "-vt_check_vm=[true|false]";
constexpr char NO_WORKING_DIR[] = "could not determine working directory";

/* --- other lines on standard error --- */

constexpr char CLASSPATH_REFUSED[] = "vtlauncher: Unable to set CLASSPATH";  // no line end
constexpr char INPUT_OPEN_ERRNO[] = "Error opening input file";              // perror
constexpr char INPUT_READ_ERRNO[] = "Error reading input file";              // perror

/* --- warnings: level 1 --- */

constexpr char GREEN_THREADS[] = "green threads not supported; using native threads\n";
constexpr char HOTSPOT_12[] = "Hotspot not supported with JDK 1.2.x; using Classic VM\n";
constexpr char HOTSPOT_13[] = "1.3 Hotspot is not a supported VM\n";
constexpr char JAVA2_IS_11[] = "Java2 VM was specified but \"%s\" appears to be a 1.1 VM";
constexpr char JAVA2_UNKNOWN[] = "Java2 VM was specified but \"%s\" is not a recognized Java2 VM";
constexpr char UNKNOWN_OPTION[] = "unknown option %.*s";  // the name, before any "="
constexpr char UNKNOWN_OPTION_NEAREST[] = "unknown option %.*s; did you mean %s?";
constexpr char CROWDED_INPUT_LINE[] =
    "-vt_input file %s: more than one option on the line \"%s\"; a -vt_ option takes a line of its own";
constexpr char JDK11_EXE[] = "jdk11 explicitly set java_exe and this will be used\n\tIn general, this should "
                             "not be done\n\tas it MUST point to a VM modified by Tessary group";

/* --- warnings: level 2 --- */

constexpr char OBSOLETE_VERSION11[] = "Using obsolete option -vt_version11";
constexpr char OBSOLETE_JDK11HOME[] = "Using obsolete option -vt_jdk11home";
constexpr char JAVA_HOME_FOR_JDK11[] = "using improper option -vt_java_home with a jdk11 VM";

}  // namespace launcher::msg

#endif
