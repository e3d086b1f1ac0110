#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vttest {

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string &path, const std::string &text, int mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  chmod(path.c_str(), mode);
}

void makeDirs(const std::string &path) { fs::create_directories(path); }

RunResult runProgram(const std::string &program, const std::vector<std::string> &argv,
                     const std::vector<std::string> &env, const std::string &cwd, const std::string &stdinFile) {
  RunResult result;
  int out[2], err[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  const int in = open(stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(in, 0) << stdinFile;

  std::vector<char *> args, envp;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (const auto &e : env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // One component at a time: the directory may be deeper than PATH_MAX.
    if (chdir("/") != 0)
      _exit(120);
    for (size_t at = 1; at < cwd.size();) {
      size_t end = cwd.find('/', at);
      if (end == std::string::npos)
        end = cwd.size();
      if (end > at && chdir(cwd.substr(at, end - at).c_str()) != 0)
        _exit(120);
      at = end + 1;
    }
    execve(program.c_str(), args.data(), envp.data());
    _exit(121);
  }
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char chunk[65536];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, n);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        open--;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.stdinOffset = lseek(in, 0, SEEK_CUR);
  close(in);
  return result;
}

void LauncherTest::SetUp() {
  char tmpl[] = "/tmp/vtlauncher-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root = tmpl;
  toolBin = root + "/tool/bin";
  jdkBin = root + "/jdk/bin";
  java = jdkBin + "/java";
  work = root + "/work";
  makeDirs(toolBin);
  makeDirs(jdkBin);
  makeDirs(work);
  fs::create_symlink(VT_LAUNCHER_EXE, toolBin + "/vtlauncher");
  fs::create_symlink(VT_UTIL_LIB, toolBin + "/libvtutil.so");
  installVm(java);
  env["PATH"] = jdkBin + ":/usr/bin:/bin";
  env["VT_TESTVM_RECORD"] = root + "/record";
  // The sanitizer settings of the test run reach the programs it starts.
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char *value = std::getenv(name))
      env[name] = value;
}

void LauncherTest::TearDown() {
  // rm walks directories deeper than PATH_MAX, which some tests make.
  const std::string command = "rm -rf '" + root + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

void LauncherTest::installVm(const std::string &path) {
  makeDirs(fs::path(path).parent_path());
  fs::create_symlink(VT_TEST_VM, path);
}

void LauncherTest::setEnv(const std::string &name, const std::string &value) { env[name] = value; }
void LauncherTest::unsetEnv(const std::string &name) { env.erase(name); }

void LauncherTest::vmVersion(const std::string &text, int status) {
  env["VT_TESTVM_VERSION"] = text;
  env["VT_TESTVM_VERSION_STATUS"] = std::to_string(status);
}

RunResult LauncherTest::launch(const std::vector<std::string> &args) { return launchAs(toolBin + "/vtlauncher", args); }

RunResult LauncherTest::launchAs(const std::string &argv0, const std::vector<std::string> &args) {
  std::remove((root + "/record").c_str());
  std::vector<std::string> argv{argv0};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envList;
  for (const auto &[k, v] : env)
    envList.push_back(k + "=" + v);
  return runProgram(toolBin + "/vtlauncher", argv, envList, work, stdinFile);
}

std::string LauncherTest::usage() {
  static const std::string text = launch({}).err;
  return text;
}

Record LauncherTest::record() const {
  Record r;
  std::ifstream in(root + "/record");
  std::string line;
  while (std::getline(in, line)) {
    r.present = true;
    if (line.rfind("cwd=", 0) == 0) {
      r.cwd = line.substr(4);
    } else if (line.rfind("arg=", 0) == 0) {
      r.args.push_back(line.substr(4));
    } else if (line.rfind("env=", 0) == 0) {
      const auto eq = line.find('=', 4);
      r.env[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
  }
  return r;
}

std::string LauncherTest::agentArg(const Record &r, int n) const {
  const auto it = r.env.find("VELTRA_ARGS_" + std::to_string(n));
  return it == r.env.end() ? "<unset>" : it->second;
}

}  // namespace vttest
