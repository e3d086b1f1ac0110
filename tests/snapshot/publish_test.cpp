// A snapshot appears under its name whole or not at all: the writing
// process is killed at each stage of a write, and every file left under a
// snapshot name must be refused by the reader.
#include "snapshot_file.h"
#include "snapshot_fixture.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

namespace {

constexpr int kTree = 4096;

// A standard kind-1 snapshot whose tree section is filled through the
// mapping; stop, when set, runs half-way through that fill.
bool writeTreeSnapshot(std::string &name, std::string &problem, const std::function<void()> &stop = nullptr) {
  // Symbols and lines lie back to back in one buffer of 300 bytes. The tree is not in it: its 4096
  // bytes are announced by size and supplied later by the callback.
  const std::string symbols(200, 's');
  const std::string lines(100, 'l');
  const std::string buffer = symbols + lines;
  SnapshotPlace place;
  place.preferred = "run";
  return writeStandardSnapshot(1, buffer.data(), static_cast<int>(symbols.size()), kTree,
                               static_cast<int>(lines.size()), place, name, problem, [&stop](char *tree, size_t size) {
                                 std::memset(tree, 0x5a, size / 2);
                                 if (stop)
                                   stop();
                                 // The remainder is computed by subtraction so that an odd size is
                                 // still filled to the last byte.
                                 std::memset(tree + size / 2, 0x5a, size - size / 2);
                                 return true;
                               });
}

// Both sections point into the same 3000 bytes, the second using the first 100 of them. No
// callback is involved, so this takes the other writing path.
bool writeGenericSnapshot(std::string &name, std::string &problem) {
  const std::string data(3000, 'd');
  std::vector<SectionOut> sections{{UT_SECTION_SYMBOL_TABLE, "SymbolTable", data.data(), data.size()},
                                   {UT_SECTION_METHOD_DATA, "Method Data", data.data(), 100}};
  SnapshotPlace place;
  place.preferred = "run";
  return writeSnapshot(2, sections, place, name, problem);
}

// SIGKILL cannot be caught, so neither destructors nor handlers get a chance to tidy up after the
// writer.
void killSelf() { raise(SIGKILL); }
// Dies in place of mapping, when the file has its size but no contents. The return value merely
// satisfies the signature.
void *mmapThenDie(void *, size_t, int, int, int, off_t) {
  killSelf();
  return MAP_FAILED;
}
// Dies before the view is unmapped, when the contents have been stored through the mapping but the
// write is not finished.
int munmapThenDie(void *, size_t) {
  killSelf();
  return -1;
}

class SnapshotPublish : public SnapshotTest {
protected:
  // Files in the directory whose names end in a snapshot extension.
  std::vector<fs::path> snapshotNames() const {
    // Selection is by extension, so leftovers under other names are not counted here.
    std::vector<fs::path> found;
    for (const auto &entry : fs::directory_iterator(dir_)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".vtp" || ext == ".vth" || ext == ".vtc")
        found.push_back(entry.path());
    }
    return found;
  }
};

// Forks one writer per stage, waits for it to be killed and then tries to read what it left.
// Reading back happens in the parent, whose system call table the child cannot alter.
TEST_F(SnapshotPublish, AKilledWriterLeavesNoSnapshotAReaderAccepts) {
  struct Case {
    const char *stage;
    std::function<void()> arm;  // run in the child before writing
    bool tree;
  };
  const Case cases[] = {
      {"file sized, nothing written", [] { UT_FileSys.mmap = mmapThenDie; }, true},
      {"tree half filled", nullptr, true},
      {"all written, not flushed", [] { UT_FileSys.munmap = munmapThenDie; }, true},
      {"generic sections written, not flushed", [] { UT_FileSys.munmap = munmapThenDie; }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stage);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // Armed after the fork, so the replaced call exists in the child's memory alone and the
      // parent needs no reset.
      if (c.arm)
        c.arm();
      std::string name, problem;
      if (c.tree)
        writeTreeSnapshot(name, problem, c.arm ? nullptr : std::function<void()>(killSelf));
      else
        writeGenericSnapshot(name, problem);
      // Reached when the kill did not happen. It leaves without running the parent's test code a
      // second time, and the check on the signal below then fails.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was to die mid-write";
    const auto names = snapshotNames();
    EXPECT_EQ(names.size(), 1u) << "the grabbed name holds the place";
    for (const fs::path &p : names) {
      std::string problem;
      // An id of 0 means that the reader refused the file. Anything else is an open snapshot,
      // which is closed before the file is removed.
      const int id = openSnapshotForReading(p.c_str(), problem);
      EXPECT_EQ(id, 0) << p << " was accepted after the writer died";
      if (id != 0)
        UT_CloseFile(id);
      // Clears the directory, since the next stage again expects to find exactly one name.
      fs::remove(p);
    }
  }
}

TEST_F(SnapshotPublish, AFinishedSnapshotIsWholeUnderItsNameAndNothingElseRemains) {
  std::string name, problem;
  ASSERT_TRUE(writeTreeSnapshot(name, problem)) << problem;
  std::string generic;
  ASSERT_TRUE(writeGenericSnapshot(generic, problem)) << problem;
  // Both writers ask for the base "run" and must still end up with separate files.
  EXPECT_NE(name, generic);

  std::vector<std::string> files;
  for (const auto &entry : fs::directory_iterator(dir_))
    files.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the list is sorted; the expected list is written in sorted
  // order too, with the generic name first. Any leftover temporary would make it longer.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{fs::path(generic).filename().string(), fs::path(name).filename().string()}));

  SnapshotReading reading;
  ASSERT_TRUE(reading.open(name.c_str(), problem)) << problem;
  SectionBytes tree;
  ASSERT_TRUE(reading.section(UT_SECTION_CCT_NODE, tree, problem)) << problem;
  ASSERT_EQ(tree.size, static_cast<size_t>(kTree));
  // Compares the whole tree, so both halves of the fill must have reached the file.
  EXPECT_EQ(std::string(tree.data, tree.size), std::string(kTree, 0x5a));
}

// Analyses that end together write from threads of their own.
TEST_F(SnapshotPublish, WritersOnSeveralThreadsEachPublishAWholeSnapshot) {
  constexpr int kThreads = 6, kEach = 12;
  std::vector<std::string> names[kThreads];
  std::vector<std::string> problems[kThreads];
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t, &names, &problems] {
      // A thread appends just to its own element of the two arrays, so no lock is needed. The
      // parity of t + i alternates the two kinds, so that both are written side by side.
      for (int i = 0; i < kEach; ++i) {
        std::string name, problem;
        if ((t + i) % 2 == 0 ? writeTreeSnapshot(name, problem) : writeGenericSnapshot(name, problem))
          names[t].push_back(name);
        else
          problems[t].push_back(problem);
      }
    });
  for (std::thread &w : writers)
    w.join();

  std::vector<std::string> all;
  for (int t = 0; t < kThreads; ++t) {
    // Comparing with an empty list, rather than testing for emptiness, prints the collected
    // problems on failure.
    EXPECT_EQ(problems[t], std::vector<std::string>{});
    all.insert(all.end(), names[t].begin(), names[t].end());
  }
  std::sort(all.begin(), all.end());
  // After sorting, a name handed out twice would have its copies next to each other.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a name given twice";
  // Six threads with 12 snapshots make 72 entries; a remaining temporary file would raise the
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), kThreads * kEach);
  for (const std::string &name : all) {
    SnapshotReading reading;
    std::string problem;
    EXPECT_TRUE(reading.open(name.c_str(), problem)) << name << ": " << problem;
  }
}

TEST_F(SnapshotPublish, AFailedFillLeavesNeitherNameNorTemporary) {
  std::string name, problem;
  SnapshotPlace place;
  place.preferred = "run";
  const std::string buffer(10, 'x');
  // The callback returns false to report that it could not fill the tree. The write must then fail
  // with a reason and take back the name it had already claimed.
  EXPECT_FALSE(writeStandardSnapshot(1, buffer.data(), 5, 64, 5, place, name, problem,
                                     [](char *, size_t) { return false; }));
  EXPECT_FALSE(problem.empty());
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace

namespace {

// Dangling links at names, as another user could plant them.
void plantLinks(const std::vector<std::string> &names) {
  // Exclusive creation fails with EEXIST on a symbolic link even if its target is missing, so
  // these links occupy their names.
  for (const std::string &n : names)
    ASSERT_EQ(symlink("/nonexistent/target", n.c_str()), 0) << n;
}

// Lists the names from base_from.vth to base_to.vth, both ends included; bare puts base.vth in
// front. So (1, 10) gives ten names, and (1, 9) with bare gives ten as well.
std::vector<std::string> numbered(const std::string &base, int from, int to, bool bare = false) {
  std::vector<std::string> names;
  if (bare)
    names.push_back(base + ".vth");
  for (int n = from; n <= to; ++n)
    names.push_back(base + "_" + std::to_string(n) + ".vth");
  return names;
}

TEST_F(SnapshotPublish, ABlockedBaseFallsBackToOneNamedForTheProcessSilently) {
  const std::string pidName = "snapshot-" + std::to_string(getpid()) + ".vth";
  // With an ending such as "_1.vth" these 250 letters come to 256, one more than the usual limit
  // of 255 bytes for a file name.
  const std::string longBase(250, 'a');
  struct Case {
    const char *what;
    const char *base;
    std::vector<std::string> planted;
  } cases[] = {
      {"links at the next ten names", "run", numbered("run", 1, 10)},
      {"a base too long for the file system", longBase.c_str(), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    plantLinks(c.planted);
    SnapshotPlace place;
    place.preferred = c.base;
    const std::string data(64, 'd');
    std::string name, problem;
    testing::internal::CaptureStderr();
    const bool written =
        writeSnapshot(2, {{UT_SECTION_SYMBOL_TABLE, "SymbolTable", data.data(), data.size()}}, place, name, problem);
    // Fetching the text also ends the capture, so it comes before the ASSERT, which could leave
    // the test with stderr still redirected.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(written) << problem;
    EXPECT_EQ(name, pidName);
    SnapshotReading reading;
    EXPECT_TRUE(reading.open(name.c_str(), problem)) << problem;
    // The next case expects the same process name, so both the links and the snapshot have to go
    // first.
    for (const std::string &n : c.planted)
      fs::remove(n);
    fs::remove(name);
  }
}

TEST_F(SnapshotPublish, WhenBothBasesAreBlockedTheReasonIsOneLineAndNothingIsPrinted) {
  plantLinks(numbered("run", 1, 10));
  // Ten names are blocked for the fallback base too, this time counting the one without a number.
  plantLinks(numbered("snapshot-" + std::to_string(getpid()), 1, 9, true));
  SnapshotPlace place;
  place.preferred = "run";
  const std::string data(64, 'd');
  std::string name, problem;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(
      writeSnapshot(2, {{UT_SECTION_SYMBOL_TABLE, "SymbolTable", data.data(), data.size()}}, place, name, problem));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The text names the process whose fallback failed and ends with the reason from the lock file,
  // joined by the double colon.
  EXPECT_EQ(problem, "Unable to open snapshot file, nor one named for process " + std::to_string(getpid()) +
                         ": Could not create lock file::File exists");
}

}  // namespace
