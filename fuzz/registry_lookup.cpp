// Lookups over an arbitrary ".registry" file, then a set and the lookups
// again. The input is the file, optionally followed by two NUL bytes and
// the texts of a set: root, key, value name ("" for none) and data.
// Checked: every answer is terminated inside the caller's buffer and agrees
// with the exact-fit rule; on a plain file (no NUL bytes, short lines) the
// value found is the data of the last line of that name; a set that is
// refused leaves the file as it was, one that succeeds reads back unchanged
// and leaves every other entry's answer as it was.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "registry_internal.h"

namespace {

const char *const kRoots[] = {"LOCAL_MACHINE", "CURRENT_USER", "CLASSES_ROOT"};
std::string registry;

struct Query {
  int root;
  std::string key;
  std::string name() const { return std::string(kRoots[root - 1]) + "\\" + key; }
};

struct Answer {
  int result;
  std::string out;
  bool operator==(const Answer &o) const { return result == o.result && out == o.out; }
};

// One lookup into a heap buffer of exactly outSize bytes.
Answer get(const Query &q, int outSize, int exact) {
  std::unique_ptr<char[]> out(new char[outSize]);
  std::memset(out.get(), 'Z', outSize);
  int r = UT_GetRegistryValue(q.root, q.key.c_str(), nullptr, out.get(), outSize, exact);
  size_t len = strnlen(out.get(), outSize);
  FUZZ_CHECK(len < static_cast<size_t>(outSize));
  FUZZ_CHECK(r == (len > 0 && (!exact || len == static_cast<size_t>(outSize) - 1) ? 1 : 0));
  return {r, std::string(out.get(), len)};
}

// The entries of the file as its reader must see them, or false when the
// file is not plain enough to say.
bool plain_entries(const std::string &file, std::vector<std::pair<std::string, std::string>> &out) {
  if (file.find('\0') != std::string::npos)
    return false;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t nl = file.find('\n', pos);
    size_t end = nl == std::string::npos ? file.size() : nl;
    std::string line = file.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > UT_REGISTRY_MAX_LINE)
      return false;
    if (line.compare(0, 2, "//") == 0)
      continue;
    if (line.find_first_not_of(' ') == std::string::npos)
      continue;
    for (char &c : line)
      c = static_cast<char>(static_cast<unsigned char>(c) - UT_REGISTRY_ADDEND);
    size_t bar = line.find('|');
    // A stored byte that unscrambles to NUL ends the text.
    if (bar != std::string::npos)
      out.emplace_back(line.substr(0, bar), line.substr(bar + 1).c_str());
  }
  return true;
}

// Lookups for names that the stored lines may hold.
std::vector<Query> queries_of(const std::string &file) {
  std::vector<Query> qs;
  size_t pos = 0;
  while (pos < file.size() && qs.size() < 16) {
    size_t nl = file.find('\n', pos);
    size_t end = nl == std::string::npos ? file.size() : nl;
    std::string line = file.substr(pos, end - pos);
    pos = end + 1;
    for (char &c : line)
      c = static_cast<char>(static_cast<unsigned char>(c) - UT_REGISTRY_ADDEND);
    std::string name = line.substr(0, std::min(line.find('|'), line.find('\0')));
    for (int root = 1; root <= 3; root++) {
      std::string prefix = std::string(kRoots[root - 1]) + "\\";
      if (name.compare(0, prefix.size(), prefix) == 0)
        qs.push_back({root, name.substr(prefix.size())});
    }
  }
  qs.push_back({1, "Software\\Vendor\\Path"});
  return qs;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string dir = fuzz_temp_dir("registry");
  std::string lib = dir + "/lib";
  FUZZ_CHECK(mkdir(lib.c_str(), 0700) == 0);
  // The library itself, so that processes started with this LD_LIBRARY_PATH
  // (libFuzzer's merge and fork modes) still load it.
  Dl_info info;
  FUZZ_CHECK(dladdr(reinterpret_cast<void *>(&UT_GetRegistryValue), &info) != 0);
  // By its full path: the name the loader gives may be relative to a
  // directory other than this link's.
  char *real = realpath(info.dli_fname, nullptr);
  FUZZ_CHECK(real != nullptr);
  FUZZ_CHECK(symlink(real, (lib + "/libvtutil.so").c_str()) == 0);
  free(real);
  setenv("LD_LIBRARY_PATH", lib.c_str(), 1);
  registry = dir + "/.registry";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t split = input.find(std::string("\0\0", 2));
  std::string file = input.substr(0, split);
  fuzz_spit(registry, file.data(), file.size());

  FILE *stream = nullptr;
  FUZZ_CHECK(OpenFakeRegistryFile(&stream, "r") == 1 && stream != nullptr);
  std::fclose(stream);

  std::vector<std::pair<std::string, std::string>> entries;
  bool plain = plain_entries(file, entries);
  std::vector<Query> qs = queries_of(file);
  std::map<std::string, Answer> before;
  for (const Query &q : qs) {
    Answer full = get(q, 1000, 0);
    before[q.name()] = full;
    if (plain) {
      std::string expect;
      for (const auto &e : entries)
        if (e.first == q.name())
          expect = e.second;
      FUZZ_CHECK(full.out == expect.substr(0, 999));
    }
    for (int outSize : {1, 2, 5, static_cast<int>(full.out.size()), static_cast<int>(full.out.size()) + 1}) {
      if (outSize < 1)
        continue;
      for (int exact : {0, 1}) {
        Answer cut = get(q, outSize, exact);
        FUZZ_CHECK(cut.out == full.out.substr(0, outSize - 1));
      }
    }
  }

  if (split == std::string::npos)
    return 0;
  FuzzTexts texts(data + split + 2, size - split - 2);
  std::string root_text = texts.next(), key = texts.next(), value = texts.next(), value_data = texts.next();
  int root = root_text.empty() ? 1 : static_cast<unsigned char>(root_text[0]) % 5;
  const char *value_name = value.empty() ? nullptr : value.c_str();

  int set = UT_SetRegistryValue(root, key.c_str(), value_name, value_data.c_str(), 0);
  std::string after = fuzz_slurp(registry);
  if (set == 0) {
    FUZZ_CHECK(after == file);
    return 0;
  }
  FUZZ_CHECK(set == 1 && root >= 1 && root <= 3);
  std::string set_name = std::string(kRoots[root - 1]) + "\\" + key + (value_name ? "\\" + value : "");
  std::unique_ptr<char[]> out(new char[2000]);
  int r = UT_GetRegistryValue(root, key.c_str(), value_name, out.get(), 2000, 0);
  FUZZ_CHECK(r == (value_data.empty() ? 0 : 1) && value_data == out.get());
  for (const Query &q : qs)
    if (q.name() != set_name)
      FUZZ_CHECK(get(q, 1000, 0) == before[q.name()]);
  return 0;
}
