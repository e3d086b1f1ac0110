/* Child processes, shared libraries and heap memory. */
#ifndef VT_UTIL_MD_PROCESS_H
#define VT_UTIL_MD_PROCESS_H

#include "vt_export.h"

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest short name UT_LoadLibrary takes: "lib" + name + ".so" fills a
   64-byte buffer with its terminator. */
#define UT_LIBRARY_NAME_MAX 57

/* Runs argv[0] (a path: no PATH search) with argv as its arguments and the
   caller's environment, and waits for it. Standard output and error are
   flushed first so that what the caller wrote appears once and in order.
   Stores the exit code through codeOut unless it is null: the child's exit
   status; 128 + the signal number when a signal ended it; 255 when the
   program could not be executed (the child then ends at once, running no
   exit handlers) or when no child was created and waited for. Returns 1
   when a child was created and waited for, 0 otherwise (a null argv or
   argv[0] creates none). Prints nothing.
   While the child runs, as system() does, the caller ignores SIGINT and
   SIGQUIT (sent by a terminal to the whole group, the child gets them too),
   and a SIGTERM or SIGHUP sent to the caller is passed on to the child,
   whose end is still waited for; a signal the caller ignores stays ignored.
   The caller's dispositions are back before the return. The child starts
   with default dispositions (those the caller ignores stay ignored) and the
   caller's signal mask. */
VT_EXPORT int UT_Spawn(char **argv, int *codeOut);

/* Opens "lib<name>.so" with lazy binding, searched in the dynamic loader's
   usual places. Returns the handle, or null with ErrorMessage set to
   "Loading of library lib<name>.so failed::<system error text>" (the
   loader's own text when it leaves no system error number); a name
   longer than UT_LIBRARY_NAME_MAX characters is refused that way with the
   text for ENAMETOOLONG, without a search. */
VT_EXPORT void *UT_LoadLibrary(const char *name);

/* Closes a handle of UT_LoadLibrary; returns the loader's result, 0 on
   success. */
VT_EXPORT int UT_UnloadLibrary(void *handle);

/* Returns the address of symbol in the library, or null. Sets no error
   text. */
VT_EXPORT void *UT_GetFunction(void *handle, const char *symbol);

/* Returns a zero-filled heap block of size bytes that the caller owns, or
   null (also for a negative size). */
VT_EXPORT void *UT_malloc(int size);

/* Releases any heap block of the program, including the texts and arrays
   the option parser and the searches return. A null block is ignored. */
VT_EXPORT void UT_free(void *block);

/* Resizes block to size bytes with the heap's own resize (added bytes are
   not zeroed). Returns the block, or null with the old block left intact
   (also for a negative size). A size of 0 releases the block and gives
   null. */
VT_EXPORT void *UT_realloc(void *block, int size);

#ifdef __cplusplus
}
#endif

#endif
