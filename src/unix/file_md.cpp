/*
 * Opens, maps, copies, reads, writes and closes files, and picks names for temporary ones. File
 * system calls go through the table UT_FileSys, and most are repeated by retryInterrupted when a
 * signal cuts them short. An open gives a heap handle holding the descriptor; a mapping made for
 * it is also recorded there with its length, which UT_RealCloseFile needs to unmap it. Descriptors
 * 0 to 2 are never closed here, and a closed handle gets -1, so one test against 2 covers both.
 * Failures of most operations go to UT_ErrorHandler and come back as null or 0.
 */
#include "file_md_internal.h"

#include "general_error.h"
#include "util_md_retry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// open takes a variable argument list, so its address does not fit a pointer to a function of
// three fixed parameters; this wrapper gives it that shape.
int systemOpen(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// Filled by position: the entries must stand in the order in which UT_FileSyscalls declares its
// members.
constexpr UT_FileSyscalls systemCalls = {
    systemOpen, ::read, ::write, ::lseek, ::ftruncate, ::fstat, ::stat, ::lstat, ::mmap, ::munmap, ::close, ::fallocate,
};

using vt::retryInterrupted;

// Cleanup after a failure must not change the errno that the message
// described.
struct KeepErrno {
  // Taken when the object is made, so it must be declared before the cleanup call whose errno is
  // to be dropped.
  int saved = errno;
  ~KeepErrno() { errno = saved; }
};

FileHandle *fail(const char *text) {
  UT_ErrorHandler(text);
  return nullptr;
}

int failed(const char *text) {
  UT_ErrorHandler(text);
  return 0;
}

// The status of an open file; false with the failure reported.
bool statOpen(int fd, struct stat &st) {
  if (retryInterrupted(UT_FileSys.fstat, fd, &st) == -1) {
    UT_ErrorHandler("Could not stat file");
    return false;
  }
  return true;
}

// Also takes -1, the descriptor of a file that was never opened or is already closed, and does
// nothing then.
void closeQuietly(int fd) {
  KeepErrno keep;
  if (fd > 2)
    UT_FileSys.close(fd);
}

void unmapQuietly(void *view, size_t length) {
  KeepErrno keep;
  UT_FileSys.munmap(view, length);
}

// Copies path into buf, each backslash turned into a slash; false (with
// errno set) when there is no path or it does not fit.
bool convertPath(const char *path, char (&buf)[UT_FILE_PATH_SIZE]) {
  if (path == nullptr) {
    errno = EFAULT;
    return false;
  }
  // The scan stops at the buffer size, so a path of exactly UT_FILE_PATH_SIZE characters is
  // refused: the longest one accepted is one shorter, leaving room for the terminator.
  const size_t n = strnlen(path, UT_FILE_PATH_SIZE);
  if (n == UT_FILE_PATH_SIZE) {
    errno = ENAMETOOLONG;
    return false;
  }
  for (size_t i = 0; i < n; ++i)
    buf[i] = path[i] == '\\' ? '/' : path[i];
  buf[n] = '\0';
  return true;
}

int openPath(const char *path, int flags) {
  char buf[UT_FILE_PATH_SIZE];
  if (!convertPath(path, buf))
    return -1;
  // The mode counts only when flags hold O_CREAT, and the process's umask is taken off it.
  return retryInterrupted(UT_FileSys.open, static_cast<const char *>(buf), flags, static_cast<mode_t>(0666));
}

// A handle for fd, or null with fd closed.
FileHandle *newHandle(int fd) {
  // Zeroed memory gives a null view and a view_length of 0, the state of a handle without a
  // mapping.
  auto *h = static_cast<FileHandle *>(std::calloc(1, sizeof(FileHandle)));
  if (h == nullptr) {
    UT_ErrorHandler("Could not allocate file handle memory");
    closeQuietly(fd);
    return nullptr;
  }
  h->fd = fd;
  return h;
}

// Unmaps nothing, so it suits only the failure paths on which no mapping has been recorded yet.
void releaseHandle(FileHandle *h) {
  closeQuietly(h->fd);
  std::free(h);
}

// Makes the file length bytes long by writing a zero as its last byte, and
// reserves its blocks.
bool extendTo(int fd, off_t length, const char *seekText, const char *writeText) {
  // A file of length 0 has no last byte to write. A size of 0 or less from UT_RealCreateSnapshot
  // ends here, as does the 0 that UT_RealOpenFile puts in place of a negative extra.
  if (length <= 0) {
    errno = EINVAL;
    UT_ErrorHandler(seekText);
    return false;
  }
  // For a length of 4096 this seeks to 4095, and the single byte written there makes the file 4096
  // long; the gap before it reads as zeros.
  if (retryInterrupted(UT_FileSys.lseek, fd, length - 1, SEEK_SET) == -1) {
    UT_ErrorHandler(seekText);
    return false;
  }
  const char zero = 0;
  if (retryInterrupted(UT_FileSys.write, fd, static_cast<const void *>(&zero), size_t{1}) != 1) {
    UT_ErrorHandler(writeText);
    return false;
  }
  // The file is sparse now, and a write through a mapping into a block the
  // full disk cannot give is a SIGBUS: take the blocks here. A file system
  // that cannot reserve leaves the file as it is.
  if (retryInterrupted(UT_FileSys.fallocate, fd, 0, off_t{0}, length) == -1 && errno != EOPNOTSUPP && errno != ENOSYS) {
    UT_ErrorHandler(writeText);
    return false;
  }
  return true;
}

void *mapShared(int fd, size_t length, int prot) {
  void *view = UT_FileSys.mmap(nullptr, length, prot, MAP_SHARED, fd, 0);
  // mmap reports failure as MAP_FAILED, which is not null; callers here test for null.
  return view == MAP_FAILED ? nullptr : view;
}

bool mapHandle(FileHandle *h, size_t length, void **view) {
  void *v = mapShared(h->fd, length, PROT_READ | PROT_WRITE);
  if (v == nullptr) {
    UT_ErrorHandler("Could not map view of file");
    return false;
  }
  h->view = v;
  h->view_length = length;
  *view = v;
  return true;
}

// Moves exactly n bytes; a short transfer that the system calls no error
// is a failure too.
template <typename Call, typename Buffer> bool transferAll(Call call, int fd, Buffer buffer, int n) {
  // Checked before the cast to size_t, which would turn a negative count into a huge one. A count
  // of 0 succeeds without a system call.
  if (n < 0) {
    errno = EINVAL;
    return false;
  }
  size_t done = 0;
  while (done < static_cast<size_t>(n)) {
    // Goes on where the last call stopped: for n = 10, a first transfer of 4 bytes is followed by
    // a request for 6 at buffer + 4.
    const ssize_t r = retryInterrupted(call, fd, buffer + done, static_cast<size_t>(n) - done);
    // A result of 0, which read gives at end of file, must end the loop too, since done would no
    // longer advance.
    if (r <= 0)
      return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// Accepts null as "not a directory", so the result of getenv can be passed in unchecked.
bool isDirectory(const char *path) {
  struct stat st;
  return path != nullptr && retryInterrupted(UT_FileSys.stat, path, &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t nextRandom() {
  static uint64_t counter = 0;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The process id separates processes that call at the same moment, and the counter separates
  // calls within one process that see the same clock value. The addition is atomic so that two
  // threads cannot draw the same count; the steps after it spread the differences over all 64
  // bits.
  uint64_t z = (static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32)) +
               (__atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED) * 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Opens an existing file into a new handle and reads its status; null with
// the failure reported.
FileHandle *openExisting(const char *path, int flags, struct stat &st) {
  const int fd = openPath(path, flags);
  if (fd == -1)
    return fail("Could not open file");
  FileHandle *h = newHandle(fd);
  // When newHandle fails it has already closed fd, so only a handle that exists is released here.
  if (h != nullptr && !statOpen(fd, st)) {
    releaseHandle(h);
    return nullptr;
  }
  return h;
}

}  // namespace

extern "C" {

UT_FileSyscalls UT_FileSys = systemCalls;

// Puts the system's own calls back after entries of the table have been replaced.
void UT_ResetFileSyscalls(void) { UT_FileSys = systemCalls; }

FileHandle *RealLockFile(const char *path) {
  // O_EXCL together with O_CREAT makes the open fail when the path already exists, so of several
  // callers only one gets the handle. Closing the handle does not remove the file.
  const int fd = openPath(path, O_RDWR | O_CREAT | O_EXCL);
  if (fd == -1)
    return fail("Could not create lock file");
  return newHandle(fd);
}

// With extra 0 the file is mapped at its present size; a file of 100 bytes with extra 50 is first
// extended to 150, and all 150 are mapped. The view output is set only on success.
FileHandle *UT_RealOpenFile(const char *path, void **view, int extra) {
  struct stat st;
  FileHandle *h = openExisting(path, O_RDWR, st);
  if (h == nullptr)
    return nullptr;
  const int fd = h->fd;
  off_t length = st.st_size;
  if (extra != 0) {
    // A negative extra would write a zero over the file's own data.
    length = extra < 0 ? 0 : length + extra;
    if (!extendTo(fd, length, "Could not seek to extend file", "Could not write to extend file")) {
      releaseHandle(h);
      return nullptr;
    }
  }
  if (!mapHandle(h, static_cast<size_t>(length), view)) {
    releaseHandle(h);
    return nullptr;
  }
  return h;
}

FileHandle *UT_RealOpenFileForReading(const char *path, void **view) {
  // Not blocking: a FIFO is refused below instead of waiting for a writer.
  struct stat st;
  FileHandle *h = openExisting(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, st);
  if (h == nullptr)
    return nullptr;
  const int fd = h->fd;
  if (!S_ISREG(st.st_mode)) {
    UT_SetErrorMessage("Not a regular file");
    releaseHandle(h);
    return nullptr;
  }
  *view = nullptr;
  // mmap refuses a length of 0, so an empty file gives a valid handle with a null view; callers
  // must tell failure by the handle, not by the view.
  if (st.st_size == 0)
    return h;
  // Private: what the reader changes (a header put into this host's order)
  // stays in memory, and pages are read only when touched.
  void *v = UT_FileSys.mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (v == MAP_FAILED) {
    UT_ErrorHandler("Could not map view of file");
    releaseHandle(h);
    return nullptr;
  }
  h->view = v;
  h->view_length = static_cast<size_t>(st.st_size);
  *view = v;
  return h;
}

// Works on a handle that is already open and whose file must still be empty, so existing data is
// never overwritten. The name and the data pointer are ignored. On failure the handle stays open
// and still belongs to the caller.
FileHandle *UT_RealCreateSnapshot(FileHandle *handle, const char *, const void *, int size, void **view) {
  if (handle == nullptr || handle->fd <= 2) {
    if (handle == nullptr)
      errno = EBADF;
    return fail("Cannot use snapshot file");
  }
  struct stat st;
  if (!statOpen(handle->fd, st))
    return nullptr;
  if (st.st_size != 0) {
    errno = EEXIST;
    return fail("Cannot use snapshot file");
  }
  if (!extendTo(handle->fd, size, "Could not seek to extend file", "Could not write to extend file"))
    return nullptr;
  if (!mapHandle(handle, static_cast<size_t>(size), view))
    return nullptr;
  return handle;
}

// Unmaps first and then closes, and still closes when unmapping failed, with 0 as the result. The
// handle itself is not freed.
int UT_RealCloseFile(FileHandle *handle, void *view, int quiet) {
  if (handle == nullptr) {
    errno = EBADF;
    if (!quiet)
      UT_ErrorHandler("Couldn't close file");
    return 0;
  }
  int result = 1;
  if (view != nullptr) {
    // The mapping's own length, not the file's: the file may have grown or
    // shrunk since, and unmapping more would tear down unrelated mappings.
    size_t length = handle->view_length;
    // A view that is not the one recorded in the handle has no known length, so the file's present
    // size is used.
    if (view != handle->view) {
      struct stat st;
      if (!statOpen(handle->fd, st))
        return 0;
      length = static_cast<size_t>(st.st_size);
    }
    if (UT_FileSys.munmap(view, length) != 0) {
      result = 0;
      if (!quiet)
        UT_ErrorHandler("Couldn't unmap shared memory");
    } else if (view == handle->view) {
      handle->view = nullptr;
      handle->view_length = 0;
    }
  }
  if (handle->fd > 2) {
    // Not repeated after an interruption: Linux gives the descriptor up even then, and a second
    // close could hit a file that another thread has just opened under the same number. For the
    // same reason fd becomes -1 whatever the result.
    if (UT_FileSys.close(handle->fd) != 0) {
      result = 0;
      if (!quiet)
        UT_ErrorHandler("Couldn't close file");
    }
    handle->fd = -1;
  }
  return result;
}

int UT_Copy(const char *from, const char *to) {
  // Cleans up on each early return. The normal path unmaps and closes by itself, then sets view to
  // null and fd to -1 so that the destructor does not do it again.
  struct Open {
    int fd = -1;
    void *view = nullptr;
    size_t length = 0;
    ~Open() {
      if (view != nullptr)
        unmapQuietly(view, length);
      closeQuietly(fd);
    }
  } in, out;

  in.fd = openPath(from, O_RDONLY);
  if (in.fd == -1)
    return failed("Unable to open copy input file");
  // Not truncated on opening: to may name the input file itself.
  out.fd = openPath(to, O_RDWR | O_CREAT);
  if (out.fd == -1)
    return failed("Unable to open copy output file");
  struct stat inSt, outSt;
  if (retryInterrupted(UT_FileSys.fstat, in.fd, &inSt) == -1)
    return failed("Unable to stat copy input file");
  if (retryInterrupted(UT_FileSys.fstat, out.fd, &outSt) == -1)
    return failed("Unable to open copy output file");
  // The same device and inode mean that both paths name one file. Returning before the truncation
  // below keeps its contents.
  if (inSt.st_dev == outSt.st_dev && inSt.st_ino == outSt.st_ino)
    return 1;
  // Drops the old contents, or copying 200 bytes over a file of 500 would leave the last 300 in
  // place.
  if (retryInterrupted(UT_FileSys.ftruncate, out.fd, off_t{0}) == -1)
    return failed("Unable to open copy output file");

  const size_t length = static_cast<size_t>(inSt.st_size);
  if (!extendTo(out.fd, inSt.st_size, "Unable to seek in copy output file", "Unable to extend copy output file"))
    return 0;
  if ((in.view = mapShared(in.fd, length, PROT_READ)) == nullptr)
    return failed("Unable to memory map copy input file");
  in.length = length;
  if ((out.view = mapShared(out.fd, length, PROT_READ | PROT_WRITE)) == nullptr)
    return failed("Unable to memory map copy output file");
  out.length = length;
  std::memcpy(out.view, in.view, length);

  // Both views are unmapped before either result is judged, so a failure of the first does not
  // skip the second.
  const bool unmapped = UT_FileSys.munmap(in.view, length) == 0;
  in.view = nullptr;
  const bool unmapped2 = UT_FileSys.munmap(out.view, length) == 0;
  out.view = nullptr;
  if (!unmapped || !unmapped2)
    return failed("Unable to unmap file after copy");
  // Closed here and not by the destructor, because close can report a delayed write error, which
  // the destructor would ignore.
  const bool closed = UT_FileSys.close(in.fd) == 0;
  in.fd = -1;
  const bool closed2 = UT_FileSys.close(out.fd) == 0;
  out.fd = -1;
  if (!closed || !closed2)
    return failed("Unable to close file after copy");
  return 1;
}

FileHandle *UT_OpenFile_md(const char *path) {
  // Creates a missing file, but keeps the contents of one that exists.
  const int fd = openPath(path, O_RDWR | O_CREAT);
  if (fd == -1)
    return fail("Could not open file");
  return newHandle(fd);
}

int UT_ReadFile_md(FileHandle *handle, void *buffer, int n) {
  if (handle == nullptr)
    return failed("Invalid file handle");
  // Counts as success and leaves buffer untouched; a handle already closed, with fd -1, takes this
  // path too.
  if (handle->fd <= 2)
    return 1;
  if (!transferAll(UT_FileSys.read, handle->fd, static_cast<char *>(buffer), n))
    return failed("Read failed");
  return 1;
}

int UT_WriteFile_md(FileHandle *handle, const void *data, int n) {
  if (handle == nullptr)
    return failed("Invalid file handle");
  if (handle->fd <= 2)
    return 1;
  if (!transferAll(UT_FileSys.write, handle->fd, static_cast<const char *>(data), n))
    return failed("Write failed");
  return 1;
}

int UT_PositionFile_md(FileHandle *handle, int offset) {
  if (handle == nullptr)
    return failed("Invalid file handle");
  if (handle->fd <= 2)
    return 1;
  // The offset counts from the start of the file; lseek refuses a negative one, which is reported
  // as a failed seek.
  if (retryInterrupted(UT_FileSys.lseek, handle->fd, static_cast<off_t>(offset), SEEK_SET) == -1)
    return failed("Seek failed");
  return 1;
}

// Leaves a recorded mapping in place and does not free the handle.
void UT_CloseFile_md(FileHandle *handle) {
  if (handle != nullptr && handle->fd > 2) {
    UT_FileSys.close(handle->fd);
    handle->fd = -1;
  }
}

// Reports nothing on failure; the result alone tells. The conditional covers the whole ||
// expression, so a descriptor of 2 or lower gives 1.
int UT_TruncateFile_md(FileHandle *handle, off_t length) {
  if (handle == nullptr)
    return 0;
  return handle->fd <= 2 || retryInterrupted(UT_FileSys.ftruncate, handle->fd, length) == 0 ? 1 : 0;
}

int UT_StatFile_md(const char *path, struct stat *st) {
  char buf[UT_FILE_PATH_SIZE];
  return convertPath(path, buf) && retryInterrupted(UT_FileSys.stat, static_cast<const char *>(buf), st) == 0 ? 1 : 0;
}

int UT_FlushViewFile(void *, int) { return 1; }

int UT_KeepSame(void) { return 1; }

// Leaves a path in result, or the empty string on failure, and creates no file. The path can take
// up to 4096 bytes with its terminator, so result must have room for that.
void UT_GetTempFileName(const char *directory, char *result) {
  if (result == nullptr)
    return;
  result[0] = '\0';
  // The given directory wins over TMPDIR; without one, TMPDIR and then the
  // current directory are tried. The environment itself is never changed.
  char cwd[4096];
  const char *dir = nullptr;
  if (directory != nullptr) {
    if (isDirectory(directory))
      dir = directory;
  } else {
    const char *tmpdir = std::getenv("TMPDIR");
    if (isDirectory(tmpdir))
      dir = tmpdir;
    else if (getcwd(cwd, sizeof cwd) != nullptr && isDirectory(cwd))
      dir = cwd;
  }
  // Also reached when the caller's directory is not usable; TMPDIR is not consulted in that case.
  for (const char *system : {P_tmpdir, "/tmp"})
    if (dir == nullptr && isDirectory(system))
      dir = system;
  if (dir == nullptr)
    return;
  size_t dirLength = std::strlen(dir);
  // Trailing slashes are left out, so "/tmp//" counts as 4 characters; the limit of 1 keeps the
  // root directory "/" itself.
  while (dirLength > 1 && dir[dirLength - 1] == '/')
    --dirLength;

  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char name[4096];
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t r = nextRandom();
    char tail[7];
    // Takes the base-62 digits of r, lowest first: r = 125 gives 125 % 62 = 1, "b", then 125 / 62
    // = 2, "c". The loop also fills the seventh place, which the terminator then replaces, leaving
    // six letters.
    for (char &c : tail) {
      c = letters[r % 62];
      r /= 62;
    }
    tail[6] = '\0';
    const int n = std::snprintf(name, sizeof name, "%.*s/%s%s", static_cast<int>(dirLength), dir, UT_TEMP_PREFIX, tail);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name)
      return;
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is missing still counts as a
    // name in use.
    if (retryInterrupted(UT_FileSys.lstat, static_cast<const char *>(name), &st) == -1) {
      // Only ENOENT shows that the name is free. Another error, such as a directory that may not
      // be searched, ends the attempts with result empty.
      if (errno != ENOENT)
        return;
      std::memcpy(result, name, static_cast<size_t>(n) + 1);
      return;
    }
  }
}
}
