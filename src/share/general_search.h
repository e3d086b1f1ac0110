/* File tests, the Java executable search and the line reader of the
   product's text files. Include this header for every file search: it
   brings the path searches of util_md_search.h along. */
#ifndef VT_GENERAL_SEARCH_H
#define VT_GENERAL_SEARCH_H

#include "vt_export.h"

#include "util_md_search.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the line buffer of UT_ReadFileLine: 4999 characters and the
   terminator. */
#define UT_LINE_SIZE 5000

/* File tests on the status of path, following symbolic links. Each returns
   1 or 0, and 0 for a null or empty path or one whose status cannot be read.
   UT_IsExecutable: the owner-execute bit is set, whatever the file type and
   the caller (a directory can pass). UT_IsFile: the regular-file type bit is
   set (sockets share it). UT_IsDirectory: the directory type bit is set
   (block devices and sockets share it). */
VT_EXPORT int UT_IsExecutable(const char *path);
VT_EXPORT int UT_IsFile(const char *path);
VT_EXPORT int UT_IsDirectory(const char *path);

/* Returns a heap copy (caller owns) of the path of a regular "java" file
   with the owner-execute bit: the first of, for each element of
   VELTRA_USER_JAVA_HOME, then of JAVA_HOME, the element's "java" and then
   its "bin/java"; then each element's "java" along PATH. Only when none of
   them holds one (and one of the three is set) is a "java" in the current
   directory taken. Null when nothing is found. */
VT_EXPORT char *UT_GetJava2Path(void);

/* Returns the next line of stream that counts, without its newline, in a
   buffer of this unit (UT_LINE_SIZE bytes) valid until the next call; null at
   the end of the stream or on a read error. Lines that begin with "//" are
   comments and are skipped whole; empty lines and lines of spaces only are
   skipped (a tab is content). A line longer than UT_LINE_SIZE - 1 characters
   is not cut silently: it arrives in pieces, every one returned as a line
   whatever it holds (blank, NUL bytes, "//"), and UT_ReadFileLineCut tells
   the caller so that it can refuse the line; only a comment is skipped
   whole however long. A NUL byte ends the text the caller sees, not the
   piece. */
VT_EXPORT char *UT_ReadFileLine(FILE *stream);

/* Returns 1 when the line last returned by UT_ReadFileLine is a piece that
   did not reach the end of its line (the rest of that line follows), else 0. */
VT_EXPORT int UT_ReadFileLineCut(void);

/* Forgets that stream stopped inside a cut line; call it before closing a
   stream that is left there, so that one opened later (perhaps at the same
   address) does not start as its continuation. */
VT_EXPORT void UT_ReadFileLineForget(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
