/* The settings store's steps on open streams, for its own unit, the tests
   and the fuzz target; not installed. */
#ifndef VT_REGISTRY_INTERNAL_H
#define VT_REGISTRY_INTERNAL_H

#include "registry.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the file with the stdio mode and stores the stream (caller closes)
   in *streamOut. Returns 1 when it opened, else 0. Writes through this
   stream bypass the lock and the atomic rewrite. */
int OpenFakeRegistryFile(FILE **streamOut, const char *mode);

/* Steps of the store, on open streams; not for other users.

   RegQueryValueEx: the lookup of UT_GetRegistryValue over stream. Returns 1
   when out ends non-empty.
   RegDeleteValueEx: copies every line of in to out except those of the
   entry, as they are stored; a last line without a newline gets one.
   Returns 1 when everything was read and written, else 0.
   RegAddValueEx: appends the entry line, scrambled, and a newline at the
   end of stream. Returns 1 when every byte was written, 0 when the entry
   is refused (as for UT_SetRegistryValue) or a write failed. */
int RegQueryValueEx(FILE *stream, int root, const char *key, const char *valueName, char *out, int outSize);
int RegDeleteValueEx(FILE *in, FILE *out, int root, const char *key, const char *valueName);
int RegAddValueEx(FILE *stream, int root, const char *key, const char *valueName, const char *data, int reserved);

#ifdef __cplusplus
}
#endif

#endif
