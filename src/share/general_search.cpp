#include "general_search.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

char lineBuf[UT_LINE_SIZE];
int lastLineCut;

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

bool onlySpaces(const char *s) { return s[std::strspn(s, " ")] == '\0'; }

}  // namespace

extern "C" {

int UT_IsExecutable(const char *path) { return modeHas(path, 0100); }
int UT_IsFile(const char *path) { return modeHas(path, 0100000); }
int UT_IsDirectory(const char *path) { return modeHas(path, 0040000); }

char *UT_GetJava2Path(void) {
  for (const char *variable : {"VELTRA_USER_JAVA_HOME", "JAVA_HOME", "PATH"}) {
    const char *path = UT_FindFile(variable, "java");
    if (path != nullptr && path[0] != '\0' && UT_IsExecutable(path))
      return strdup(path);
  }
  return nullptr;
}

char *UT_ReadFileLine(FILE *stream) {
  while (readPiece(stream)) {
    if (lineBuf[0] == '/' && lineBuf[1] == '/') {
      // A comment ends with its line, not with the buffer.
      while (lastLineCut && readPiece(stream)) {
      }
      continue;
    }
    const std::size_t len = std::strlen(lineBuf);
    if (len > 0 && lineBuf[len - 1] == '\n')
      lineBuf[len - 1] = '\0';
    if (!onlySpaces(lineBuf))
      return lineBuf;
  }
  lastLineCut = 0;
  return nullptr;
}

int UT_ReadFileLineCut(void) { return lastLineCut; }
}
