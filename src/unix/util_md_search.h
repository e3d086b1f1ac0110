/* Searches along colon-separated directory lists held in environment
   variables, and the directory a program was started from. An element that
   does not begin with "/" (the empty element too) is relative to the current
   directory, or to the base directory for UT_FindExeHome. Paths are joined
   as they are, never normalised. */
#ifndef VT_UTIL_MD_SEARCH_H
#define VT_UTIL_MD_SEARCH_H

#include "vt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the result buffer of UT_FindFile, terminator included. */
#define UT_FIND_FILE_SIZE 4095

/* Size of the path buffers of UT_FindExeHome: 4095 characters and the
   terminator. */
#define UT_PATH_SIZE 4096

/* Searches the list in the environment variable for the bare file name and
   returns the full path of the first element's match that is a file
   (UT_IsFile); when none matches, the file in the current directory. Null
   when the variable is not set or nothing matches. The path lies in a buffer
   of this unit (UT_FIND_FILE_SIZE bytes) that the next call overwrites; the
   caller may cut it in place. A candidate longer than UT_FIND_FILE_SIZE - 1
   characters is passed over as if it held no such file. When the current
   directory cannot be determined, "." stands for it. */
VT_EXPORT char *UT_FindFile(const char *variable, const char *file);

/* Searches the elements of the list in the environment variable, and
   nothing else: for each element in turn each of the relative names (a
   null-terminated array) is joined to it, and the first candidate for which
   accept returns non-zero is returned, in the buffer of UT_FindFile (the
   next call of either overwrites it). Null when the variable is not set or
   no candidate passes; candidates too long for the buffer are passed over. */
VT_EXPORT char *UT_FindInList(const char *variable, const char *const *names, int (*accept)(const char *path));

/* As UT_FindFile, returning the directory that holds the match (the path
   cut at its last "/"), in the same buffer; a directory of exactly "." is
   replaced there by the current directory. Null when nothing matches. */
VT_EXPORT char *UT_FindExePath(const char *variable, const char *file);

/* Returns the directory that holds the program as it was invoked (argv[0]),
   a heap copy the caller owns: program itself when absolute, joined to base
   when it holds a "/", else the first PATH element's owner-executable match,
   else base/program. base null means the current directory; a relative base
   is taken below the current directory. Null when program is null, the
   candidate is not executable (UT_IsExecutable), the current directory is
   needed and unknown, or a path would exceed UT_PATH_SIZE - 1 characters.
   The directory has no final "/" except for the root "/". */
VT_EXPORT char *UT_FindExeHome(const char *program, const char *base);

#ifdef __cplusplus
}
#endif

#endif
