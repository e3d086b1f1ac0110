// The searches along directory lists taken from the environment, and the
// temporary names that follow TMPDIR. The input is, between NUL bytes, the
// list, a program name, a TMPDIR value and a directory (each "@" standing
// for a scratch directory of this target). The scratch directory holds
// bin/tool (a file), bin/exe (an executable), d/tool (a directory of that
// name) and a file "tool"; it is the current directory while an input runs.
// Checked against a model of the search: the first element whose candidate
// fits the result buffer and is a regular file wins, else the file in the
// current directory; the directory form is that result cut at its last "/";
// a program's directory really holds something executable of the program's
// name (a directory counts, as the file test has it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_md.h"
#include "fuzz_check.h"
#include "util_md_search.h"

namespace {

std::string scratch;

bool is_file(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Each "@" stands for the scratch directory.
std::string expand(const std::string &text) {
  std::string out;
  for (char c : text)
    out += c == '@' ? scratch : std::string(1, c);
  return out;
}

std::string expected(const std::string &list, const std::string &file) {
  size_t pos = 0;
  for (;;) {
    size_t colon = list.find(':', pos);
    std::string elem = list.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    std::string cand = (elem.size() && elem[0] == '/' ? elem : scratch + "/" + elem) + "/" + file;
    if (cand.size() < UT_FIND_FILE_SIZE && is_file(cand))
      return cand;
    if (colon == std::string::npos)
      break;
    pos = colon + 1;
  }
  return is_file(file) ? scratch + "/" + file : "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  scratch = fuzz_temp_dir("path");
  FUZZ_CHECK(mkdir((scratch + "/bin").c_str(), 0700) == 0);
  FUZZ_CHECK(mkdir((scratch + "/d").c_str(), 0700) == 0);
  FUZZ_CHECK(mkdir((scratch + "/d/tool").c_str(), 0700) == 0);
  fuzz_spit(scratch + "/bin/tool", "t", 1);
  fuzz_spit(scratch + "/bin/exe", "e", 1);
  FUZZ_CHECK(chmod((scratch + "/bin/exe").c_str(), 0700) == 0);
  fuzz_spit(scratch + "/tool", "c", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzTexts in(data, size);
  std::string list = expand(in.next());
  std::string program = in.next();
  int here = open(".", O_RDONLY | O_DIRECTORY);
  FUZZ_CHECK(here >= 0 && chdir(scratch.c_str()) == 0);

  setenv("VT_FUZZ_LIST", list.c_str(), 1);
  for (const char *file : {"tool", "exe", "missing"}) {
    std::string expect = expected(list, file);
    char *found = UT_FindFile("VT_FUZZ_LIST", file);
    FUZZ_CHECK((found != nullptr) == !expect.empty());
    if (!found)
      continue;
    FUZZ_CHECK(strnlen(found, UT_FIND_FILE_SIZE) < UT_FIND_FILE_SIZE && expect == found);
    char *dir = UT_FindExePath("VT_FUZZ_LIST", file);
    FUZZ_CHECK(dir != nullptr && expect.substr(0, expect.rfind('/')) == dir);
  }
  unsetenv("VT_FUZZ_LIST");
  FUZZ_CHECK(UT_FindFile("VT_FUZZ_LIST", "tool") == nullptr);

  // The program's directory, with the list as PATH.
  std::string saved = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", list.c_str(), 1);
  for (const char *base : {static_cast<const char *>(nullptr), "bin", "/"}) {
    char *home = UT_FindExeHome(program.c_str(), base);
    if (home) {
      std::string h = home;
      // Paths are joined, not normalised: an empty list element gives
      // "base//name", whose directory keeps a final "/".
      FUZZ_CHECK(h.size() < UT_PATH_SIZE);
      std::string name = program.substr(program.rfind('/') + 1);
      struct stat st;
      FUZZ_CHECK(stat((h == "/" ? "/" + name : h + "/" + name).c_str(), &st) == 0 && (st.st_mode & 0100));
      free(home);
    }
  }
  setenv("PATH", saved.c_str(), 1);

  // A temporary name in the given directory, else TMPDIR, else here, else
  // the system's: that directory, "/", "VLT" and six letters or digits, and
  // no file of that name.
  std::string tmpdir = expand(in.next()), given = expand(in.next());
  setenv("TMPDIR", tmpdir.c_str(), 1);
  std::vector<std::string> dirs =
      given.empty() ? std::vector<std::string>{tmpdir, scratch} : std::vector<std::string>{given};
  dirs.push_back(P_tmpdir);
  dirs.push_back("/tmp");
  char name[UT_PATH_SIZE + 64];
  std::memset(name, 'Z', sizeof name);
  UT_GetTempFileName(given.empty() ? nullptr : given.c_str(), name);
  FUZZ_CHECK(strnlen(name, sizeof name) < UT_PATH_SIZE);
  FUZZ_CHECK(tmpdir == getenv("TMPDIR"));
  std::string made = name;
  if (!made.empty()) {
    bool ok = false;
    for (std::string d : dirs) {
      while (d.size() > 1 && d.back() == '/')
        d.pop_back();
      std::string prefix = d + "/" UT_TEMP_PREFIX;
      if (made.size() == prefix.size() + 6 && made.compare(0, prefix.size(), prefix) == 0 &&
          made.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", prefix.size()) ==
              std::string::npos)
        ok = true;
    }
    struct stat st;
    FUZZ_CHECK(ok && lstat(made.c_str(), &st) != 0);
  }
  unsetenv("TMPDIR");
  FUZZ_CHECK(fchdir(here) == 0);
  close(here);
  return 0;
}
