// The snapshot file store against real limits of the system. Each failure
// must give its value and text, leave the open-file table as it was, and
// lose nothing that was already in a file.
#include "snapshot_fixture.h"
#include "snapshot_util_internal.h"

#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <csignal>
#include <set>

namespace {

// A resource limit lowered for the scope of a test and put back after.
class ScopedLimit {
public:
  ScopedLimit(int resource, rlim_t soft) : resource_(resource) {
    getrlimit(resource_, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(setrlimit(resource_, &lowered), 0);
  }
  ~ScopedLimit() { setrlimit(resource_, &old_); }

private:
  int resource_;
  rlimit old_;
};

// Permission checks for this thread even when it runs as root: the
// capabilities that bypass them are taken out of its effective set.
class ScopedNoOverride {
public:
  ScopedNoOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    syscall(SYS_capget, &header_, old_);
    __user_cap_data_struct lowered[2] = {old_[0], old_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    syscall(SYS_capset, &header_, lowered);
  }
  ~ScopedNoOverride() { syscall(SYS_capset, &header_, old_); }

private:
  __user_cap_header_struct header_;
  __user_cap_data_struct old_[2];
};

// Takes every free descriptor below the limit, so that the next open fails.
class NoDescriptorsLeft {
public:
  NoDescriptorsLeft() : limit_(RLIMIT_NOFILE, highestOpen() + 1) {
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
      fillers_.push_back(fd);
    EXPECT_EQ(errno, EMFILE);
  }
  ~NoDescriptorsLeft() {
    for (int fd : fillers_)
      close(fd);
  }

private:
  static rlim_t highestOpen() {
    int highest = 0;
    for (const auto &e : fs::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(e.path().filename().string()));
    return static_cast<rlim_t>(highest) + 8;
  }
  ScopedLimit limit_;
  std::vector<int> fillers_;
};

Bytes counting(size_t n, unsigned char first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>(first + i * 7);
  return b;
}

// Four sections, the last (Viewer Info) with data of its own, which is read
// through a second descriptor.
Bytes fourSections(size_t symbols = 100) {
  return buildSnapshot({{1, "SymbolTable", counting(symbols, 1)},
                        {15, "Method Data", counting(50, 2)},
                        {2, "Line Info", counting(20, 3)},
                        {4, "Viewer Info", counting(40, 4)}},
                       false);
}

// Bytes of the section of that type as the file holds it.
Bytes sectionOf(const Bytes &file, unsigned type) {
  const unsigned n = file[16];
  for (unsigned i = 0; i < n; ++i) {
    unsigned w[5];
    std::memcpy(w, file.data() + 24 + 36 * i, sizeof w);
    if (w[1] == type)
      return Bytes(file.begin() + w[3], file.begin() + w[3] + w[4]);
  }
  return {};
}

class StoreFaults : public SnapshotTest {
protected:
  void SetUp() override {
    SnapshotTest::SetUp();
    oldXfsz_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override {
    std::signal(SIGXFSZ, oldXfsz_);
    SnapshotTest::TearDown();
  }

  // The table holds exactly these ids, each whole; every other entry is empty.
  static void expectTable(const std::set<int> &inUse) {
    for (int id = 1; id <= UT_MAX_OPEN_FILES; ++id) {
      const FileSlot &s = OpenFiles[id];
      if (inUse.count(id)) {
        EXPECT_NE(s.handle, nullptr) << id;
        EXPECT_NE(s.file_name, nullptr) << id;
        EXPECT_EQ(static_cast<void *>(s.header), s.view) << id;
      } else {
        EXPECT_TRUE(!s.handle && !s.view && !s.header && !s.file_name) << "entry " << id << " not empty";
      }
    }
  }

  // The mapped section's bytes, as the open file hands them out.
  static Bytes mapped(int id, int type) {
    const char *p = UT_Read(id, type);
    const int size = UT_FileSize(id, type);
    if (p == nullptr || size < 0)
      return {};
    return Bytes(p, p + size);
  }

  static bool isMapped(const std::string &path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
      if (line.find(path) != std::string::npos)
        return true;
    return false;
  }

  void (*oldXfsz_)(int) = SIG_DFL;
};

TEST_F(StoreFaults, FullFileSystem) {
  const Bytes big = fourSections(6000);
  writeAll("big.vtp", big);
  const int bigId = UT_OpenFile("big.vtp", 0, 2);
  ASSERT_EQ(bigId, 1) << ErrorMessage;
  writeAll("small.vtp", fourSections());
  ScopedLimit fsize(RLIMIT_FSIZE, 4096);

  // Growing an existing snapshot past the limit fails before it is mapped,
  // and the file keeps what it had.
  EXPECT_EQ(UT_OpenFile("small.vtp", 8192, 2), 0);
  EXPECT_EQ(ErrorMessage, withReason("Could not write to extend file", EFBIG));
  expectTable({bigId});
  EXPECT_EQ(readAll("small.vtp"), fourSections());

  // A new snapshot too big for the limit: the file stays, empty, its entry free.
  int id = 0;
  testing::internal::CaptureStderr();
  ASSERT_STREQ(UT_GrabFile(nullptr, nullptr, "run", &id, 2, 0), "run_1.vth");
  testing::internal::GetCapturedStderr();
  const Bytes buffer = counting(7000, 9);
  EXPECT_EQ(UT_createSnapshot(2, id, reinterpret_cast<const char *>(buffer.data()), 3000, 2000, 2000), 0);
  EXPECT_EQ(ErrorMessage, withReason("Could not write to extend file", EFBIG));
  expectTable({bigId});
  EXPECT_EQ(fs::file_size("run_1.vth"), 0u);
  EXPECT_EQ(UT_CreateFile("info", buffer.data(), 5000), 0);
  EXPECT_EQ(ErrorMessage, withReason("Could not write to extend file", EFBIG));
  expectTable({bigId});

  // Keeping the big snapshot fails on the copy; the snapshot itself is
  // still open, readable and changeable through its mapping.
  EXPECT_EQ(UT_KeepFile(bigId, "kept.vtp"), 0);
  EXPECT_EQ(ErrorMessage, withReason("Unable to extend copy output file", EFBIG));
  expectTable({bigId});
  EXPECT_EQ(mapped(bigId, 1), sectionOf(big, 1));
  UT_Read(bigId, 2)[0] = 'X';

  // Within the limit the store works as before.
  EXPECT_EQ(UT_OpenFile("small.vtp", 0, 2), 2);
  EXPECT_EQ(mapped(2, 15), sectionOf(fourSections(), 15));
  EXPECT_EQ(UT_CloseFile(2), 1);
  EXPECT_EQ(UT_CloseFile(bigId), 1);
  const Bytes now = readAll("big.vtp");
  ASSERT_EQ(now.size(), big.size());
  EXPECT_EQ(sectionOf(now, 2)[0], 'X');
  EXPECT_EQ(sectionOf(now, 1), sectionOf(big, 1));
  expectTable({});
}

TEST_F(StoreFaults, OutOfDescriptors) {
  const Bytes file = fourSections();
  writeAll("a.vtp", file);
  writeAll("b.vtp", file);
  const size_t descriptors = openDescriptors();
  const int id = UT_OpenFile("a.vtp", 0, 2);
  ASSERT_EQ(id, 1);
  // Caught before the descriptors run out: catching takes one.
  testing::internal::CaptureStderr();
  {
    NoDescriptorsLeft full;
    EXPECT_EQ(UT_OpenFile("b.vtp", 0, 2), 0);
    EXPECT_EQ(ErrorMessage, withReason("Could not open file", EMFILE));
    EXPECT_EQ(UT_LockFile("new.vtp"), 0);
    EXPECT_EQ(ErrorMessage, withReason("Could not create lock file", EMFILE));
    EXPECT_FALSE(fs::exists("new.vtp"));
    int grabbed = -1;
    EXPECT_EQ(UT_GrabFile(nullptr, nullptr, "run", &grabbed, 1, 0), nullptr);
    EXPECT_EQ(grabbed, -1);
    expectTable({id});

    // Viewer Info is read through a second descriptor; the mapped sections
    // are still there.
    EXPECT_EQ(UT_Read(id, 4), nullptr);
    EXPECT_EQ(ErrorMessage, withReason("Could not open file", EMFILE));
    EXPECT_EQ(UT_ReadFile(id, 4), nullptr);
    EXPECT_EQ(ErrorMessage, withReason("Could not read file.", EMFILE));
    EXPECT_EQ(UT_KeepFile(id, "kept.vtp"), 0);
    EXPECT_EQ(ErrorMessage, withReason("Unable to open copy input file", EMFILE));
    EXPECT_EQ(mapped(id, 1), sectionOf(file, 1));
    expectTable({id});
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open snapshot file after 10 attempts\n");
  // With descriptors back, everything works and nothing was lost.
  char *viewer = UT_Read(id, 4);
  ASSERT_NE(viewer, nullptr) << ErrorMessage;
  EXPECT_EQ(Bytes(viewer, viewer + 40), sectionOf(file, 4));
  std::free(viewer);
  EXPECT_EQ(UT_OpenFile("b.vtp", 0, 2), 2);
  EXPECT_EQ(UT_CloseFile(2), 1);
  EXPECT_EQ(UT_CloseFile(id), 1);
  EXPECT_EQ(readAll("a.vtp"), file);
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(StoreFaults, UnwritableDirectoriesAndFiles) {
  const Bytes file = fourSections();
  fs::create_directory("ro");
  writeAll("ro/inside.vtp", file);
  writeAll("readonly.vtp", file);
  fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions("readonly.vtp", fs::perms::owner_read);
  writeAll("ok.vtp", file);
  const int id = UT_OpenFile("ok.vtp", 0, 2);
  ASSERT_EQ(id, 1);
  ScopedNoOverride asUser;

  int grabbed = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(UT_GrabFile("ro", nullptr, "run", &grabbed, 1, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open snapshot file after 10 attempts\n");
  EXPECT_EQ(ErrorMessage, withReason("Could not create lock file", EACCES));
  EXPECT_EQ(UT_CreateFile("ro/info", "0123456789", 10), 0);
  EXPECT_EQ(ErrorMessage, withReason("Could not create lock file", EACCES));
  EXPECT_EQ(UT_KeepFile(id, "ro/kept.vtp"), 0);
  EXPECT_EQ(ErrorMessage, withReason("Unable to open copy output file", EACCES));
  // A snapshot is opened for writing: one that may only be read is refused.
  EXPECT_EQ(UT_OpenFile("readonly.vtp", 0, 2), 0);
  EXPECT_EQ(ErrorMessage, withReason("Could not open file", EACCES));
  // An existing snapshot in the unwritable directory opens and changes.
  const int inside = UT_OpenFile("ro/inside.vtp", 0, 2);
  ASSERT_EQ(inside, 2) << ErrorMessage;
  expectTable({id, inside});
  UT_Read(inside, 1)[0] = 'Y';
  EXPECT_EQ(UT_CloseFile(inside), 1);

  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator("ro"), fs::directory_iterator()).size(), 1u);
  EXPECT_EQ(sectionOf(readAll("ro/inside.vtp"), 1)[0], 'Y');
  EXPECT_EQ(readAll("readonly.vtp"), file);
  EXPECT_EQ(mapped(id, 2), sectionOf(file, 2));
  expectTable({id});
}

TEST_F(StoreFaults, FileRemovedWhileOpen) {
  const Bytes file = fourSections();
  writeAll("gone.vtp", file);
  const int id = UT_OpenFile("gone.vtp", 0, 2);
  ASSERT_EQ(id, 1);
  fs::remove("gone.vtp");

  // The mapping still holds the whole file.
  EXPECT_EQ(mapped(id, 1), sectionOf(file, 1));
  EXPECT_EQ(UT_FileSize(id, 4), 40);
  EXPECT_EQ(UT_KeepFile(id, "kept.vtp"), 0);
  EXPECT_EQ(ErrorMessage, withReason("Unable to open copy input file", ENOENT));
  EXPECT_FALSE(fs::exists("kept.vtp"));
  // Viewer Info is read by name, and the name holds no snapshot any more.
  EXPECT_EQ(UT_Read(id, 4), nullptr);
  EXPECT_EQ(std::string(ErrorMessage).rfind("Read failed::", 0), 0u) << ErrorMessage;
  expectTable({id});
  EXPECT_EQ(UT_CloseFile(id), 1);
  EXPECT_FALSE(isMapped(path("gone.vtp")));
  expectTable({});
}

TEST_F(StoreFaults, FileCutShortWhileOpen) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const Bytes file = fourSections(3 * page);
  writeAll("cut.vtp", file);
  const int id = UT_OpenFile("cut.vtp", 0, 2);
  ASSERT_EQ(id, 1);
  ASSERT_EQ(truncate("cut.vtp", static_cast<off_t>(page)), 0);

  // The table lies in the first page, which is still there; Viewer Info,
  // read through a descriptor, is past the new end.
  EXPECT_EQ(UT_FileSize(id, 4), 40);
  EXPECT_EQ(UT_Read(id, 4), nullptr);
  EXPECT_EQ(std::string(ErrorMessage).rfind("Read failed::", 0), 0u) << ErrorMessage;
  // A kept copy is what the file now holds.
  EXPECT_EQ(UT_KeepFile(id, "kept.vtp"), 1) << ErrorMessage;
  EXPECT_EQ(readAll("kept.vtp"), Bytes(file.begin(), file.begin() + page));
  expectTable({id});
  // Closing unmaps the whole view, not the file's new length.
  EXPECT_EQ(UT_CloseFile(id), 1) << ErrorMessage;
  EXPECT_FALSE(isMapped(path("cut.vtp")));
  expectTable({});

  // Opened again, the sections past the end are missing, the rest is there.
  const int again = UT_OpenFile("cut.vtp", 0, 2);
  ASSERT_EQ(again, 1) << ErrorMessage;
  EXPECT_EQ(UT_Read(again, 1), nullptr);
  EXPECT_STREQ(ErrorMessage, "Read failed, Illegal file type 1");
  EXPECT_EQ(UT_FileSize(again, 15), -1);
  EXPECT_EQ(UT_CloseFile(again), 1);

  // Cut to nothing while open: the view is never touched again, and the
  // close still releases it.
  writeAll("empty.vtp", file);
  const int emptied = UT_OpenFile("empty.vtp", 0, 2);
  ASSERT_EQ(emptied, 1);
  ASSERT_EQ(truncate("empty.vtp", 0), 0);
  EXPECT_EQ(UT_CloseFile(emptied), 1) << ErrorMessage;
  EXPECT_FALSE(isMapped(path("empty.vtp")));
  EXPECT_EQ(UT_OpenFile("empty.vtp", 0, 2), 0);
  EXPECT_EQ(ErrorMessage, withReason("Could not map view of file", EINVAL));
  expectTable({});
}

TEST_F(StoreFaults, FiftyOneOpensByEveryWay) {
  const Bytes file = fourSections();
  std::set<int> ids;
  for (int i = 1; i <= 50; ++i) {
    const std::string name = "s" + std::to_string(i);
    int id = 0;
    if (i % 3 == 0) {
      id = UT_CreateFile(name.c_str(), file.data(), static_cast<int>(file.size()));
    } else {
      writeAll(name, file);
      id = UT_OpenFile(name.c_str(), 0, 2);
    }
    ASSERT_EQ(id, i) << ErrorMessage;
    ids.insert(id);
  }
  const size_t files = std::distance(fs::directory_iterator("."), fs::directory_iterator());

  EXPECT_EQ(UT_CreateFile("more", file.data(), 8), 0);
  EXPECT_STREQ(ErrorMessage, "Already have maximum 50 files open");
  int grabbed = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(UT_GrabFile(nullptr, nullptr, "run", &grabbed, 1, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open snapshot file after 10 attempts\n");
  EXPECT_STREQ(ErrorMessage, "Already have maximum 50 files open");
  EXPECT_EQ(grabbed, -1);
  // Nothing was created, and every open file is whole.
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator("."), fs::directory_iterator())), files);
  expectTable(ids);
  for (int id : ids)
    ASSERT_EQ(mapped(id, 2), sectionOf(file, 2)) << id;

  EXPECT_EQ(UT_CloseFile(17), 1);
  ids.erase(17);
  testing::internal::CaptureStderr();
  EXPECT_STREQ(UT_GrabFile(nullptr, nullptr, "run", &grabbed, 1, 0), "run_1.vtp");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(grabbed, 17);
  ids.insert(17);
  expectTable(ids);
}

// Failures no real limit makes here, through the table of system calls.
TEST_F(StoreFaults, FailingCloseAndFullDiskThroughTheSyscallTable) {
  const Bytes file = fourSections();
  writeAll("a.vtp", file);
  int id = UT_OpenFile("a.vtp", 0, 2);
  ASSERT_EQ(id, 1);
  UT_Read(id, 1)[0] = 'Z';

  // A disk that fills up while a copy is made: the original stays open and whole.
  UT_FileSys.write = [](int, const void *, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(UT_KeepFile(id, "kept.vtp"), 0);
  EXPECT_EQ(ErrorMessage, withReason("Unable to extend copy output file", ENOSPC));
  expectTable({id});
  UT_ResetFileSyscalls();

  // A close whose unmap or close fails still frees the entry, and what was
  // written through the view is in the file.
  struct Case {
    int (*munmap)(void *, size_t);
    int (*close)(int);
    const char *text;
    int err;
  };
  const Case cases[] = {
      {[](void *, size_t) {
         errno = EINVAL;
         return -1;
       },
       nullptr, "Couldn't unmap shared memory", EINVAL},
      {nullptr,
       [](int fd) {
         ::close(fd);
         errno = EIO;
         return -1;
       },
       "Couldn't close file", EIO},
  };
  for (const Case &c : cases) {
    if (c.munmap)
      UT_FileSys.munmap = c.munmap;
    if (c.close)
      UT_FileSys.close = c.close;
    EXPECT_EQ(UT_CloseFile(id), 0);
    EXPECT_EQ(ErrorMessage, withReason(c.text, c.err));
    expectTable({});
    UT_ResetFileSyscalls();
    EXPECT_EQ(sectionOf(readAll("a.vtp"), 1)[0], 'Z');
    id = UT_OpenFile("a.vtp", 0, 2);
    ASSERT_EQ(id, 1) << ErrorMessage;
  }
}

}  // namespace
