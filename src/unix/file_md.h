/* Mapped-file primitives beneath the snapshot file store, and temporary
   file names.

   Every failure returns 0 or null and leaves "text::<system description>"
   in ErrorMessage (general_error.h); successful calls leave it alone.
   Paths are copied into a 1024-byte working buffer with each backslash
   turned into a slash; longer paths are refused by the step that would
   open them, with ENAMETOOLONG. Descriptors 0, 1 and 2 are never read,
   written, positioned or closed here. A failing primitive releases what it
   acquired itself (descriptor, mapping, handle); files it created or grew
   stay so. A file grown here to be mapped gets its blocks reserved, so
   that a full disk is a failure now rather than a SIGBUS on a later write
   through the mapping. */
#ifndef VT_FILE_MD_H
#define VT_FILE_MD_H

#include "vt_export.h"

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the working buffer of a path, terminator included. */
#define UT_FILE_PATH_SIZE 1024

/* Prefix of the names made by UT_GetTempFileName. */
#define UT_TEMP_PREFIX "VLT"

/* An open descriptor. Made by the open and lock primitives; the close
   primitives close the descriptor but do not release the record, which
   its owner releases with free afterwards. */
typedef struct FileHandle {
  int fd;             /* the open descriptor */
  void *view;         /* the mapping made through this handle, or null */
  size_t view_length; /* bytes of that mapping: the file's length when it was made */
} FileHandle;

/* Opens an existing file read-write, grows it by extra zero bytes when
   extra is not 0, maps all of it shared into *view. Returns a new handle,
   or null with *view untouched. */
VT_EXPORT FileHandle *UT_RealOpenFile(const char *path, void **view, int extra);

/* Opens a regular file read-only and maps all of it private, readable and
   writable, into *view (null for an empty file): changes stay in this
   process. Anything else is refused ("Not a regular file") without
   waiting on it. Returns a new handle, or null. */
VT_EXPORT FileHandle *UT_RealOpenFileForReading(const char *path, void **view);

/* Grows the empty file of handle to size zero bytes and maps it into
   *view; name and data are not used. A file that is not empty is refused
   ("Cannot use snapshot file", EEXIST), so its data cannot be overwritten.
   Returns handle, or null. */
VT_EXPORT FileHandle *UT_RealCreateSnapshot(FileHandle *handle, const char *name, const void *data, int size,
                                            void **view);

/* Unmaps view (may be null) and closes the descriptor. Returns 1, or 0 on
   any failure; with quiet set, unmap and close failures write no text.
   The handle record is not released. */
VT_EXPORT int UT_RealCloseFile(FileHandle *handle, void *view, int quiet);

/* Copies the whole file from into to (created, or emptied first) through
   two mappings. Returns 1, or 0. Copying a file onto itself, under any
   pair of names, returns 1 and changes nothing. */
VT_EXPORT int UT_Copy(const char *from, const char *to);

/* Opens path read-write, creating it when missing. Returns a new handle,
   or null. */
VT_EXPORT FileHandle *UT_OpenFile_md(const char *path);

/* Reads / writes exactly n bytes at the current position, or moves it to
   offset bytes from the start. Return 1, or 0 ("Invalid file handle" for a
   null handle). */
VT_EXPORT int UT_ReadFile_md(FileHandle *handle, void *buffer, int n);
VT_EXPORT int UT_WriteFile_md(FileHandle *handle, const void *data, int n);
VT_EXPORT int UT_PositionFile_md(FileHandle *handle, int offset);

/* Closes the descriptor of a non-null handle above 2; reports nothing and
   does not release the record. */
VT_EXPORT void UT_CloseFile_md(FileHandle *handle);

/* Cuts or grows the file of handle to length bytes (descriptors 0 to 2
   untouched). Returns 1, or 0; reports nothing. */
VT_EXPORT int UT_TruncateFile_md(FileHandle *handle, off_t length);

/* Reads the status of path into *st. Returns 1, or 0; reports nothing. */
VT_EXPORT int UT_StatFile_md(const char *path, struct stat *st);

/* Return 1 and do nothing: changes reach the file through the shared
   mapping, and a file kept under its own name needs no work. */
VT_EXPORT int UT_FlushViewFile(void *view, int count);
VT_EXPORT int UT_KeepSame(void);

/* Writes into result (room for a full path) a name, in directory when it
   is a directory (else the system's temporary directory), made of the
   directory, "/", UT_TEMP_PREFIX and six characters, that no file has at
   the time of the call. With a null directory, TMPDIR (when it names a
   directory) and then the current directory are tried first. No file is
   created. On failure result is the empty string. */
VT_EXPORT void UT_GetTempFileName(const char *directory, char *result);

#ifdef __cplusplus
}
#endif

#endif
