// The VM argument vector: Java options passed on, the class path lengthened
// with the tool's entries, the class or applet page found, the launcher's
// own options dropped, and arguments with blanks or quotes split into words.
#include "launcher.h"
#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general_string.h"
#include "parseOption.h"

namespace launcher {

namespace {

void push(char *arg, struct _java_arg **list, int *count) {
  auto *record = static_cast<struct _java_arg *>(std::malloc(sizeof(struct _java_arg)));
  if (record == nullptr)
    launcherError(msg::NO_MEMORY);
  record->arg = arg;
  record->next = *list;
  *list = record;
  (*count)++;
}

bool isFlavour(const char *arg) {
  return std::strcmp(arg, "-classic") == 0 || std::strcmp(arg, "-hotspot") == 0 || std::strcmp(arg, "-native") == 0 ||
         std::strcmp(arg, "-green") == 0;
}

// The value of -classpath or -cp with the tool's entry added; surrounding
// double quotes stay around the whole result.
char *lengthenClassPath(const char *value) {
  char *copy = copyText(value);
  char *core = copy;
  const char *open = "";
  const char *close = "";
  if (*core == '"') {
    open = "\"";
    core++;
  }
  const size_t length = std::strlen(core);
  if (length > 0 && core[length - 1] == '"') {
    core[length - 1] = '\0';
    close = "\"";
  }
  char *path = toolClassPath(core);
  char *result = newText("%s%s%s", open, path, close);
  std::free(path);
  std::free(copy);
  return result;
}

// The Java home above java_exe (its last two parts cut off), or null when
// the path has fewer than two "/".
char *javaHome() {
  const char *last = std::strrchr(java_exe, '/');
  if (last == nullptr)
    return nullptr;
  const char *second = last;
  while (second > java_exe && *--second != '/') {
  }
  if (*second != '/' || second == last)
    return nullptr;
  char *home = copyText(java_exe);
  home[second - java_exe] = '\0';
  return home;
}

char *appletProperty(const char *format, const char *home) {
  char text[APPLET_PROP_SIZE];
  const int n = std::snprintf(text, sizeof text, format, home, home);
  if (n < 0 || n >= APPLET_PROP_SIZE)
    refuseTooLong(msg::LONG_APPLET_PROPERTY, APPLET_PROP_SIZE - 1);
  return copyText(text);
}

void appendAppletViewer(struct _java_arg **list, int *count) {
  if (vm == VM_JDK11) {
    push(const_cast<char *>("sun.applet.AppletViewer"), list, count);
    return;
  }
  char *home = javaHome();
  if (home == nullptr)
    return;
  push(appletProperty("-Dapplication.home=\"%s\"", home), list, count);
  push(appletProperty("-Djava.class.path=\"%s/lib/tools.jar;%s/classes\"", home), list, count);
  push(const_cast<char *>("sun.applet.AppletViewer"), list, count);
  std::free(home);
}

// The program's name, told to the agent unless the user named it. Returns
// whether name was taken (and is kept until exit).
bool programNamed(char *name) {
  if (user_class != nullptr || *name == '\0')
    return false;
  user_class = name;
  char *entry = newText("-vt_program_name=%s", name);
  addAgentArg(entry);
  std::free(entry);
  return true;
}

// As programNamed for a name made here.
void programNamedCopy(char *name) {
  if (!programNamed(name))
    std::free(name);
}

// The first argument that is neither an option nor an absolute path names
// the class or the applet page.
void programFound(char *arg, struct _java_arg **list, int *count) {
  if (is_applet || UT_EndsWith(arg, ".html") || UT_EndsWith(arg, ".htm")) {
    is_applet = 1;
    appendAppletViewer(list, count);
    if (user_class == nullptr)
      user_class = arg;
    return;
  }
  programNamed(arg);
}

// java's options whose value is the next argument: that value names no
// program. The class path options are read before this.
bool takesValue(const char *arg) {
  static const char *const options[] = {
      "-p",
      "--module-path",
      "--upgrade-module-path",
      "--add-modules",
      "--limit-modules",
      "--add-reads",
      "--add-exports",
      "--add-opens",
      "--patch-module",
      "--source",
      "-d",
      "--describe-module",
      "--enable-native-access",
  };
  for (const char *option : options)
    if (std::strcmp(arg, option) == 0)
      return true;
  return false;
}

// "dir/app.jar" names the program app.
char *archiveName(const char *archive) {
  const char *slash = std::strrchr(archive, '/');
  char *name = copyText(slash != nullptr ? slash + 1 : archive);
  const size_t length = std::strlen(name);
  if (length > 4 && UT_strcasecmp(name + length - 4, ".jar") == 0)
    name[length - 4] = '\0';
  return name;
}

// "module/pkg.Main" names the program Main; a module alone, by its main
// class that only the module knows, is named after the module.
char *moduleProgramName(const char *module) {
  const char *slash = std::strchr(module, '/');
  if (slash == nullptr)
    return copyText(module);
  const char *dot = std::strrchr(slash + 1, '.');
  return copyText(dot != nullptr ? dot + 1 : slash + 1);
}

// Finds the program as java reads its command line: the archive of -jar,
// the main class of -m or --module, else the first argument that is no
// option, no option's value, no @argfile and no absolute path.
class ProgramSearch {
public:
  // Looks at argv[i], a non-empty argument, in order.
  void look(int argc, char **argv, int i, struct _java_arg **list, int *count) {
    if (found_ || i == value_)
      return;
    char *arg = argv[i];
    char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(arg, "-jar") == 0 && next != nullptr) {
      found_ = true;
      programNamedCopy(archiveName(next));
    } else if ((std::strcmp(arg, "-m") == 0 || std::strcmp(arg, "--module") == 0) && next != nullptr) {
      found_ = true;
      programNamedCopy(moduleProgramName(next));
    } else if (std::strncmp(arg, "--module=", 9) == 0) {
      found_ = true;
      programNamedCopy(moduleProgramName(arg + 9));
    } else if (takesValue(arg)) {
      value_ = i + 1;
    } else if (arg[0] != '-' && arg[0] != '/' && arg[0] != '@') {
      found_ = true;
      programFound(arg, list, count);
    }
    if (found_)
      program_from_ = i + 1;
  }

  // Whether argv[i] comes after the program's name (or is the archive or
  // module that names it): the program's own, which java hands over as
  // given, blanks and quotes included.
  bool programsOwn(int i) const { return program_from_ > 0 && i >= program_from_; }

private:
  bool found_ = false;
  int value_ = 0;         // index of an option's value
  int program_from_ = 0;  // index of the first element after the program's name
};

}  // namespace

bool isClassPathOption(const char *arg) {
  return arg != nullptr &&
         (std::strcmp(arg, "-classpath") == 0 || std::strcmp(arg, "-cp") == 0 || std::strcmp(arg, "--class-path") == 0);
}

const char *joinedClassPath(const char *arg) {
  constexpr char joined[] = "--class-path=";
  return arg != nullptr && std::strncmp(arg, joined, sizeof joined - 1) == 0 ? arg + sizeof joined - 1 : nullptr;
}

char *toolClassPath(const char *user) {
  const bool jdk11 = vm == VM_JDK11 && jdk11_home != nullptr;
  char *tool = jdk11 ? newText("%s/lib/classes.zip", jdk11_home) : newText("%s/vtagent.jar", prog_dir);
  if (user == nullptr)
    return tool;
  char *path = jdk11 && !append ? newText("%s:%s:", tool, user) : newText("%s:%s:", user, tool);
  std::free(tool);
  return path;
}

void splitArg(char *text, struct _java_arg **list, int *count) {
  char *copy = copyText(text);  // the words point into it
  const int before = *count;
  char *p = copy;
  while (*p) {
    if (*p == ' ') {
      p++;
      continue;
    }
    char *word;
    if (*p == '"' || *p == '\'') {
      const char quote = *p++;
      word = p;
      while (*p && *p != quote)
        p++;
    } else {
      word = p;
      while (*p && *p != ' ')
        p++;
    }
    const bool more = *p != '\0';
    *p = '\0';
    if (*word)
      push(word, list, count);
    if (more)
      p++;
  }
  if (*count == before)
    std::free(copy);
}

char **getJavaArgs(int argc, char **argv, int *countOut) {
  struct _java_arg *list = nullptr;
  int count = 0;
  push(nullptr, &list, &count);
  if (vm == VM_UNDETERMINED)
    launcherError(msg::UNKNOWN_VM_KIND);

  ProgramSearch program;
  for (int i = 1; i < argc; i++) {
    char *arg = argv[i];
    if (arg == nullptr || *arg == '\0')
      continue;
    if (vmflavour == nullptr && isFlavour(arg)) {
      vmflavour = arg;
      has_vmflavour = 1;
    }
    // A --class-path without a value is left to the VM, which names it in
    // its own error; the launcher's text names -classpath.
    const bool lastArg = i == argc - 1;
    if (isClassPathOption(arg) && !(lastArg && std::strcmp(arg, "--class-path") == 0)) {
      if (lastArg)
        launcherError(msg::CLASSPATH_WITHOUT_VALUE);
      push(arg, &list, &count);
      push(lengthenClassPath(argv[++i] ? argv[i] : ""), &list, &count);
      continue;
    }
    if (const char *value = joinedClassPath(arg)) {
      char *path = lengthenClassPath(value);
      push(newText("--class-path=%s", path), &list, &count);
      std::free(path);
      continue;
    }
    program.look(argc, argv, i, &list, &count);
    if (UT_compareOption(arg, "-vt_help")) {
      warnUnknownOptions();
      usage();
      if (exit_prompt == 2)
        promptForExit();
      std::exit(0);
    }
    if (UT_strncasecmp(arg, "-vt_", 4) == 0)
      continue;
    // The shell has split the command line already: a blank there was
    // quoted on purpose ("-XX:OnError=kill -9 %p"). A file's line may
    // hold several options.
    if (std::strpbrk(arg, " \"'") && !program.programsOwn(i) && fromInputFile(arg))
      splitArg(arg, &list, &count);
    else
      push(arg, &list, &count);
  }

  char **vector = static_cast<char **>(std::calloc(count + 1, sizeof(char *)));
  if (vector == nullptr)
    launcherError(msg::NO_MEMORY);
  for (int slot = count - 1; slot >= 0; slot--) {
    struct _java_arg *record = list;
    vector[slot] = record->arg;
    list = record->next;
    std::free(record);
  }
  *countOut = count + 1;
  return vector;
}

}  // namespace launcher
