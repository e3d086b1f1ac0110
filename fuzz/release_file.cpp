// The release file of a VM's installation, which decides what a current VM
// is without starting it. The input is the file: classifyReleaseFile is
// checked against a model of its lines, and readReleaseFile, given an
// executable beside it, must read the same from disk.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "launcher.h"

namespace {

using namespace launcher;

std::string dir, exe, release;

// -1: damaged; else the value of JAVA_VERSION (none: no version) and
// whether an IMPLEMENTOR names IBM.
int model(const std::string &t, std::string &version, bool &ibm) {
  if (t.find('\0') != std::string::npos)
    return -1;
  int versions = 0;
  ibm = false;
  size_t at = 0;
  while (at < t.size()) {
    size_t end = t.find('\n', at);
    if (end == std::string::npos)
      end = t.size();
    std::string line = t.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '#')
      continue;
    const size_t eq = line.find('=');
    if (eq == 0 || eq == std::string::npos)
      return -1;
    const std::string name = line.substr(0, eq);
    if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
      return -1;
    std::string value = line.substr(eq + 1);
    if (!value.empty() && value[0] == '"') {
      if (value.size() < 2 || value.back() != '"')
        return -1;
      value = value.substr(1, value.size() - 2);
    }
    if (name == "JAVA_VERSION") {
      if (++versions > 1)
        return -1;
      version = value;
    } else if (name == "IMPLEMENTOR" && value.find("IBM") != std::string::npos) {
      ibm = true;
    }
  }
  return versions;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dir = fuzz_temp_dir("release");
  FUZZ_CHECK(mkdir((dir + "/bin").c_str(), 0700) == 0);
  exe = dir + "/bin/java";
  release = dir + "/release";
  fuzz_spit(exe, "#!/bin/sh\n", 10);
  FUZZ_CHECK(chmod(exe.c_str(), 0700) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const char *why = nullptr;
  const unsigned info = classifyReleaseFile(text.data(), text.size(), &why);

  std::string version;
  bool ibm = false;
  const int versions = model(text, version, ibm);
  const int code = versions == 1 ? currentVersionCode(version.data(), version.size()) : VER_NONE;
  if (code == VER_NONE) {
    FUZZ_CHECK(info == 0 && why != nullptr && std::strchr(why, '\n') == nullptr);
  } else {
    FUZZ_CHECK(info == (static_cast<unsigned>(code) | (ibm ? VENDOR_IBM : VENDOR_OTHER) << 8));
    FUZZ_CHECK(isJava2Version(code) && isCurrentVersion(code));
  }

  fuzz_spit(release, text.data(), text.size());
  const char *whyRead = nullptr;
  FUZZ_CHECK(readReleaseFile(exe.c_str(), &whyRead) == info);
  return 0;
}
