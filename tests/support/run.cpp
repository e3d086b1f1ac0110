/*
 * Starts a child process with fork and execve, its standard streams redirected, and reports its
 * output, its end and the processor time it used. runProgram opens the streams and builds the
 * argument arrays, forks, then empties both pipes before it waits, since a child blocked on a full
 * pipe would not end. environmentWith and jvmEnv only compute entry lists, which a caller hands on
 * to runProgram.
 */
#include "run.h"

#include "files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char **environ;

namespace vttest {

namespace {

double seconds(const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; }

// The directory's components, to enter one at a time: a path deeper than
// PATH_MAX cannot be entered in one call.
std::vector<std::string> components(const std::string &dir) { return splitText(dir, '/'); }

// The result points into strings, which must stay alive and unchanged while it is used. The
// closing null is the end mark that execve looks for.
std::vector<char *> pointers(const std::vector<std::string> &strings) {
  std::vector<char *> p;
  for (const std::string &s : strings)
    p.push_back(const_cast<char *>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

void closeAll(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0)
      close(fd);
}

// Reads both pipes to their end, whichever has data.
void drain(int outFd, int errFd, RunResult &result) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      // A hang-up can arrive with data still in the pipe, so it leads to a read too; only a read
      // of 0 bytes or a real error ends the pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char chunk[65536];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        open--;
      }
    }
  }
  closeAll({fds[0].fd, fds[1].fd});
}

}  // namespace

RunResult runProgram(const std::string &program, const std::vector<std::string> &argv,
                     const std::vector<std::string> &env, const RunOptions &options) {
  RunResult result;
  // Everything the child needs is made here: after fork it only makes
  // system calls.
  const std::vector<char *> args = pointers(argv), envp = pointers(env);
  const std::vector<std::string> dirs = components(options.cwd);
  // Splitting drops the leading slash, so it is remembered here: "/a/b" becomes chdir to "/", "a"
  // and "b", while "a/b" starts from the caller's directory.
  const bool fromRoot = !options.cwd.empty() && options.cwd[0] == '/';

  int in = open(options.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  bool ready = in >= 0;
  if (ready && options.discardOutput) {
    out[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // A second descriptor for the same file lets closeAll close out[1] and err[1] separately.
    err[1] = out[1] >= 0 ? fcntl(out[1], F_DUPFD_CLOEXEC, 0) : -1;
    ready = err[1] >= 0;
  } else if (ready) {
    ready = pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0;
  }
  const pid_t pid = ready ? fork() : -1;
  if (pid == 0) {
    if (dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
      _exit(126);
    if (fromRoot && chdir("/") != 0)
      _exit(126);
    for (const std::string &d : dirs)
      if (chdir(d.c_str()) != 0)
        _exit(126);
    // The group goes first, because setgid would be refused once root is given up.
    if (options.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    execve(program.c_str(), args.data(), envp.data());
    // _exit skips the exit handlers inherited from the test process, which would delete
    // directories it still uses.
    _exit(127);
  }
  if (pid < 0) {
    result.err = "runProgram: cannot start " + program + ": " + std::strerror(errno);
    closeAll({in, out[0], out[1], err[0], err[1]});
    return result;
  }
  // While the parent holds a write end, drain would never see the end of that pipe.
  closeAll({out[1], err[1]});
  if (!options.discardOutput)
    drain(out[0], err[0], result);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  // The child's standard input is a duplicate of in and shares its file offset, so this shows how
  // far the child read.
  result.stdinOffset = lseek(in, 0, SEEK_CUR);
  close(in);
  return result;
}

std::vector<std::string> environmentWith(const std::vector<std::string> &set) {
  std::vector<std::string> entries;
  for (char **e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VELTRA_ARGS_", 12) != 0)
      entries.emplace_back(*e);
  for (const std::string &entry : set) {
    // The name keeps its "=", so setting "PATH=x" removes "PATH=..." but not "PATHS=...".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(entries, [&](const std::string &e) { return e.compare(0, name.size(), name) == 0; });
    entries.push_back(entry);
  }
  return entries;
}

std::vector<std::string> jvmEnv(std::vector<std::string> env) {
  const std::string preload = VT_VM_PRELOAD;
  if (!preload.empty()) {
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("ASAN_OPTIONS=detect_leaks=0:handle_segv=0:abort_on_error=1");
  }
  return env;
}

}  // namespace vttest
