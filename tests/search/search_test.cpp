#include "general_search.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// A scratch tree that is also the current directory; the environment
// variables the searches read are restored afterwards.
class SearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vt_search_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = fs::canonical(tmpl).string();
    oldCwd_ = fs::current_path();
    fs::current_path(root_);
    for (const char *v : kVars) {
      const char *val = std::getenv(v);
      saved_.emplace_back(v, val ? std::optional<std::string>(val) : std::nullopt);
      unsetenv(v);
    }
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    fs::remove_all(root_);
    for (auto &[name, val] : saved_) {
      if (val)
        setenv(name.c_str(), val->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  // Creates root/rel (and its directories) with the given mode.
  std::string file(const std::string &rel, mode_t mode = 0644) {
    const fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    chmod(p.c_str(), mode);
    return p.string();
  }
  std::string dir(const std::string &rel) {
    fs::create_directories(fs::path(root_) / rel);
    return root_ + "/" + rel;
  }
  static std::string str(const char *s) { return s != nullptr ? s : "<null>"; }
  // Takes ownership of a heap result.
  static std::string owned(char *s) {
    std::string r = str(s);
    std::free(s);
    return r;
  }

  static constexpr const char *kVars[] = {"VT_TEST_LIST", "PATH", "JAVA_HOME", "VELTRA_USER_JAVA_HOME"};
  std::string root_;
  fs::path oldCwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SearchTest, FindFileWalksTheListInOrder) {
  file("a/java");
  file("b/java");
  file("lib/java");
  dir("d/java");  // a directory is not a file
  file("java");
  const std::string r = root_;
  struct Case {
    std::string list;
    std::string expected;
  } cases[] = {
      {"/nowhere", r + "/java"},              // falls back to the current directory
      {r + "/a:" + r + "/b", r + "/a/java"},  // the first element wins
      {"/nowhere:" + r + "/b", r + "/b/java"},
      {"/nowhere::" + r + "/b", r + "//java"},  // empty element: the current directory
      {"/nowhere:", r + "//java"},
      {":/nowhere", r + "//java"},
      {"lib:" + r + "/a", r + "/lib/java"},  // relative element
      {r + "/d:" + r + "/b", r + "/b/java"},
  };
  for (const Case &c : cases) {
    setenv("VT_TEST_LIST", c.list.c_str(), 1);
    EXPECT_EQ(str(UT_FindFile("VT_TEST_LIST", "java")), c.expected) << c.list;
  }
  setenv("VT_TEST_LIST", "/nowhere", 1);
  EXPECT_EQ(UT_FindFile("VT_TEST_LIST", "nosuch"), nullptr);
  unsetenv("VT_TEST_LIST");
  EXPECT_EQ(UT_FindFile("VT_TEST_LIST", "java"), nullptr) << "unset: no fallback";
}

TEST_F(SearchTest, FindFilePassesOverCandidatesThatDoNotFit) {
  // An element padded with slashes so that element/java is exactly as long
  // as the buffer allows; element/javaX would be one longer, and cut it
  // would name the java file.
  file("e/java");
  std::string elem = root_ + "/e";
  elem.insert(root_.size(), UT_FIND_FILE_SIZE - 1 - 5 - elem.size(), '/');
  ASSERT_EQ(elem.size() + 5, static_cast<std::size_t>(UT_FIND_FILE_SIZE - 1));
  file("f/javaX");
  setenv("VT_TEST_LIST", (elem + ":" + root_ + "/f").c_str(), 1);
  EXPECT_EQ(str(UT_FindFile("VT_TEST_LIST", "java")), elem + "/java");
  EXPECT_EQ(str(UT_FindFile("VT_TEST_LIST", "javaX")), root_ + "/f/javaX");
  setenv("VT_TEST_LIST", elem.c_str(), 1);
  EXPECT_EQ(UT_FindFile("VT_TEST_LIST", "javaX"), nullptr);
}

TEST_F(SearchTest, FindExePathGivesTheDirectory) {
  file("bin/tool");
  setenv("VT_TEST_LIST", ("/nowhere:" + root_ + "/bin").c_str(), 1);
  EXPECT_EQ(str(UT_FindExePath("VT_TEST_LIST", "tool")), root_ + "/bin");
  EXPECT_EQ(UT_FindExePath("VT_TEST_LIST", "nosuch"), nullptr);
}

TEST_F(SearchTest, FindExeHomeResolvesTheProgramsDirectory) {
  file("bin/prog", 0755);
  file("alt/prog", 0644);  // not executable
  file("grp/prog", 0010);  // executable by its group only
  file("base/prog", 0700);
  dir("sub");
  const std::string r = root_;
  struct Case {
    std::optional<std::string> path;  // PATH, or unset
    std::string program;              // empty: a null program
    std::optional<std::string> base;
    std::string expected;
  } cases[] = {
      {std::nullopt, "", std::nullopt, "<null>"},
      {std::nullopt, r + "/bin/prog", std::nullopt, r + "/bin"},
      {std::nullopt, r + "/alt/prog", std::nullopt, "<null>"},
      {std::nullopt, "bin/prog", r, r + "/bin"},
      {std::nullopt, "../bin/prog", "sub", r + "/sub/../bin"},  // relative base, not normalised
      {std::nullopt, "./prog", r + "/bin", r + "/bin/."},
      {std::nullopt, "bin/prog", std::nullopt, r + "/bin"},  // base: the current directory
      {"/nowhere:alt:grp:bin:base", "prog", r, r + "/bin"},
      {r + "/base:" + r + "/bin", "prog", "/", r + "/base"},
      {"/nowhere", "prog", r + "/base", r + "/base"},  // no PATH match: the base
      {std::nullopt, "prog", r + "/base", r + "/base"},
      {std::nullopt, "prog", r, "<null>"},
      {std::nullopt, "/usr", std::nullopt, "/"},  // the root keeps its slash
  };
  for (const Case &c : cases) {
    if (c.path)
      setenv("PATH", c.path->c_str(), 1);
    else
      unsetenv("PATH");
    const char *program = c.program.empty() ? nullptr : c.program.c_str();
    EXPECT_EQ(owned(UT_FindExeHome(program, c.base ? c.base->c_str() : nullptr)), c.expected)
        << str(program) << " base " << c.base.value_or("<null>") << " PATH " << c.path.value_or("<unset>");
  }
  const std::string tooLong = "/" + std::string(UT_PATH_SIZE, 'x');
  EXPECT_EQ(UT_FindExeHome("prog", tooLong.c_str()), nullptr);
  EXPECT_EQ(UT_FindExeHome(tooLong.c_str(), nullptr), nullptr);
}

TEST_F(SearchTest, GetJava2PathSearchesTheHomesThenPathThenTheCurrentDirectory) {
  file("jdk/bin/java", 0755);
  file("user/java", 0644);  // not executable: passed over
  file("home/java", 0755);
  file("home/bin/java", 0755);
  file("path/java", 0755);
  file("java", 0755);  // planted in the current directory
  struct Case {
    const char *user, *home, *path;  // null: unset
    std::string expected;
  } cases[] = {
      {nullptr, "jdk", nullptr, "jdk/bin/java"},          // a home as everyone sets it
      {nullptr, "/nowhere:home", nullptr, "home/java"},   // as given before bin
      {nullptr, "none:jdk", "path", "jdk/bin/java"},      // no ./java before PATH
      {"user", "home", nullptr, "home/java"},
      {"user:jdk", "home", nullptr, "jdk/bin/java"},
      {nullptr, "none", "none:path", "path/java"},
      {nullptr, "none", "none", "java"},                  // every list came up empty
      {nullptr, nullptr, nullptr, "<null>"},
  };
  for (const Case &c : cases) {
    const auto set = [&](const char *variable, const char *value) {
      std::string list;
      for (const char *p = value; p != nullptr && *p != '\0';) {
        const size_t n = std::strcspn(p, ":");
        list += (list.empty() ? "" : ":") + (p[0] == '/' ? std::string(p, n) : root_ + "/" + std::string(p, n));
        p += n + (p[n] == ':');
      }
      if (value)
        setenv(variable, list.c_str(), 1);
      else
        unsetenv(variable);
    };
    set("VELTRA_USER_JAVA_HOME", c.user);
    set("JAVA_HOME", c.home);
    set("PATH", c.path);
    const std::string expected = c.expected == "<null>" ? c.expected : root_ + "/" + c.expected;
    EXPECT_EQ(owned(UT_GetJava2Path()), expected) << str(c.user) << " " << str(c.home) << " " << str(c.path);
  }
}

TEST_F(SearchTest, FileTestsLookAtTheModeBits) {
  const std::string plain = file("plain", 0644);
  const std::string exe = file("exe", 0700);
  const std::string grp = file("grp", 0070);
  const std::string d = dir("dir");
  chmod(d.c_str(), 0755);
  const std::string link = root_ + "/link";
  symlink(exe.c_str(), link.c_str());
  const std::string dangling = root_ + "/dangling";
  symlink("/nowhere/x", dangling.c_str());
  struct Case {
    const char *path;
    int executable, isFile, isDir;
  } cases[] = {
      {plain.c_str(), 0, 1, 0}, {exe.c_str(), 1, 1, 0},  {grp.c_str(), 0, 1, 0},
      {d.c_str(), 1, 0, 1},     {link.c_str(), 1, 1, 0}, {dangling.c_str(), 0, 0, 0},
      {"/nowhere", 0, 0, 0},    {"", 0, 0, 0},           {nullptr, 0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(UT_IsExecutable(c.path), c.executable) << str(c.path);
    EXPECT_EQ(UT_IsFile(c.path), c.isFile) << str(c.path);
    EXPECT_EQ(UT_IsDirectory(c.path), c.isDir) << str(c.path);
  }
}

struct Line {
  std::string text;
  int cut;
  bool operator==(const Line &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Line &l) {
  return os << "{" << l.text.size() << " chars \"" << l.text.substr(0, 20) << "\" cut " << l.cut << "}";
}

std::vector<Line> readAll(const std::string &content) {
  FILE *f = fmemopen(const_cast<char *>(content.data()), content.size(), "r");
  std::vector<Line> lines;
  while (const char *l = UT_ReadFileLine(f))
    lines.push_back({l, UT_ReadFileLineCut()});
  std::fclose(f);
  return lines;
}

TEST(ReadFileLine, SkipsCommentsAndBlankLines) {
  EXPECT_EQ(readAll("// c\n\n   \n\tx\n a\n"), (std::vector<Line>{{"\tx", 0}, {" a", 0}}));
  EXPECT_EQ(readAll("  // not a comment\n/x\n//\nlast"),
            (std::vector<Line>{{"  // not a comment", 0}, {"/x", 0}, {"last", 0}}));
  EXPECT_EQ(readAll(""), std::vector<Line>{});
}

TEST(ReadFileLine, LongLinesArriveInMarkedPieces) {
  const std::string full(UT_LINE_SIZE - 1, 'a');
  EXPECT_EQ(readAll(full + "\nb\n"), (std::vector<Line>{{full, 0}, {"b", 0}}));
  // One shorter: its newline is the buffer's last character.
  const std::string newlineLast(UT_LINE_SIZE - 2, 'a');
  EXPECT_EQ(readAll(newlineLast + "\nb\n"), (std::vector<Line>{{newlineLast, 0}, {"b", 0}}));
  EXPECT_EQ(readAll(full), (std::vector<Line>{{full, 0}}));
  EXPECT_EQ(readAll(full + "xy\nb\n"), (std::vector<Line>{{full, 1}, {"xy", 0}, {"b", 0}}));
  // A NUL byte ends the text but not the piece: the cut is still told.
  std::string withNul = full;
  withNul[10] = '\0';
  EXPECT_EQ(readAll(withNul + "xy\nb\n"), (std::vector<Line>{{full.substr(0, 10), 1}, {"xy", 0}, {"b", 0}}));
  // Each piece after a cut arrives, whatever its first bytes: a NUL byte
  // first does not make a blank piece, nor "//" a comment.
  const std::string nuls(UT_LINE_SIZE - 1, '\0');
  EXPECT_EQ(readAll(nuls + "-Dinjected=1\nb\n"), (std::vector<Line>{{"", 1}, {"-Dinjected=1", 0}, {"b", 0}}));
  EXPECT_EQ(readAll(full + nuls + "x\n"), (std::vector<Line>{{full, 1}, {"", 1}, {"x", 0}}));
  EXPECT_EQ(readAll(full + "//x\n   \n"), (std::vector<Line>{{full, 1}, {"//x", 0}}));
  EXPECT_EQ(readAll(full + "   \n"), (std::vector<Line>{{full, 1}, {"   ", 0}}));
  // A stream left inside a cut line and forgotten: the next one starts
  // afresh, its comment a comment.
  std::string cut = full + "x\n";
  FILE *left = fmemopen(cut.data(), cut.size(), "r");
  ASSERT_NE(UT_ReadFileLine(left), nullptr);
  UT_ReadFileLineForget(left);
  std::fclose(left);
  EXPECT_EQ(UT_ReadFileLineCut(), 0);
  EXPECT_EQ(readAll("//c\nb\n"), (std::vector<Line>{{"b", 0}}));
  // A long comment is skipped whole; its tail is not taken for a line.
  const std::string comment = "//" + std::string(2 * UT_LINE_SIZE, 'c') + "\n";
  EXPECT_EQ(readAll(comment + "b\n"), (std::vector<Line>{{"b", 0}}));
}

}  // namespace
