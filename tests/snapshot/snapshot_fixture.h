// A fresh scratch directory per test, made the current directory, and a
// library state (open files, naming counter, system calls) put back after.
#ifndef VT_TESTS_SNAPSHOT_FIXTURE_H
#define VT_TESTS_SNAPSHOT_FIXTURE_H

#include "file_md_internal.h"
#include "general_error.h"
#include "snapshot_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

// "text::<description of err>", as the library composes a failure.
inline std::string withReason(const std::string &text, int err) { return text + "::" + strerrordesc_np(err); }

inline Bytes readAll(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const fs::path &p, const Bytes &b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline size_t openDescriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Appends a 32-bit word in the given byte order.
inline void putWord(Bytes &b, unsigned w, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    b.push_back(static_cast<unsigned char>(w >> shift));
  }
}

struct SectionSpec {
  unsigned type;
  std::string name;
  Bytes data;
};

// A snapshot file byte by byte, as a machine of the given order writes it.
inline Bytes buildSnapshot(const std::vector<SectionSpec> &sections, bool bigEndian, unsigned identifier = 2) {
  const unsigned n = static_cast<unsigned>(sections.size());
  unsigned total = 0;
  for (const auto &s : sections)
    total += static_cast<unsigned>(s.data.size());
  Bytes b;
  putWord(b, 0xCABE6DFE, bigEndian);
  putWord(b, identifier, bigEndian);
  putWord(b, 0, bigEndian);
  putWord(b, total, bigEndian);
  putWord(b, n, bigEndian);
  putWord(b, n, bigEndian);
  unsigned offset = (24 + 36 * (n + 1) + 7) / 8 * 8;
  for (const auto &s : sections) {
    putWord(b, bigEndian ? 0 : 1, bigEndian);
    putWord(b, s.type, bigEndian);
    putWord(b, 1, bigEndian);
    putWord(b, offset, bigEndian);
    putWord(b, static_cast<unsigned>(s.data.size()), bigEndian);
    char name[12] = {};
    std::memcpy(name, s.name.data(), std::min(s.name.size(), sizeof name));
    b.insert(b.end(), name, name + sizeof name);
    putWord(b, 0, bigEndian);
    offset += (static_cast<unsigned>(s.data.size()) + 7) / 8 * 8;
  }
  b.resize((b.size() + 36 + 7) / 8 * 8, 0);
  for (const auto &s : sections) {
    b.insert(b.end(), s.data.begin(), s.data.end());
    b.resize((b.size() + 7) / 8 * 8, 0);
  }
  return b;
}

class SnapshotTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vt-snapshot-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
    ErrorMessage[0] = '\0';
  }

  void TearDown() override {
    UT_ResetFileSyscalls();
    // Closes what a test left open; the ids it did not open refuse.
    for (int id = 1; id <= UT_MAX_OPEN_FILES; ++id)
      UT_CloseFile(id);
    fs::current_path(old_);
    std::error_code ec;
    fs::permissions(dir_, fs::perms::all, ec);
    fs::remove_all(dir_, ec);
  }

  std::string path(const std::string &name) const { return (dir_ / name).string(); }

  fs::path dir_;
  fs::path old_;
};

#endif
