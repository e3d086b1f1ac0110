/* The snapshot file store: the container format, the table of open
   snapshot files, and the creation and naming of new snapshots.

   A snapshot file is a 24-byte header, a table of 36-byte section entries,
   36 unused bytes, zeros up to a multiple of 8, then the sections' data,
   each beginning at a multiple of 8. Every word is in the byte order of the
   machine that wrote the file.

   Callers hold file ids (1 to 50) naming entries of the library's table of
   open files. Failing operations return 0, -1 or null and leave their text
   in ErrorMessage (general_error.h); successful ones leave it alone. Nothing here is
   guarded: callers serialise the calls that open, create or close files
   and copy a returned name before the next naming call. */
#ifndef VT_SNAPSHOT_UTIL_H
#define VT_SNAPSHOT_UTIL_H

#include "vt_export.h"

#include "file_md.h"
#include "general_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* veltra_magic in the writer's byte order. */
#define UT_SNAPSHOT_MAGIC 0xCABE6DFEu
/* identifier of every header made here: a bit of the generation mask. */
#define UT_SNAPSHOT_IDENTIFIER 2
#define UT_SECTION_NAME_SIZE 12
/* Number of file ids. */
#define UT_MAX_OPEN_FILES 50
/* Size of the buffer of the names made by UT_MakeSnapshotName,
   terminator included. */
#define UT_SNAPSHOT_NAME_SIZE 4095
#define UT_MAX_SNAPSHOT_NUMBER 9999
#define UT_GRAB_ATTEMPTS 10

/* Section types of the standard snapshot. */
#define UT_SECTION_SYMBOL_TABLE 1
#define UT_SECTION_LINE_INFO 2
#define UT_SECTION_CCT_NODE 3
#define UT_SECTION_VIEWER_INFO 4 /* never handed out inside the mapping */
#define UT_SECTION_METHOD_DATA 15

/* One entry of the section table, 36 bytes. */
typedef struct SectionInfo {
  int endian;                      /* 0: 0 big-endian, any other value little-endian */
  int type;                        /* 4: section type, what sections are looked up by */
  int version;                     /* 8: layout version of the content; 1 here */
  int offset_tab;                  /* 12: file offset of the first data byte, a multiple of 8 */
  int size_tab;                    /* 16: data bytes, without padding */
  char name[UT_SECTION_NAME_SIZE]; /* 20: NUL-padded; 12 characters have no terminator */
  int source;                      /* 32: no meaning in a file; written as 0 */
} SectionInfo;

/* The file's header, 24 bytes at offset 0, followed by its table. */
typedef struct SnapshotHeader {
  int veltra_magic;    /* 0: UT_SNAPSHOT_MAGIC, tells the writer's byte order */
  int identifier;      /* 4: generation bit; a reader accepts it through its mask */
  int time;            /* 8: 0 here; only reported */
  int size;            /* 12: sum of size_tab: data bytes without padding */
  int number_sections; /* 16: entries in the table */
  int reserved;        /* 20: in a build record the entries filled so far; never converted */
  SectionInfo sections[];
} SnapshotHeader;

/* ---- Build records and the container format ---- */

/* A zero-filled build record for n (at least 1) sections: header and table
   laid out as in the file, magic and identifier set, number_sections n.
   The data addresses of its sections are kept beside it. Returns the
   record, owned by the caller (UT_FreeHeader), or null. */
VT_EXPORT SnapshotHeader *UT_NewHeader(int n);

/* Fills the entry at index reserved and advances reserved; name is cut to
   12 characters, data (may be null) stays the caller's and must live until
   the file is written. Returns the new header size, or -1 (nothing
   changed) when every entry is already filled. */
VT_EXPORT int UT_AddSectionInfo(SnapshotHeader *record, int endian, int type, int version, const char *name, int size,
                                const void *data);

/* Returns the total of the sizes when every entry is filled, each has a
   size or data, and the total is the header's size; else 0. */
VT_EXPORT int UT_CommitHeader(const SnapshotHeader *record);

/* Releases a build record made by UT_NewHeader. */
VT_EXPORT void UT_FreeHeader(SnapshotHeader *record);

/* Copies the header and its number_sections entries, 24 + 36 n bytes. */
VT_EXPORT void UT_MemCpyRealHeader(void *dest, const SnapshotHeader *src);

/* Returns the first entry of that type inside a header of either byte
   order, or null. Trusts number_sections: only for headers the caller
   knows. */
VT_EXPORT SectionInfo *UT_GetSectionInfo(SnapshotHeader *header, int type);

/* Returns 1 when the magic word, as it lies, was written in the other
   byte order than this host's, else 0. */
VT_EXPORT int UT_CheckMagicEndian(int magic);

/* Returns 1 when the entry was written in the other byte order, else 0. */
VT_EXPORT int UT_CheckSectionEndian(const SectionInfo *section);

/* Print the header and its entries, or one entry, to standard output,
   each word as it lies. */
VT_EXPORT void UT_DumpHeader(const SnapshotHeader *header);
VT_EXPORT void UT_DumpSection(SectionInfo section);

/* ---- Open files and reading ---- */

/* Opens, grows by extra bytes, maps and validates an existing snapshot
   whose identifier has a bit of accepted. Returns its id, or 0. A file of
   the other byte order gets its first five header words converted on disk;
   a file refused keeps its own length. */
VT_EXPORT int UT_OpenFile(const char *path, int extra, int accepted);

/* As UT_OpenFile for a reader: a regular file only ("Not a regular file"
   otherwise), opened read-only and mapped private, so nothing reaches the
   file (a header of the other byte order is converted in memory) and no
   more of it is read than is looked at. Returns its id, or 0. */
VT_EXPORT int UT_OpenFileForReading(const char *path, int accepted);

/* Unmaps and closes; the entry is free afterwards in any case. Returns 1,
   or 0. */
VT_EXPORT int UT_CloseFile(int fileid);

/* Returns the entry of that type inside the view (valid until closed), or
   null. Entries or data outside the mapping count as missing. */
VT_EXPORT SectionInfo *UT_FileSectionInfo(int fileid, int type);

/* Stores the entry's endian as it lies, version, offset and size in this
   host's order, and its 12 name bytes (unterminated when full); any output
   may be null. Returns 1, or 0. */
VT_EXPORT int UT_GetFileSectionInfo(int fileid, int type, int *endian, int *version, int *offset, int *size,
                                    char *name);

/* Returns the section's data: inside the view (not to be released) for
   every type but UT_SECTION_VIEWER_INFO, which is read through a second
   descriptor into a new zero-filled buffer of at least 1 byte that the
   caller releases with free. Null on failure. */
VT_EXPORT char *UT_Read(int fileid, int type);
/* As UT_Read; a failure's text becomes "Could not read file.::<reason>". */
VT_EXPORT char *UT_ReadFile(int fileid, int type);

/* Returns the section's size_tab, or -1. */
VT_EXPORT int UT_FileSize(int fileid, int type);

/* Converts a header of the other byte order to this host's on the file
   and stores its first five words (outputs may be null). Returns 1, or 0
   also for a file shorter than a header. */
VT_EXPORT int UT_GetFileHeaderInfo(int fileid, int *magic, int *identifier, int *time, int *size, int *number_sections);

/* Returns the header inside the view (valid until closed), unconverted,
   or null, also for a file shorter than a header. */
VT_EXPORT SnapshotHeader *UT_FileHeaderInfo(int fileid);

/* Returns 1 when the section's entry is in the other byte order; 0 when
   not, or when there is no such section. */
VT_EXPORT int UT_FileCheckSectionEndian(int fileid, int type);

/* Rewrites the section's entry (not its data) in this host's order.
   Returns 1, also when nothing was to be done, or 0 when it is missing. */
VT_EXPORT int UT_FileConvertSectionEndian(int fileid, int type);

/* Copies the file to name unless name is null, empty or the file's own
   name. Returns 1, or 0. */
VT_EXPORT int UT_KeepFile(int fileid, const char *name);

/* ---- Creation and naming ---- */

/* Returns the library's name buffer holding the first free name made of
   directory (null or empty: none), base (null or empty: "snapshot"
   numbered from a process-wide counter that only such calls advance), a
   number from *counter (1 when counter is null) and
   extension, and stores the chosen number + 1 in *counter. Returns null
   (errno ENAMETOOLONG) when the name does not fit the buffer. The buffer is
   overwritten by the next call. Prints
   "Too many snapshots (N) in working directory" and ends the process with
   status 1 when no number up to 9999 is free. */
VT_EXPORT char *UT_MakeSnapshotName(const char *directory, const char *base, const char *extension, int *counter,
                                    int exact);

/* Creates path exclusively and enters it, empty and unmapped. Returns its
   id, or 0. */
VT_EXPORT int UT_LockFile(const char *path);

/* Names and creates a new empty snapshot (extension by kind: 3 ".vtc",
   2 ".vth", else ".vtp"; base preferred, else fallback, else the default),
   trying 10 numbers. Stores its id in *fileid and returns the name in the
   buffer of UT_MakeSnapshotName, or null. */
VT_EXPORT char *UT_GrabFile(const char *directory, const char *fallback, const char *preferred, int *fileid, int kind,
                            int exact);

/* As UT_GrabFile, printing nothing: after 10 failures too, ErrorMessage
   alone holds the last lock failure. */
VT_EXPORT char *UT_GrabFileQuietly(const char *directory, const char *fallback, const char *preferred, int *fileid,
                                   int kind, int exact);

/* Creates path holding exactly the size bytes of data, left open and
   mapped. Returns its id, or 0. */
VT_EXPORT int UT_CreateFile(const char *path, const void *data, int size);

/* Sizes, maps and fills the locked, empty file fileid from a build record
   (filling the record's offset_tab words). Returns fileid, or 0 with the
   entry freed and the file left on disk. */
VT_EXPORT int UT_CreateGenericSnapshot(int fileid, SnapshotHeader *record);

/* Writes the standard snapshot of kind into fileid: "SymbolTable" (s1
   bytes from buffer), "CCT Node" (kind 1: s2 zero bytes) or "Method Data"
   (s2 bytes), "Line Info" (s3 bytes following in buffer) and an empty
   "Viewer Info". Returns fileid, or 0. */
VT_EXPORT int UT_createSnapshot(int kind, int fileid, const char *buffer, int s1, int s2, int s3);

#ifdef __cplusplus
}
#endif

#endif
