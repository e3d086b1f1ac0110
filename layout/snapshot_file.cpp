#include "snapshot_file.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "byteorder.h"
#include "file_md.h"
#include "general_error.h"
#include "snapshot_util.h"

namespace {

// Names a new file through the store, lets fill write it, and closes it.
template <class Fill>
bool grabAndFill(int kind, const SnapshotPlace &place, std::string &name, std::string &problem, Fill fill) {
  const char *directory = place.directory;
  if (directory != nullptr && *directory == '\0')
    directory = nullptr;
  // In a directory it cannot create files in, the store would try ten names
  // and say so on a line of its own; the caller's one line is enough.
  if (access(directory != nullptr ? directory : ".", W_OK | X_OK) != 0) {
    UT_ErrorHandler(
        (std::string("Cannot create a snapshot in ") + (directory != nullptr ? directory : "the current directory"))
            .c_str());
    problem = ErrorMessage;
    return false;
  }
  int fileid = 0;
  const char *grabbed = UT_GrabFile(directory, place.fallback, place.preferred, &fileid, kind, place.exact ? 1 : 0);
  if (grabbed == nullptr) {
    problem = ErrorMessage;
    return false;
  }
  name = grabbed;
  if (!fill(fileid)) {
    problem = ErrorMessage;
    // The store leaves the created file behind; a half-made snapshot helps
    // nobody.
    unlink(name.c_str());
    return false;
  }
  if (UT_CloseFile(fileid) == 0) {
    problem = ErrorMessage;
    return false;
  }
  return true;
}

}  // namespace

bool writeSnapshot(int kind, const std::vector<SectionOut> &sections, const SnapshotPlace &place, std::string &name,
                   std::string &problem) {
  return grabAndFill(kind, place, name, problem, [&sections](int fileid) {
    SnapshotHeader *record = UT_NewHeader(static_cast<int>(sections.size()));
    if (record == nullptr)
      return false;
    for (const SectionOut &s : sections) {
      if (s.size > static_cast<size_t>(INT_MAX)) {
        UT_FreeHeader(record);
        UT_ErrorHandler("Section too large for a snapshot");
        return false;
      }
      UT_AddSectionInfo(record, UT_GetEndian(), s.type, 1, s.name, static_cast<int>(s.size), s.data);
    }
    const int result = UT_CreateGenericSnapshot(fileid, record);
    UT_FreeHeader(record);
    return result != 0;
  });
}

bool writeStandardSnapshot(int kind, const char *buffer, int s1, int s2, int s3, const SnapshotPlace &place,
                           std::string &name, std::string &problem,
                           const std::function<bool(char *, size_t)> &fill_tree) {
  return grabAndFill(kind, place, name, problem, [&](int fileid) {
    if (UT_createSnapshot(kind, fileid, buffer, s1, s2, s3) == 0)
      return false;
    if (!fill_tree)
      return true;
    // The store reserves the tree's section zero-filled, to be filled in
    // place through the mapping.
    char *section = UT_Read(fileid, UT_SECTION_CCT_NODE);
    if (section != nullptr && fill_tree(section, static_cast<size_t>(s2)))
      return true;
    if (section != nullptr)
      UT_ErrorHandler("The calling-context tree does not fit its section");
    UT_CloseFile(fileid);
    return false;
  });
}

int openSnapshotForReading(const char *path, std::string &problem) {
  int fileid = UT_OpenFile(path, 0, UT_SNAPSHOT_IDENTIFIER);
  if (fileid != 0)
    return fileid;
  problem = ErrorMessage;
  // The store opens files for writing; a reader must still read a snapshot
  // it may only read (another user's, on a read-only disk).
  if (access(path, W_OK) == 0 || access(path, R_OK) != 0)
    return 0;
  const char *tmp = std::getenv("TMPDIR");
  std::string copy = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vtsnap_XXXXXX";
  int fd = mkstemp(copy.data());
  if (fd < 0)
    return 0;
  close(fd);
  if (UT_Copy(path, copy.c_str()) != 0)
    fileid = UT_OpenFile(copy.c_str(), 0, UT_SNAPSHOT_IDENTIFIER);
  if (fileid == 0)
    problem = ErrorMessage;
  // The mapping outlives the name.
  unlink(copy.c_str());
  return fileid;
}

SnapshotReading::~SnapshotReading() {
  if (fileid_ != 0)
    UT_CloseFile(fileid_);
}

bool SnapshotReading::open(const char *path, std::string &problem) {
  if (fileid_ != 0)
    UT_CloseFile(fileid_);
  fileid_ = openSnapshotForReading(path, problem);
  return fileid_ != 0;
}

std::vector<SnapshotSection> SnapshotReading::sections() const {
  std::vector<SnapshotSection> sections;
  int count = 0;
  UT_GetFileHeaderInfo(fileid_, nullptr, nullptr, nullptr, nullptr, &count);
  SnapshotHeader *header = UT_FileHeaderInfo(fileid_);
  for (int i = 0; header != nullptr && i < count; ++i) {
    // The types are looked up again through the store, which checks that
    // each entry lies inside the file.
    SectionInfo *entry = &header->sections[i];
    char swap = static_cast<char>(UT_CheckSectionEndian(entry));
    int type = static_cast<int>(UT_ConvertU4(reinterpret_cast<const char *>(&entry->type), swap));
    SnapshotSection section;
    section.type = type;
    char name[UT_SECTION_NAME_SIZE + 1] = {};
    int size = 0;
    if (UT_GetFileSectionInfo(fileid_, type, nullptr, nullptr, nullptr, &size, name) == 0)
      break;
    section.name = name;
    section.size = size;
    sections.push_back(section);
  }
  return sections;
}

bool SnapshotReading::has(int type) const { return UT_FileSectionInfo(fileid_, type) != nullptr; }

bool SnapshotReading::section(int type, SectionBytes &out, std::string &problem) const {
  if (type == UT_SECTION_VIEWER_INFO) {
    problem = "Viewer Info is not read in place";
    return false;
  }
  const char *data = UT_Read(fileid_, type);
  int size = data != nullptr ? UT_FileSize(fileid_, type) : -1;
  if (data == nullptr || size < 0) {
    problem = ErrorMessage;
    return false;
  }
  out.data = data;
  out.size = static_cast<size_t>(size);
  out.swap = static_cast<char>(UT_FileCheckSectionEndian(fileid_, type));
  return true;
}
