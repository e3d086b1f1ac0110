/* The library's last-error text, shared by every failing operation. */
#ifndef VT_GENERAL_ERROR_H
#define VT_GENERAL_ERROR_H

#include "vt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of ErrorMessage: at most 999 characters and the terminator. */
#define UT_ERROR_MESSAGE_SIZE 1000

/* Text of the most recent library failure. Successful calls leave it alone;
   nothing serialises its writers. */
VT_EXPORT extern char ErrorMessage[UT_ERROR_MESSAGE_SIZE];

/* Sets ErrorMessage to "text::<description of errno>", or
   "text::error number N" when the system has no description of N.
   errno is left as it was. Texts longer than the buffer are cut. */
VT_EXPORT void UT_ErrorHandler(const char *text);

/* As UT_ErrorHandler, for the text format makes of the arguments. */
VT_EXPORT void UT_ErrorHandlerf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Sets ErrorMessage to the text format makes of the arguments, with no
   description of errno: for failures the text says all of. Texts longer
   than the buffer are cut. */
VT_EXPORT void UT_SetErrorMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Returns the address of ErrorMessage (owned by the library). */
VT_EXPORT char *UT_ErrorMessage(void);

#ifdef __cplusplus
}
#endif

#endif
