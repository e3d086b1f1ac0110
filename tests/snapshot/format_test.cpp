/*
 * Checks the snapshot header as an in-memory structure: filling its section table, committing it,
 * copying it out, looking sections up and printing it. Headers come either from UT_NewHeader,
 * which the test must free, or from buildSnapshot, whose byte image can be laid out in either byte
 * order. The expected numbers for foreign order assume a little-endian host.
 */
#include "snapshot_fixture.h"

#include "capture.h"

namespace {

// Builds the expected text of one table entry, shared by the tests for a whole header and for a
// single section.
std::string entryDump(int endian, int type, int version, int offset, int size, const std::string &name) {
  return "\t\t\t\t.endian      " + std::to_string(endian) + "\n\t\t\t\t.type        " + std::to_string(type) +
         "\n\t\t\t\t.version     " + std::to_string(version) + "\n\t\t\t\t.offset_tab  " + std::to_string(offset) +
         "\n\t\t\t\t.size_tab    " + std::to_string(size) + "\n\t\t\t\t.name        " + name + "\n";
}

// Views the bytes in place, without a copy, so the pointer is good just as long as the vector
// keeps its storage.
SnapshotHeader *asHeader(Bytes &b) { return reinterpret_cast<SnapshotHeader *>(b.data()); }

}  // namespace

TEST(SnapshotFormat, NewHeaderAndItsDump) {
  SnapshotHeader *h = UT_NewHeader(4);
  ASSERT_NE(h, nullptr);
  // The magic is the word 0xCABE6DFE printed as a signed 32-bit number: 3401477630 - 4294967296 =
  // -893489666.
  std::string expected = "Header: \n\t.veltra_magic     -893489666\n\t.identifier       2\n"
                         "\t.time             0\n\t.size             0\n\t.number_sections  4\n"
                         "\t.reserved         0\n";
  for (int i = 0; i < 4; ++i)
    expected += "\t.sections[" + std::to_string(i) + "]\n" + entryDump(0, 0, 0, 0, 0, "");
  EXPECT_EQ(capture([&] { UT_DumpHeader(h); }).out, expected);

  // A name of 12 characters fills the field and is printed in full; a
  // longer one is cut.
  UT_AddSectionInfo(h, 1, 7, 1, "ABCDEFGHIJKL", 3, "abc");
  UT_AddSectionInfo(h, 1, 8, 1, "ABCDEFGHIJKLMNOP", 3, "abc");
  // A full name field has no terminating null, so the length is given explicitly.
  EXPECT_EQ(std::string(h->sections[0].name, 12), "ABCDEFGHIJKL");
  EXPECT_EQ(std::string(h->sections[1].name, 12), "ABCDEFGHIJKL");
  EXPECT_EQ(h->sections[2].type, 0);  // no spill into the next entry
  EXPECT_EQ(capture([&] { UT_DumpSection(h->sections[1]); }).out, entryDump(1, 8, 1, 0, 3, "ABCDEFGHIJKL"));
  UT_FreeHeader(h);

  // A table needs at least one entry; zero and negative counts yield null.
  EXPECT_EQ(UT_NewHeader(0), nullptr);
  EXPECT_EQ(UT_NewHeader(-1), nullptr);
}

TEST(SnapshotFormat, AddAndCommit) {
  static const char data[16] = "0123456789abcde";
  struct Case {
    const char *what;
    std::vector<int> sizes;
    std::vector<bool> hasData;
    int added, committed;
  };
  // Adding returns the running total, so 10 + 0 + 7 + 0 gives 17. Committing returns that total,
  // or 0 if an entry is unfilled or an empty section has no data address. A section with a size
  // may lack data. When every section is empty the total is itself 0, so success and refusal look
  // alike.
  const std::vector<Case> cases{
      {"empty sections with data", {10, 0, 7, 0}, {true, true, true, true}, 17, 17},
      {"an empty section without data", {10, 0, 7, 0}, {true, true, true, false}, 17, 0},
      {"sections with sizes need no data", {10, 2, 7, 1}, {false, false, false, false}, 20, 20},
      {"three of four filled", {10, 2, 7}, {true, true, true}, 19, 0},
      {"all empty, with data", {0, 0, 0, 0}, {true, true, true, true}, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SnapshotHeader *h = UT_NewHeader(4);
    int size = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i)
      size = UT_AddSectionInfo(h, 1, 1, 1, "s", c.sizes[i], c.hasData[i] ? data : nullptr);
    EXPECT_EQ(size, c.added);
    EXPECT_EQ(h->size, c.added);
    EXPECT_EQ(h->reserved, static_cast<int>(c.sizes.size()));
    EXPECT_EQ(UT_CommitHeader(h), c.committed);
    UT_FreeHeader(h);
  }

  SnapshotHeader *h = UT_NewHeader(1);
  EXPECT_EQ(UT_AddSectionInfo(h, 1, 1, 1, "a", 5, data), 5);
  EXPECT_EQ(UT_AddSectionInfo(h, 1, 2, 1, "b", 5, data), -1);  // no room: refused
  EXPECT_EQ(h->reserved, 1);
  EXPECT_EQ(UT_CommitHeader(h), 5);
  // The stored total is now 6 while the entry adds up to 5; the commit must notice the mismatch.
  h->size = 6;
  EXPECT_EQ(UT_CommitHeader(h), 0);
  UT_FreeHeader(h);
}

TEST(SnapshotFormat, CopiesExactlyTheHeaderAndTable) {
  SnapshotHeader *h = UT_NewHeader(2);
  UT_AddSectionInfo(h, 1, 1, 1, "one", 4, "data");
  UT_AddSectionInfo(h, 1, 2, 1, "two", 0, "x");
  // The filler makes an overrun visible: the header with two entries takes 96 bytes, so byte 96
  // must still be 0xAB.
  Bytes out(200, 0xAB);
  UT_MemCpyRealHeader(out.data(), h);
  EXPECT_EQ(std::memcmp(out.data(), h, 96), 0);
  EXPECT_EQ(out[96], 0xAB);
  // The data address is kept beside the entry, not in the file.
  EXPECT_EQ(reinterpret_cast<SnapshotHeader *>(out.data())->sections[0].source, 0);
  UT_FreeHeader(h);
}

TEST(SnapshotFormat, LookupInEitherByteOrder) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian writer" : "little-endian writer");
    Bytes b = buildSnapshot({{1, "SymbolTable", {1}}, {3, "first", {2}}, {3, "second", {3}}}, bigEndian);
    // Lookups must convert values on the way, not swap them in the image, so the bytes are
    // compared again at the end.
    const Bytes before = b;
    SnapshotHeader *h = asHeader(b);
    EXPECT_EQ(UT_CheckMagicEndian(h->veltra_magic), bigEndian ? 1 : 0);
    // Two sections have type 3; the first in table order is returned.
    EXPECT_EQ(UT_GetSectionInfo(h, 3), &h->sections[1]);
    EXPECT_EQ(UT_GetSectionInfo(h, 1), &h->sections[0]);
    EXPECT_EQ(UT_GetSectionInfo(h, 9), nullptr);
    EXPECT_EQ(UT_CheckSectionEndian(&h->sections[0]), bigEndian ? 1 : 0);
    EXPECT_EQ(b, before);
  }
}

TEST(SnapshotFormat, EntryMarksAreTestedWithoutConversion) {
  SectionInfo s{};
  // Any nonzero mark counts as the host's own order, including 0x01000000, which is 1 with its
  // bytes reversed. Zero alone means the other order.
  for (auto [endian, other] : std::vector<std::pair<int, int>>{{1, 0}, {0x01000000, 0}, {-1, 0}, {0, 1}}) {
    s.endian = endian;
    EXPECT_EQ(UT_CheckSectionEndian(&s), other) << endian;
  }
  const Bytes le{0xFE, 0x6D, 0xBE, 0xCA}, be{0xCA, 0xBE, 0x6D, 0xFE};
  int word;
  // Copying the bytes into an int tests the order in memory, without an unaligned or wrongly typed
  // access.
  std::memcpy(&word, le.data(), 4);
  EXPECT_EQ(UT_CheckMagicEndian(word), 0);
  std::memcpy(&word, be.data(), 4);
  EXPECT_EQ(UT_CheckMagicEndian(word), 1);
}

TEST(SnapshotFormat, DumpOfTheOtherByteOrderStaysInItsTable) {
  Bytes b = buildSnapshot({{1, "SymbolTable", {1, 2, 3}}}, true);
  const std::string out = capture([&] { UT_DumpHeader(asHeader(b)); }).out;
  // Words as they lie, the table walked by its real length: one entry.
  EXPECT_NE(out.find("\t.number_sections  16777216\n"), std::string::npos) << out;
  // A big-endian 1 read by a little-endian host is 0x01000000, or 16777216. Taken as the number of
  // entries, it would send the dump far beyond the one that exists.
  EXPECT_NE(out.find("\t.sections[0]\n\t\t\t\t.endian      0\n\t\t\t\t.type        16777216\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find(".sections[1]"), std::string::npos) << out;
  EXPECT_NE(out.find("\t\t\t\t.name        SymbolTable\n"), std::string::npos);
}
