/* The mapped-file primitives' system calls, which tests replace to inject
   failures, and the lock-file primitive beneath UT_LockFile; not
   installed. */
#ifndef VT_FILE_MD_INTERNAL_H
#define VT_FILE_MD_INTERNAL_H

#include "file_md.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The system calls of this unit. The defaults call the system; EINTR is
   retried around them, not inside them. */
typedef struct UT_FileSyscalls {
  int (*open)(const char *path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void *buf, size_t n);
  ssize_t (*write)(int fd, const void *buf, size_t n);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*fstat)(int fd, struct stat *st);
  int (*stat)(const char *path, struct stat *st);
  int (*lstat)(const char *path, struct stat *st);
  void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void *addr, size_t length);
  int (*close)(int fd);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
} UT_FileSyscalls;

/* The table in use; a test replaces entries and restores them with
   UT_ResetFileSyscalls. Not guarded: change it only while no other thread
   uses these primitives. */
VT_EXPORT extern UT_FileSyscalls UT_FileSys;

/* Puts the system's calls back into every entry of UT_FileSys. */
VT_EXPORT void UT_ResetFileSyscalls(void);

/* Creates path exclusively (read-write, mode 0666 less the umask), not
   mapped. Returns a new handle, or null ("Could not create lock file"). */
FileHandle *RealLockFile(const char *path);

#ifdef __cplusplus
}
#endif

#endif
