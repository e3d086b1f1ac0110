// Where the agent's snapshot goes and its base names, from -vt_snapshot_dir,
// -vt_output_file and the program's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "snapshot_names.h"

namespace fs = std::filesystem;

namespace {

// The base is the last path component once a trailing slash is dropped, so "dir/app.jar/" gives
// "app.jar". Each control character, 0x7f included, becomes an underscore. A lone slash leaves an
// empty base.
TEST(SnapshotNames, BaseNamesHoldNoSeparatorOrControlCharacter) {
  struct Case {
    std::string name, base;
  } cases[] = {
      {"HotMethod", "HotMethod"},
      {"jdk.compiler/com.sun.tools.javac.Main", "com.sun.tools.javac.Main"},
      {"dir/app.jar/", "app.jar"},
      {"a\tb\nc\x7f", "a_b_c_"},
      {"/", ""},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(safeBaseName(c.name), c.base) << c.name;
}

TEST(SnapshotNames, OutputFileWithADirectoryPart) {
  const std::string root = vttest::makeTempDir();
  // Directories must exist to be accepted; snaps/no is not created, so its row is refused.
  fs::create_directories(root + "/snaps/sub/dir");
  fs::create_directories(root + "/abs");
  vttest::writeFile(root + "/plain", "");
  // A relative directory part is joined to the snapshot directory, while an absolute one replaces
  // it. "sub/dir/" has no file part, so preferred stays empty and only the fallback, the base name
  // of the program, is left.
  struct Case {
    std::string snapshot_dir, output_file, program;
    std::string directory, preferred, fallback;  // or the problem
    std::string problem;
  } cases[] = {
      {"", "run", "Main", "", "run", "Main", ""},
      {root + "/snaps", "run", "a/b", root + "/snaps", "run", "b", ""},
      {root + "/snaps", "sub/dir/x", "Main", root + "/snaps/sub/dir", "x", "Main", ""},
      {root + "/snaps", root + "/abs/x", "Main", root + "/abs", "x", "Main", ""},
      {root + "/snaps", "sub/dir/", "Main", root + "/snaps/sub/dir", "", "Main", ""},
      {root, "snaps/no/x", "Main", "", "", "",
       "-vt_output_file names the directory " + root + "/snaps/no, which does not exist"},
      {root, "plain/x", "Main", "", "", "",
       "-vt_output_file names " + root + "/plain as its directory, which is not a directory"},
  };
  for (const auto &c : cases) {
    SnapshotNames names;
    std::string problem;
    const bool ok = snapshotNames(c.snapshot_dir, c.output_file, c.program, names, problem);
    // An empty problem column marks a row that must succeed.
    EXPECT_EQ(ok, c.problem.empty()) << c.output_file;
    if (!ok) {
      EXPECT_EQ(problem, c.problem);
      // After a refusal only the message is checked, not the contents of names.
      continue;
    }
    EXPECT_EQ(names.directory, c.directory) << c.output_file;
    EXPECT_EQ(names.preferred, c.preferred) << c.output_file;
    EXPECT_EQ(names.fallback, c.fallback) << c.output_file;
  }
}

}  // namespace
