// What the version check makes of a VM's -version output, and how it starts
// the VM. The input is the output; classifyVersionOutput is checked against
// a model of the version, vendor and flavour rules (a current quoted
// version first, then the substrings of the old VMs). Then a stand-in VM whose
// file name is made of the input's first text prints the input:
// getVMInfo must reach it by that name whatever characters it holds (the
// shell must not interpret any), pass it the flavour switch and -version
// alone, and classify the first 2999 bytes of what it printed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_check.h"
#include "launcher.h"

namespace {

using namespace launcher;

std::string dir, out_file, args_file;

// A current version as a VM quotes it: 9 and later, or 1.4 and later, each
// number ending the text or followed by one of ".-+_".
unsigned modelCurrent(const std::string &v) {
  auto digits = [&](size_t at) {
    size_t end = at;
    while (end < v.size() && std::isdigit(static_cast<unsigned char>(v[end])))
      end++;
    return end;
  };
  auto ends = [&](size_t at) { return at == v.size() || std::string(".-+_").find(v[at]) != std::string::npos; };
  size_t end = digits(0);
  if (end == 0 || end > 9)
    return VER_NONE;
  const long major = std::stol(v.substr(0, end));
  if (major >= 9)
    return ends(end) ? VER_9 : VER_NONE;
  if (major != 1 || end == v.size() || v[end] != '.')
    return VER_NONE;
  const size_t minorEnd = digits(end + 1);
  if (minorEnd == end + 1 || minorEnd - end - 1 > 9 || !ends(minorEnd))
    return VER_NONE;
  const long minor = std::stol(v.substr(end + 1, minorEnd - end - 1));
  return minor < 4 ? VER_NONE : minor <= 8 ? VER_14 : VER_9;
}

unsigned model(const std::string &t) {
  unsigned code = VER_NONE;
  const size_t quoted = t.find("version \"");
  const size_t close = quoted == std::string::npos ? quoted : t.find('"', quoted + 9);
  if (close != std::string::npos)
    code = modelCurrent(t.substr(quoted + 9, close - quoted - 9));
  auto after = [&](size_t at) {
    size_t p = at + 3;
    if (p < t.size() && t[p] == '.')
      p++;
    return p < t.size() ? t[p] : '\0';
  };
  size_t m;
  if (code != VER_NONE) {
  } else if ((m = t.find("1.1.")) != std::string::npos) {
    char c = m + 4 < t.size() ? t[m + 4] : '\0';
    code = c == '7' ? VER_117 : c == '8' ? VER_118 : VER_11;
  } else if ((m = t.find("1.2")) != std::string::npos) {
    char c = after(m);
    code = c == '"' || c == '0' ? VER_120 : c == '1' ? VER_121 : c == '2' ? VER_122 : VER_12;
  } else if ((m = t.find("1.3")) != std::string::npos) {
    code = after(m) == '0' ? VER_130 : VER_13;
  }
  unsigned vendor = t.find("IBM") != std::string::npos ? VENDOR_IBM : VENDOR_OTHER;
  unsigned flavour = t.find("HotSpot") != std::string::npos   ? FLAVOUR_HOTSPOT
                     : t.find("Classic") != std::string::npos ? FLAVOUR_CLASSIC
                                                              : 0;
  return code | vendor << 8 | flavour;
}

int entries(const std::string &d) {
  int n = 0;
  DIR *dp = opendir(d.c_str());
  while (struct dirent *e = readdir(dp))
    n += std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..");
  closedir(dp);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dir = fuzz_temp_dir("version");
  out_file = dir + "/out";
  args_file = dir + "/args";
  FUZZ_CHECK(mkdir((dir + "/vm").c_str(), 0700) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string visible = text.c_str();
  unsigned info = classifyVersionOutput(visible.c_str());
  FUZZ_CHECK(info == model(visible));
  FUZZ_CHECK((info >> 18) == 0 && vmInfoVendor(info) >= 1 && vmInfoVendor(info) <= 2);
  FUZZ_CHECK(vmInfoVersion(info) != 2 && vmInfoVersion(info) <= VER_9);

  // The stand-in VM, named by the input's first text.
  std::string name = FuzzTexts(data, size).next().substr(0, 200);
  for (char &c : name)
    if (c == '/')
      c = '_';
  if (name.empty() || name == "." || name == "..")
    name = "java";
  std::string exe = dir + "/vm/" + name;
  {
    std::ofstream script(exe, std::ios::binary | std::ios::trunc);
    script << "#!/bin/sh\ncat '" << out_file << "'\nprintf '%s\\n' \"$@\" > '" << args_file << "'\n";
  }
  FUZZ_CHECK(chmod(exe.c_str(), 0700) == 0);
  fuzz_spit(out_file, text.data(), text.size());
  const char *flavour = size % 2 ? "-native" : nullptr;
  unlink(args_file.c_str());
  unsigned run = getVMInfo(exe.c_str(), flavour);
  std::string read = text.substr(0, BUF_SIZE - 1);
  if (run != (size == 0 ? 0 : model(read.c_str())))
    std::fprintf(stderr, "getVMInfo gave %#x for %s\n", run, exe.c_str());
  FUZZ_CHECK(run == (size == 0 ? 0 : model(read.c_str())));
  FUZZ_CHECK(fuzz_slurp(args_file) == (flavour ? "-native\n-version\n" : "-version\n"));
  // The name reached the VM as it is: nothing else was run or made.
  FUZZ_CHECK(entries(dir + "/vm") == 1);
  FUZZ_CHECK(std::strlen(buf) <= BUF_SIZE - 1);
  unlink(exe.c_str());

  FUZZ_CHECK(getVMInfo((dir + "/missing").c_str(), nullptr) == 0);
  return 0;
}
