#include "snapshot_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>

#include "byteorder.h"
#include "file_md.h"
#include "general_error.h"
#include "snapshot_util.h"

namespace {

// The directory part of a file name, "." when it has none.
std::string directoryOf(const std::string &name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// Makes and enters a new empty file in directory under a temporary name,
// which the store's readers never take for a snapshot. Returns its id and
// the name, or 0.
int lockTemporary(const std::string &directory, std::string &temporary) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    char path[UT_FILE_PATH_SIZE];
    UT_GetTempFileName(directory.c_str(), path);
    // Outside directory the rename could cross file systems.
    if (path[0] == '\0' || directoryOf(path) != directory)
      break;
    const int id = UT_LockFile(path);
    if (id != 0) {
      temporary = path;
      return id;
    }
  }
  UT_ErrorHandler(("Cannot create a temporary file in " + directory).c_str());
  return 0;
}

// Gets the file's data to the disk before it is renamed over the grabbed
// name. fdatasync takes the data and the size, which is all a new file
// needs to be read back. The directory is not synced: after a crash the
// name holds the empty lock or, once the rename has reached the disk, the
// whole snapshot; the temporary's own entry is worth nothing either way.
bool flushToDisk(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool synced = fdatasync(fd) == 0;
  const int saved = errno;
  close(fd);
  errno = saved;
  return synced;
}

// The store's open files, naming state and last error are the process's
// and unguarded, and analyses may end on threads of their own: one snapshot
// at a time.
std::mutex writing;

// Names a new file through the store and keeps that name as the lock, lets
// fill write the snapshot into a temporary file beside it, and renames that
// over the name once it is on disk: a file under a snapshot's name is
// either the empty lock or the whole snapshot, whenever the process dies.
template <class Fill>
bool grabAndFill(int kind, const SnapshotPlace &place, std::string &name, std::string &problem, Fill fill) {
  const std::lock_guard<std::mutex> hold(writing);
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
  int lock = 0;
  const char *grabbed =
      UT_GrabFileQuietly(directory, place.fallback, place.preferred, &lock, kind, place.exact ? 1 : 0);
  if (grabbed == nullptr) {
    // The names of that base can be blocked (links planted at them, a base
    // too long for the file system): once more under the process id.
    const std::string pid = std::to_string(getpid());
    const std::string base = "snapshot-" + pid;
    grabbed = UT_GrabFileQuietly(directory, nullptr, base.c_str(), &lock, kind, 1);
    if (grabbed == nullptr) {
      problem = "Unable to open snapshot file, nor one named for process " + pid + ": " + ErrorMessage;
      return false;
    }
  }
  name = grabbed;
  // The empty file holds the name; nothing is written through it.
  UT_CloseFile(lock);
  const std::string folder = directoryOf(name);
  std::string temporary;
  const int fileid = lockTemporary(folder, temporary);
  bool made = fileid != 0 && fill(fileid);
  if (!made) {
    problem = ErrorMessage;
    // A fill that failed may leave its file open; the entry is free after.
    if (fileid != 0)
      UT_CloseFile(fileid);
  } else if (UT_CloseFile(fileid) == 0) {
    problem = ErrorMessage;
    made = false;
  }
  if (made && !flushToDisk(temporary)) {
    problem = std::string("Could not write ") + temporary + ": " + std::strerror(errno);
    made = false;
  }
  if (made && rename(temporary.c_str(), name.c_str()) != 0) {
    problem = std::string("Could not rename ") + temporary + " to " + name + ": " + std::strerror(errno);
    made = false;
  }
  if (!made) {
    if (!temporary.empty())
      unlink(temporary.c_str());
    unlink(name.c_str());
  }
  return made;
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
  const int fileid = UT_OpenFileForReading(path, UT_SNAPSHOT_IDENTIFIER);
  if (fileid == 0)
    problem = ErrorMessage;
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
  if (fileid_ == 0)
    return false;
  // A file cut short (a full disk, a copy broken off) keeps its table, so
  // the store only finds its last sections missing; naming the section
  // that runs past the end says what happened, and keeps the kind from
  // being guessed from the sections that are left.
  struct stat st;
  int count = 0;
  UT_GetFileHeaderInfo(fileid_, nullptr, nullptr, nullptr, nullptr, &count);
  SnapshotHeader *header = UT_FileHeaderInfo(fileid_);
  if (header == nullptr || stat(path, &st) != 0)
    return true;
  for (int i = 0; i < count; ++i) {
    const SectionInfo *entry = &header->sections[i];
    const char swap = static_cast<char>(UT_CheckSectionEndian(entry));
    const auto word = [&](const int &field) { return UT_ConvertU4(reinterpret_cast<const char *>(&field), swap); };
    if (static_cast<int>(word(entry->type)) == UT_SECTION_VIEWER_INFO)
      continue;
    if (uint64_t{word(entry->offset_tab)} + word(entry->size_tab) > static_cast<uint64_t>(st.st_size)) {
      problem = "damaged " + std::string(entry->name, strnlen(entry->name, sizeof entry->name)) +
                " section: the file ends inside it";
      UT_CloseFile(fileid_);
      fileid_ = 0;
      return false;
    }
  }
  return true;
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

void SnapshotReading::release(const SectionBytes &section) const {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(section.data) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(section.data) + section.size) / page * page;
  // Only pages that hold nothing but the section: the header's page may
  // have been put into this host's order in memory.
  if (section.data != nullptr && begin < end)
    madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
}
