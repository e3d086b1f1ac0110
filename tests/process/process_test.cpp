/*
 * Checks child spawning, library loading and the allocation calls against the real system. Simple
 * cases call UT_Spawn from the test process; those about output order, signals to the spawner or
 * the library path run the probe program named by VT_SPAWN_PROBE as a process of its own and read
 * what it printed. Failures that are hard to provoke are made by replacing entries of the
 * UT_ProcessSys table, which the SpawnFaults fixture puts back after each test. The loading tests
 * also compare the text left in the shared ErrorMessage.
 */
#include "general_error.h"
#include "util_md_process_internal.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The two answers of a spawn: result is what UT_Spawn returned, code is what it stored through its
// pointer.
struct Spawned {
  int result;
  int code;
};

// Takes the strings by value because argv points into their writable buffers, which have to stay
// in place until the call returns. The closing null ends the vector.
Spawned spawn(std::vector<std::string> args) {
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  Spawned s{-1, -1};
  s.result = UT_Spawn(argv.data(), &s.code);
  return s;
}

// Runs a shell command line and returns its standard output and status.
std::pair<std::string, int> run(const std::string &command) {
  // popen runs the line through the shell, so callers can put variable settings before the command
  // and use quotes. Standard error is not captured.
  FILE *p = popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  // pclose waits for the shell and gives its wait status; a shell that ended by a signal is
  // reported as -1.
  const int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

TEST(Spawn, ReportsHowTheChildEnded) {
  // A signal death is reported as 128 plus the signal number. A program that cannot be executed
  // gives 255, the same code as a real "exit 255", and the result is 1 in both cases because a
  // child was made and waited for.
  struct Case {
    std::vector<std::string> argv;
    int code;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 3"}, 3},
      {{"/bin/sh", "-c", "exit 0"}, 0},
      {{"/bin/sh", "-c", "exit 255"}, 255},
      {{"/nonexistent/program"}, 255},
      {{"/etc/passwd"}, 255},         // not executable
      {{"sh", "-c", "exit 0"}, 255},  // element 0 is a path: no PATH search
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
  };
  for (const Case &c : cases) {
    const Spawned s = spawn(c.argv);
    EXPECT_EQ(s.result, 1) << c.argv.back();
    EXPECT_EQ(s.code, c.code) << c.argv.back();
  }
  char sh[] = "/bin/sh", opt[] = "-c", cmd[] = "exit 4";
  char *argv[] = {sh, opt, cmd, nullptr};
  // The receiver for the code is optional.
  EXPECT_EQ(UT_Spawn(argv, nullptr), 1);
}

TEST(Spawn, ChildStartsWithTheCallersSignalMask) {
  // Signals are blocked while the child is made: neither the caller nor the
  // program may be left with that.
  sigset_t usr1, before, after;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // A blocked SIGUSR1 is inherited through the exec, so the signal the child's shell sends itself
  // stays pending and the shell goes on to exit 7. Had the mask been cleared, the code would be
  // 128 + SIGUSR1, as in the last check.
  pthread_sigmask(SIG_BLOCK, &usr1, &before);
  EXPECT_EQ(spawn({"/bin/sh", "-c", "kill -USR1 $$; exit 7"}).code, 7);
  // Puts the old mask back and, in the same call, fetches the mask the spawn left behind.
  pthread_sigmask(SIG_SETMASK, &before, &after);
  EXPECT_TRUE(sigismember(&after, SIGUSR1));
  // The test itself never changed these signals, so a difference would come from the spawn.
  for (int sig : {SIGINT, SIGTERM, SIGCHLD, SIGUSR2})
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
  EXPECT_EQ(spawn({"/bin/sh", "-c", "kill -USR1 $$; exit 7"}).code, 128 + SIGUSR1);
}

TEST(Spawn, ChildInheritsTheEnvironment) {
  setenv("VELTRA_ARGS_0", "-vt_function=profile", 1);
  EXPECT_EQ(spawn({"/bin/sh", "-c", "test \"$VELTRA_ARGS_0\" = -vt_function=profile"}).code, 0);
  unsetenv("VELTRA_ARGS_0");
}

TEST(Spawn, OutputStaysInOrderAndExitHandlersRunOnce) {
  const std::string probe = VT_SPAWN_PROBE;
  // The probe prints "before " without a newline into a pipe, where stdio holds it back. It comes
  // ahead of the child's text only if it is flushed before the child writes.
  EXPECT_EQ(run(probe + " order /bin/echo child").first, "before child\n[1 0] after\nhandler\n");
  // The child that cannot execute ends at once: no copy of "before ", no
  // second "handler".
  EXPECT_EQ(run(probe + " order /nonexistent").first, "before [1 255] after\nhandler\n");
}

// What the spawner and its child make of signals while the child runs; the
// spawner is started as a shell starts a job, in a process group of its own.
TEST(Spawn, SignalsWhileTheChildRuns) {
  char tmpl[] = "/tmp/vt_spawn_sig_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The traps are set before the pid is published, so a signal sent after that meets them. Writing
  // to child.new and renaming it means a reader never finds half a pid. Unless a signal ends it,
  // the script waits for the go file and exits with 5.
  const std::string script = "trap 'exit 7' TERM; trap 'exit 8' HUP; echo $$ > " + dir + "/child.new && mv " +
                             dir + "/child.new " + dir + "/child; while [ ! -e " + dir +
                             "/go ]; do sleep 0.01; done; exit 5";
  struct Case {
    const char *name;
    int sig;
    bool group;  // to the whole group, as a terminal sends it
    std::string code;
  } cases[] = {
      {"TERM to the spawner alone is passed on", SIGTERM, false, "7"},
      {"HUP to the spawner alone is passed on", SIGHUP, false, "8"},
      {"INT to the spawner alone is ignored", SIGINT, false, "5"},
      {"QUIT to the spawner alone is ignored", SIGQUIT, false, "5"},
      {"INT to the group ends the child only", SIGINT, true, std::to_string(128 + SIGINT)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A stale child file would hand over the previous pid, and a stale go file would end the
    // script at once.
    for (const char *f : {"/child", "/go", "/out"})
      std::filesystem::remove(dir + f);
    const pid_t probe = fork();
    if (probe == 0) {
      setpgid(0, 0);
      const std::string out = dir + "/out";
      if (std::freopen(out.c_str(), "w", stdout) == nullptr)
        _exit(99);
      execl(VT_SPAWN_PROBE, VT_SPAWN_PROBE, "order", "/bin/sh", "-c", script.c_str(), static_cast<char *>(nullptr));
      // Leaves with _exit, so a failed exec does not run the exit handlers or flush the buffers
      // copied from the test process.
      _exit(98);
    }
    // Both sides set the group, since either may run first; after this the group exists whichever
    // it was, and the negative pid below can address it.
    setpgid(probe, probe);
    std::string child;
    // Opens the file afresh on each turn; while it does not exist, the extraction leaves the
    // string empty.
    while (child.empty()) {
      usleep(1000);
      std::ifstream(dir + "/child") >> child;
    }
    kill(c.group ? -probe : probe, c.sig);
    usleep(50 * 1000);  // the child, if the signal spared it, goes on running
    std::ofstream(dir + "/go").flush();
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    kill(std::stoi(child), SIGKILL);  // not left behind whatever happened
    std::ifstream in(dir + "/out");
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whatever ended the child, the spawner has to live on to a normal exit with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(out, "before [1 " + c.code + "] after\nhandler\n");
  }
  std::filesystem::remove_all(dir);
}

// The dispositions of the wait do not reach the child; what the caller
// ignores stays ignored there.
TEST(Spawn, ChildStartsWithDefaultDispositions) {
  const std::string ignored = "grep ^SigIgn: /proc/$$/status";
  // The single quotes keep the outer shell from expanding $$, so the child's shell reads its own
  // mask and not its caller's.
  const std::string probe = std::string(VT_SPAWN_PROBE) + " order /bin/sh -c '" + ignored + "'";
  for (const std::string shell : {"", "trap '' HUP; "}) {
    const std::string out = run(shell + ignored + "; " + probe).first;
    // The first line is the outer shell's own mask, newline included; the child's line has to
    // repeat it exactly.
    const std::string callers = out.substr(0, out.find('\n') + 1);
    EXPECT_EQ(out, callers + "before " + callers + "[1 0] after\nhandler\n") << shell;
    // SIGHUP is signal 1, the lowest bit of the mask, so ignoring it makes the hexadecimal text
    // end in 1.
    EXPECT_EQ(callers.ends_with("1\n"), !shell.empty()) << callers;
  }
}

namespace {
// Taken before a test replaces an entry, so a fake can still pass the call on to the real
// function.
const UT_ProcessSyscalls realCalls = UT_ProcessSys;
// Kept outside the fake waitpid, which captures nothing; SetUp clears it for the next test.
int interruptions;

// The call table is shared by the whole process, so a fake left in it would also break the spawns
// of later tests.
class SpawnFaults : public ::testing::Test {
protected:
  void SetUp() override { interruptions = 0; }
  void TearDown() override { UT_ResetProcessSyscalls(); }
};
}  // namespace

TEST_F(SpawnFaults, FailedForkOrWaitGivesNoResult) {
  UT_ProcessSys.fork = [] {
    errno = EAGAIN;
    return pid_t(-1);
  };
  EXPECT_EQ(spawn({"/bin/sh", "-c", "exit 3"}).result, 0);
  EXPECT_EQ(spawn({"/bin/sh", "-c", "exit 3"}).code, 255);

  // Brings the real fork back, so that the wait is now the step that fails.
  UT_ResetProcessSyscalls();
  // The wait fails after the child was reaped, so nothing is left behind.
  UT_ProcessSys.waitpid = [](pid_t pid, int *status, int options) {
    realCalls.waitpid(pid, status, options);
    errno = ECHILD;
    return pid_t(-1);
  };
  const Spawned s = spawn({"/bin/sh", "-c", "exit 3"});
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.code, 255);
}

TEST_F(SpawnFaults, InterruptedWaitIsRetried) {
  UT_ProcessSys.waitpid = [](pid_t pid, int *status, int options) {
    // The calls that find 0 and 1 here fail with EINTR and the third goes through, which leaves
    // the counter at 3.
    if (interruptions++ < 2) {
      errno = EINTR;
      return pid_t(-1);
    }
    return realCalls.waitpid(pid, status, options);
  };
  const Spawned s = spawn({"/bin/sh", "-c", "exit 3"});
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.code, 3);
  EXPECT_EQ(interruptions, 3);
}

TEST(LoadLibrary, MissingLibraryLeavesTheErrorText) {
  EXPECT_EQ(UT_LoadLibrary("vtnosuchlibrary"), nullptr);
  EXPECT_STREQ(ErrorMessage, "Loading of library libvtnosuchlibrary.so failed::No such file or directory");
}

TEST(LoadLibrary, NamesLongerThanTheBufferAreRefused) {
  // A name of exactly the maximum length still reaches the file lookup; one character more is
  // refused with a different reason. The message carries the full name in both cases.
  const std::string longest(UT_LIBRARY_NAME_MAX, 'n');
  EXPECT_EQ(UT_LoadLibrary(longest.c_str()), nullptr);
  EXPECT_EQ(std::string(ErrorMessage), "Loading of library lib" + longest + ".so failed::No such file or directory");
  const std::string tooLong(UT_LIBRARY_NAME_MAX + 1, 'n');
  EXPECT_EQ(UT_LoadLibrary(tooLong.c_str()), nullptr);
  EXPECT_EQ(std::string(ErrorMessage), "Loading of library lib" + tooLong + ".so failed::File name too long");
}

TEST(LoadLibrary, LoadsByShortNameAlongTheLibraryPath) {
  const std::string probe = VT_SPAWN_PROBE;
  const std::string env = std::string("LD_LIBRARY_PATH=/nonexistent:") + VT_PROBE_LIB_DIR + " ";
  // The first directory of the path does not exist, so the search has to go on to the second. The
  // 42 is the library function's result, passed on as the probe's exit status.
  EXPECT_EQ(run(env + probe + " load vtcoreprobe vt_probe_answer"), std::make_pair(std::string(), 42));
  EXPECT_EQ(run(env + probe + " load vtcoreprobe vt_no_such_symbol").second, 101);
  EXPECT_EQ(
      run(probe + " load vtcoreprobe vt_probe_answer"),
      std::make_pair(std::string("Loading of library libvtcoreprobe.so failed::No such file or directory\n"), 100));
}

TEST(LoadLibrary, UnusableFileGetsTheLoadersText) {
  // The loader sets no error number for a file that is not a library.
  char dir[] = "/tmp/vt_lib_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::ofstream(std::string(dir) + "/libvtbad.so") << "not a library\n";
  const auto [out, status] = run(std::string("LD_LIBRARY_PATH=") + dir + " " + VT_SPAWN_PROBE + " load vtbad f");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 100);
  const std::string prefix = "Loading of library libvtbad.so failed::";
  // The 14 characters are "/libvtbad.so: "; the loader's own wording after them is left out of the
  // comparison.
  EXPECT_EQ(out.substr(0, prefix.size() + std::strlen(dir) + 14), prefix + dir + "/libvtbad.so: ") << out;
  // An error number of 0 turned into text would read "Success", so that word must not appear.
  EXPECT_EQ(out.find("Success"), std::string::npos) << out;
}

TEST(Memory, ZeroFilledBlocksAndResize) {
  char *p = static_cast<char *>(UT_malloc(64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(p[i], 0) << i;
  std::memset(p, 'v', 64);
  p = static_cast<char *>(UT_realloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 64), std::string(64, 'v'));
  // A negative size is refused without touching the block, so p stays valid and still has to be
  // freed.
  EXPECT_EQ(UT_realloc(p, -1), nullptr);
  p[4095] = 'x';  // the block is still ours after a refused resize
  UT_free(p);
  EXPECT_EQ(UT_malloc(-1), nullptr);
  UT_free(nullptr);
  EXPECT_EQ(UT_realloc(UT_malloc(8), 0), nullptr);
}
