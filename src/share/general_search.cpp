#include "general_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

char lineBuf[UT_LINE_SIZE];
int lastLineCut;
FILE *cutStream;  // the stream whose last piece was cut: its next one continues that line

int modeHas(const char *path, mode_t bits) {
  struct stat st;
  if (path == nullptr || path[0] == '\0' || stat(path, &st) != 0)
    return 0;
  return (st.st_mode & bits) != 0 ? 1 : 0;
}

// Reads the next piece of a line into lineBuf. Returns false at the end.
// Sets lastLineCut when the piece stops short of the end of its line.
bool readPiece(FILE *stream) {
  // fgets stores its terminator in the last byte only when it filled the
  // buffer; strlen cannot tell, since the line may hold a NUL byte.
  char &last = lineBuf[sizeof lineBuf - 1];
  last = 1;
  if (std::fgets(lineBuf, sizeof lineBuf, stream) == nullptr)
    return false;
  lastLineCut = 0;
  if (last == '\0' && lineBuf[sizeof lineBuf - 2] != '\n') {
    // A full buffer: the line is whole only if its newline or the end of
    // the stream comes next.
    const int c = std::getc(stream);
    if (c != '\n' && c != EOF) {
      std::ungetc(c, stream);
      lastLineCut = 1;
    }
  }
  return true;
}

int isExecutableFile(const char *path) { return UT_IsFile(path) && UT_IsExecutable(path); }

bool onlySpaces(const char *s) { return s[std::strspn(s, " ")] == '\0'; }

}  // namespace

extern "C" {

int UT_IsExecutable(const char *path) { return modeHas(path, 0100); }
int UT_IsFile(const char *path) { return modeHas(path, 0100000); }
int UT_IsDirectory(const char *path) { return modeHas(path, 0040000); }

char *UT_GetJava2Path(void) {
  // A home names the directory above bin as often as bin itself.
  static const char *const inHome[] = {"java", "bin/java", nullptr};
  static const char *const inPath[] = {"java", nullptr};
  bool anySet = false;
  for (const char *variable : {"VELTRA_USER_JAVA_HOME", "JAVA_HOME", "PATH"}) {
    anySet = anySet || std::getenv(variable) != nullptr;
    const bool home = std::strcmp(variable, "PATH") != 0;
    if (const char *path = UT_FindInList(variable, home ? inHome : inPath, isExecutableFile))
      return strdup(path);
  }
  // A java in whatever directory this runs in was named by nobody: it is
  // taken only when every list came up empty.
  char cwd[UT_PATH_SIZE];
  if (!anySet || getcwd(cwd, sizeof cwd) == nullptr)
    return nullptr;
  std::string path = std::string(cwd) + "/java";
  return path.size() < UT_FIND_FILE_SIZE && isExecutableFile(path.c_str()) ? strdup(path.c_str()) : nullptr;
}

char *UT_ReadFileLine(FILE *stream) {
  while (readPiece(stream)) {
    const bool continued = cutStream == stream;
    cutStream = lastLineCut ? stream : nullptr;
    if (!continued && lineBuf[0] == '/' && lineBuf[1] == '/') {
      // A comment ends with its line, not with the buffer.
      while (lastLineCut && readPiece(stream)) {
      }
      cutStream = nullptr;
      continue;
    }
    const std::size_t len = std::strlen(lineBuf);
    if (len > 0 && lineBuf[len - 1] == '\n')
      lineBuf[len - 1] = '\0';
    // Every piece of a cut line reaches the caller, whatever its bytes: one
    // passed over as blank (a NUL byte first) would hide the cut, and a
    // later one taken for a comment would swallow the line's end.
    if (continued || lastLineCut || !onlySpaces(lineBuf))
      return lineBuf;
  }
  lastLineCut = 0;
  cutStream = nullptr;
  return nullptr;
}

int UT_ReadFileLineCut(void) { return lastLineCut; }

void UT_ReadFileLineForget(FILE *stream) {
  if (cutStream == stream) {
    cutStream = nullptr;
    lastLineCut = 0;
  }
}
}
