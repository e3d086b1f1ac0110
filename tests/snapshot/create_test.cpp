/*
 * Tests how snapshot files are named, created, filled and given up on failure. UT_GrabFile or
 * UT_LockFile makes an empty file and takes an entry in OpenFiles; UT_createSnapshot or
 * UT_CreateGenericSnapshot then sizes and fills it under that id, and UT_CloseFile releases the
 * entry. UT_CreateFile does the creating and filling in one call for plain data. The tests also
 * read the library's shared state directly: OpenFiles, ErrorMessage, snapshotcnt, and the
 * UT_FileSys hooks through which system calls can be replaced.
 */
#include "snapshot_fixture.h"
#include "snapshot_util_internal.h"

#include "capture.h"
#include "small_disk.h"

#include <sys/wait.h>

#include <functional>

namespace {

class SnapshotCreate : public SnapshotTest {
protected:
  // Default names are numbered on from where the test before left them.
  void TearDown() override {
    // DefaultNamesCountUp leaves 4 here, while NameForms expects to find 0 when both run in one
    // process.
    snapshotcnt = 0;
    SnapshotTest::TearDown();
  }
};

// Global because openRecording has the plain signature of open and no room for a context; clear it
// before installing the hook.
std::vector<std::string> g_opened;

// Logs the path and then really opens it, so results and errno are still the system's own.
int openRecording(const char *path, int flags, mode_t mode) {
  g_opened.push_back(path);
  return ::open(path, flags, mode);
}

// Yields 1, 2, 3 and so on, wrapping to 0 at index 255. Up to 255 bytes hold no zero, so in the
// layout tests data cannot be mistaken for zero padding.
Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>(i + 1);
  return b;
}

// Nothing checks the range: at + n must not pass the end of b.
Bytes slice(const Bytes &b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

}  // namespace

TEST_F(SnapshotCreate, DefaultNamesCountUp) {
  for (int i = 1; i <= 3; ++i) {
    int id = 0;
    const char *name = UT_GrabFile(nullptr, nullptr, nullptr, &id, 1, 0);
    ASSERT_NE(name, nullptr) << ErrorMessage;
    EXPECT_EQ(std::string(name), "snapshot_" + std::to_string(i) + ".vtp");
    // The result is the shared snapshotname itself, whose text differs after the next grab; a test
    // that needs the name for longer copies it into a std::string.
    EXPECT_EQ(name, snapshotname);
    // The earlier files are still open, so the ids climb along with the names.
    EXPECT_EQ(id, i);
    EXPECT_EQ(fs::file_size(name), 0u);
    // A grabbed file has an entry but no mapping until something gives it a size.
    EXPECT_EQ(OpenFiles[id].view, nullptr);
  }
  EXPECT_EQ(snapshotcnt, 4);
}

TEST_F(SnapshotCreate, NameForms) {
  struct Case {
    const char *dir;
    int n, exact;
    std::string name;
  };
  // With exact set, a counter of 0 means no number at all ("run.vtp"); without it, 0 is written as
  // 1 ("run_1.vtp"). A counter of 7 gives "run_7.vtp" either way, and an empty directory acts like
  // a null one.
  const std::vector<Case> cases{
      {"/d", 7, 0, "/d/run_7.vtp"}, {"/d", 7, 1, "/d/run_7.vtp"}, {"/d", 0, 1, "/d/run.vtp"},
      {"/d", 0, 0, "/d/run_1.vtp"}, {nullptr, 7, 1, "run_7.vtp"}, {nullptr, 0, 1, "run.vtp"},
      {nullptr, 0, 0, "run_1.vtp"}, {"", 7, 0, "run_7.vtp"},
  };
  for (const auto &c : cases) {
    int counter = c.n;
    EXPECT_EQ(std::string(UT_MakeSnapshotName(c.dir, "run", ".vtp", &counter, c.exact)), c.name);
    // The counter moves by one from its old value, not from the number in the name: 0 gives
    // "run_1.vtp" and leaves 1, so the next call tries run_1 again.
    EXPECT_EQ(counter, c.n + 1) << c.name;
  }
  // Without a counter the numbers start at 1.
  EXPECT_STREQ(UT_MakeSnapshotName(nullptr, "run", ".vtp", nullptr, 1), "run_1.vtp");
  // Named bases leave the shared default counter alone.
  EXPECT_EQ(snapshotcnt, 0);

  // An empty base is the default name, numbered from snapshotcnt, which
  // only a null base moves.
  snapshotcnt = 5;
  // The 40 is ignored and overwritten: the name takes 5 from snapshotcnt, and the counter receives
  // the number after it, 6.
  int counter = 40;
  EXPECT_STREQ(UT_MakeSnapshotName(nullptr, "", ".vtp", &counter, 0), "snapshot_5.vtp");
  EXPECT_EQ(snapshotcnt, 5);
  EXPECT_EQ(counter, 6);
  EXPECT_STREQ(UT_MakeSnapshotName(nullptr, nullptr, ".vtp", nullptr, 0), "snapshot_5.vtp");
  EXPECT_EQ(snapshotcnt, 6);

  // Taken names are passed over.
  writeAll("run_1.vtp", {});
  writeAll("run_2.vtp", {});
  // From 0 the search tries run_1, then run_1 again for 1, then run_2, and settles on run_3 with
  // the counter at 4.
  counter = 0;
  EXPECT_STREQ(UT_MakeSnapshotName(nullptr, "run", ".vtp", &counter, 0), "run_3.vtp");
  EXPECT_EQ(counter, 4);
}

TEST_F(SnapshotCreate, LongBasesAndNames) {
  int counter = 0;
  // The longest base accepted here: one more character and the default name takes its place.
  const std::string fits(4082, 'b');
  EXPECT_EQ(std::string(UT_MakeSnapshotName(nullptr, fits.c_str(), ".vtp", &counter, 1)), fits + ".vtp");
  const std::string tooLong(4083, 'b');
  // The counter is already 1, yet the name has no number, because the default base is numbered
  // from snapshotcnt, which is 0, and exact is set.
  EXPECT_STREQ(UT_MakeSnapshotName(nullptr, tooLong.c_str(), ".vtp", &counter, 1), "snapshot.vtp");

  // A directory and base that together do not fit are refused, not cut.
  const std::string dir(4090, 'd');
  EXPECT_EQ(UT_MakeSnapshotName(dir.c_str(), "run", ".vtp", &counter, 1), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  int id = -1;
  // The name failure ends the grab at once: id is untouched and the message about 10 attempts does
  // not appear.
  const Captured out = capture([&] { EXPECT_EQ(UT_GrabFile(dir.c_str(), nullptr, "run", &id, 1, 1), nullptr); });
  EXPECT_EQ(ErrorMessage, withReason("Could not create lock file", ENAMETOOLONG));
  EXPECT_EQ(id, -1);
  EXPECT_EQ(out.err, "");
}

TEST_F(SnapshotCreate, GrabInADirectoryWithExactNames) {
  fs::create_directory("d");
  // A nonzero start makes it visible below that a grab with a named base does not touch the
  // default counter.
  snapshotcnt = 3;
  int id = 0;
  char *name = UT_GrabFile("d", "prog", "run", &id, 3, 1);
  ASSERT_NE(name, nullptr) << ErrorMessage;
  EXPECT_STREQ(name, "d/run.vtc");
  // "d/run.vtc" now exists, so even an exact request moves on to a number. The first file is still
  // open, hence id 2.
  name = UT_GrabFile("d", "prog", "run", &id, 3, 1);
  EXPECT_STREQ(name, "d/run_1.vtc");
  EXPECT_EQ(id, 2);
  EXPECT_TRUE(fs::exists("d/run_1.vtc"));
  EXPECT_EQ(snapshotcnt, 3);

  // The fallback base when the preferred one is empty, and the extensions.
  EXPECT_STREQ(UT_GrabFile(nullptr, "prog", "", &id, 1, 0), "prog_1.vtp");
  EXPECT_STREQ(UT_GrabFile(nullptr, "prog", nullptr, &id, 1, 0), "prog_2.vtp");
  // The order of the rows matters. Whether a name is taken depends on the full name with its
  // extension, so k_1 is free once for .vth, .vtc and .vtp, and later .vtp rows go on to k_2 and
  // k_3. Kinds 0 and 4 get the same extension as 1.
  const std::vector<std::pair<int, const char *>> kinds{
      {2, "k_1.vth"}, {3, "k_1.vtc"}, {0, "k_1.vtp"}, {1, "k_2.vtp"}, {4, "k_3.vtp"}};
  for (auto [kind, expected] : kinds)
    EXPECT_STREQ(UT_GrabFile(nullptr, "k", nullptr, &id, kind, 0), expected) << kind;
}

TEST_F(SnapshotCreate, GrabGivesUpAfterTenAttempts) {
  g_opened.clear();
  UT_FileSys.open = openRecording;
  int id = -1;
  const Captured out = capture([&] { EXPECT_EQ(UT_GrabFile("nodir", nullptr, "run", &id, 1, 0), nullptr); });
  EXPECT_EQ(out.err, "Unable to open snapshot file after 10 attempts\n");
  EXPECT_EQ(id, -1);
  EXPECT_EQ(ErrorMessage, withReason("Could not create lock file", ENOENT));
  // Ten attempts run the counter from 0 to 9, and both 0 and 1 produce run_1, so that name comes
  // first twice and run_9 is the last one tried.
  std::vector<std::string> expected{"nodir/run_1.vtp"};
  for (int n = 1; n <= 9; ++n)
    expected.push_back("nodir/run_" + std::to_string(n) + ".vtp");
  EXPECT_EQ(g_opened, expected);
  // Ids start at 1, so the loop includes UT_MAX_OPEN_FILES and leaves out slot 0.
  for (int i = 1; i <= UT_MAX_OPEN_FILES; ++i)
    EXPECT_EQ(OpenFiles[i].handle, nullptr);
}

TEST_F(SnapshotCreate, TooManySnapshotsEndsTheProcess) {
  // With 9999 taken the search has to step to 10000, the number the message reports.
  writeAll("run_9999.vtp", {});
  EXPECT_EXIT(
      {
        int counter = 9999;
        UT_MakeSnapshotName(nullptr, "run", ".vtp", &counter, 0);
      },
      testing::ExitedWithCode(1), "^Too many snapshots \\(10000\\) in working directory\n$");
  // Here the count is past the limit before any name is tried. The assignment happens in the child
  // process, so this process keeps its own snapshotcnt.
  EXPECT_EXIT(
      {
        snapshotcnt = 10001;
        UT_MakeSnapshotName(nullptr, nullptr, ".vtp", nullptr, 0);
      },
      testing::ExitedWithCode(1), "^Too many snapshots \\(10001\\) in working directory\n$");
}

TEST_F(SnapshotCreate, StandardSnapshotLayouts) {
  // The three sizes passed below add up to this: 100 + 50 + 20 = 170.
  const Bytes buffer = counting(170);
  const char *data = reinterpret_cast<const char *>(buffer.data());
  for (int kind : {2, 1}) {
    SCOPED_TRACE(kind);
    int id = 0;
    const std::string name = UT_GrabFile(nullptr, "k", nullptr, &id, kind, 0);
    ASSERT_EQ(UT_createSnapshot(kind, id, data, 100, 50, 20), id) << ErrorMessage;
    EXPECT_EQ(UT_CloseFile(id), 1);

    const Bytes file = readAll(name);
    // Must stop the test on a mismatch, since the header cast and the slices below read up to byte
    // 391 without checks.
    ASSERT_EQ(file.size(), 392u);
    const SnapshotHeader *h = reinterpret_cast<const SnapshotHeader *>(file.data());
    EXPECT_EQ(h->veltra_magic, static_cast<int>(0xCABE6DFE));
    EXPECT_EQ(h->identifier, 2);
    // Counts section data without the padding between sections.
    EXPECT_EQ(h->size, 170);
    EXPECT_EQ(h->number_sections, 4);
    EXPECT_EQ(h->reserved, 4);
    const int middle = kind == 1 ? 3 : 15;
    // Sections start on multiples of 8: 208 + 100 = 308 rounds up to 312, 312 + 50 = 362 to 368,
    // and 368 + 20 = 388 to 392, which is also the file size because the last section is empty.
    const std::vector<std::tuple<int, std::string, int, int>> entries{
        {1, "SymbolTable", 208, 100},
        {middle, kind == 1 ? "CCT Node" : "Method Data", 312, 50},
        {2, "Line Info", 368, 20},
        {4, "Viewer Info", 392, 0}};
    for (int i = 0; i < 4; ++i) {
      const SectionInfo &s = h->sections[i];
      EXPECT_EQ(s.endian, 1);
      EXPECT_EQ(s.type, std::get<0>(entries[i]));
      EXPECT_EQ(s.version, 1);
      // The length is capped at 12, so a name that fills its field without a terminator is not
      // read past.
      EXPECT_EQ(std::string(s.name, strnlen(s.name, 12)), std::get<1>(entries[i]));
      EXPECT_EQ(s.offset_tab, std::get<2>(entries[i]));
      EXPECT_EQ(s.size_tab, std::get<3>(entries[i]));
    }
    EXPECT_EQ(slice(file, 168, 40), Bytes(40, 0));  // gap
    EXPECT_EQ(slice(file, 208, 100), slice(buffer, 0, 100));
    EXPECT_EQ(slice(file, 308, 4), Bytes(4, 0));
    // For kind 1 the 50 bytes are reserved and left zero, and the buffer holds nothing for them:
    // the line data follows the symbols directly, at 100. For kind 2 the buffer holds all three
    // parts, so the line data sits at 150.
    if (kind == 1) {
      EXPECT_EQ(slice(file, 312, 56), Bytes(56, 0));
      EXPECT_EQ(slice(file, 368, 20), slice(buffer, 100, 20));
    } else {
      EXPECT_EQ(slice(file, 312, 50), slice(buffer, 100, 50));
      EXPECT_EQ(slice(file, 362, 6), Bytes(6, 0));
      EXPECT_EQ(slice(file, 368, 20), slice(buffer, 150, 20));
    }
    EXPECT_EQ(slice(file, 388, 4), Bytes(4, 0));

    // It reads back, and extra bytes open exactly where Viewer Info begins.
    const int again = UT_OpenFile(name.c_str(), 16, 2);
    ASSERT_NE(again, 0) << ErrorMessage;
    EXPECT_EQ(Bytes(UT_Read(again, 2), UT_Read(again, 2) + 20), slice(file, 368, 20));
    EXPECT_EQ(fs::file_size(name), 408u);
    EXPECT_EQ(UT_FileSize(again, 4), 0);
    EXPECT_EQ(UT_CloseFile(again), 1);
  }
}

TEST_F(SnapshotCreate, GenericSnapshotFillsTheOffsets) {
  const int id = UT_LockFile("g");
  ASSERT_EQ(id, 1) << ErrorMessage;
  SnapshotHeader *record = UT_NewHeader(4);
  // 13 + 8 + 1 bytes, one run for each section that has data.
  const Bytes data = counting(22);
  const char *d = reinterpret_cast<const char *>(data.data());
  UT_AddSectionInfo(record, 1, 1, 1, "a", 13, d);
  UT_AddSectionInfo(record, 1, 2, 1, "b", 8, d + 13);
  UT_AddSectionInfo(record, 1, 3, 1, "c", 0, nullptr);
  UT_AddSectionInfo(record, 1, 5, 1, "e", 1, d + 21);
  ASSERT_EQ(UT_CreateGenericSnapshot(id, record), id) << ErrorMessage;
  // The offsets are written back into the caller's record, so they must be collected before
  // UT_FreeHeader. 208 + 13 = 221 rounds up to 224, and 224 + 8 = 232 needs no rounding; the empty
  // third section takes no room, so the fourth shares its offset. The last byte ends at 233, which
  // rounds up to the file size of 240.
  std::vector<int> offsets;
  for (int i = 0; i < 4; ++i)
    offsets.push_back(record->sections[i].offset_tab);
  EXPECT_EQ(offsets, (std::vector<int>{208, 224, 232, 232}));
  EXPECT_EQ(UT_FileHeaderInfo(id), OpenFiles[id].view);
  // Sections are looked up by type, here 5, not by position.
  EXPECT_EQ(UT_Read(id, 5)[0], 22);
  UT_FreeHeader(record);
  EXPECT_EQ(UT_CloseFile(id), 1);
  const Bytes file = readAll("g");
  EXPECT_EQ(file.size(), 240u);
  EXPECT_EQ(slice(file, 208, 13), slice(data, 0, 13));
  EXPECT_EQ(slice(file, 221, 3), Bytes(3, 0));
  EXPECT_EQ(slice(file, 224, 8), slice(data, 13, 8));
  EXPECT_EQ(file[232], 22);
}

TEST_F(SnapshotCreate, CreateFile) {
  // Plain data get exactly the size asked for, without the rounding that snapshots have.
  const int id = UT_CreateFile("info", "0123456789", 10);
  ASSERT_EQ(id, 1) << ErrorMessage;
  EXPECT_NE(OpenFiles[id].view, nullptr);
  EXPECT_EQ(std::memcmp(OpenFiles[id].view, "0123456789", 10), 0);
  EXPECT_EQ(UT_CloseFile(id), 1);
  const Bytes expected{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(readAll("info"), expected);

  // Plain data are no header of the other byte order: asking for the
  // header converts nothing, and a file shorter than one has none to show.
  const std::string text = "plain text, not a snapshot header";
  const int plain = UT_CreateFile("plain", text.data(), static_cast<int>(text.size()));
  int words[5];
  EXPECT_EQ(UT_GetFileHeaderInfo(plain, &words[0], &words[1], &words[2], &words[3], &words[4]), 1);
  EXPECT_EQ(std::memcmp(OpenFiles[plain].view, text.data(), text.size()), 0);
  EXPECT_EQ(UT_CloseFile(plain), 1);
  EXPECT_EQ(readAll("plain"), Bytes(text.begin(), text.end()));
  const int tiny = UT_CreateFile("tiny", "0123456789", 10);
  // A leftover errno is planted to show that this message carries no system reason.
  errno = EBADF;
  EXPECT_EQ(UT_GetFileHeaderInfo(tiny, &words[0], &words[1], &words[2], &words[3], &words[4]), 0);
  EXPECT_EQ(ErrorMessage, "FileHeaderInfo failed, fileid " + std::to_string(tiny) + " has not been opened");
  EXPECT_EQ(UT_FileHeaderInfo(tiny), nullptr);
  EXPECT_EQ(UT_CloseFile(tiny), 1);
  EXPECT_EQ(readAll("tiny"), expected);

  // Creation refuses an existing name, returns 0, which is no valid id, and leaves the old
  // contents alone.
  EXPECT_EQ(UT_CreateFile("info", "abc", 3), 0);
  EXPECT_EQ(ErrorMessage, withReason("Could not create lock file", EEXIST));
  EXPECT_EQ(readAll("info"), expected);

  // Nothing to size: the file stays, empty, and its entry is free.
  EXPECT_EQ(UT_CreateFile("none", "", 0), 0);
  EXPECT_EQ(ErrorMessage, withReason("Could not seek to extend file", EINVAL));
  EXPECT_EQ(fs::file_size("none"), 0u);
  EXPECT_EQ(OpenFiles[1].handle, nullptr);
}

namespace {

// Runs body in a child, with dir holding a file system of 64 KiB of which
// room bytes are free, and ends the child with body's result. Returns
// false where the system does not let the tests mount one.
bool onASmallDisk(const std::string &dir, size_t room, const std::function<int()> &body) {
  // A child process keeps the mount and a possible SIGBUS away from the test run. A failed
  // expectation in there would not reach this process, so the body reports through its exit
  // status.
  const pid_t pid = fork();
  if (pid == 0) {
    vttest::SmallDisk disk(dir, 64 * 1024, room, false);
    // _exit skips the exit handlers inherited from the test program. 77 is reserved for a failed
    // mount, so a body must not return it.
    _exit(disk.ok ? body() : 77);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    return false;
  // Death by a signal is recorded as a failure here, and the function still returns true because
  // the body did run.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "killed by " + std::string(strsignal(WTERMSIG(status)))
                              : "status " + std::to_string(WEXITSTATUS(status)));
  return true;
}

}  // namespace

// A sparse file's blocks are taken only when the mapping is written, and a
// full disk then kills the process with SIGBUS: every file the store grows
// has its blocks before it is mapped, or the growth fails.
TEST_F(SnapshotCreate, ADiskWithLessRoomThanTheFile) {
  fs::create_directory("small");
  const std::string small = path("small");
  const Bytes buffer = counting(30000);
  const char *data = reinterpret_cast<const char *>(buffer.data());
  const auto nospace = withReason("Could not write to extend file", ENOSPC);
  // The bodies run in the child, so what they do to ErrorMessage and OpenFiles is lost with it;
  // they have to check those themselves and return 0 or 1.
  const std::vector<std::pair<const char *, std::function<int()>>> cases{
      {"a new snapshot",
       [&] {
         int id = 0;
         UT_GrabFile(small.c_str(), nullptr, "run", &id, 2, 0);
         const int made = UT_createSnapshot(2, id, data, 10000, 10000, 10000);
         return made == 0 && ErrorMessage == nospace && OpenFiles[id].handle == nullptr ? 0 : 1;
       }},
      {"a plain file",
       [&] {
         const int id = UT_CreateFile((small + "/info").c_str(), data, 30000);
         return id == 0 && ErrorMessage == nospace ? 0 : 1;
       }},
      {"a snapshot opened with extra bytes",
       [&] {
         // The small snapshot itself fits; the 30000 extra bytes asked for on opening do not.
         writeAll(small + "/s", buildSnapshot({{1, "SymbolTable", {1, 2, 3}}}, false));
         const int id = UT_OpenFile((small + "/s").c_str(), 30000, 2);
         return id == 0 && ErrorMessage == nospace ? 0 : 1;
       }},
      {"a copy",
       [&] {
         // The source lies outside the small disk, so it is the copy that runs out of room.
         writeAll("big", buffer);
         return UT_Copy("big", (small + "/copy").c_str()) == 0 &&
                        ErrorMessage == withReason("Unable to extend copy output file", ENOSPC)
                    ? 0
                    : 1;
       }},
  };
  for (const auto &[what, body] : cases) {
    SCOPED_TRACE(what);
    // 8192 free bytes are well below the roughly 30000 each case needs. A skip leaves the test at
    // once, without trying the remaining cases.
    if (!onASmallDisk(small, 8192, body))
      GTEST_SKIP() << "this system does not let the tests mount a file system of their own";
  }
}

TEST_F(SnapshotCreate, FailuresFreeTheEntryAndKeepTheFile) {
  // Compared again at the end, so a descriptor left open by one of the failures shows up.
  const size_t descriptors = openDescriptors();
  // A locked file that is never sized closes without a mapping.
  int id = UT_LockFile("locked");
  ASSERT_EQ(id, 1);
  errno = EBADF;
  EXPECT_EQ(UT_FileHeaderInfo(id), nullptr);
  EXPECT_EQ(ErrorMessage, std::string("FileHeaderInfo failed, fileid 1 has not been opened"));
  EXPECT_EQ(UT_FileSectionInfo(id, 1), nullptr);
  EXPECT_EQ(UT_CloseFile(id), 1);

  const Bytes buffer = counting(30);
  const char *data = reinterpret_cast<const char *>(buffer.data());
  // Simulates a full disk at the first write; UT_ResetFileSyscalls must follow, or creating "kept"
  // further down would fail as well.
  UT_FileSys.write = [](int, const void *, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  id = UT_LockFile("full");
  EXPECT_EQ(UT_createSnapshot(2, id, data, 10, 10, 10), 0);
  EXPECT_EQ(ErrorMessage, withReason("Could not write to extend file", ENOSPC));
  // The failed call has released the entry itself, so no UT_CloseFile follows; the file stays on
  // disk.
  EXPECT_EQ(OpenFiles[id].handle, nullptr);
  EXPECT_EQ(OpenFiles[id].file_name, nullptr);
  EXPECT_TRUE(fs::exists("full"));
  UT_ResetFileSyscalls();

  // Sizes no file of 32-bit offsets can hold.
  id = UT_LockFile("huge");
  // The sizes add up to a harmless 10, so the negative one has to be caught by itself.
  EXPECT_EQ(UT_createSnapshot(2, id, data, 10, -10, 10), 0);
  EXPECT_EQ(ErrorMessage, withReason("Could not seek to extend file", EINVAL));
  id = UT_LockFile("huge2");
  // Two sizes just under the 32-bit limit exceed it when added. The refusal comes before the file
  // grows or the null data would be needed.
  EXPECT_EQ(UT_createSnapshot(1, id, nullptr, 0x7FFFFFF0, 0x7FFFFFF0, 10), 0);
  EXPECT_EQ(ErrorMessage, withReason("Could not seek to extend file", EFBIG));
  EXPECT_EQ(fs::file_size("huge2"), 0u);

  // An open snapshot is not written over.
  id = UT_CreateFile("kept", "0123456789abcdef", 16);
  ASSERT_NE(id, 0);
  // The id already has contents, so creation is refused and the bytes stay. The entry is released
  // all the same: "kept" is not closed here, and the loop below expects all entries free.
  EXPECT_EQ(UT_createSnapshot(2, id, data, 10, 10, 10), 0);
  EXPECT_EQ(ErrorMessage, withReason("Cannot use snapshot file", EEXIST));
  EXPECT_EQ(readAll("kept"),
            slice(Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'}, 0, 16));
  for (int i = 1; i <= UT_MAX_OPEN_FILES; ++i)
    EXPECT_EQ(OpenFiles[i].handle, nullptr) << i;
  EXPECT_EQ(openDescriptors(), descriptors);
}
