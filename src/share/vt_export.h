/* What libvtutil.so shows its callers. The library is compiled with hidden
   visibility, so a name is seen from outside only when its declaration
   carries VT_EXPORT: the UT_ operations, the Snap_ classes and the
   exported variables. Everything else stays inside the library. */
#ifndef VT_EXPORT_H
#define VT_EXPORT_H

#define VT_EXPORT __attribute__((visibility("default")))

#endif
