/* The product's own -vt_ options, shared by the launcher and the agent: the
   analysis functions that -vt_function names, which option names the
   program, and the table of every known option with what it belongs to,
   with the nearest known name for one that is not. Options are matched as
   UT_compareOption does: by name, without regard to case. Every text
   returned here is static and owned by the library. Nothing keeps state. */
#ifndef VT_PARSE_OPTION_TABLE_H
#define VT_PARSE_OPTION_TABLE_H

#include "vt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The analysis functions, as -vt_function names them. */
enum {
  UT_FUNC_NONE = 0,     /* "none": the VM runs without the agent */
  UT_FUNC_PROFILE = 1,  /* "profile", "performance", "heapdump" */
  UT_FUNC_COVERAGE = 2, /* "coverage" */
  UT_FUNC_THREADS = 4   /* "threads" */
};

/* Walks the first count entries of options forward and, for every one that
   carries -vt_function, its items in order: each item that names a function
   (any case) selects it, other items are passed over. Returns the function
   selected last, UT_FUNC_NONE when none is. Through itemOut unless it is
   null: the table's spelling of the item that selected it, null when no
   item did. Null entries are passed over. */
VT_EXPORT int UT_selectFunction(const char *const *options, int count, const char **itemOut);

/* The name of the option whose value names the program: "-vt_programname"
   when one of the first count entries of options carries it, else
   "-vt_program_name". */
VT_EXPORT const char *UT_programNameOption(const char *const *options, int count);

/* The warning level, level at first, that the last -vt_warn among the
   first count entries of options sets when it has a single item: the
   item's leading decimal number (0 when it starts with none), held to
   -1000 to 1000. Without such an option, level. A level of 0 or less
   silences every warning; 1 keeps those of level 1. */
VT_EXPORT int UT_warnLevel(const char *const *options, int count, int level);

/* Whom a known option belongs to: the functions whose agent reads it (their
   UT_FUNC_ bits) and the launcher. */
enum {
  UT_OPT_PROFILE = UT_FUNC_PROFILE,
  UT_OPT_COVERAGE = UT_FUNC_COVERAGE,
  UT_OPT_THREADS = UT_FUNC_THREADS,
  UT_OPT_ALL_FUNCTIONS = UT_FUNC_PROFILE | UT_FUNC_COVERAGE | UT_FUNC_THREADS,
  UT_OPT_LAUNCHER = 8
};

typedef struct {
  const char *name; /* as the usage text spells it, "-vt_" included */
  unsigned owners;  /* UT_OPT_ bits, at least one */
} UT_KnownOption;

/* The table of known options, sorted by name without regard to case, with
   no name twice. Stores the number of entries through countOut. */
VT_EXPORT const UT_KnownOption *UT_knownOptions(int *countOut);

/* The entry whose name option (may be null) carries, or null. */
VT_EXPORT const UT_KnownOption *UT_findKnownOption(const char *option);

/* Longest name the nearest-name search compares; a longer one has no
   nearest. */
#define UT_NEAREST_NAME_MAX 63

/* The known option, among those with an owner in mask, whose name is
   nearest to the name of option (the part before its "="): fewest edits
   (a character inserted, dropped, changed, or two neighbours swapped), any
   case, the first in table order on a tie. Null when no entry is within
   reach: at most 2 edits, and at most half as many as the entry's name has
   characters after "-vt_"; also for a null option or a name longer than
   UT_NEAREST_NAME_MAX. An option that carries a known name gets that
   name's entry (no edits) when its owners are in mask. */
VT_EXPORT const UT_KnownOption *UT_nearestOption(const char *option, unsigned mask);

#ifdef __cplusplus
}
#endif

#endif
