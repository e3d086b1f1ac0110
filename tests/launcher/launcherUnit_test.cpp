// The launcher's functions on their own: word splitting, the VM argument
// vector, the version classification and the options-file path fix.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher.h"
#include "parseOption_table.h"

using namespace launcher;

namespace {

// What the launcher keeps until exit stays reachable here, as it does in the
// launcher through its vector.
std::vector<char *> &kept = *new std::vector<char *>;

// splitArg returns a linked list with the last word at its head, so the vector is filled from the
// end. For "'a b' c" the count is 2: c goes to slot 1, then a b to slot 0. The text is a literal
// with its const cast away, so this works only while splitArg does not write into its input.
std::vector<std::string> words(const char *text) {
  struct _java_arg *list = nullptr;
  int count = 0;
  splitArg(const_cast<char *>(text), &list, &count);
  std::vector<std::string> out(count);
  for (int i = count - 1; i >= 0; i--) {
    out[i] = list->arg;
    kept.push_back(list->arg);
    // The link is read before its node is freed. Only the node goes; the word itself stays in
    // kept.
    struct _java_arg *next = list->next;
    std::free(list);
    list = next;
  }
  return out;
}

// A quote groups words only where a word starts: in -Dx='a b' it stands inside the word, so the
// blank still splits. A closing quote ends the word even if text follows directly, an unclosed one
// runs to the end, and empty quotes yield no word. A tab does not separate words.
TEST(SplitArg, WordsAndQuotes) {
  struct Case {
    const char *text;
    std::vector<std::string> words;
  } cases[] = {
      {"'a b' c", {"a b", "c"}},
      {"-Dx='a b'", {"-Dx='a", "b'"}},
      {"   ", {}},
      {"\"\" x ''", {"x"}},
      {"\"a b\"c d", {"a b", "c", "d"}},
      {"\"unclosed rest", {"unclosed rest"}},
      {"a\tb  c", {"a\tb", "c"}},
      {"it's", {"it's"}},
      {"'x \"y\" z'", {"x \"y\" z"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(words(c.text), c.words) << c.text;
}

// Without a usable quoted version, the order in which substrings are tried matters, not their
// place in the text: "1.3.0 and 1.2.2" gives 8, the code of 1.2.2, and "1.3 then 1.1.8" gives 4. A
// text that names both flavours counts as HotSpot only.
TEST(ClassifyVersionOutput, VersionVendorFlavour) {
  struct Case {
    const char *text;
    int code, vendor;
    unsigned flavour;
  } cases[] = {
      {"java version \"1.2.2\"\nClassic VM (build 1.2.2-L, green threads)", 8, 1, FLAVOUR_CLASSIC},
      {"java version \"1.3.0\"\nJava HotSpot(TM) Client VM (build 1.3.0)", 10, 1, FLAVOUR_HOTSPOT},
      {"java version \"1.3.1\"", 9, 1, 0},
      {"java version \"1.3.0\"\nClassic VM (IBM build cx130)", 10, 2, FLAVOUR_CLASSIC},
      {"java version \"1.1.8\"", 4, 1, 0},
      {"java version \"1.1.7B\"", 3, 1, 0},
      {"java version \"1.1.6\"", 1, 1, 0},
      {"java version \"1.2\"", 6, 1, 0},
      {"java version \"1.2.0\"", 6, 1, 0},
      {"java version \"1.2.1\"", 7, 1, 0},
      {"1.22", 8, 1, 0},
      {"java version \"1.2.5\"", 5, 1, 0},
      {"IBM something", 0, 2, 0},
      {"1.3.0 and 1.2.2", 8, 1, 0},
      {"1.3 then 1.1.8", 4, 1, 0},
      {"HotSpot Classic", 0, 1, FLAVOUR_HOTSPOT},
      // Current VMs: the quoted version decides, before any substring.
      {"openjdk version \"17.0.15\" 2025-04-15\nOpenJDK 64-Bit Server VM", VER_9, 1, 0},
      {"java version \"1.8.0_392\"\nJava HotSpot(TM) 64-Bit Server VM (build 25.392-b08)", VER_14, 1, FLAVOUR_HOTSPOT},
      {"java version \"1.4.2_19\"", VER_14, 1, 0},
      {"openjdk version \"25\" 2025-09-16", VER_9, 1, 0},
      {"openjdk version \"26-ea\" 2026-03-17", VER_9, 1, 0},
      {"java version \"9-ea\"", VER_9, 1, 0},
      {"openjdk version \"1.9.0-ea\"", VER_9, 1, 0},
      {"openjdk version \"21.0.1\" 2023-10-17 LTS\nOpenJDK Runtime Environment Zulu21.30+19-CA", VER_9, 1, 0},
      {"java version \"1.8.0\"\nIBM J9 VM (build 2.9)", VER_14, 2, 0},
      // Old or no quoted versions keep the substring rules.
      {"java version \"1.3.1\" Zulu21.30", 9, 1, 0},
      {"openjdk version \"8\" build 1.2.2", 8, 1, 0},
      {"openjdk version \"17.0.1 unclosed 1.3.0", 10, 1, 0},
      {"openjdk version \"17x\" 1.2.1", 7, 1, 0},
      {"version \"1.10\"", VER_9, 1, 0},
      {"version \"99999999999999\" 1.1.8", 4, 1, 0},
  };
  for (const auto &c : cases) {
    // One word packs version, vendor and flavour. Each part is checked apart, so a failure shows
    // which one is wrong.
    const unsigned info = classifyVersionOutput(c.text);
    EXPECT_EQ(vmInfoVersion(info), c.code) << c.text;
    EXPECT_EQ(vmInfoVendor(info), c.vendor) << c.text;
    EXPECT_EQ(info & (FLAVOUR_CLASSIC | FLAVOUR_HOTSPOT), c.flavour) << c.text;
    // No bit from 18 upwards may be set, which catches stray bits the three checks before it would
    // not show.
    EXPECT_EQ(info >> 18, 0u) << c.text;
  }
}

TEST(ClassifyReleaseFile, VersionVendorAndDamage) {
  struct Case {
    // A std::string, not a C string, because one row holds a zero byte. Its explicit length of 19
    // takes in the 18 characters up to the newline and the zero byte, and leaves the final newline
    // out.
    std::string text;
    unsigned info;  // 0: refused
  } cases[] = {
      {"IMPLEMENTOR=\"Debian\"\nJAVA_VERSION=\"17.0.15\"\nMODULES=\"java.base java.se\"\n", VER_9 | VENDOR_OTHER << 8},
      {"JAVA_VERSION=\"1.8.0_392\"\r\nOS_NAME=\"Linux\"\r\n", VER_14 | VENDOR_OTHER << 8},
      {"# built here\n\nIMPLEMENTOR=\"IBM Corporation\"\nJAVA_VERSION=\"21.0.2\"", VER_9 | VENDOR_IBM << 8},
      {"JAVA_VERSION=25\nSOURCE=\".:git:cda0a17\"\n", VER_9 | VENDOR_OTHER << 8},
      {"JAVA_VERSION=\"1.3.1\"\n", 0},                    // not current: the VM is asked
      {"OS_NAME=\"Linux\"\n", 0},                         // no version
      {"JAVA_VERSION=\"17\"\nJAVA_VERSION=\"21\"\n", 0},  // twice
      {"JAVA_VERSION=\"17.0.1\nIMPLEMENTOR=\"x\"\n", 0},  // open quote
      {"JAVA_VERSION=\"17\"\ngarbage line\n", 0},         // not NAME=value
      {"JAVA VERSION=\"17\"\n", 0},                       // not a name
      {std::string("JAVA_VERSION=\"17\"\n\0\n", 19), 0},  // zero byte
      {"", 0},
  };
  for (const auto &c : cases) {
    // Null again for each row, because the reason must be set exactly when the file is refused and
    // stay null when a version is found.
    const char *why = nullptr;
    EXPECT_EQ(classifyReleaseFile(c.text.data(), c.text.size(), &why), c.info) << c.text;
    EXPECT_EQ(why != nullptr, c.info == 0) << c.text;
  }
}

TEST(ReadReleaseFile, BesideTheRealExecutable) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // directories.
  const std::string root = std::filesystem::temp_directory_path() / ("vt-release-" + std::to_string(getpid()));
  const std::string home = root + "/jdk", exe = home + "/bin/java";
  std::filesystem::create_directories(home + "/bin");
  std::ofstream(exe) << "#!/bin/sh\n";
  // A file written through a stream has no execute permission, and without it the executable is
  // refused, as tested further down.
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  const char *why = nullptr;
  EXPECT_EQ(readReleaseFile(exe.c_str(), &why), 0u);  // no release file yet
  std::ofstream(home + "/release") << "JAVA_VERSION=\"17.0.15\"\n";
  EXPECT_EQ(readReleaseFile(exe.c_str(), &why), VER_9 | VENDOR_OTHER << 8) << why;
  // Through a link elsewhere, as /usr/bin/java: the target's installation.
  std::filesystem::create_directories(root + "/usr/bin");
  // Beside the link's own directory there is no release file, so the right answer can come only
  // from following the link to jdk/bin/java.
  std::filesystem::create_symlink(exe, root + "/usr/bin/java");
  EXPECT_EQ(readReleaseFile((root + "/usr/bin/java").c_str(), &why), VER_9 | VENDOR_OTHER << 8) << why;
  // Not executable, missing, or a release file over the bound: the VM is asked.
  std::filesystem::permissions(exe, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(readReleaseFile(exe.c_str(), &why), 0u);
  // Executable again, so that the refusals that follow have no cause but the one they test.
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  EXPECT_EQ(readReleaseFile((home + "/bin/none").c_str(), &why), 0u);
  // The first line alone would be accepted as version 17. The comment line of RELEASE_FILE_MAX
  // characters pushes the file over the bound, so its length is the only reason left to refuse it.
  std::ofstream(home + "/release") << "JAVA_VERSION=\"17\"\n" << std::string(RELEASE_FILE_MAX, '#') << "\n";
  EXPECT_EQ(readReleaseFile(exe.c_str(), &why), 0u);
  EXPECT_STREQ(why, "the release file is too long");
  std::filesystem::remove_all(root);
}

// getJavaArgs reads and changes the launcher's global state, so SetUp puts that state back before
// each test, and some tests call it again between two builds. num_veltra_args is not reset and
// grows from test to test; tests therefore save it first and compare against the saved value.
class JavaArgs : public ::testing::Test {
protected:
  void SetUp() override {
    vm = VM_JAVA2;
    prog_dir = "/opt/vt";
    jdk11_home = nullptr;
    append = 0;
    is_applet = 0;
    user_class = nullptr;
    vmflavour = nullptr;
    has_vmflavour = 0;
    java_exe = const_cast<char *>("/opt/jdk/bin/java");
  }

  // Runs getJavaArgs on the given words behind a program name and returns what lies between the
  // null slots at both ends. For two words passed on, count is 4 and the words are v[1] and v[2].
  // No null follows the last argument, so getJavaArgs has to go by the count it is given.
  std::vector<std::string> build(std::vector<const char *> args) {
    args.insert(args.begin(), "vtlauncher");
    int count = 0;
    char **v = getJavaArgs(static_cast<int>(args.size()), const_cast<char **>(args.data()), &count);
    EXPECT_EQ(v[0], nullptr);
    EXPECT_EQ(v[count - 1], nullptr);
    std::vector<std::string> out;
    for (int i = 1; i < count - 1; i++) {
      out.push_back(v[i]);
      // The strings outlive the vector that held them, because launcher globals such as user_class
      // may still point at one of them.
      kept.push_back(v[i]);
    }
    std::free(v);
    return out;
  }
};

// Called directly, since build returns only the words and would hide the count.
TEST_F(JavaArgs, OnlyProgramNameGivesTwoNullSlots) {
  const char *args[] = {"vtlauncher", nullptr};
  int count = 0;
  char **v = getJavaArgs(1, const_cast<char **>(args), &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(v[0], nullptr);
  EXPECT_EQ(v[1], nullptr);
  std::free(v);
}

TEST_F(JavaArgs, ClassPathIsLengthened) {
  using V = std::vector<std::string>;
  EXPECT_EQ(build({"-cp", "lib"}), (V{"-cp", "lib:/opt/vt/vtagent.jar:"}));
  EXPECT_EQ(build({"-classpath", ""}), (V{"-classpath", ":/opt/vt/vtagent.jar:"}));
  // The agent's archive goes inside the closing quote; after it, the archive would fall outside
  // the quoted value.
  EXPECT_EQ(build({"-cp", "\"a b\""}), (V{"-cp", "\"a b:/opt/vt/vtagent.jar:\""}));
  // The value is consumed whole: not split, not taken as the class.
  EXPECT_EQ(build({"-cp", "x y", "Foo"}), (V{"-cp", "x y:/opt/vt/vtagent.jar:", "Foo"}));
  // For a 1.1 VM the JDK's own classes.zip is added in place of the agent's archive. It comes
  // before the user's path unless append is set, which puts it after.
  vm = VM_JDK11;
  jdk11_home = const_cast<char *>("/opt/jdk");
  EXPECT_EQ(build({"-cp", "lib"}), (V{"-cp", "/opt/jdk/lib/classes.zip:lib:"}));
  append = 1;
  EXPECT_EQ(build({"-cp", "lib"}), (V{"-cp", "lib:/opt/jdk/lib/classes.zip:"}));
}

// The value is far longer than a usual path buffer, so a fixed-size copy would cut it or overrun.
TEST_F(JavaArgs, ClassPathOfAnyLength) {
  const std::string path(100000, 'c');
  const auto v = build({"-cp", path.c_str(), "Foo"});
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[1], path + ":/opt/vt/vtagent.jar:");
}

TEST_F(JavaArgs, ProgramNameFlavourAndOwnOptions) {
  using V = std::vector<std::string>;
  // The next free entry number. The program name is exported under it, and the count then stands
  // at n + 1.
  const int n = num_veltra_args;
  EXPECT_EQ(build({"-native", "-green", "Foo", "-vt_quiet", "Bar"}), (V{"-native", "-green", "Foo", "Bar"}));
  // The first flavour word is remembered although -green follows it; both still reach the VM.
  EXPECT_STREQ(vmflavour, "-native");
  EXPECT_TRUE(has_vmflavour);
  EXPECT_STREQ(user_class, "Foo");
  // Only the program name adds an entry here. The -vt_quiet word is dropped from the VM's words,
  // even after the class, but not exported by this call.
  EXPECT_EQ(num_veltra_args, n + 1);
  EXPECT_STREQ(std::getenv(("VELTRA_ARGS_" + std::to_string(n)).c_str()), "-vt_program_name=Foo");
}

// The command line's elements reach the VM as the shell split them, blanks
// and quotes included (only lines of the options file are split into
// words); the program, its archive or module, and its arguments as java
// hands them over.
TEST_F(JavaArgs, CommandLineElementsReachTheVmWhole) {
  using V = std::vector<std::string>;
  EXPECT_EQ(build({"-XX:OnError=kill -9 %p", "-Dx='a b'", "Foo", "a b", "'q'", "\"\""}),
            (V{"-XX:OnError=kill -9 %p", "-Dx='a b'", "Foo", "a b", "'q'", "\"\""}));
  EXPECT_EQ(build({"-jar", "my app.jar", "x  y"}), (V{"-jar", "my app.jar", "x  y"}));
  EXPECT_EQ(build({"-m", "m/a.B", "--opt=\"v w\""}), (V{"-m", "m/a.B", "--opt=\"v w\""}));
  EXPECT_EQ(build({"page.html", "a b"}), (V{"-Dapplication.home=\"/opt/jdk\"",
                                            "-Djava.class.path=\"/opt/jdk/lib/tools.jar;/opt/jdk/classes\"",
                                            "sun.applet.AppletViewer", "page.html", "a b"}));
}

// The program is found as java reads its command line; what is passed to
// the VM does not change.
TEST_F(JavaArgs, ProgramNameAsJavaFindsTheProgram) {
  // An archive gives its file name without directory and extension, in either case of .jar. A
  // module gives the last part of its main class, or the whole module name if no class follows.
  // Options such as -p take the next word as their value, so mods is not mistaken for the program.
  struct Case {
    std::vector<const char *> args;
    const char *name;  // null: none exported
  } cases[] = {
      {{"-jar", "dir/app.jar", "php9.cnf"}, "app"},
      {{"-Xmx1g", "-jar", "/opt/App.JAR", "x"}, "App"},
      {{"-m", "jdk.compiler/com.sun.tools.javac.Main", "-version"}, "Main"},
      {{"--module", "app.mod", "x"}, "app.mod"},
      {{"--module=app.mod/org.app.Start"}, "Start"},
      {{"@opts.txt", "Foo"}, "Foo"},
      {{"-p", "mods", "--add-modules", "ALL-SYSTEM", "--upgrade-module-path", "up", "Foo", "x"}, "Foo"},
      {{"Foo", "-jar", "x.jar"}, "Foo"},
      {{"-jar", "/dir/"}, nullptr},
      {{"@opts.txt"}, nullptr},
  };
  for (const auto &c : cases) {
    // A name that is already set wins over one that is found, so the previous row's name would
    // otherwise stay in force.
    user_class = nullptr;
    const int n = num_veltra_args;
    std::vector<std::string> expected(c.args.begin(), c.args.end());
    EXPECT_EQ(build(c.args), expected) << c.args[0];
    const std::string entry = "VELTRA_ARGS_" + std::to_string(n);
    if (c.name == nullptr) {
      EXPECT_EQ(user_class, nullptr) << c.args[0];
      EXPECT_EQ(num_veltra_args, n) << c.args[0];
      continue;
    }
    EXPECT_STREQ(user_class, c.name) << c.args[0];
    EXPECT_EQ(num_veltra_args, n + 1) << c.args[0];
    EXPECT_EQ(std::string(std::getenv(entry.c_str())), std::string("-vt_program_name=") + c.name);
    // The next round overwrites user_class, so the name is kept reachable here first.
    kept.push_back(user_class);
  }
  // A name the user gave wins over the archive's.
  user_class = const_cast<char *>("Mine");
  const int n = num_veltra_args;
  build({"-jar", "app.jar"});
  EXPECT_STREQ(user_class, "Mine");
  // A name set beforehand is not exported by this call either, so the count stays put.
  EXPECT_EQ(num_veltra_args, n);
}

TEST_F(JavaArgs, AppletPage) {
  using V = std::vector<std::string>;
  const int n = num_veltra_args;
  // The home is java_exe without its bin/java: /opt/jdk/bin/java gives /opt/jdk. The page becomes
  // user_class, but no program name entry is added for it.
  EXPECT_EQ(build({"page.html", "x"}),
            (V{"-Dapplication.home=\"/opt/jdk\"", "-Djava.class.path=\"/opt/jdk/lib/tools.jar;/opt/jdk/classes\"",
               "sun.applet.AppletViewer", "page.html", "x"}));
  EXPECT_TRUE(is_applet);
  EXPECT_STREQ(user_class, "page.html");
  EXPECT_EQ(num_veltra_args, n);

  // The first build left is_applet and user_class set, which would spoil the next check.
  SetUp();
  // A page with a leading slash passes through as an ordinary word, and so does the page.HTML
  // after it.
  EXPECT_EQ(build({"/tmp/page.html", "page.HTML"}), (V{"/tmp/page.html", "page.HTML"}));
  EXPECT_FALSE(is_applet);

  SetUp();
  // A 1.1 VM gets the viewer class but neither of the two properties.
  vm = VM_JDK11;
  EXPECT_EQ(build({"a.htm"}), (V{"sun.applet.AppletViewer", "a.htm"}));

  SetUp();
  // Nothing stands before bin here, so there is no home to build the properties from, and the page
  // passes through unchanged.
  java_exe = const_cast<char *>("bin/java");
  EXPECT_EQ(build({"a.htm"}), (V{"a.htm"}));
}

TEST_F(JavaArgs, AppletPropertyOverItsBufferIsRefused) {
  // The home alone is over 1200 characters, well past the limit of 999. The string must outlive
  // the build, because java_exe points into it.
  const std::string exe = "/" + std::string(1200, 'h') + "/bin/java";
  java_exe = const_cast<char *>(exe.c_str());
  // The launcher ends the process on this error, so the build runs in a child process and the test
  // program goes on.
  EXPECT_EXIT(build({"page.html"}), ::testing::ExitedWithCode(1), "applet property longer than 999 characters");
}

// The prompt after the VM has run, including the row a run from outside
// cannot reach: a child that could not be started or waited for.
TEST(Shutdown, PromptsAsExitPromptAsks) {
  // Standard input is swapped for /dev/null, so that waiting for ENTER meets the end of input at
  // once instead of hanging. The saved descriptor puts it back at the end.
  const int in = dup(0);
  const int devnull = open("/dev/null", O_RDONLY);
  dup2(devnull, 0);
  close(devnull);
  // Nothing is asked if no VM ran or the mode is 0. Mode 1 asks after status 3 but not after 0 or
  // 255, unless the child was not started, which makes 255 ask too. Mode 2 asks even after status
  // 0.
  struct Case {
    int ran, mode, started, status;
    bool prompts;
  } cases[] = {
      {0, 2, 1, 1, false}, {1, 0, 0, 255, false}, {1, 1, 1, 0, false}, {1, 1, 1, 255, false},
      {1, 1, 1, 3, true},  {1, 1, 0, 255, true},  {1, 2, 1, 0, true},
  };
  for (const auto &c : cases) {
    normal_ret = c.ran;
    exit_prompt = c.mode;
    proc_status = c.started;
    ret_status = c.status;
    ::testing::internal::CaptureStderr();
    // Qualified, because the system's socket function has the same name.
    launcher::shutdown();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.prompts ? "\nPress ENTER to close this window..." : "")
        << c.ran << c.mode << c.started << c.status;
  }
  // The last row leaves mode 2 behind, which would make a later shutdown in this process prompt.
  normal_ret = 0;
  exit_prompt = 0;
  dup2(in, 0);
  close(in);
}

TEST(FixInputArgPath, FileOnlyInLaunchDir) {
  namespace fs = std::filesystem;
  // An array and not a pointer to a literal, because mkdtemp writes the generated name into it.
  char tmpl[] = "/tmp/vt-fix-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  fs::create_directories(root + "/start");
  fs::create_directories(root + "/elsewhere");
  std::ofstream(root + "/start/opts") << "-mx64m\n";
  std::strcpy(launch_dir, (root + "/start").c_str());
  // The current directory belongs to the whole process, so it has to be put back for the tests
  // that follow.
  const auto old = fs::current_path();

  fs::current_path(root + "/start");
  // The file is found from the current directory, so the option needs no fix, and null says so.
  EXPECT_EQ(fixInputArgPath(const_cast<char *>("-vt_input=opts")), nullptr);
  fs::current_path(root + "/elsewhere");
  // The value ends at the second equals sign: from opts=x only opts is looked up, and =x is
  // missing from the result. The caller frees the returned string.
  char *fixed = fixInputArgPath(const_cast<char *>("-vt_input=opts=x"));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(std::string(fixed), "-vt_input=" + root + "/start/opts");
  std::free(fixed);
  EXPECT_EQ(fixInputArgPath(const_cast<char *>("-vt_input=missing")), nullptr);
  // The option's name is matched with its case, so this is not an input option at all.
  EXPECT_EQ(fixInputArgPath(const_cast<char *>("-VT_INPUT=opts")), nullptr);
  EXPECT_EQ(fixInputArgPath(const_cast<char *>("-vt_input=")), nullptr);

  // Left before the tree is removed, so that the process does not stay in a deleted directory.
  fs::current_path(old);
  fs::remove_all(root);
}

}  // namespace

// The table the warnings about unknown options consult must not lag behind
// what the usage text offers.
TEST(Usage, EveryOptionItNamesIsKnown) {
  testing::internal::CaptureStderr();
  usage();
  const std::string text = testing::internal::GetCapturedStderr();
  int named = 0;
  for (size_t at = text.find("-vt_"); at != std::string::npos; at = text.find("-vt_", at + 1)) {
    // The scan starts past the four characters of -vt_ and stops at the first one that cannot
    // belong to a name, so text like -vt_input=file gives -vt_input.
    size_t end = at + 4;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
      end++;
    const std::string name = text.substr(at, end - at);
    EXPECT_NE(UT_findKnownOption(name.c_str()), nullptr) << name;
    named++;
  }
  // A usage text that printed nothing would pass the loop without a single check. The count is of
  // mentions, so an option named twice counts twice.
  EXPECT_GT(named, 40);
}
