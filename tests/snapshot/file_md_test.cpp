/*
 * Exercises the file layer against a real directory: creating lock files, opening with extension
 * and mapping, plain reads and writes, copying, closing and temporary names. System calls go
 * through the table UT_FileSys, whose entries the tests replace to make a chosen call fail;
 * UT_ResetFileSyscalls puts the real ones back. The replacement functions capture nothing, so they
 * share state with the tests through the globals here, which must be reset before use. Failures
 * are checked twice over, by the return value and by the text in ErrorMessage, which ends in the
 * reason for an errno value.
 */
#include "snapshot_fixture.h"

#include <sys/mman.h>

#include <functional>

namespace {

class FileMd : public SnapshotTest {};

// Byte i is i * 7 + 1 modulo 256, so the data starts 1, 8, 15 and wraps at i = 37, where 260
// becomes 4. As 7 is odd, no value repeats within 256 bytes, and shifted or zeroed data shows up
// in a comparison.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>(i * 7 + 1);
  return b;
}

// Closes with quiet set to 0, so a failure leaves its text in ErrorMessage for the output. Closing
// does not release the handle itself; the caller owns that memory and frees it here. Pass a null
// view for a handle that has no mapping.
void closeAndFree(FileHandle *h, void *view) {
  EXPECT_EQ(UT_RealCloseFile(h, view, 0), 1) << ErrorMessage;
  std::free(h);
}

// Counters for injected calls; reset by each test that uses them.
int g_calls = 0;
std::vector<int> g_closed;

// Really closes the descriptor as well as noting it, so a test can count closes without leaking. A
// descriptor closed twice would appear twice in the list.
int closeRecording(int fd) {
  g_closed.push_back(fd);
  return ::close(fd);
}

}  // namespace

TEST_F(FileMd, LockCreatesExclusively) {
  // A fixed umask makes the expected 0644 independent of the environment. It is put back before
  // the first ASSERT, because a failing ASSERT leaves the test at once and the changed mask would
  // stay with the process.
  const mode_t old = umask(022);
  FileHandle *h = RealLockFile("lock");
  umask(old);
  ASSERT_NE(h, nullptr) << ErrorMessage;
  EXPECT_GT(h->fd, 2);
  EXPECT_EQ(fs::file_size("lock"), 0u);
  EXPECT_EQ(fs::status("lock").permissions(), fs::perms(0644));

  // The first handle is still open, yet what refuses the second lock is the existence of the file,
  // hence EEXIST.
  EXPECT_EQ(RealLockFile("lock"), nullptr);
  EXPECT_EQ(ErrorMessage, withReason("Could not create lock file", EEXIST));
  closeAndFree(h, nullptr);
}

TEST_F(FileMd, OpenFailures) {
  // A marker that is neither null nor a real mapping tells "left untouched" apart from "set to
  // null" after the failed open.
  void *view = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(UT_RealOpenFile("missing", &view, 0), nullptr);
  EXPECT_EQ(ErrorMessage, withReason("Could not open file", ENOENT));
  EXPECT_EQ(view, reinterpret_cast<void *>(0x1));

  // An empty file opens, but a mapping of length zero is refused by mmap with EINVAL.
  writeAll("empty", {});
  EXPECT_EQ(UT_RealOpenFile("empty", &view, 0), nullptr);
  EXPECT_EQ(ErrorMessage, withReason("Could not map view of file", EINVAL));

  // A longer path is refused, not cut; one that fits goes to the system.
  const std::string tooLong(UT_FILE_PATH_SIZE, 'p');
  // The path has UT_FILE_PATH_SIZE characters, which leaves no room for the terminating null.
  EXPECT_EQ(UT_RealOpenFile(tooLong.c_str(), &view, 0), nullptr);
  EXPECT_EQ(ErrorMessage, withReason("Could not open file", ENAMETOOLONG));
  std::string fits;
  // One-letter directories keep the parts short, so the system cannot object to the length of a
  // single name. If the size were 10, the loop would stop at "d/d/d/d/" and the resize would add
  // one 'f' to reach 9 characters. ENOENT then proves that the path got through to the system.
  while (fits.size() + 2 <= UT_FILE_PATH_SIZE - 1)
    fits += "d/";
  fits.resize(UT_FILE_PATH_SIZE - 1, 'f');
  EXPECT_EQ(UT_RealOpenFile(fits.c_str(), &view, 0), nullptr);
  EXPECT_EQ(ErrorMessage, withReason("Could not open file", ENOENT));
  EXPECT_EQ(RealLockFile(tooLong.c_str()), nullptr);
  EXPECT_EQ(ErrorMessage, withReason("Could not create lock file", ENAMETOOLONG));
}

TEST_F(FileMd, OpenGrowsAndMapsTheWholeFile) {
  fs::create_directory("sub");
  const Bytes data = pattern(208);
  writeAll("sub/f", data);
  void *view = nullptr;
  FileHandle *h = UT_RealOpenFile("sub\\f", &view, 100);  // either separator
  ASSERT_NE(h, nullptr) << ErrorMessage;
  ASSERT_NE(view, nullptr);
  // The 208 bytes of the file plus the 100 asked for as extra room.
  EXPECT_EQ(h->view_length, 308u);
  EXPECT_EQ(Bytes(static_cast<unsigned char *>(view), static_cast<unsigned char *>(view) + 208), data);
  static_cast<unsigned char *>(view)[0] = 0xEE;  // reaches the file
  closeAndFree(h, view);

  // After the close the file itself holds the changed first byte, and the 100 added bytes read as
  // zero.
  Bytes expected = data;
  expected[0] = 0xEE;
  expected.resize(308, 0);
  EXPECT_EQ(readAll("sub/f"), expected);
}

TEST_F(FileMd, NegativeExtraDoesNotTouchTheData) {
  const Bytes data = pattern(64);
  writeAll("f", data);
  void *view = nullptr;
  // Simply adding -10 to the 64 bytes would give a length of 54. The call must fail before it
  // writes, so the file is compared whole afterwards.
  EXPECT_EQ(UT_RealOpenFile("f", &view, -10), nullptr);
  EXPECT_EQ(ErrorMessage, withReason("Could not seek to extend file", EINVAL));
  EXPECT_EQ(readAll("f"), data);
}

TEST_F(FileMd, CreateSnapshotSizesOnlyNewFiles) {
  FileHandle stdoutHandle{1, nullptr, 0};
  void *view = nullptr;
  // The message ends in the reason for an errno value, so a known one is planted before the handle
  // on standard output is refused.
  errno = ENOTTY;
  EXPECT_EQ(UT_RealCreateSnapshot(&stdoutHandle, "x", "dummy", 16, &view), nullptr);
  EXPECT_EQ(ErrorMessage, withReason("Cannot use snapshot file", ENOTTY));

  FileHandle *h = RealLockFile("new");
  ASSERT_NE(h, nullptr);
  // The empty lock file is sized to 40 bytes and mapped, and the same handle comes back, so it is
  // freed once.
  ASSERT_EQ(UT_RealCreateSnapshot(h, "new", "dummy", 40, &view), h) << ErrorMessage;
  EXPECT_EQ(readAll("new"), Bytes(40, 0));
  EXPECT_EQ(h->view_length, 40u);
  closeAndFree(h, view);

  // Sizing a file that holds data would overwrite it.
  const Bytes data = pattern(100);
  writeAll("old", data);
  h = UT_OpenFile_md("old");
  ASSERT_NE(h, nullptr);
  view = nullptr;
  // The refusal leaves the handle open and in the caller's hands, with no view set; it is closed
  // below with a null view.
  EXPECT_EQ(UT_RealCreateSnapshot(h, "old", "dummy", 40, &view), nullptr);
  EXPECT_EQ(ErrorMessage, withReason("Cannot use snapshot file", EEXIST));
  EXPECT_EQ(view, nullptr);
  closeAndFree(h, nullptr);
  EXPECT_EQ(readAll("old"), data);
}

TEST_F(FileMd, PlainDescriptorCalls) {
  writeAll("f", pattern(14));
  FileHandle *h = UT_OpenFile_md("f");
  ASSERT_NE(h, nullptr) << ErrorMessage;
  char buf[16] = {};
  EXPECT_EQ(UT_PositionFile_md(h, 10), 1);
  // Reaching the end of a file is not an error to the system and sets no errno, so it is cleared
  // here to make the reason in the message predictable.
  errno = 0;
  EXPECT_EQ(UT_ReadFile_md(h, buf, 10), 0);  // 4 left
  EXPECT_EQ(ErrorMessage, withReason("Read failed", 0));
  // A request for zero bytes succeeds even though the read before it ran into the end of the file.
  EXPECT_EQ(UT_ReadFile_md(h, buf, 0), 1);
  EXPECT_EQ(UT_PositionFile_md(h, -1), 0);
  EXPECT_EQ(ErrorMessage, withReason("Seek failed", EINVAL));
  EXPECT_EQ(UT_PositionFile_md(h, 2), 1);
  EXPECT_EQ(UT_WriteFile_md(h, "xyz", 3), 1);
  // Six bytes from the start take in offsets 2 to 4, where the three letters were written, so they
  // are found at buf + 2.
  EXPECT_EQ(UT_PositionFile_md(h, 0), 1);
  EXPECT_EQ(UT_ReadFile_md(h, buf, 6), 1);
  EXPECT_EQ(std::string(buf + 2, 3), "xyz");
  UT_CloseFile_md(h);
  std::free(h);

  // Created when missing.
  h = UT_OpenFile_md("made");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(fs::exists("made"));
  UT_CloseFile_md(h);
  std::free(h);

  // For the standard descriptors these calls must report success and leave the descriptor open.
  // F_GETFD fails on a closed descriptor, which makes it a cheap probe.
  for (int fd : {0, 1, 2}) {
    FileHandle std{fd, nullptr, 0};
    EXPECT_EQ(UT_ReadFile_md(&std, buf, 5), 1);
    EXPECT_EQ(UT_WriteFile_md(&std, "never", 5), 1);
    EXPECT_EQ(UT_PositionFile_md(&std, 3), 1);
    UT_CloseFile_md(&std);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed";
  }
  // A null handle makes read, write and seek return 0, while closing it must simply return. The
  // errno is planted to fix the reason in the text.
  errno = EBADF;
  EXPECT_EQ(UT_ReadFile_md(nullptr, buf, 1), 0);
  EXPECT_EQ(ErrorMessage, withReason("Invalid file handle", EBADF));
  EXPECT_EQ(UT_WriteFile_md(nullptr, buf, 1), 0);
  EXPECT_EQ(UT_PositionFile_md(nullptr, 0), 0);
  UT_CloseFile_md(nullptr);
  EXPECT_EQ(UT_FlushViewFile(nullptr, 0), 1);
  EXPECT_EQ(UT_KeepSame(), 1);
}

TEST_F(FileMd, Copy) {
  const Bytes data = pattern(240);
  writeAll("from", data);
  ASSERT_EQ(UT_Copy("from", "to"), 1) << ErrorMessage;
  EXPECT_EQ(readAll("to"), data);

  // The target starts with 1000 bytes and the source has 240; unless the target is cut, 760 old
  // bytes would follow the copy.
  writeAll("longer", pattern(1000));
  ASSERT_EQ(UT_Copy("from", "longer"), 1);
  EXPECT_EQ(readAll("longer"), data);

  writeAll("empty", {});
  // Copying an empty file counts as a failure, reported at the seek that sizes the output.
  EXPECT_EQ(UT_Copy("empty", "to2"), 0);
  EXPECT_EQ(ErrorMessage, withReason("Unable to seek in copy output file", EINVAL));
  EXPECT_EQ(UT_Copy("missing", "to3"), 0);
  EXPECT_EQ(ErrorMessage, withReason("Unable to open copy input file", ENOENT));
  // The input is opened before the output is created, so a missing source leaves no stray target.
  EXPECT_FALSE(fs::exists("to3"));
  EXPECT_EQ(UT_Copy("from", "nodir/to"), 0);
  EXPECT_EQ(ErrorMessage, withReason("Unable to open copy output file", ENOENT));

  // Under another name of the same file, a copy must not empty it.
  fs::create_hard_link("from", "alias");
  // Comparing the two path strings would not reveal that they name one file. Truncating the output
  // would then destroy the input, so the call reports success and the contents must be unchanged.
  EXPECT_EQ(UT_Copy("from", "./alias"), 1);
  EXPECT_EQ(UT_Copy("from", "./from"), 1);
  EXPECT_EQ(readAll("from"), data);
}

TEST_F(FileMd, CloseReportsUnlessQuiet) {
  writeAll("f", pattern(32));
  // The descriptor is really closed before the failure is reported, so the test leaks nothing.
  UT_FileSys.close = [](int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
  };
  for (int quiet : {1, 0}) {
    void *view = nullptr;
    FileHandle *h = UT_RealOpenFile("f", &view, 0);
    ASSERT_NE(h, nullptr);
    // Text planted beforehand shows whether the close wrote a message. With quiet set it must
    // survive, although the return value is 0 either way.
    std::strcpy(ErrorMessage, "earlier");
    EXPECT_EQ(UT_RealCloseFile(h, view, quiet), 0);
    EXPECT_EQ(ErrorMessage, quiet ? std::string("earlier") : withReason("Couldn't close file", EIO));
    std::free(h);
  }
}

TEST_F(FileMd, InjectedFullDiskReleasesTheDescriptor) {
  writeAll("f", pattern(32));
  g_closed.clear();
  UT_FileSys.write = [](int, const void *, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  UT_FileSys.close = closeRecording;
  void *view = nullptr;
  EXPECT_EQ(UT_RealOpenFile("f", &view, 4096), nullptr);
  EXPECT_EQ(ErrorMessage, withReason("Could not write to extend file", ENOSPC));
  // One close exactly: none would be a leaked descriptor, two would be a double close.
  EXPECT_EQ(g_closed.size(), 1u);
  EXPECT_EQ(view, nullptr);

  // The reset removes the failing write, but the recorder goes with it and has to be installed
  // again.
  UT_ResetFileSyscalls();
  UT_FileSys.close = closeRecording;
  UT_FileSys.mmap = [](void *, size_t, int, int, int, off_t) -> void * {
    errno = ENOMEM;
    return MAP_FAILED;
  };
  UT_FileSys.mmap = [](void *, size_t, int, int, int, off_t) -> void * {
    errno = ENOMEM;
    return MAP_FAILED;
  };
  g_closed.clear();
  EXPECT_EQ(UT_Copy("f", "g"), 0);
  EXPECT_EQ(ErrorMessage, withReason("Unable to memory map copy input file", ENOMEM));
  // The copy has both input and output open when mapping the input fails, so two descriptors must
  // be given back.
  EXPECT_EQ(g_closed.size(), 2u);
}

TEST_F(FileMd, InterruptedCallsAreRetried) {
  writeAll("f", pattern(8));
  g_calls = 0;
  // Two interrupted calls come first, then at most 3 bytes per call, so the 8 bytes arrive as 3, 3
  // and 2. The caller must see one complete read.
  UT_FileSys.read = [](int fd, void *buf, size_t n) -> ssize_t {
    if (++g_calls <= 2) {
      errno = EINTR;
      return -1;
    }
    // Short transfers are carried on, too.
    return ::read(fd, buf, n > 3 ? 3 : n);
  };
  FileHandle *h = UT_OpenFile_md("f");
  ASSERT_NE(h, nullptr);
  unsigned char buf[8];
  EXPECT_EQ(UT_ReadFile_md(h, buf, 8), 1) << ErrorMessage;
  EXPECT_EQ(Bytes(buf, buf + 8), pattern(8));
  UT_CloseFile_md(h);
  std::free(h);
}

TEST_F(FileMd, CloseUnmapsOnlyItsOwnMapping) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  writeAll("f", pattern(page));
  // The view is placed in front of a neighbour mapping of the test's own.
  UT_FileSys.mmap = [](void *, size_t length, int prot, int flags, int fd, off_t offset) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char *area =
        static_cast<char *>(::mmap(nullptr, length + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    return ::mmap(area, length, prot, flags | MAP_FIXED, fd, offset);
  };
  void *view = nullptr;
  FileHandle *h = UT_RealOpenFile("f", &view, 0);
  ASSERT_NE(h, nullptr);
  char *neighbour = static_cast<char *>(view) + page;
  // The file grows through another descriptor: unmapping its new length
  // would take the neighbour with it.
  std::ofstream(fs::path("f"), std::ios::binary | std::ios::app) << std::string(3 * page, 'g');
  closeAndFree(h, view);
  // On an unmapped range msync fails with ENOMEM, so it can test the page without touching it; a
  // plain access would crash the test.
  EXPECT_EQ(msync(neighbour, page, MS_ASYNC), 0) << "the neighbour was unmapped";
  munmap(neighbour, page);
}

TEST_F(FileMd, TempFileNames) {
  fs::create_directory("data");
  fs::create_directory("tmpdir");
  const std::string data = path("data");
  const std::string tmpdir = path("tmpdir");
  char name[4096];

  setenv("TMPDIR", tmpdir.c_str(), 1);
  UT_GetTempFileName(data.c_str(), name);
  // Searching backwards from position 0 can match at the very start alone, which makes this a test
  // for a prefix.
  EXPECT_EQ(std::string(name).rfind(data + "/VLT", 0), 0u) << name;
  // Ten characters follow the directory: "/VLT" and six more.
  EXPECT_EQ(std::string(name).size(), data.size() + 10);
  EXPECT_FALSE(fs::exists(name));
  EXPECT_STREQ(getenv("TMPDIR"), tmpdir.c_str());
  char other[4096];
  // A trailing slash on the directory must not be doubled in the name.
  UT_GetTempFileName((data + "/").c_str(), other);
  EXPECT_EQ(std::string(other).rfind(data + "/VLT", 0), 0u) << other;
  EXPECT_STRNE(name, other);

  // Without a directory TMPDIR wins, then the current directory.
  UT_GetTempFileName(nullptr, name);
  EXPECT_EQ(std::string(name).rfind(tmpdir + "/VLT", 0), 0u) << name;
  // TMPDIR counts when it names an existing directory; otherwise the current directory is used,
  // just as when it is unset.
  setenv("TMPDIR", path("nothere").c_str(), 1);
  UT_GetTempFileName(nullptr, name);
  EXPECT_EQ(std::string(name).rfind(fs::current_path().string() + "/VLT", 0), 0u) << name;
  unsetenv("TMPDIR");
  UT_GetTempFileName(nullptr, name);
  EXPECT_EQ(std::string(name).rfind(fs::current_path().string() + "/VLT", 0), 0u) << name;

  // A directory that is not one gives the system's.
  UT_GetTempFileName(path("nothere").c_str(), name);
  EXPECT_EQ(std::string(name).rfind("/tmp/VLT", 0), 0u) << name;

  // No directory at all to name a file in: no name.
  UT_FileSys.stat = [](const char *, struct stat *) {
    errno = ENOENT;
    return -1;
  };
  for (const char *dir : {data.c_str(), static_cast<const char *>(nullptr)}) {
    // Old text in the buffer proves that the call clears it when no directory is usable.
    std::strcpy(name, "old");
    UT_GetTempFileName(dir, name);
    EXPECT_STREQ(name, "");
  }
}

namespace {

// Fails call number `at` (from 1) of one system call with `err`.
struct Fault {
  enum Call { Fstat, Lseek, Write, Mmap, Munmap, Close, Fallocate } call;
  int at;
  int err;
};
Fault g_fault;
int g_seen = 0;

// The counter moves for the selected call alone, since the first test ends the expression for
// other calls. With {Munmap, 2}, the first munmap passes, the second fails and a third passes
// again, so a fault strikes once.
bool strike(Fault::Call c) {
  if (g_fault.call != c || ++g_seen != g_fault.at)
    return false;
  errno = g_fault.err;
  return true;
}

// Installs the wrappers and restarts the count. They stay in place until UT_ResetFileSyscalls, so
// each use is paired with a reset.
void injectFault(const Fault &f) {
  g_fault = f;
  g_seen = 0;
  UT_FileSys.fstat = [](int fd, struct stat *st) { return strike(Fault::Fstat) ? -1 : ::fstat(fd, st); };
  UT_FileSys.lseek = [](int fd, off_t o, int w) { return strike(Fault::Lseek) ? off_t{-1} : ::lseek(fd, o, w); };
  UT_FileSys.write = [](int fd, const void *b, size_t n) {
    return strike(Fault::Write) ? ssize_t{-1} : ::write(fd, b, n);
  };
  UT_FileSys.mmap = [](void *a, size_t n, int p, int f, int fd, off_t o) {
    return strike(Fault::Mmap) ? MAP_FAILED : ::mmap(a, n, p, f, fd, o);
  };
  UT_FileSys.munmap = [](void *a, size_t n) {
    // A failed unmap still unmaps here, so that the test leaks nothing.
    const int r = ::munmap(a, n);
    return strike(Fault::Munmap) ? -1 : r;
  };
  UT_FileSys.close = [](int fd) {
    // The real close runs first, so that the descriptor is gone even when failure is reported, and
    // so that the errno set by strike is the last one written.
    const int r = ::close(fd);
    return strike(Fault::Close) ? -1 : r;
  };
  UT_FileSys.fallocate = [](int fd, int mode, off_t o, off_t n) {
    return strike(Fault::Fallocate) ? -1 : ::fallocate(fd, mode, o, n);
  };
}

}  // namespace

// Runs the same scenarios three times: with their fault, with the real calls, and with block
// reservation unsupported. The scenarios return 1 on success and 0 on failure, and release what
// they opened in both cases, which the comparison of open descriptors relies on.
TEST_F(FileMd, EveryInjectedFailureHasItsText) {
  writeAll("src", pattern(240));
  const auto openAndClose = [] {
    void *view = nullptr;
    FileHandle *h = UT_RealOpenFile("src", &view, 8);
    const int ok = h != nullptr && UT_RealCloseFile(h, view, 0);
    std::free(h);
    return ok;
  };
  const auto copy = [] { return UT_Copy("src", "dst"); };
  const auto writeMd = [] {
    FileHandle *h = UT_OpenFile_md("md");
    const int ok = UT_WriteFile_md(h, "abc", 3);
    UT_CloseFile_md(h);
    std::free(h);
    return ok;
  };
  // The first fstat belongs to the open and the second to the close that measures the foreign
  // view, which is why the matching case fails call 2.
  const auto closeForeignView = [] {
    // A view the handle did not make is unmapped by the file's length.
    void *view = nullptr;
    FileHandle *h = UT_RealOpenFile("src", &view, 0);
    FileHandle *other = UT_OpenFile_md("src");
    const int ok = UT_RealCloseFile(other, view, 0);
    UT_CloseFile_md(other);  // a failed status leaves the descriptor open
    // After a successful foreign close the view is already unmapped, so the owner gets null;
    // otherwise it still has to unmap the view itself.
    UT_RealCloseFile(h, ok ? nullptr : view, 1);
    std::free(h);
    std::free(other);
    return ok;
  };
  struct Case {
    std::function<int()> run;
    Fault fault;
    const char *text;
  };
  // The call number selects the file or step: in a copy, fstat and mmap 1 concern the input and 2
  // the output. Extension can fail both in write and in fallocate, and both must give the same
  // text.
  const std::vector<Case> cases{
      {openAndClose, {Fault::Fstat, 1, EIO}, "Could not stat file"},
      {openAndClose, {Fault::Lseek, 1, EFBIG}, "Could not seek to extend file"},
      {openAndClose, {Fault::Write, 1, ENOSPC}, "Could not write to extend file"},
      {openAndClose, {Fault::Fallocate, 1, ENOSPC}, "Could not write to extend file"},
      {openAndClose, {Fault::Mmap, 1, ENOMEM}, "Could not map view of file"},
      {openAndClose, {Fault::Munmap, 1, EINVAL}, "Couldn't unmap shared memory"},
      {openAndClose, {Fault::Close, 1, EIO}, "Couldn't close file"},
      {closeForeignView, {Fault::Fstat, 2, EIO}, "Could not stat file"},
      {copy, {Fault::Fstat, 1, EIO}, "Unable to stat copy input file"},
      {copy, {Fault::Fstat, 2, EIO}, "Unable to open copy output file"},
      {copy, {Fault::Lseek, 1, EFBIG}, "Unable to seek in copy output file"},
      {copy, {Fault::Write, 1, ENOSPC}, "Unable to extend copy output file"},
      {copy, {Fault::Fallocate, 1, EDQUOT}, "Unable to extend copy output file"},
      {copy, {Fault::Mmap, 1, ENOMEM}, "Unable to memory map copy input file"},
      {copy, {Fault::Mmap, 2, ENOMEM}, "Unable to memory map copy output file"},
      {copy, {Fault::Munmap, 1, EINVAL}, "Unable to unmap file after copy"},
      {copy, {Fault::Munmap, 2, EINVAL}, "Unable to unmap file after copy"},
      {copy, {Fault::Close, 1, EIO}, "Unable to close file after copy"},
      {copy, {Fault::Close, 2, EIO}, "Unable to close file after copy"},
      {writeMd, {Fault::Write, 1, ENOSPC}, "Write failed"},
  };
  const auto before = openDescriptors();
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at call " + std::to_string(c.fault.at));
    injectFault(c.fault);
    EXPECT_EQ(c.run(), 0);
    // Checked before the reset, while the message still comes from the injected failure.
    EXPECT_EQ(ErrorMessage, withReason(c.text, c.fault.err));
    UT_ResetFileSyscalls();
    EXPECT_EQ(openDescriptors(), before) << "a descriptor was left open";
  }
  for (const auto &c : cases) {  // and each passes without the fault
    EXPECT_EQ(c.run(), 1) << c.text << ": " << ErrorMessage;
  }
  // and where the file system cannot reserve blocks
  for (const auto &c : cases) {
    // EOPNOTSUPP from fallocate must not fail the operation, unlike ENOSPC and EDQUOT in the table
    // above.
    injectFault({Fault::Fallocate, 1, EOPNOTSUPP});
    EXPECT_EQ(c.run(), 1) << c.text << ": " << ErrorMessage;
    UT_ResetFileSyscalls();
  }
}
