/* The library's last-error text, shared by every failing operation. */
#ifndef VT_GENERAL_ERROR_H
#define VT_GENERAL_ERROR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Size of ErrorMessage: at most 999 characters and the terminator. */
#define UT_ERROR_MESSAGE_SIZE 1000

/* Text of the most recent library failure. Successful calls leave it alone;
   nothing serialises its writers. */
extern char ErrorMessage[UT_ERROR_MESSAGE_SIZE];

/* Sets ErrorMessage to "text::<description of errno>", or
   "text::error number N" when the system has no description of N.
   errno is left as it was. Texts longer than the buffer are cut. */
void UT_ErrorHandler(const char *text);

/* Returns the address of ErrorMessage (owned by the library). */
char *UT_ErrorMessage(void);

#ifdef __cplusplus
}
#endif

#endif
