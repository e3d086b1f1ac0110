/* Byte-order codecs: fixed- and variable-width fields of snapshot data.

   Fields are written in the host's byte order. A reader takes a swap flag:
   1 means the field comes from a machine of the other order and its bytes
   are reversed; any other value reads the bytes as they lie.

   No codec moves a cursor, keeps state or reports an error. Readers of
   variable-width forms store the bytes the field occupies through their
   last argument when it is not null; writers return the bytes they wrote.
   Writers never check room: a text needs at most 2 + 65534 bytes, a JShort
   2, a JInt 4, a JTime 8. Readers trust their input. */
#ifndef VT_BYTEORDER_H
#define VT_BYTEORDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest text UT_WriteString stores; longer texts are cut to it. */
#define UT_MAX_STRING_LENGTH 65534

/* Returns 1, the byte-order flag of a little-endian host (0: big-endian). */
int UT_GetEndian(void);

/* Returns the byte stored at the lowest address of value on this host. */
unsigned char UT_GetFirstByte(unsigned int value);

/* Fixed-width readers; each returns the field's value. */
unsigned char UT_ConvertU1(const char *p);
int UT_ConvertChar(const char *p);
unsigned short UT_ConvertU2(const char *p, char swap);
short UT_ConvertShort(const char *p, char swap);
unsigned int UT_ConvertU4(const char *p, char swap);
/* Two 32-bit words, the high half first, each read with swap. */
uint64_t UT_ConvertU8(const char *p, char swap);
/* The 32-bit word as it lies, never converted. */
unsigned int UT_ConvertID(const char *p);

/* A 16-bit length n and n bytes. Returns a NUL-terminated heap copy owned
   by the caller (free), or null when out of memory; *length gets n + 2 in
   either case. */
char *UT_ConvertString(const char *p, char swap, int *length);
/* Variable-width readers; each returns the value, *length 1-2, 2-4, 4-8. */
short UT_ConvertJShort(const char *p, int *length);
int UT_ConvertJInt(const char *p, char swap, int *length);
int64_t UT_ConvertJTime(const char *p, char swap, int *length);

/* Writers, in the host's order; each returns the bytes written. A null
   text is written as the empty text. */
int UT_WriteString(char *dest, const char *text);
int UT_WriteJShort(char *dest, short value);
int UT_WriteJInt(char *dest, int value);
int UT_WriteJTime(char *dest, int64_t value);

#ifdef __cplusplus
}
#endif

#endif
