// The VM argument vector built from an arbitrary command line. The input is
// cut at NUL bytes: the first byte picks the VM kind, the applet flag and
// the JDK home settings, the first text is java_exe, the rest are the
// command line's elements.
// Checked against a model of the rules: the vector has an empty slot 0, the
// arguments in order and a final null, with its count; the values of
// "-classpath", "-cp" and "--class-path" (apart, or joined by "=")
// lengthened with the tool's archive or the JDK's classes, quotes kept
// around the whole, a trailing "--class-path" passed on as it is; the first flavour switch recorded; the program
// found as java finds it: the archive of -jar or the class of -m named to
// the agent, else the first element that is neither an option, an option's
// value, an @argfile nor an absolute path taken as the class (named to the
// agent) or the page (after the applet viewer); the launcher's
// own options dropped; every other element passed on whole (the command
// line's are never split into words: only an options file's lines are).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "general_string.h"
#include "launcher.h"
#include "parseOption.h"

namespace {

using namespace launcher;

enum Kind { FROM_ARGV, LITERAL, HEAP };

struct Slot {
  std::string text;
  Kind kind;
};

bool flavour(const std::string &a) { return a == "-classic" || a == "-hotspot" || a == "-native" || a == "-green"; }

std::string lengthened(std::string v) {
  std::string open, close;
  if (!v.empty() && v[0] == '"') {
    open = "\"";
    v.erase(0, 1);
  }
  if (!v.empty() && v.back() == '"') {
    v.pop_back();
    close = "\"";
  }
  if (vm == VM_JDK11 && jdk11_home)
    return append ? open + v + ":" + jdk11_home + "/lib/classes.zip:" + close
                  : open + jdk11_home + "/lib/classes.zip:" + v + ":" + close;
  return open + v + ":" + prog_dir + "/vtagent.jar:" + close;
}

// java's options whose value is the next argument.
bool takesValue(const std::string &a) {
  for (const char *o : {"-p", "--module-path", "--upgrade-module-path", "--add-modules", "--limit-modules",
                        "--add-reads", "--add-exports", "--add-opens", "--patch-module", "--source", "-d",
                        "--describe-module", "--enable-native-access"})
    if (a == o)
      return true;
  return false;
}

// The program named by the value of -jar (the archive's base name without
// ".jar", any case) or of -m (the simple name of the class after "/", else
// the module).
std::string jarName(const std::string &v) {
  std::string base = v.substr(v.rfind('/') == std::string::npos ? 0 : v.rfind('/') + 1);
  if (base.size() > 4 && UT_strcasecmp(base.c_str() + base.size() - 4, ".jar") == 0)
    base.resize(base.size() - 4);
  return base;
}
std::string moduleName(const std::string &v) {
  const size_t slash = v.find('/');
  if (slash == std::string::npos)
    return v;
  const std::string cls = v.substr(slash + 1);
  const size_t dot = cls.rfind('.');
  return dot == std::string::npos ? cls : cls.substr(dot + 1);
}

struct Model {
  std::vector<Slot> slots;
  int flavour_at = -1;
  int program_at = -1;
  bool derived = false;  // the name is made from -jar or -m: a copy
  std::string name;
  bool applet = false;
  bool exits = false;
};

Model model(const std::vector<std::string> &args, bool applet_set) {
  Model m;
  m.applet = applet_set;
  bool seen = false;
  size_t value_at = 0;
  for (size_t i = 1; i < args.size(); i++) {
    const std::string &a = args[i];
    if (a.empty())
      continue;
    if (m.flavour_at < 0 && flavour(a))
      m.flavour_at = static_cast<int>(i);
    const bool last = i == args.size() - 1;
    if (a == "-classpath" || a == "-cp" || (a == "--class-path" && !last)) {
      if (last) {
        m.exits = true;
        return m;
      }
      m.slots.push_back({a, FROM_ARGV});
      m.slots.push_back({lengthened(args[++i]), HEAP});
      continue;
    }
    if (a.rfind("--class-path=", 0) == 0) {
      m.slots.push_back({"--class-path=" + lengthened(a.substr(13)), HEAP});
      continue;
    }
    const bool has_next = i + 1 < args.size();
    if (seen || i == value_at) {
    } else if (((a == "-jar" || a == "-m" || a == "--module") && has_next) || a.rfind("--module=", 0) == 0) {
      seen = true;
      m.derived = true;
      m.name = a == "-jar"                    ? jarName(args[i + 1])
               : a.rfind("--module=", 0) == 0 ? moduleName(a.substr(9))
                                              : moduleName(args[i + 1]);
      if (m.name.size() > 2900) {
        m.exits = true;
        return m;
      }
    } else if (takesValue(a)) {
      value_at = i + 1;
    } else if (a[0] != '-' && a[0] != '/' && a[0] != '@') {
      seen = true;
      m.program_at = static_cast<int>(i);
      if (m.applet || UT_EndsWith(a.c_str(), ".html") || UT_EndsWith(a.c_str(), ".htm")) {
        m.applet = true;
        if (vm == VM_JDK11) {
          m.slots.push_back({"sun.applet.AppletViewer", LITERAL});
        } else {
          size_t last = std::string(java_exe).rfind('/');
          size_t second =
              last == std::string::npos || last == 0 ? std::string::npos : std::string(java_exe).rfind('/', last - 1);
          if (second != std::string::npos) {
            std::string home = std::string(java_exe).substr(0, second);
            m.slots.push_back({"-Dapplication.home=\"" + home + "\"", HEAP});
            m.slots.push_back({"-Djava.class.path=\"" + home + "/lib/tools.jar;" + home + "/classes\"", HEAP});
            m.slots.push_back({"sun.applet.AppletViewer", LITERAL});
          }
        }
      } else if (a.size() > 2900) {
        m.exits = true;  // the agent entry would not fit
        return m;
      }
    }
    if (UT_compareOption(a.c_str(), "-vt_help")) {
      m.exits = true;
      return m;
    }
    if (UT_strncasecmp(a.c_str(), "-vt_", 4) == 0)
      continue;
    m.slots.push_back({a, FROM_ARGV});
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t pick = data[0];
  FuzzTexts in(data + 1, size - 1);
  std::string exe = in.next().substr(0, 400);
  std::vector<std::string> args = {"vtlauncher"};
  while (in.more() && args.size() < 40)
    args.push_back(in.next());

  vm = pick & 1 ? VM_JDK11 : VM_JAVA2;
  jdk11_home = pick & 2 ? const_cast<char *>("/opt/jdk") : nullptr;
  append = (pick >> 2) & 1;
  is_applet = (pick >> 3) & 1;
  prog_dir = "/opt/vt";
  java_exe = exe.data();
  user_class = nullptr;
  vmflavour = nullptr;
  has_vmflavour = 0;
  num_veltra_args = 0;
  debug_launcher = 0;
  exit_prompt = 0;

  Model m = model(args, is_applet);
  if (m.exits)
    return 0;

  std::vector<std::vector<char>> storage;
  std::vector<char *> argv;
  for (const std::string &a : args) {
    storage.emplace_back(a.begin(), a.end());
    storage.back().push_back('\0');
  }
  for (auto &s : storage)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  int count = -1;
  char **vector = getJavaArgs(static_cast<int>(args.size()), argv.data(), &count);
  FUZZ_CHECK(count == static_cast<int>(m.slots.size()) + 2);
  FUZZ_CHECK(vector[0] == nullptr && vector[count - 1] == nullptr);
  for (size_t i = 0; i < m.slots.size(); i++) {
    const char *got = vector[i + 1];
    FUZZ_CHECK(got != nullptr && m.slots[i].text == got);
    bool in_argv = false;
    for (char *a : argv)
      in_argv |= a && got >= a && got <= a + std::strlen(a);
    FUZZ_CHECK(in_argv == (m.slots[i].kind == FROM_ARGV));
  }

  // The settings it leaves for the later phases.
  FUZZ_CHECK(m.flavour_at < 0 ? vmflavour == nullptr : vmflavour == argv[m.flavour_at]);
  FUZZ_CHECK(has_vmflavour == (m.flavour_at >= 0 ? 1 : 0));
  FUZZ_CHECK(is_applet == (m.applet ? 1 : 0));
  if (m.derived)
    FUZZ_CHECK(m.name.empty() ? user_class == nullptr : user_class != nullptr && m.name == user_class);
  else
    FUZZ_CHECK(m.program_at < 0 ? user_class == nullptr : user_class == argv[m.program_at]);
  bool named = m.derived ? !m.name.empty() : m.program_at >= 0 && !m.applet;
  FUZZ_CHECK(num_veltra_args == (named ? 1 : 0));
  char *value = getenv("VELTRA_ARGS_0");
  FUZZ_CHECK((value != nullptr) == named);
  if (value) {
    FUZZ_CHECK(std::string("-vt_program_name=") + user_class == value);
    char *entry = value - std::strlen("VELTRA_ARGS_0=");
    unsetenv("VELTRA_ARGS_0");
    free(entry);
  }

  // What the launcher keeps until exit, released here.
  if (m.derived)
    free(user_class);
  for (size_t i = 0; i < m.slots.size(); i++) {
    if (m.slots[i].kind == HEAP)
      free(vector[i + 1]);
  }
  free(vector);
  return 0;
}
