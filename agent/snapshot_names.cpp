/*
 * Works out where a snapshot goes and its two candidate base names, reducing each to a last path
 * part without control characters. A directory in the output file option replaces the snapshot
 * directory only once it is found on disk.
 */
#include "snapshot_names.h"

#include <sys/stat.h>

std::string safeBaseName(const std::string &name) {
  // For "a/b//" last is 2 and the slash before it is at 1, leaving "b". An empty name or one of
  // slashes alone gives an empty result.
  const size_t last = name.find_last_not_of('/');
  if (last == std::string::npos)
    return std::string();
  const size_t slash = name.rfind('/', last);
  const size_t first = slash == std::string::npos ? 0 : slash + 1;
  std::string base = name.substr(first, last + 1 - first);
  for (char &c : base)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = '_';
  return base;
}

bool snapshotNames(const std::string &snapshot_dir, const std::string &output_file, const std::string &program_name,
                   SnapshotNames &out, std::string &problem) {
  out = SnapshotNames{};
  out.directory = snapshot_dir;
  out.fallback = safeBaseName(program_name);
  const size_t slash = output_file.rfind('/');
  if (slash == std::string::npos) {
    out.preferred = safeBaseName(output_file);
    return true;
  }
  // With "out/" nothing follows the slash: the directory is set and preferred stays empty.
  out.preferred = safeBaseName(output_file.substr(slash + 1));
  // For "/x" the part before the slash would be empty, so the root is named outright.
  std::string directory = slash == 0 ? "/" : output_file.substr(0, slash);
  if (directory[0] != '/' && !snapshot_dir.empty())
    directory = snapshot_dir + "/" + directory;
  struct stat st;
  if (stat(directory.c_str(), &st) != 0) {
    problem = "-vt_output_file names the directory " + directory + ", which does not exist";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    problem = "-vt_output_file names " + directory + " as its directory, which is not a directory";
    return false;
  }
  out.directory = directory;
  return true;
}
