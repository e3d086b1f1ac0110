/*
 * Gives fuzz targets scratch directories, whole-file reads and writes, and the text a call prints.
 * Directories made here go into one list that an exit handler walks to delete them. Capturing
 * swaps a descriptor for the length of one call, so calls print as usual.
 */
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_check.h"

namespace {

std::vector<std::string> temp_dirs;

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return std::remove(path); }

}  // namespace

std::string fuzz_temp_dir(const char *name) {
  std::string templ = std::string("/tmp/vt_fuzz_") + name + ".XXXXXX";
  FUZZ_CHECK(mkdtemp(&templ[0]) != nullptr);
  // Only the first directory registers the handler; it reads the list at exit, so later ones are
  // covered too.
  if (temp_dirs.empty())
    std::atexit([] {
      // Contents go before their directory, as remove fails on a non-empty one; links are not
      // followed.
      for (const std::string &d : temp_dirs)
        nftw(d.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    });
  temp_dirs.push_back(templ);
  return templ;
}

std::string fuzz_slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void fuzz_spit(const std::string &path, const void *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);
}

std::string fuzz_capture(int fd, void (*f)(void *), void *arg) {
  // Text buffered earlier must leave now, or it would land in the capture.
  std::fflush(stdout);
  std::fflush(stderr);
  FILE *tmp = std::tmpfile();
  FUZZ_CHECK(tmp != nullptr);
  int saved = dup(fd);
  dup2(fileno(tmp), fd);
  f(arg);
  // Flushed before fd is restored, or f's buffered output would miss the file.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved, fd);
  close(saved);
  std::string out;
  // The duplicated descriptor shares its offset with tmp, which the writes left at the end.
  std::rewind(tmp);
  for (int c; (c = std::fgetc(tmp)) != EOF;)
    out += static_cast<char>(c);
  std::fclose(tmp);
  return out;
}
