/*
 * Starts a child program with a chosen environment and directory, waits for it and hands back its
 * status and output; the rest gives tests scratch directories, small mounts and text helpers. Both
 * public runners go through one function, which sends output to files in a temporary directory of
 * its own, so cwd gets nothing but what the program writes. The mount namespace is entered once
 * and then shared by the whole process.
 */
#include "process_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace {

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string makeTempDir() {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vt_e2e_XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr)
    return "";
  return buf.data();
}

namespace {

ProcessRun run(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &cwd,
               bool unprivileged);

}  // namespace

ProcessRun runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      const std::string &cwd) {
  return run(argv, env, cwd, false);
}

ProcessRun runProcessUnprivileged(const std::vector<std::string> &argv, const std::string &cwd) {
  return run(argv, {}, cwd, true);
}

namespace {

ProcessRun run(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &cwd,
               bool unprivileged) {
  std::string capture = makeTempDir();
  std::string out_path = capture + "/out", err_path = capture + "/err";

  std::vector<std::string> entries;
  for (char **e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VELTRA_ARGS_", 12) != 0)
      entries.emplace_back(*e);
  for (const std::string &e : env) {
    // The name keeps its "=", so "PATH=" replaces PATH but leaves PATH_X alone. Each entry must
    // contain one.
    std::string name = e.substr(0, e.find('=') + 1);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::string &x) { return x.compare(0, name.size(), name) == 0; }),
                  entries.end());
    entries.push_back(e);
  }
  // These point into argv and entries, which must stay unchanged until execve. Building them
  // before the fork leaves the child only plain system calls.
  std::vector<char *> cargv, cenv;
  for (const std::string &a : argv)
    cargv.push_back(const_cast<char *>(a.c_str()));
  cargv.push_back(nullptr);
  for (const std::string &e : entries)
    cenv.push_back(const_cast<char *>(e.c_str()));
  cenv.push_back(nullptr);

  ProcessRun result;
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0 ||
        chdir(cwd.c_str()) != 0)
      _exit(126);
    // Dropped only after the opens and chdir, since the capture directory belongs to the first
    // user. The group goes first: after setuid the right to change it is gone.
    if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by SIGKILL (9) gives 137. A failed fork leaves -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  rmdir(capture.c_str());
  return result;
}

}  // namespace

SmallDisk::SmallDisk(const std::string &dir, size_t size, size_t room, bool read_only) : dir_(dir) {
  // Runs once per process. Private propagation keeps later mounts out of the parent namespace.
  static bool own_namespace =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  std::string options = "size=" + std::to_string(size);
  if (!own_namespace || mount("vt_e2e", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return;
  ok = true;
  if (room < size) {
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // With size 65536 and room 4096 the filler takes 61440 bytes; a short write clears ok.
    std::vector<char> zeros(size - room);
    ok = fd >= 0 && write(fd, zeros.data(), zeros.size()) == static_cast<ssize_t>(zeros.size());
    if (fd >= 0)
      close(fd);
  }
  // Comes last, as the filler could not be written afterwards.
  if (ok && read_only)
    ok = mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Detaching works even while files there are still open.
SmallDisk::~SmallDisk() { umount2(dir_.c_str(), MNT_DETACH); }

std::vector<std::string> listDir(const std::string &dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, like an empty one.
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> linesStartingWith(const std::string &text, const std::string &prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0)
      lines.push_back(line);
  return lines;
}
