// Files, directories and texts as the tests and benchmarks handle them.
#ifndef VT_TESTS_SUPPORT_FILES_H
#define VT_TESTS_SUPPORT_FILES_H

#include <string>
#include <vector>

namespace vttest {

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string &path);
// Replaces a file's content with text and gives it mode.
void writeFile(const std::string &path, const std::string &text, int mode = 0644);
// Makes a directory and the missing ones above it.
void makeDirs(const std::string &path);
// A new empty directory under $TMPDIR (or /tmp), removed with everything in
// it when this process exits; empty when none can be made.
std::string makeTempDir();
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string &dir);
// The non-empty parts of text between separators, in order.
std::vector<std::string> splitText(const std::string &text, char separator);
// The lines of a text that begin with prefix, without their newlines.
std::vector<std::string> linesStartingWith(const std::string &text, const std::string &prefix);

}  // namespace vttest

#endif
