#include "registry_internal.h"

#include "general_report.h"
#include "general_search.h"
#include "locks_internal.h"
#include "util_md_retry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *const kRootNames[] = {"LOCAL_MACHINE", "CURRENT_USER", "CLASSES_ROOT"};

// The file's path, found once per process; empty until the library is found.
char registry_file[UT_FIND_FILE_SIZE];
pthread_mutex_t registry_file_guard = PTHREAD_MUTEX_INITIALIZER;

bool locateRegistry(std::string &path) {
  vt::MutexHold hold(registry_file_guard);
  if (registry_file[0] == '\0') {
    char *found = UT_FindFile("LD_LIBRARY_PATH", "libvtutil.so");
    if (found == nullptr)
      return false;
    char *slash = std::strrchr(found, '/');
    if (slash != nullptr)
      *slash = '\0';
    const int n = std::snprintf(registry_file, sizeof registry_file, "%s/../.registry", found);
    if (n < 0 || static_cast<size_t>(n) >= sizeof registry_file) {
      registry_file[0] = '\0';
      return false;
    }
  }
  path = registry_file;
  return true;
}

bool entryName(int root, const char *key, const char *valueName, std::string &name) {
  if (root < UT_REGISTRY_LOCAL_MACHINE || root > UT_REGISTRY_CLASSES_ROOT || key == nullptr)
    return false;
  name = kRootNames[root - 1];
  name += '\\';
  name += key;
  if (valueName != nullptr) {
    name += '\\';
    name += valueName;
  }
  return true;
}

unsigned char scrambled(unsigned char b) { return static_cast<unsigned char>(b + UT_REGISTRY_ADDEND); }

void scramble(std::string &text) {
  for (char &c : text)
    c = static_cast<char>(scrambled(static_cast<unsigned char>(c)));
}

// The stored form of an entry line, without its newline, or false when the
// entry cannot be stored.
bool storedLine(int root, const char *key, const char *valueName, const char *data, std::string &line) {
  // A name holding "|" could be written but never read back.
  if (!entryName(root, key, valueName, line) || line.find('|') != std::string::npos)
    return false;
  line += '|';
  if (data != nullptr)
    line += data;
  if (line.size() > UT_REGISTRY_MAX_LINE)
    return false;
  scramble(line);
  return line.find('\n') == std::string::npos && line.find('\0') == std::string::npos;
}

std::string directoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

bool trustedOwner(uid_t owner) { return owner == geteuid() || owner == 0; }

// Follows the links at path, each of which must belong to the caller or to
// root: anyone else's link could aim the caller's write at any file it may
// write. Leaves the first path that is no link (it may not exist) and tells
// whether a link was followed. False for an untrusted link or a loop.
bool resolveTrustedLinks(std::string &path, bool &linked) {
  linked = false;
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return true;
    if (!trustedOwner(st.st_uid))
      return false;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size())
      return false;
    target.resize(static_cast<size_t>(n));
    path = target[0] == '/' ? target : directoryOf(path) + "/" + target;
    linked = true;
  }
  return false;
}

// The file a set may change: the caller's own or root's; root may also
// keep up a user's settings file it meets under the file's own name, but not
// one a link leads to, nor anything but a regular file.
bool mayWrite(int fd, bool linked) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  return trustedOwner(st.st_uid) || (geteuid() == 0 && !linked);
}

// Holds the file open under an exclusive lock. A setter that waited may
// find the path renamed to a newer file meanwhile; it then locks that one.
int lockRegistry(const std::string &path) {
  for (;;) {
    // The links were checked: one put in their place now is not followed.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
      return -1;
    const int r = vt::retryInterrupted(flock, fd, LOCK_EX);
    struct stat held, named;
    if (r != 0 || (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                   held.st_ino == named.st_ino))
      return fd;  // a file system without locks still gets the atomic rewrite
    close(fd);
  }
}

void syncDirectory(const std::string &path) {
  const int fd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  fsync(fd);
  close(fd);
}

// Where no file can be made beside it (a directory the user may not write
// in, holding a file they may), the locked file is rewritten where it is:
// still serialised, though a crash in the middle can cut it short.
bool rewriteInPlace(FILE *locked, int root, const char *key, const char *valueName, const char *data) {
  char *bytes = nullptr;
  size_t size = 0;
  FILE *kept = open_memstream(&bytes, &size);
  if (kept == nullptr)
    return false;
  bool ok = RegDeleteValueEx(locked, kept, root, key, valueName) == 1 &&
            RegAddValueEx(kept, root, key, valueName, data, 0) == 1;
  ok = std::fclose(kept) == 0 && ok;
  const int fd = fileno(locked);
  ok = ok && ftruncate(fd, 0) == 0;
  for (size_t done = 0; ok && done < size;) {
    const ssize_t n = vt::retryInterrupted(pwrite, fd, static_cast<const void *>(bytes + done), size - done,
                                           static_cast<off_t>(done));
    ok = n > 0;
    if (ok)
      done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  std::free(bytes);
  return ok;
}

// Writes the file anew from the locked one: kept lines, then the entry.
bool rewrite(FILE *locked, const std::string &path, int root, const char *key, const char *valueName,
             const char *data) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM)
      return rewriteInPlace(locked, root, key, valueName, data);
    std::fclose(locked);
    UT_FatalExit("Error - can't create a file\n");
  }
  // The new file takes the old one's place: its owner too, where root
  // rewrites a user's file, and then its mode (a change of owner clears
  // the set-id bits).
  struct stat st;
  if (fstat(fileno(locked), &st) == 0) {
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0 &&
        geteuid() == 0) {
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    fchmod(fd, st.st_mode & 07777);
  }
  FILE *out = fdopen(fd, "w+");
  if (out == nullptr) {
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  bool ok = RegDeleteValueEx(locked, out, root, key, valueName) == 1 &&
            RegAddValueEx(out, root, key, valueName, data, 0) == 1 && std::fflush(out) == 0 && fsync(fd) == 0;
  ok = std::fclose(out) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
  if (ok)
    syncDirectory(path);
  else
    unlink(temp.c_str());
  return ok;
}

}  // namespace

extern "C" {

int RegQueryValueEx(FILE *stream, int root, const char *key, const char *valueName, char *out, int outSize) {
  if (out == nullptr || outSize < 1)
    return 0;
  out[0] = '\0';
  std::string prefix;
  if (!entryName(root, key, valueName, prefix))
    return 0;
  // The name is what comes before the first "|", so a name holding one
  // never matches; any other matches where the stored line begins with the
  // stored name and "|", which spares unscrambling the lines of other names.
  if (prefix.find('|') != std::string::npos)
    return 0;
  prefix += '|';
  scramble(prefix);
  if (prefix.find('\0') != std::string::npos)
    return 0;  // never stored
  for (char *stored; (stored = UT_ReadFileLine(stream)) != nullptr;) {
    // A line too long for the reader is no entry, nor is any piece of it.
    if (UT_ReadFileLineCut()) {
      while (UT_ReadFileLine(stream) != nullptr && UT_ReadFileLineCut()) {
      }
      continue;
    }
    if (std::strncmp(stored, prefix.c_str(), prefix.size()) != 0)
      continue;
    const char *data = stored + prefix.size();
    size_t n = 0;
    for (; data[n] != '\0' && n < static_cast<size_t>(outSize - 1); ++n)
      out[n] = static_cast<char>(static_cast<unsigned char>(data[n]) - UT_REGISTRY_ADDEND);
    out[n] = '\0';
  }
  return out[0] != '\0' ? 1 : 0;
}

int RegDeleteValueEx(FILE *in, FILE *out, int root, const char *key, const char *valueName) {
  std::string prefix;
  if (!entryName(root, key, valueName, prefix))
    return 0;
  prefix += '|';
  scramble(prefix);
  std::rewind(in);
  char *line = nullptr;
  size_t cap = 0;
  ssize_t n;
  bool ok = true;
  while (ok && (n = getline(&line, &cap, in)) >= 0) {
    const size_t len = static_cast<size_t>(n);
    if (len >= prefix.size() && std::memcmp(line, prefix.data(), prefix.size()) == 0)
      continue;
    ok = std::fwrite(line, 1, len, out) == len;
    // Without its newline the last line would run into the new entry.
    if (ok && line[len - 1] != '\n')
      ok = std::fputc('\n', out) != EOF;
  }
  std::free(line);
  return ok && !std::ferror(in) ? 1 : 0;
}

int RegAddValueEx(FILE *stream, int root, const char *key, const char *valueName, const char *data, int reserved) {
  (void)reserved;
  std::string line;
  if (!storedLine(root, key, valueName, data, line))
    return 0;
  line += '\n';
  if (std::fseek(stream, 0, SEEK_END) != 0)
    return 0;
  return std::fwrite(line.data(), 1, line.size(), stream) == line.size() ? 1 : 0;
}

int UT_GetRegistryValue(int root, const char *key, const char *valueName, char *out, int outSize, int exactFit) {
  if (out == nullptr || outSize < 1)
    return 0;
  out[0] = '\0';
  FILE *stream = nullptr;
  if (!OpenFakeRegistryFile(&stream, "r"))
    return 0;
  // A setter that rewrites the file in place holds it exclusively; the
  // lookup waits rather than read it half-written. (A file system without
  // locks still answers.)
  vt::retryInterrupted(flock, fileno(stream), LOCK_SH);
  const int found = RegQueryValueEx(stream, root, key, valueName, out, outSize);
  std::fclose(stream);
  if (!found)
    return 0;
  if (!exactFit)
    return 1;
  return std::strlen(out) == static_cast<size_t>(outSize - 1) ? 1 : 0;
}

int UT_SetRegistryValue(int root, const char *key, const char *valueName, const char *data, int reserved) {
  (void)reserved;
  std::string line;
  if (!storedLine(root, key, valueName, data, line))
    return 0;
  std::string path;
  if (!locateRegistry(path))
    UT_FatalExit("Error - can't create file\n");
  // A link stays a link: the new file replaces the one it points to.
  bool linked = false;
  if (!resolveTrustedLinks(path, linked))
    return 0;
  const int fd = lockRegistry(path);
  if (fd < 0) {
    if (errno == ELOOP)
      return 0;  // a link slipped in after the check
    UT_FatalExit("Error - can't create file\n");
  }
  if (!mayWrite(fd, linked)) {
    close(fd);
    return 0;
  }
  FILE *locked = fdopen(fd, "r");
  if (locked == nullptr) {
    close(fd);
    return 0;
  }
  const bool ok = rewrite(locked, path, root, key, valueName, data);
  std::fclose(locked);  // lets the next setter in
  return ok ? 1 : 0;
}

int OpenFakeRegistryFile(FILE **streamOut, const char *mode) {
  std::string path;
  if (streamOut == nullptr || mode == nullptr || !locateRegistry(path))
    return 0;
  *streamOut = std::fopen(path.c_str(), mode);
  return *streamOut != nullptr ? 1 : 0;
}
}
