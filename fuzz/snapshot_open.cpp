// A snapshot file made of arbitrary bytes, opened and walked through every
// section operation. Checked: the open accepts exactly the files with a
// magic in either byte order and an accepted generation; every section
// handed out lies inside the mapping, is the first entry of its type and
// reports the fields the file holds; section data are the file's bytes;
// conversions change only the words they own; a kept copy is the file; the
// open-file table is empty again after every input.
#include <byteswap.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "byteorder.h"
#include "fuzz_check.h"
#include "general_error.h"
#include "snapshot_util_internal.h"

namespace {

std::string path, copy_path;

std::vector<char> slurp(const std::string &p) {
  std::string s = fuzz_slurp(p);
  return std::vector<char>(s.begin(), s.end());
}

bool table_empty() {
  for (int i = 0; i <= UT_MAX_OPEN_FILES; i++) {
    const FileSlot &s = OpenFiles[i];
    if (s.handle || s.view || s.header || s.file_name)
      return false;
  }
  return true;
}

std::string message(const char *format, int value) {
  char text[UT_ERROR_MESSAGE_SIZE];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

bool message_starts(const std::string &text) { return std::strncmp(ErrorMessage, text.c_str(), text.size()) == 0; }
// The table's own texts stand alone, without a system reason.
bool message_is(const std::string &text) { return text == ErrorMessage; }

uint32_t word(const std::vector<char> &b, size_t off, bool swap) {
  uint32_t w = 0;
  if (off + 4 <= b.size())
    std::memcpy(&w, b.data() + off, 4);
  return swap ? bswap_32(w) : w;
}

bool entry_swap(const SectionInfo *s) { return (s->endian != 0) != (UT_GetEndian() != 0); }

uint32_t entry_word(const SectionInfo *s, const int &w) {
  return entry_swap(s) ? bswap_32(static_cast<uint32_t>(w)) : static_cast<uint32_t>(w);
}

void walk_section(int id, int type, const std::vector<char> &file, char *view, size_t length, uint32_t n) {
  // The first entry of the type decides, as long as its data can be had.
  const SectionInfo *expect = nullptr;
  const SectionInfo *table = reinterpret_cast<const SectionInfo *>(view + 24);
  for (uint32_t i = 0; i < n && 24 + 36 * (uint64_t{i} + 1) <= length; i++) {
    if (static_cast<int>(entry_word(&table[i], table[i].type)) == type) {
      expect = &table[i];
      break;
    }
  }

  // The lookup on the bare header finds the same entry, whatever its data.
  if (24 + 36 * uint64_t{n} <= length)
    FUZZ_CHECK(UT_GetSectionInfo(reinterpret_cast<SnapshotHeader *>(view), type) == expect);

  SectionInfo *s = UT_FileSectionInfo(id, type);
  if (s == nullptr) {
    FUZZ_CHECK(message_is(message("Could not get section %d info", type)));
    int endian = 7;
    FUZZ_CHECK(UT_GetFileSectionInfo(id, type, &endian, nullptr, nullptr, nullptr, nullptr) == 0);
    FUZZ_CHECK(endian == 7);
    FUZZ_CHECK(UT_FileSize(id, type) == -1);
    FUZZ_CHECK(message_is(message("File Size failed, illegal file type %d", type)));
    FUZZ_CHECK(UT_Read(id, type) == nullptr);
    FUZZ_CHECK(message_is(message("Read failed, Illegal file type %d", type)));
    FUZZ_CHECK(UT_ReadFile(id, type) == nullptr);
    FUZZ_CHECK(message_starts("Could not read file.::"));
    FUZZ_CHECK(UT_FileCheckSectionEndian(id, type) == 0);
    FUZZ_CHECK(UT_FileConvertSectionEndian(id, type) == 0);
    return;
  }

  // Inside the mapping, on an entry boundary, and the first of its type.
  char *at = reinterpret_cast<char *>(s);
  FUZZ_CHECK(at >= view + 24 && at + sizeof(SectionInfo) <= view + length);
  FUZZ_CHECK((at - view - 24) % sizeof(SectionInfo) == 0);
  FUZZ_CHECK(s == expect);

  uint32_t offset = entry_word(s, s->offset_tab), size = entry_word(s, s->size_tab);
  FUZZ_CHECK(offset <= 0x7FFFFFFF && size <= 0x7FFFFFFF);
  if (type != UT_SECTION_VIEWER_INFO)
    FUZZ_CHECK(uint64_t{offset} + size <= length);

  int endian = 0, version = 0, off = 0, sz = 0;
  char name[UT_SECTION_NAME_SIZE];
  FUZZ_CHECK(UT_GetFileSectionInfo(id, type, &endian, &version, &off, &sz, name) == 1);
  FUZZ_CHECK(endian == s->endian);
  FUZZ_CHECK(static_cast<uint32_t>(version) == entry_word(s, s->version));
  FUZZ_CHECK(static_cast<uint32_t>(off) == offset && static_cast<uint32_t>(sz) == size);
  FUZZ_CHECK(std::memcmp(name, s->name, sizeof name) == 0);
  FUZZ_CHECK(UT_FileSize(id, type) == static_cast<int>(size));

  char *data = UT_Read(id, type);
  if (type != UT_SECTION_VIEWER_INFO) {
    FUZZ_CHECK(data == view + offset);
    FUZZ_CHECK(UT_Read(id, type) == data);
    // Section data are never converted: past the table they are the
    // bytes that were written.
    size_t table_end = 24 + 36 * size_t{n};
    FUZZ_CHECK(offset < table_end || offset + size > file.size() || std::memcmp(data, file.data() + offset, size) == 0);
  } else if (uint64_t{offset} + size <= length || size == 0) {
    // Read through a second descriptor: the same bytes as the mapping.
    FUZZ_CHECK(data != nullptr);
    FUZZ_CHECK(size == 0 || std::memcmp(data, view + offset, size) == 0);
    if (size == 0)
      FUZZ_CHECK(data[0] == 0);
    free(data);
  } else {
    // Past the end of the file: a short read.
    FUZZ_CHECK(data == nullptr);
  }

  // Converting the entry makes it read in this host's order, with the same
  // fields; its name and the data stay as they are.
  int was_swapped = UT_CheckSectionEndian(s);
  FUZZ_CHECK(UT_FileCheckSectionEndian(id, type) == was_swapped);
  char before_name[UT_SECTION_NAME_SIZE];
  std::memcpy(before_name, s->name, sizeof before_name);
  FUZZ_CHECK(UT_FileConvertSectionEndian(id, type) == 1);
  FUZZ_CHECK(UT_FileCheckSectionEndian(id, type) == 0);
  FUZZ_CHECK(UT_FileSectionInfo(id, type) == s);
  FUZZ_CHECK(UT_FileSize(id, type) == static_cast<int>(size));
  FUZZ_CHECK(std::memcmp(before_name, s->name, sizeof before_name) == 0);
  FUZZ_CHECK(static_cast<uint32_t>(s->offset_tab) == offset);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string dir = fuzz_temp_dir("snapshot");
  path = dir + "/in.vtp";
  copy_path = dir + "/kept.vtp";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The last byte, when there is one beyond a header, picks the growth.
  int extra = size > 24 && (data[size - 1] & 1) ? 8 * (data[size - 1] >> 1) : 0;
  const int accepted = 2;
  fuzz_spit(path, data, size);
  const std::vector<char> input(data, data + size);

  bool swap = size >= 1 && static_cast<unsigned char>(data[0]) != UT_GetFirstByte(UT_SNAPSHOT_MAGIC);
  bool magic_ok = size >= 24 && word(input, 0, swap) == UT_SNAPSHOT_MAGIC;
  uint32_t identifier = word(input, 4, swap);
  uint32_t n = word(input, 16, swap);

  ErrorMessage[0] = 0;
  int id = UT_OpenFile(path.c_str(), extra, accepted);
  if (id == 0) {
    FUZZ_CHECK(table_empty());
    std::vector<char> now = slurp(path);
    size_t grown = size + (size + extra > 0 ? extra : 0);
    FUZZ_CHECK(now.size() == size || now.size() == grown);
    if (!magic_ok) {
      FUZZ_CHECK(size + extra == 0 || std::strcmp(ErrorMessage, "Invalid snapshot file") == 0 ||
                 message_starts("Could not map view of file::"));
    } else if ((identifier & accepted) == 0) {
      FUZZ_CHECK(std::strcmp(ErrorMessage, "The snapshot file was generated by an earlier release\n"
                                           "of Veltra Profiler and cannot be read by this version") == 0);
    } else {
      // A table that does not fit the file.
      FUZZ_CHECK(std::strcmp(ErrorMessage, "Invalid snapshot file") == 0);
    }
    // Nothing but the header conversion touches the bytes that were there.
    FUZZ_CHECK(size <= 20 || std::memcmp(now.data() + 20, input.data() + 20, size - 20) == 0);
    return 0;
  }

  FUZZ_CHECK(magic_ok && (identifier & accepted) != 0);
  FUZZ_CHECK(id == 1);
  const FileSlot &slot = OpenFiles[id];
  char *view = static_cast<char *>(slot.view);
  size_t length = size + extra;
  FUZZ_CHECK(view != nullptr && slot.header == reinterpret_cast<SnapshotHeader *>(view));
  FUZZ_CHECK(slot.file_name != nullptr && path == slot.file_name);
  FUZZ_CHECK(UT_FileHeaderInfo(id) == slot.header);

  int magic = 0, ident = 0, time = 0, total = 0, sections = 0;
  FUZZ_CHECK(UT_GetFileHeaderInfo(id, &magic, &ident, &time, &total, &sections) == 1);
  FUZZ_CHECK(static_cast<uint32_t>(magic) == UT_SNAPSHOT_MAGIC);
  FUZZ_CHECK(static_cast<uint32_t>(ident) == identifier && static_cast<uint32_t>(sections) == n);
  FUZZ_CHECK(static_cast<uint32_t>(time) == word(input, 8, swap));
  FUZZ_CHECK(static_cast<uint32_t>(total) == word(input, 12, swap));
  FUZZ_CHECK(UT_CheckMagicEndian(magic) == 0);

  // The dump shows the header words as they lie, now in this host's order.
  if (24 + 36 * uint64_t{n} <= length) {
    const SnapshotHeader *h = slot.header;
    std::string dump = fuzz_capture(1, [&] { UT_DumpHeader(h); });
    char head[512];
    std::snprintf(head, sizeof head,
                  "Header: \n\t.veltra_magic     %d\n\t.identifier       %d\n\t.time             %d\n"
                  "\t.size             %d\n\t.number_sections  %d\n\t.reserved         %d\n",
                  h->veltra_magic, h->identifier, h->time, h->size, h->number_sections, h->reserved);
    FUZZ_CHECK(dump.compare(0, std::strlen(head), head) == 0);
    FUZZ_CHECK(n == 0 ? dump.size() == std::strlen(head) : dump.find("\t.sections[0]\n") == std::strlen(head));
  }

  // Every type the table holds, and some it may not.
  std::set<int> types = {1, 2, 3, 4, 15, 9, 0, -1};
  const SectionInfo *table = reinterpret_cast<const SectionInfo *>(view + 24);
  for (uint32_t i = 0; i < n && 24 + 36 * (uint64_t{i} + 1) <= length && types.size() < 64; i++)
    types.insert(static_cast<int>(entry_word(&table[i], table[i].type)));
  for (int t : types)
    walk_section(id, t, input, view, length, n);

  // Only the header's first five words and the entries' words may differ
  // from what was written; everything past the table is as it was.
  std::vector<char> now(view, view + length);
  uint64_t table_end = 24 + 36 * uint64_t{n};
  if (table_end < size)
    FUZZ_CHECK(std::memcmp(now.data() + table_end, input.data() + table_end, size - table_end) == 0);
  FUZZ_CHECK(std::memcmp(now.data() + 20, input.data() + 20, 4) == 0);
  for (size_t i = size; i < length; i++)
    FUZZ_CHECK(i < table_end || now[i] == 0);

  // A kept copy is the file as it is now; keeping under no name or the
  // file's own does nothing.
  unlink(copy_path.c_str());
  FUZZ_CHECK(UT_KeepFile(id, nullptr) == 1 && UT_KeepFile(id, "") == 1);
  FUZZ_CHECK(UT_KeepFile(id, path.c_str()) == 1);
  FUZZ_CHECK(access(copy_path.c_str(), F_OK) != 0);
  FUZZ_CHECK(UT_KeepFile(id, copy_path.c_str()) == 1);
  FUZZ_CHECK(slurp(copy_path) == now);

  FUZZ_CHECK(UT_CloseFile(id) == 1);
  FUZZ_CHECK(table_empty());
  FUZZ_CHECK(UT_CloseFile(id) == 0);
  FUZZ_CHECK(message_is("Close failed, fileid 1 has not been opened"));
  FUZZ_CHECK(UT_FileSize(id, 1) == -1);
  FUZZ_CHECK(message_is("File Size failed, fileid 1 has not been opened"));
  // What the mapping held reached the file.
  FUZZ_CHECK(slurp(path) == now);
  return 0;
}
