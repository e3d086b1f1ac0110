#include "snapshot_util_internal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace snapshot;

namespace {

// A build record is one block: this prefix, the header and table exactly
// as in the file, then the sections' data addresses. The addresses cannot
// live in the entries' 4-byte source words on a 64-bit host.
struct BuildPrefix {
  int capacity;          // entries the block was made for
  const void **sources;  // data address of each entry, or null
};
constexpr size_t kPrefixSize = 16;
static_assert(sizeof(BuildPrefix) <= kPrefixSize);

BuildPrefix *prefixOf(const SnapshotHeader *record) {
  return reinterpret_cast<BuildPrefix *>(const_cast<char *>(reinterpret_cast<const char *>(record)) - kPrefixSize);
}

}  // namespace

namespace snapshot {

const void *buildSource(const SnapshotHeader *record, int i) {
  const BuildPrefix *p = prefixOf(record);
  return i >= 0 && i < p->capacity ? p->sources[i] : nullptr;
}

}  // namespace snapshot

extern "C" {

SnapshotHeader *UT_NewHeader(int n) {
  // Offsets are 32-bit words: refuse a table no file could hold.
  if (n < 1 || n > (INT_MAX - 64) / 36)
    return nullptr;
  const size_t table = static_cast<size_t>(roundUp8(static_cast<long long>(tableEnd(n))));
  char *block = static_cast<char *>(std::calloc(1, kPrefixSize + table + n * sizeof(void *)));
  if (block == nullptr)
    return nullptr;
  auto *prefix = reinterpret_cast<BuildPrefix *>(block);
  prefix->capacity = n;
  prefix->sources = reinterpret_cast<const void **>(block + kPrefixSize + table);
  auto *record = reinterpret_cast<SnapshotHeader *>(block + kPrefixSize);
  record->veltra_magic = static_cast<int>(UT_SNAPSHOT_MAGIC);
  record->identifier = UT_SNAPSHOT_IDENTIFIER;
  record->number_sections = n;
  return record;
}

int UT_AddSectionInfo(SnapshotHeader *record, int endian, int type, int version, const char *name, int size,
                      const void *data) {
  BuildPrefix *prefix = prefixOf(record);
  const int i = record->reserved;
  if (i < 0 || i >= prefix->capacity || i >= record->number_sections)
    return -1;
  SectionInfo &s = record->sections[i];
  s.endian = endian;
  s.type = type;
  s.version = version;
  s.size_tab = size;
  std::memset(s.name, 0, sizeof s.name);
  if (name != nullptr)
    std::memcpy(s.name, name, strnlen(name, sizeof s.name));
  s.source = 0;
  prefix->sources[i] = data;
  record->reserved = i + 1;
  record->size = static_cast<int>(static_cast<unsigned>(record->size) + static_cast<unsigned>(size));
  return record->size;
}

int UT_CommitHeader(const SnapshotHeader *record) {
  if (record->reserved != record->number_sections)
    return 0;
  long long total = 0;
  for (int i = 0; i < record->number_sections; ++i) {
    const SectionInfo &s = record->sections[i];
    if (s.size_tab == 0 && buildSource(record, i) == nullptr)
      return 0;
    total += s.size_tab;
  }
  return total == record->size ? static_cast<int>(total) : 0;
}

void UT_FreeHeader(SnapshotHeader *record) {
  if (record != nullptr)
    std::free(prefixOf(record));
}

void UT_MemCpyRealHeader(void *dest, const SnapshotHeader *src) {
  const int n = src->number_sections;
  std::memcpy(dest, src, tableEnd(n < 0 ? 0 : static_cast<size_t>(n)));
}

SectionInfo *UT_GetSectionInfo(SnapshotHeader *header, int type) {
  const unsigned n = headerWord(header, header->number_sections);
  for (unsigned i = 0; i < n; ++i) {
    SectionInfo *s = &header->sections[i];
    if (static_cast<int>(entryWord(s, s->type)) == type)
      return s;
  }
  return nullptr;
}

int UT_CheckMagicEndian(int magic) {
  return UT_GetFirstByte(static_cast<unsigned>(magic)) != UT_GetFirstByte(UT_SNAPSHOT_MAGIC) ? 1 : 0;
}

int UT_CheckSectionEndian(const SectionInfo *section) {
  return (section->endian != 0) != (UT_GetEndian() != 0) ? 1 : 0;
}

void UT_DumpHeader(const SnapshotHeader *header) {
  std::printf("Header: \n");
  std::printf("\t.veltra_magic     %d\n", header->veltra_magic);
  std::printf("\t.identifier       %d\n", header->identifier);
  std::printf("\t.time             %d\n", header->time);
  std::printf("\t.size             %d\n", header->size);
  std::printf("\t.number_sections  %d\n", header->number_sections);
  std::printf("\t.reserved         %d\n", header->reserved);
  // The words are shown as they lie, but the table is walked by its real
  // length, so a header of the other byte order cannot run the dump away.
  const unsigned n = headerWord(header, header->number_sections);
  for (unsigned i = 0; i < n; ++i) {
    std::printf("\t.sections[%d]\n", static_cast<int>(i));
    UT_DumpSection(header->sections[i]);
  }
}

void UT_DumpSection(SectionInfo section) {
  std::printf("\t\t\t\t.endian      %d\n", section.endian);
  std::printf("\t\t\t\t.type        %d\n", section.type);
  std::printf("\t\t\t\t.version     %d\n", section.version);
  std::printf("\t\t\t\t.offset_tab  %d\n", section.offset_tab);
  std::printf("\t\t\t\t.size_tab    %d\n", section.size_tab);
  std::printf("\t\t\t\t.name        %.12s\n", section.name);
}
}
