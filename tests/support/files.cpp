/*
 * Helpers for tests that work on real files: reading, writing, listing, scratch directories and
 * text splitting. Each scratch directory is registered with one static object, which removes them
 * all when the process exits normally. Reading, listing and making a scratch directory report
 * failure as an empty result.
 */
#include "files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vttest {

// A file that cannot be opened reads as "", just like an empty one.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string &path, const std::string &text, int mode) {
  {
    // The inner scope closes the stream, so the text is written out before the mode changes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  chmod(path.c_str(), mode);
}

void makeDirs(const std::string &path) { std::filesystem::create_directories(path); }

namespace {

// The scratch directories this process made, removed with all they hold
// when it ends: each test case runs in a process of its own. A child that
// forked from it and exits leaves them alone.
class TempDirs {
public:
  void add(const std::string &dir) {
    std::lock_guard<std::mutex> hold(lock_);
    dirs_.push_back(dir);
  }
  ~TempDirs() {
    if (getpid() != owner_)
      return;
    for (const std::string &dir : dirs_) {
      // The error code overload keeps a failed removal from throwing out of the destructor.
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }

private:
  std::mutex lock_;
  std::vector<std::string> dirs_;
  // Taken at construction: a forked child inherits the parent's number, which then differs from
  // its own getpid().
  pid_t owner_ = getpid();
};

TempDirs temp_dirs;

}  // namespace

std::string makeTempDir() {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vt_test_XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr)
    return "";
  temp_dirs.add(pattern);
  return pattern;
}

std::vector<std::string> listDir(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    closedir(d);
  }
  // readdir gives no fixed order; sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> splitText(const std::string &text, char separator) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(separator, at);
    if (end == std::string::npos)
      end = text.size();
    // Empty pieces are dropped: "a,,b" split at ',' gives "a" and "b".
    if (end > at)
      parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::vector<std::string> linesStartingWith(const std::string &text, const std::string &prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0)
      lines.push_back(line);
  return lines;
}

}  // namespace vttest
