/* Settings store: keys and values of named roots kept in one text file,
   ".registry", in the parent of the directory that holds libvtutil.so.

   Each entry is one line, "name|data", every byte but the final newline
   stored as the byte plus UT_REGISTRY_ADDEND (mod 256). The name is the root
   name, "\", the key, and, when a value name is given, "\" and the value
   name. Lines that are not entries survive every rewrite; when a name occurs
   on several lines the last one holds the value.

   A set rewrites the file through a temporary file in the same directory and
   a rename, under an advisory lock on the file, so the file is always whole
   and concurrent setters in any process keep each other's entries. In a
   directory the user may not write in, a file they may write is rewritten
   in place under the same lock; lookups take a shared lock on the file, so
   they never read one half-rewritten.

   A set follows a ".registry" link only when the link (and every link it
   leads through) belongs to the caller or to root, and writes only a
   regular file that belongs to the caller or to root; root also rewrites a
   user's own ".registry" (not one reached through a link), keeping its
   owner, group and mode. */
#ifndef VT_REGISTRY_H
#define VT_REGISTRY_H

#include "vt_export.h"


#ifdef __cplusplus
extern "C" {
#endif

/* Root numbers. */
#define UT_REGISTRY_LOCAL_MACHINE 1
#define UT_REGISTRY_CURRENT_USER 2
#define UT_REGISTRY_CLASSES_ROOT 3

/* What every stored byte of an entry line has added to it. Chosen so that
   the two bytes that would turn into a newline or a zero byte, 0xFF and
   0xF5, never occur in UTF-8 text. */
#define UT_REGISTRY_ADDEND 11

/* Most characters of an entry line, name, "|" and data together. */
#define UT_REGISTRY_MAX_LINE 998

/* Looks up the entry of root, key and valueName (null: the key's own value)
   and copies its data into out, at most outSize - 1 characters, terminated;
   out is the empty text when nothing is found. Returns 1 when the data is
   non-empty and, with exactFit set, fills out exactly (outSize - 1
   characters after the cut); else 0. 0 too when the library or the file
   cannot be found, the root is not 1 to 3, or outSize is below 1. */
VT_EXPORT int UT_GetRegistryValue(int root, const char *key, const char *valueName, char *out, int outSize,
                                  int exactFit);

/* Replaces the entry of root, key and valueName with data (null: empty),
   creating the file when there is none. Returns 1 when the new file is in
   place, 0 when the entry was refused (root not 1 to 3, null key, a "|" in
   the name, a line over UT_REGISTRY_MAX_LINE characters, a byte that would
   be stored as a newline or a zero byte), the file or a link to it is not
   one a set may follow or write (see above), or the new file could not be
   written whole; the file is then unchanged (one rewritten in place may be
   cut short). Ends the process with status 1 after "Error -
   can't create file" when the library cannot be found or the file cannot be
   opened or created, after "Error - can't create a file" when the
   temporary file cannot be created for another reason than the directory's
   permissions. reserved is not used. */
VT_EXPORT int UT_SetRegistryValue(int root, const char *key, const char *valueName, const char *data, int reserved);

#ifdef __cplusplus
}
#endif

#endif
