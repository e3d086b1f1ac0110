/* Where the agent's snapshot goes and what it is called: the directory and
   base names handed to the snapshot store, made from -vt_snapshot_dir,
   -vt_output_file and the program's name. A base name never holds a path
   separator or a control character. */
#ifndef VT_AGENT_SNAPSHOT_NAMES_H
#define VT_AGENT_SNAPSHOT_NAMES_H

#include <string>

struct SnapshotNames {
  std::string directory;  // empty: the current directory
  std::string preferred;  // from -vt_output_file; empty: none
  std::string fallback;   // from the program's name; empty: none
};

/* name made fit to be a file's base name: its last "/"-separated part
   (trailing separators dropped), each control character as "_". */
std::string safeBaseName(const std::string &name);

/* The names for a snapshot. An -vt_output_file with a directory part puts
   the snapshot in that directory (relative to snapshot_dir when that is
   given and the part is relative). Returns false with a one-line reason
   when that directory is not there; the fallback is filled either way. */
bool snapshotNames(const std::string &snapshot_dir, const std::string &output_file, const std::string &program_name,
                   SnapshotNames &out, std::string &problem);

#endif
