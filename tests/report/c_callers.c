/* The library's headers as a C program sees them: they compile as C and
   their functions link under their plain names. */
#include "general_error.h"
#include "general_report.h"
#include "general_search.h"
#include "general_string.h"
#include "parseOption.h"
#include "registry.h"
#include "snapshot_util_records.h"
#include "util_md_printf.h"
#include "util_md_process.h"
#include "util_md_search.h"

#include <stdlib.h>

/* Writes one line on each stream through the library and returns what the
   C callers see of a few other operations: 0 when all agree. */
int vt_c_caller(void) {
  UT_printf("%d from C\n", 7);
  UT_Fatal("c", 1, "from C");
  char *value = UT_getOptionValue("-vt_vm=java2");
  int wrong = value == NULL || UT_strcasecmp(value, "JAVA2") != 0;
  UT_free(value);
  wrong |= UT_SnapGetWriteMethodLinesLength() != 10;
  wrong |= UT_ErrorMessage() != ErrorMessage;
  wrong |= UT_IsDirectory("/") != 1;
  return wrong;
}
