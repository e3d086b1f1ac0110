/*
 * Builds a small profile by hand, lays it out in snapshot sections and reads it back, first from
 * memory and then from a file, to pin down the layout and the refusal of damaged data. The fixture
 * prepares one byte buffer before each of its tests: symbols, then method data, then lines, with
 * the three sizes kept beside it. The tests slice that buffer by those sizes, so order and sizes
 * must agree with what the builder wrote. The last test leaves the profile aside and passes
 * sections of its own through the general writer and reader.
 */
#include "profile_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "general_string.h"
#include "sample_run.h"
#include "snapshot_util.h"

namespace {

// Two classes, one method of each without lines, counts that need the long
// JTime form, and a class without a source name.
Profile sampleProfile() {
  Profile p;
  uint32_t app = p.internClass("app.Main", "Main.java");
  uint32_t lib = p.internClass("lib.Util", "");
  uint32_t main = p.internMethod(app, "main", "([Ljava/lang/String;)V", 10, 7);
  uint32_t hot = p.internMethod(app, "hot", "(J)J", 30, 4);
  uint32_t native = p.internMethod(lib, "nativeCall", "()I", 0, 0);
  // Stacks list the innermost frame first, so the entry at index 0 takes the self count. With s1
  // added three times and s2 once, hot gets self 3 and total 4, native self 1, main self 0, and
  // there are 4 samples.
  uint32_t s1[] = {hot, main};
  uint32_t s2[] = {native, hot, main};
  for (int i = 0; i < 3; ++i)
    p.addStack(s1, 2);
  p.addStack(s2, 3);
  // Overwrites the total of 4 that the stacks gave main. The value does not fit in 32 bits either,
  // so a layout that kept only the low word would read back 705032704.
  p.methods[main].total = 5000000000ull;  // past 2^31
  p.rounds = 7;
  p.interval_ms = 10;
  return p;
}


// The sample profile laid out in its sections.
class ProfileSnapshot : public ::testing::Test {
protected:
  // run and times must be filled before the build, which takes them as input. A failed ASSERT here
  // makes GoogleTest skip the test body, so no test runs on half-built sections.
  void SetUp() override {
    fillRun(run, times);
    ASSERT_TRUE(buildProfileSections(p, run, times, s));
  }
  Profile p = sampleProfile();
  Snap_RunInfo run;
  Snap_SnapshotTimes times;
  ProfileSections s;
};

TEST_F(ProfileSnapshot, SectionsReadBackAsWritten) {
  // The sections lie back to back with no gap or trailer. The slices below rest on this, hence
  // ASSERT.
  ASSERT_EQ(s.bytes.size(), static_cast<size_t>(s.symbols + s.method_data + s.lines));

  const char *b = s.bytes.data();
  SectionBytes sym{b, static_cast<size_t>(s.symbols), 0};
  SectionBytes md{b + s.symbols, static_cast<size_t>(s.method_data), 0};
  SectionBytes li{b + s.symbols + s.method_data, static_cast<size_t>(s.lines), 0};
  ProfileReading r;
  std::string problem;
  ASSERT_TRUE(readProfileSections(sym, md, li, r, problem)) << problem;

  EXPECT_STREQ(r.run.application, "Main");
  EXPECT_STREQ(r.run.version, "veltraagent 9.9");
  EXPECT_EQ(r.run.speed, 123456789);
  EXPECT_EQ(r.times.clearTime, 1700000000100);
  EXPECT_EQ(r.interval_ms, 10u);
  EXPECT_EQ(r.rounds, 7u);
  EXPECT_EQ(r.samples, 4u);
  ASSERT_EQ(r.classes.size(), 2u);
  const SymbolTable::Class &app = r.classes[0];
  const SymbolTable::Class &lib = r.classes[1];
  EXPECT_EQ(r.className(app), "app.Main");
  EXPECT_EQ(r.sourceName(app), "Main.java");
  // Ids in the sections start at 1 while indexes in the profile start at 0, so app, interned at
  // index 0, has id 1.
  EXPECT_EQ(app.id, 1);
  EXPECT_EQ(lib.id, 2);
  EXPECT_EQ(r.sourceName(lib), "");
  ASSERT_EQ(app.num_methods, 2);
  ASSERT_EQ(lib.num_methods, 1);
  const SymbolTable::Method &main = r.methodsBegin(app)[0], &hot = r.methodsBegin(app)[1],
                            &nat = r.methodsBegin(lib)[0];
  EXPECT_EQ(r.methodName(main), "main");
  EXPECT_EQ(r.signature(hot), "(J)J");
  // Method ids run on across classes: app has 1 and 2, and the first method of lib gets 3. An id
  // alone therefore finds both the method and its class.
  EXPECT_EQ(main.id, 1);
  EXPECT_EQ(hot.id, 2);
  EXPECT_EQ(nat.id, 3);
  EXPECT_EQ(r.classOf(nat).id, 2);
  // Compares addresses: classOf gives the entry within r.classes, not a copy.
  EXPECT_EQ(&r.classOf(hot), &app);
  EXPECT_EQ(r.method(3), &nat);
  // One past the last id gives null.
  EXPECT_EQ(r.method(4), nullptr);
  EXPECT_EQ(hot.start_line, 30);
  EXPECT_EQ(hot.num_lines, 4);
  EXPECT_EQ(nat.num_lines, 0);
  // counts is indexed by method id, not by the method's position in its class.
  EXPECT_EQ(r.counts[hot.id].self, 3u);
  EXPECT_EQ(r.counts[hot.id].total, 4u);
  EXPECT_EQ(r.counts[nat.id].self, 1u);
  EXPECT_EQ(r.counts[main.id].self, 0u);
  EXPECT_EQ(r.counts[main.id].total, 5000000000ull);
}

// Only one section is damaged at a time while the other two stay whole, so the message must name
// the right one.
TEST_F(ProfileSnapshot, EveryCutOrOverlongSectionIsRefusedAsDamaged) {
  const char *names[3] = {"damaged SymbolTable section", "damaged Method Data section", "damaged Line Info section"};
  size_t sizes[3] = {static_cast<size_t>(s.symbols), static_cast<size_t>(s.method_data), static_cast<size_t>(s.lines)};
  for (int which = 0; which < 3; ++which) {
    // Runs from an empty section to one byte too many; the correct size is skipped, since it would
    // be accepted.
    for (size_t size = 0; size <= sizes[which] + 1; ++size) {
      if (size == sizes[which])
        continue;
      // Each section in a buffer of its own, so a read past its end would
      // be seen by the sanitizers.
      std::vector<char> parts[3];
      size_t offset = 0;
      for (int i = 0; i < 3; ++i) {
        size_t n = i == which ? size : sizes[i];
        // The zero fill supplies the extra byte of an overlong section. The copy stops at the real
        // size, so it takes nothing from the next section or from beyond the buffer.
        parts[i].assign(n, 0);
        // An empty vector may give a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (n != 0)
          std::memcpy(parts[i].data(), s.bytes.data() + offset, std::min(n, sizes[i]));
        // Advances by the whole size even when this part was cut, because the source buffer is
        // intact.
        offset += sizes[i];
      }
      ProfileReading r;
      std::string problem;
      EXPECT_FALSE(readProfileSections({parts[0].data(), parts[0].size(), 0}, {parts[1].data(), parts[1].size(), 0},
                                       {parts[2].data(), parts[2].size(), 0}, r, problem))
          << which << " " << size;
      EXPECT_EQ(problem, names[which]) << which << " " << size;
    }
  }
}

TEST_F(ProfileSnapshot, FilesGetNumberedNamesAndReadBack) {
  // mkdtemp replaces the six X characters in place, so the path has to be a writable string.
  std::string dir = std::filesystem::temp_directory_path() / "vt_profile_snapshot_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);

  std::string name, problem;
  // An empty preferred name falls back to Main. Numbers count per base name: run starts at 1
  // although Main_1 exists, and its second file gets 2.
  ASSERT_TRUE(writeProfileSnapshot(s, dir.c_str(), "Main", "", name, problem)) << problem;
  EXPECT_EQ(name, dir + "/Main_1.vtp");
  ASSERT_TRUE(writeProfileSnapshot(s, dir.c_str(), "Main", "run", name, problem)) << problem;
  EXPECT_EQ(name, dir + "/run_1.vtp");
  ASSERT_TRUE(writeProfileSnapshot(s, dir.c_str(), "Main", "run", name, problem)) << problem;
  EXPECT_EQ(name, dir + "/run_2.vtp");

  ProfileReading r;
  std::vector<SnapshotSection> sections;
  ASSERT_TRUE(readProfileSnapshot(name.c_str(), r, sections, problem)) << problem;
  EXPECT_EQ(r.classes.size(), 2u);
  ASSERT_EQ(sections.size(), 4u);
  // The file holds the three sections in buffer order and then an empty fourth one, which
  // ProfileSections has no size for.
  const struct {
    int type;
    const char *name;
    int size;
  } expected[] = {{1, "SymbolTable", s.symbols},
                  {15, "Method Data", s.method_data},
                  {2, "Line Info", s.lines},
                  {4, "Viewer Info", 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sections[i].type, expected[i].type);
    EXPECT_EQ(sections[i].name, expected[i].name);
    EXPECT_EQ(sections[i].size, expected[i].size);
  }

  // A directory that is not there: the store's reason, and no file.
  std::string missing = dir + "/nowhere";
  EXPECT_FALSE(writeProfileSnapshot(s, missing.c_str(), "Main", "", name, problem));
  EXPECT_NE(problem.find("No such file or directory"), std::string::npos) << problem;
  std::filesystem::remove_all(dir);
}

TEST(SnapshotFile, SectionsOfAnyKindWriteAndReadBackInOrder) {
  std::string dir = std::filesystem::temp_directory_path() / "vt_snapshot_file_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // Both are 13 bytes, so a size rounded up to 8 would come back as 16 and fail the comparison.
  const std::string first = "first section", second(13, 'x');  // sizes not multiples of 8
  std::vector<SectionOut> out = {{1, "SymbolTable", first.data(), first.size()},
                                 {21, "a name longer than twelve", second.data(), second.size()},
                                 {22, "Empty", nullptr, 0}};
  std::string name, problem;
  // A null preferred name acts like the empty one: the base name is Main.
  ASSERT_TRUE(writeSnapshot(2, out, SnapshotPlace{dir.c_str(), "Main", nullptr}, name, problem)) << problem;
  EXPECT_EQ(name, dir + "/Main_1.vth");

  SnapshotReading file;
  ASSERT_TRUE(file.open(name.c_str(), problem)) << problem;
  std::vector<SnapshotSection> sections = file.sections();
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[1].type, 21);
  // The stored name is cut to its first twelve characters.
  EXPECT_EQ(sections[1].name, "a name longe");
  EXPECT_EQ(sections[2].size, 0);
  SectionBytes bytes;
  // Sections are found by type, so they can be asked for in another order than they were written.
  ASSERT_TRUE(file.section(21, bytes, problem)) << problem;
  EXPECT_EQ(std::string(bytes.data, bytes.size), second);
  ASSERT_TRUE(file.section(1, bytes, problem)) << problem;
  EXPECT_EQ(std::string(bytes.data, bytes.size), first);
  // An empty section still counts as present, unlike a type that was not written.
  EXPECT_TRUE(file.has(22));
  EXPECT_FALSE(file.has(23));
  EXPECT_FALSE(file.section(23, bytes, problem));

  // Refused before the store names a file.
  std::string readonly = dir + "/readonly";
  ASSERT_EQ(mkdir(readonly.c_str(), 0555), 0);
  // Root may write despite mode 0555, so the refusal is checked only where the directory really
  // denies writing.
  if (access(readonly.c_str(), W_OK) != 0) {
    EXPECT_FALSE(writeSnapshot(2, out, SnapshotPlace{readonly.c_str(), "Main", nullptr}, name, problem));
    EXPECT_EQ(problem, "Cannot create a snapshot in " + readonly);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
