/* The options file named by -vt_input, read the one way the launcher and
   the agent both read it. */
#ifndef VT_GENERAL_OPTIONFILE_H
#define VT_GENERAL_OPTIONFILE_H

#include "vt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What UT_ReadOptionFile returns. */
#define UT_OPTION_FILE_OK 0
#define UT_OPTION_FILE_OPEN_FAILED 1 /* errno tells why */
#define UT_OPTION_FILE_READ_FAILED 2 /* errno tells why; a directory gives this */
#define UT_OPTION_FILE_LONG_LINE 3   /* a line over UT_LINE_SIZE - 1 characters */
#define UT_OPTION_FILE_NESTED 4      /* a line names -vt_input again */

/* Receives one element of the file, in order. element is valid during the
   call only, unless lasting is 1: then it is a text of the library that
   lives until exit (the option names "-classpath", "-cp" and
   "--class-path"). */
typedef void (*UT_OptionFileElement)(void *context, const char *element, int lasting);

/* Reads the file name with UT_ReadFileLine and hands each line that counts
   to add, trimmed of white space at both ends; a line "-classpath x",
   "-cp x" or "--class-path x" gives two elements, the option and the rest of the line after
   its spaces, whole. Stops at the first fault: a line too long (none of
   its pieces is handed on), a line that is itself a -vt_input option (not
   handed on), or a read error; add has then seen the lines before it.
   Returns one of the codes above. Not for two threads at once (the line
   reader's buffer is shared). */
VT_EXPORT int UT_ReadOptionFile(const char *name, UT_OptionFileElement add, void *context);

#ifdef __cplusplus
}
#endif

#endif
