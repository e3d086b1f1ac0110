/* Small string helpers shared by the launcher and the agent side. */
#ifndef VT_GENERAL_STRING_H
#define VT_GENERAL_STRING_H

#include "vt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compares a and b without regard to case (POSIX locale, unsigned
   characters). Returns below 0, 0 or above 0: the lower-cased character of a
   minus that of b where they first differ (the terminator counts as 0). */
VT_EXPORT int UT_strcasecmp(const char *a, const char *b);

/* As UT_strcasecmp, looking at no more than n characters; 0 after n equal
   characters, and 0 for n below 1. */
VT_EXPORT int UT_strncasecmp(const char *a, const char *b, int n);

/* Returns a pointer into s at the start of the last occurrence of t, or
   null when t does not occur. A null or empty t gives the terminator of s;
   a null s gives null. */
VT_EXPORT char *UT_strrstr(const char *s, const char *t);

/* Returns 1 when s ends with suffix (case matters), else 0. Null or empty
   texts never match, an empty suffix included. */
VT_EXPORT int UT_EndsWith(const char *s, const char *suffix);

/* Returns a zero-filled heap copy of s that the caller owns (free or
   UT_free), or null for a null s or a failed allocation. file and line name
   the caller's source position; the copy does not use them. */
VT_EXPORT char *UT_strAlloc(const char *s, const char *file, int line);

#ifdef __cplusplus
}
#endif

#endif
