/* The quick locks as a C caller has them: the functions the library exports. */
#include "locks.h"

int quicklockFromC(int *word) { return UT_quicklock(word); }
int quickunlockFromC(int *word) { return UT_quickunlock(word); }
