/* The thread table as the clocks and the tests reach it; not installed. */
#ifndef VT_THREADS_INTERNAL_H
#define VT_THREADS_INTERNAL_H

#include "threads.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Enters or replaces the id registered for thread t. Exits with status 1
   when the table or an entry cannot be allocated. */
void saveThreadPid(pthread_t t, int pid);

/* Returns the id registered for thread t, -1 when it has none. */
int getThreadPid(pthread_t t);

#ifdef __cplusplus
}
#endif

#endif
