/* The library's formatter for standard output: a fixed subset of the usual
   conversions, and a note on standard error for anything else. */
#ifndef VT_UTIL_MD_PRINTF_H
#define VT_UTIL_MD_PRINTF_H

#include "vt_export.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for one conversion directive: "%", at most six more characters
   (the conversion character among them) and the terminator. */
#define UT_PRINTF_DIRECTIVE_SIZE 8

/* As UT_vprintf, with the values as arguments. */
VT_EXPORT int UT_printf(const char *format, ...);

/* Writes format to standard output, converting %s (a null text prints
   "(null)"), %e %f %g (double), %c %d %u %x %X (a 32-bit int), %p (a
   pointer) and %%; flags, width, precision and h/l may come between.
   Any other character in a directive is named on standard error and
   kept; a backslash is written together with the character after it.
   Returns the number of characters written to standard output. */
VT_EXPORT int UT_vprintf(const char *format, va_list args);

#ifdef __cplusplus
}
#endif

#endif
