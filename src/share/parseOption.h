/* The option syntax shared by the whole product: a name, optionally followed
   by "=" and a comma-separated list of items. Names match without regard to
   case; items keep their case. A run of "=" at the very start belongs to the
   name; empty items (a,,b) are not items; an item may hold "=".
   Every text and array returned here is a heap block the caller owns and
   releases with free or UT_free. Nothing here keeps state between calls. */
#ifndef VT_PARSE_OPTION_H
#define VT_PARSE_OPTION_H

#include "vt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returns 1 when option (may be null) carries the name: equal to it without
   regard to case, or equal up to an "=" that follows. Else 0. -vt_quietly
   does not carry the name -vt_quiet; a null option carries only an empty or
   null name. */
VT_EXPORT int UT_compareOption(const char *option, const char *name);

/* Splits option (null counts as the empty text). Stores a heap copy of the
   name through nameOut unless nameOut is null, and the number of items
   through countOut unless it is null. Returns a heap array of heap copies of
   the items, in order, with a null entry after the last; null when there are
   no items (count 0). On a failed allocation: null, count 0, name null. */
VT_EXPORT char **UT_parseOption(const char *option, char **nameOut, int *countOut);

/* Returns a heap copy of the single item of option, or null when it has no
   item or two or more. */
VT_EXPORT char *UT_getOptionValue(const char *option);

/* Finds the first of the first count entries of options that carries name
   (a negative count means at most 1000, the list then ended by a null entry;
   a null entry always ends the walk). Returns a heap copy of that entry's
   single item, or null when there is no match, or the match has no item or
   several. Null options or name give null. */
VT_EXPORT char *UT_getOptionListValue(char **options, int count, const char *name);

/* Releases an item array of UT_parseOption: every entry up to the null one,
   then the array. A null array is nothing to release. */
VT_EXPORT void UT_freeOptionItems(char **items);

/* The meaning of a true/false value, without regard to case: 1 for "true",
   0 for "false", -1 for any other text and for null. */
VT_EXPORT int UT_flagValue(const char *value);

/* Index of the last of the first count entries of options that carries name
   (UT_compareOption), or -1 when none does. Null entries carry no name but
   an empty one. So the last occurrence of an option wins. */
VT_EXPORT int UT_findLastOption(const char *const *options, int count, const char *name);

#ifdef __cplusplus
}
#endif

#endif
