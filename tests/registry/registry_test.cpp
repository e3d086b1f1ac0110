#include "registry_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "registry_install.h"

namespace {

using regfix::registryPath;
using regfix::stored;
using vttest::readFile;
using vttest::writeFile;

class Registry : public ::testing::Test {
protected:
  void SetUp() override { std::filesystem::remove(registryPath()); }

  static std::string get(int root, const char *key, const char *value, int size = 200, int exactFit = 0,
                         int *result = nullptr) {
    std::vector<char> out(size, 'Z');
    const int r = UT_GetRegistryValue(root, key, value, out.data(), size, exactFit);
    if (result != nullptr)
      *result = r;
    return std::string(out.data());
  }

  static std::vector<std::string> filesBeside() {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(regfix::install()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Registry, MissingFileReadsNothing) {
  int r = -1;
  EXPECT_EQ(get(1, "Software\\Vendor", "Path", 200, 0, &r), "");
  EXPECT_EQ(r, 0);
}

TEST_F(Registry, SetCreatesOneScrambledLineThatReadsBack) {
  ASSERT_EQ(UT_SetRegistryValue(1, "Software\\Vendor", "Path", "/opt/x", 0), 1);
  EXPECT_EQ(readFile(registryPath()), stored("LOCAL_MACHINE\\Software\\Vendor\\Path|/opt/x") + "\n");
  int r = 0;
  EXPECT_EQ(get(1, "Software\\Vendor", "Path", 200, 0, &r), "/opt/x");
  EXPECT_EQ(r, 1);

  ASSERT_EQ(UT_SetRegistryValue(2, "K", "V", "u", 0), 1);
  ASSERT_EQ(UT_SetRegistryValue(3, "K", "V", "c", 0), 1);
  EXPECT_EQ(readFile(registryPath()), stored("LOCAL_MACHINE\\Software\\Vendor\\Path|/opt/x") + "\n" +
                                          stored("CURRENT_USER\\K\\V|u") + "\n" + stored("CLASSES_ROOT\\K\\V|c") +
                                          "\n");
  EXPECT_EQ(get(2, "K", "V"), "u");
  EXPECT_EQ(get(3, "K", "V"), "c");
  EXPECT_EQ(get(1, "K", "V"), "");
}

TEST_F(Registry, SetReplacesOnlyItsOwnEntry) {
  const char *key = "Software\\Vendor";
  ASSERT_EQ(UT_SetRegistryValue(1, key, "Path", "one", 0), 1);
  ASSERT_EQ(UT_SetRegistryValue(1, key, "PathExt", "ext", 0), 1);
  ASSERT_EQ(UT_SetRegistryValue(1, key, nullptr, "own", 0), 1);
  ASSERT_EQ(UT_SetRegistryValue(1, key, "", "blank", 0), 1);
  ASSERT_EQ(UT_SetRegistryValue(1, key, "Path", "two", 0), 1);
  ASSERT_EQ(UT_SetRegistryValue(1, key, nullptr, "own2", 0), 1);
  EXPECT_EQ(readFile(registryPath()), stored("LOCAL_MACHINE\\Software\\Vendor\\PathExt|ext") + "\n" +
                                          stored("LOCAL_MACHINE\\Software\\Vendor\\|blank") + "\n" +
                                          stored("LOCAL_MACHINE\\Software\\Vendor\\Path|two") + "\n" +
                                          stored("LOCAL_MACHINE\\Software\\Vendor|own2") + "\n");
  EXPECT_EQ(get(1, key, "Path"), "two");
  EXPECT_EQ(get(1, key, "PathExt"), "ext");
  EXPECT_EQ(get(1, key, nullptr), "own2");
  EXPECT_EQ(get(1, key, ""), "blank");
  EXPECT_EQ(get(1, "software\\vendor", "Path"), "");  // case matters
}

TEST_F(Registry, DataKeepsBarsAndEmptyDataReadsAsMissing) {
  ASSERT_EQ(UT_SetRegistryValue(1, "K", "bars", "a|b||c", 0), 1);
  ASSERT_EQ(UT_SetRegistryValue(1, "K", "empty", "", 0), 1);
  EXPECT_EQ(get(1, "K", "bars"), "a|b||c");
  int r = -1;
  EXPECT_EQ(get(1, "K", "empty", 200, 0, &r), "");
  EXPECT_EQ(r, 0);
}

TEST_F(Registry, ExactFit) {
  struct Case {
    const char *data;
    int exactFit;
    int result;
    const char *out;
  } cases[] = {
      {"abcde", 1, 1, "abcde"}, {"abc", 1, 0, "abc"},        {"abcdefgh", 1, 1, "abcde"},
      {"abc", 0, 1, "abc"},     {"abcdefgh", 0, 1, "abcde"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data);
    ASSERT_EQ(UT_SetRegistryValue(1, "K", "V", c.data, 0), 1);
    int r = -1;
    EXPECT_EQ(get(1, "K", "V", 6, c.exactFit, &r), c.out);
    EXPECT_EQ(r, c.result);
  }
  int r = -1;
  EXPECT_EQ(get(1, "K", "V", 1, 0, &r), "");  // room for the terminator only
  EXPECT_EQ(r, 0);
}

// A file as a person or an older writer leaves it: comments, a blank line, a
// line without "|", the same name twice, a last line without its newline.
TEST_F(Registry, HandWrittenFileLastLineWinsAndEverythingElseSurvives) {
  const std::string a1 = stored("LOCAL_MACHINE\\K\\V|first") + "\n";
  const std::string other = stored("LOCAL_MACHINE\\K\\W|w") + "\n";
  const std::string a2 = stored("LOCAL_MACHINE\\K\\V|second") + "\n";
  const std::string kept = "// settings\n\n   \nno bar here\n" + other;
  writeFile(registryPath(), "// settings\n" + a1 + "\n   \nno bar here\n" + a2 + other + "// tail without newline");
  EXPECT_EQ(get(1, "K", "V"), "second");
  EXPECT_EQ(get(1, "K", "W"), "w");

  ASSERT_EQ(UT_SetRegistryValue(1, "K", "V", "third", 0), 1);
  EXPECT_EQ(readFile(registryPath()), kept + "// tail without newline\n" + stored("LOCAL_MACHINE\\K\\V|third") + "\n");
  EXPECT_EQ(get(1, "K", "V"), "third");
  EXPECT_EQ(get(1, "K", "W"), "w");
}

// A line longer than the line reader's buffer comes in pieces; none of
// them may pass for an entry.
TEST_F(Registry, PiecesOfAnOverlongLineAreNoEntries) {
  std::string longLine(6000, 'x');
  longLine.replace(5000 - 1, std::string("\\K\\V|bad").size(), stored("LOCAL_MACHINE\\K\\V|bad"));
  writeFile(registryPath(), longLine + "\n" + stored("LOCAL_MACHINE\\K\\V|good") + "\n" + longLine + "\n");
  EXPECT_EQ(get(1, "K", "V"), "good");

  // A tail the line reader skips (blanks, or "//") does not hide the entry
  // on the next line, and neither does a line just short of the buffer.
  const std::string head(4999, 'x');  // fills the reader's buffer
  for (const std::string &line : {head + "   ", head + "//x", head.substr(1), head}) {
    SCOPED_TRACE(line.size());
    writeFile(registryPath(), line + "\n" + stored("LOCAL_MACHINE\\K\\W|next") + "\n");
    EXPECT_EQ(get(1, "K", "W"), "next");
  }

  // Nor does a head of NUL bytes let an entry in its tail pass.
  writeFile(registryPath(), std::string(4999, '\0') + stored("LOCAL_MACHINE\\K\\V|hidden") + "\n");
  EXPECT_EQ(get(1, "K", "V"), "");
}

TEST_F(Registry, RefusedEntriesLeaveTheFileAlone) {
  ASSERT_EQ(UT_SetRegistryValue(1, "K", "V", "keep", 0), 1);
  const std::string before = readFile(registryPath());
  const std::string name = "LOCAL_MACHINE\\K\\V|";
  const std::string fits(UT_REGISTRY_MAX_LINE - name.size(), 'd');
  struct Case {
    const char *label;
    int root;
    const char *key;
    const char *value;
    std::string data;
  } cases[] = {
      {"root 0", 0, "K", "V", "x"},
      {"root 4", 4, "K", "V", "x"},
      {"null key", 1, nullptr, "V", "x"},
      {"bar in name", 1, "K|L", "V", "x"},
      {"999 characters", 1, "K", "V", fits + "d"},
      {"stored as newline", 1, "K", "V", "a\xff"},
      {"stored as zero", 1, "K", "V", "a\xf5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(UT_SetRegistryValue(c.root, c.key, c.value, c.data.c_str(), 0), 0);
    EXPECT_EQ(readFile(registryPath()), before);
  }
  int r = -1;
  EXPECT_EQ(get(4, "K", "V", 200, 0, &r), "");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(get(1, nullptr, "V"), "");

  ASSERT_EQ(UT_SetRegistryValue(1, "K", "V", fits.c_str(), 0), 1);  // 998 exactly
  EXPECT_EQ(get(1, "K", "V", 1000), fits);
  EXPECT_EQ(filesBeside(), (std::vector<std::string>{".registry", "lib"}));
}

// The rewrite puts a new file in the old one's place; it keeps the mode the
// old one had, not the 0600 a temporary file starts with.
TEST_F(Registry, RewriteKeepsTheFilesMode) {
  for (mode_t mode : {0644, 0640, 0604}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(UT_SetRegistryValue(1, "K", "V", "old", 0), 1);
    ASSERT_EQ(chmod(registryPath().c_str(), mode), 0);
    ASSERT_EQ(UT_SetRegistryValue(1, "K", "V", "new", 0), 1);
    struct stat st;
    ASSERT_EQ(stat(registryPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(get(1, "K", "V"), "new");
  }
}

TEST_F(Registry, LinkedFileIsRewrittenWhereItLies) {
  const std::string target = regfix::install() + "/lib/settings";
  writeFile(target, "// linked\n");
  std::filesystem::create_symlink(target, registryPath());
  ASSERT_EQ(UT_SetRegistryValue(1, "K", "V", "d", 0), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(registryPath()));
  EXPECT_EQ(readFile(target), "// linked\n" + stored("LOCAL_MACHINE\\K\\V|d") + "\n");
  EXPECT_EQ(get(1, "K", "V"), "d");
  std::filesystem::remove(target);
}

TEST_F(Registry, OpenFakeRegistryFileHandsOutTheFile) {
  FILE *f = nullptr;
  EXPECT_EQ(OpenFakeRegistryFile(&f, "r"), 0);  // no file yet
  ASSERT_EQ(OpenFakeRegistryFile(&f, "w"), 1);
  std::fputs((stored("CURRENT_USER\\K|by hand") + "\n").c_str(), f);
  std::fclose(f);
  EXPECT_EQ(get(2, "K", nullptr), "by hand");
  ASSERT_EQ(OpenFakeRegistryFile(&f, "r"), 1);
  char line[100] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_EQ(std::string(line), stored("CURRENT_USER\\K|by hand") + "\n");
}

// The exits run in a fresh process: the file's place is found once per
// process.
class RegistryExit : public Registry {
protected:
  void SetUp() override {
    Registry::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(RegistryExit, LibraryNotFound) {
  EXPECT_EXIT(
      {
        unsetenv("LD_LIBRARY_PATH");
        char out[8] = "x";
        FILE *f = nullptr;
        if (UT_GetRegistryValue(1, "K", "V", out, sizeof out, 0) != 0 || out[0] != '\0')
          std::exit(3);
        if (OpenFakeRegistryFile(&f, "w") != 0)
          std::exit(4);
        UT_SetRegistryValue(1, "K", "V", "d", 0);
        std::exit(5);
      },
      ::testing::ExitedWithCode(1), ::testing::StrEq("Error - can't create file\n"));
}

TEST_F(RegistryExit, FileCannotBeCreated) {
  std::filesystem::create_directory(registryPath());  // a directory in its place
  EXPECT_EXIT(
      {
        UT_SetRegistryValue(1, "K", "V", "d", 0);
        std::exit(5);
      },
      ::testing::ExitedWithCode(1), ::testing::StrEq("Error - can't create file\n"));
  std::filesystem::remove(registryPath());
}

// Leaves room for one more descriptor: the locked file gets it, the
// temporary file gets none. The limit is lifted again at exit.
void leaveOneDescriptor() {
  static struct rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  std::atexit([] { setrlimit(RLIMIT_NOFILE, &saved); });
  const int lowest = dup(0);
  close(lowest);
  struct rlimit lim = saved;
  lim.rlim_cur = static_cast<rlim_t>(lowest + 1);
  setrlimit(RLIMIT_NOFILE, &lim);
}

TEST_F(RegistryExit, TemporaryFileCannotBeCreated) {
  EXPECT_EXIT(
      {
        if (UT_SetRegistryValue(1, "K", "V", "keep", 0) != 1)
          std::exit(4);
        leaveOneDescriptor();
        UT_SetRegistryValue(1, "K", "V", "new", 0);
        std::exit(5);
      },
      ::testing::ExitedWithCode(1), ::testing::StrEq("Error - can't create a file\n"));
}

// A write that fails half-way (here: the file-size limit) leaves the old
// file whole and no temporary file behind.
TEST_F(Registry, FailedWriteLeavesTheOldFile) {
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(UT_SetRegistryValue(1, "K", std::to_string(i).c_str(), std::string(40, 'v').c_str(), 0), 1);
  const std::string before = readFile(registryPath());
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {before.size() / 2, before.size() / 2};
    setrlimit(RLIMIT_FSIZE, &lim);
    _exit(UT_SetRegistryValue(1, "K", "new", "data", 0) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(registryPath()), before);
  EXPECT_EQ(filesBeside(), (std::vector<std::string>{".registry", "lib"}));
}

// An installation whose directory the user may not write in, with a
// settings file they may: a set rewrites the file where it lies.
TEST_F(Registry, WritableFileInAClosedDirectoryIsRewrittenInPlace) {
  ASSERT_EQ(UT_SetRegistryValue(1, "K", "V", "old", 0), 1);
  writeFile(registryPath(), "// kept\n" + readFile(registryPath()));
  chmod(registryPath().c_str(), 0666);
  chmod(regfix::install().c_str(), 0555);
  const pid_t pid = fork();
  if (pid == 0) {
    // The directory's mode does not bind root: set as nobody then.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(4);
    _exit(UT_SetRegistryValue(1, "K", "V", "new", 0) == 1 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  chmod(regfix::install().c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(registryPath()), "// kept\n" + stored("LOCAL_MACHINE\\K\\V|new") + "\n");
}

// Runs f in a child process as the user uid (from root) and returns its
// exit status, or -1 when it did not exit.
template <typename F> int runAs(uid_t uid, F f) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() != uid && (setgid(uid) != 0 || setuid(uid) != 0))
      _exit(100);
    _exit(f());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

constexpr uid_t kNobody = 65534, kThirdUser = 1;

struct Owned {
  uid_t uid;
  mode_t mode;
  bool operator==(const Owned &) const = default;
};
Owned ownerOf(const std::string &path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return {st.st_uid, st.st_mode & 07777};
}

// A link planted by one user must not aim another's set at a third user's
// file, and nobody writes a file of another user; root keeps up a user's own
// settings file without taking it over.
TEST_F(Registry, OtherUsersLinksAndFilesAreNotWritten) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make files of three users";
  const std::string dir = regfix::install();
  const std::string target = dir + "/lib/third";
  const auto setAs = [](uid_t uid) { return runAs(uid, [] { return UT_SetRegistryValue(1, "K", "V", "d", 0); }); };
  chmod(dir.c_str(), 0755);  // nobody may look in but not create files

  // nobody's link to a file of a third user: root's set is refused.
  writeFile(target, "// third\n", 0666);
  ASSERT_EQ(chown(target.c_str(), kThirdUser, kThirdUser), 0);
  std::filesystem::create_symlink(target, registryPath());
  ASSERT_EQ(lchown(registryPath().c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(setAs(0), 0);
  EXPECT_EQ(readFile(target), "// third\n");
  EXPECT_EQ(ownerOf(target), (Owned{kThirdUser, 0666}));
  EXPECT_TRUE(std::filesystem::is_symlink(registryPath()));

  // The third user's file itself, writable by all: nobody leaves it alone.
  std::filesystem::remove(registryPath());
  std::filesystem::rename(target, registryPath());
  EXPECT_EQ(setAs(kNobody), 0);
  EXPECT_EQ(readFile(registryPath()), "// third\n");

  // A user's own file, rewritten by root: owner and mode stay.
  ASSERT_EQ(chown(registryPath().c_str(), kNobody, kNobody), 0);
  chmod(registryPath().c_str(), 0640);
  EXPECT_EQ(setAs(0), 1);
  EXPECT_EQ(ownerOf(registryPath()), (Owned{kNobody, 0640}));
  EXPECT_EQ(readFile(registryPath()), "// third\n" + stored("LOCAL_MACHINE\\K\\V|d") + "\n");
  chmod(dir.c_str(), 0700);
}

// In place, a lookup during a set loop never misses an entry that is there.
TEST_F(Registry, LookupsWaitForAnInPlaceRewrite) {
  ASSERT_EQ(UT_SetRegistryValue(1, "K", "stable", "here", 0), 1);
  chmod(registryPath().c_str(), 0666);
  chmod(regfix::install().c_str(), 0555);
  const std::string stop = regfix::install() + "/lib/stop";
  const pid_t setter = fork();
  if (setter == 0) {
    // The directory's mode does not bind root: set as nobody then.
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(4);
    for (int i = 0; access(stop.c_str(), F_OK) != 0; i++)
      if (UT_SetRegistryValue(1, "K", std::to_string(i % 50).c_str(), std::string(200, 'v').c_str(), 0) != 1)
        _exit(3);
    _exit(0);
  }
  int misses = 0;
  for (int i = 0; i < 2000; ++i)
    if (get(1, "K", "stable") != "here")
      ++misses;
  writeFile(stop, "");
  int status = 0;
  ASSERT_EQ(waitpid(setter, &status, 0), setter);
  chmod(regfix::install().c_str(), 0700);
  std::filesystem::remove(stop);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(misses, 0);
}

// Setters in several processes at once keep every entry; a reader meanwhile
// always finds a whole file.
TEST_F(Registry, ConcurrentSettersAndReaders) {
  constexpr int kWriters = 3, kEach = 40;
  ASSERT_EQ(UT_SetRegistryValue(1, "K", "stable", "here", 0), 1);
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
        if (UT_SetRegistryValue(1, "K", name.c_str(), name.c_str(), 0) != 1)
          _exit(3);
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  int misses = 0;
  for (int i = 0; i < 300; ++i)
    if (get(1, "K", "stable") != "here")
      ++misses;
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(misses, 0);
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEach; ++i) {
      const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
      EXPECT_EQ(get(1, "K", name.c_str()), name);
    }
  EXPECT_EQ(filesBeside(), (std::vector<std::string>{".registry", "lib"}));
}

}  // namespace
