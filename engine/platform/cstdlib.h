// The engine's own standard library layer: memory, strings, character classes,
// number conversion, single-character lower-casing, binary search and sorting.
#ifndef KX_PLATFORM_CSTDLIB_H
#define KX_PLATFORM_CSTDLIB_H

#include <stddef.h>
#include <stdint.h>

#include "kx_tts.h"

// None of these functions allocates, keeps state or reports errors. Where a
// function differs from its C library namesake the difference is deliberate
// and callers rely on it (noted at each declaration). "long" is 64 bits.

// Character class table, indexed by a byte value. Only ASCII is classified;
// bytes 0x80 to 0xFF belong to no class.
constexpr TAMR_U16 KX_CTYPE_UPPER = 0x01;
constexpr TAMR_U16 KX_CTYPE_LOWER = 0x02;
constexpr TAMR_U16 KX_CTYPE_DIGIT = 0x04;
constexpr TAMR_U16 KX_CTYPE_SPACE = 0x08;
constexpr TAMR_U16 KX_CTYPE_PUNCT = 0x10;
constexpr TAMR_U16 KX_CTYPE_CNTRL = 0x20;
constexpr TAMR_U16 KX_CTYPE_BLANK = 0x40;
constexpr TAMR_U16 KX_CTYPE_HEX = 0x80;
extern const TAMR_U16 _zmit_pctype[256];

// ---- Memory (byte-wise, forward unless said otherwise) ----

// Difference of the first differing bytes (as unsigned), 0 when equal or n = 0.
int tts_kx_cstdlib_memcmp(const void *a, const void *b, size_t n);
// Copies from the first byte to the last, also when the ranges overlap.
void *tts_kx_cstdlib_memcpy(void *dst, const void *src, size_t n);
// Copies backwards when dst lies inside [src, src + n), else forwards.
void *tts_kx_cstdlib_memmove(void *dst, const void *src, size_t n);
void *tts_kx_cstdlib_memset(void *dst, int c, size_t n);
void *tts_kx_cstdlib_memchr(const void *p, int c, size_t n);

// ---- NUL-terminated strings ----

size_t tts_kx_cstdlib_strlen(const char *s);
char *tts_kx_cstdlib_strcpy(char *dst, const char *src);
char *tts_kx_cstdlib_strcat(char *dst, const char *src);
// Fills the rest of the n bytes with NUL; no terminator when src has n or more bytes.
char *tts_kx_cstdlib_strncpy(char *dst, const char *src, size_t n);
// Appends at most n bytes of src, then always a NUL.
char *tts_kx_cstdlib_strncat(char *dst, const char *src, size_t n);
// Unsigned bytes; returns only -1, 0 or 1.
int tts_kx_cstdlib_strcmp(const char *a, const char *b);
// Unsigned bytes; returns the difference where it stopped (not only the sign).
int tts_kx_cstdlib_strncmp(const char *a, const char *b, size_t n);
// c = 0 finds the terminator.
char *tts_kx_cstdlib_strchr(const char *s, int c);
char *tts_kx_cstdlib_strrchr(const char *s, int c);
size_t tts_kx_cstdlib_strspn(const char *s, const char *set);
size_t tts_kx_cstdlib_strcspn(const char *s, const char *set);
char *tts_kx_cstdlib_strpbrk(const char *s, const char *set);
// An empty needle returns hay.
char *tts_kx_cstdlib_strstr(const char *hay, const char *needle);
// s NULL continues at *cursor. At the end of the text returns NULL and
// leaves *cursor as it is; otherwise writes a NUL over the delimiter after
// the token and sets *cursor after it (or to the terminator).
char *tts_kx_extstdlib_strtok_r(char *s, const char *delimiters, char **cursor);

// ---- Character classes (ASCII only; the low byte of c is classified) ----
// Each returns the masked table bits: non-zero, not necessarily 1, or 0.

int tts_kx_cstdlib_isupper(int c);
int tts_kx_cstdlib_islower(int c);
int tts_kx_cstdlib_isalpha(int c);
int tts_kx_cstdlib_isdigit(int c);
int tts_kx_cstdlib_isalnum(int c);
int tts_kx_cstdlib_isspace(int c);
int tts_kx_cstdlib_ispunct(int c);
int tts_kx_cstdlib_iscntrl(int c);
int tts_kx_cstdlib_isgraph(int c);
int tts_kx_cstdlib_isprint(int c);
int tts_kx_cstdlib_isxdigit(int c);
// ch + 32 (toupper: ch - 32) when the low byte is an ASCII letter of the
// other case; the arithmetic is on the whole argument.
int tts_kx_cstdlib_tolower(int ch);
int tts_kx_cstdlib_toupper(int ch);

// ---- Numbers from text and back ----

// Bases 2 to 36, or 0 for C prefixes. On overflow: the largest or smallest
// long (strtoul: all bits set). No digit: 0 and *end = s. end may be NULL.
long tts_kx_cstdlib_strtol(const char *s, char **end, int base);
unsigned long tts_kx_cstdlib_strtoul(const char *s, char **end, int base);
// Decimal, no overflow check (the value wraps); atoi is the low 32 bits.
long tts_kx_cstdlib_atol(const char *s);
int tts_kx_cstdlib_atoi(const char *s);
int tts_kx_cstdlib_abs(int v);
long tts_kx_cstdlib_labs(long v);

// 0 for NULL; skips blanks and tabs only; 32-bit arithmetic that wraps.
int tts_kx_WZ_atoi(const char *s);
// As tts_kx_WZ_atoi, but a '-' gives 0.
unsigned int tts_kx_WZ_atou(const char *s);
// Writes the terminated text of value in radix 2 to 36 (lower-case letters)
// to buf and returns buf. Only radix 10 writes a '-': a negative value in any
// other radix is written as its 32-bit two's complement. A radix outside
// 2..36 is taken as 10. buf needs 34 bytes for any value.
char *tts_kx_WZ_itoa(int value, char *buf, int radix);
char *tts_kx_WZ_utoa(unsigned int value, char *buf, int radix);

// ---- Case-insensitive compares over signed bytes ----
// Bytes 0x80 to 0xFF order before all ASCII bytes here, unlike strcmp.
// Return the difference of the first differing lower-cased pair.

int tts_kx_WZ_stricmp(const char *a, const char *b);
int tts_kx_WZ_strnicmp(const char *a, const char *b, TAMR_U32 n);

// ---- Lower-casing of single characters ----

// Windows-1252 byte (by its low byte; arithmetic on the whole value).
int tts_kx_zmit_tolower(int ch);
// Depes code-page byte; mapped bytes of the upper row come back sign-extended.
int tts_kx_depes_tolower(int ch);
// One UTF-16 code unit (Latin, Greek and Cyrillic capitals).
int tts_kx_zmit_towlower(int u);

// ---- Search and sort ----
// Comparisons return negative, 0 or positive. In the searches the key is the
// first argument and the element the second.

typedef int (*KxCompareFn)(const void *a, const void *b);
typedef int (*KxCompareUdFn)(const void *a, const void *b, void *userData);
typedef void (*KxSwapFn)(void *a, void *b);
typedef void *(*KxGetFn)(TAMR_U32 index, void *userData);

void *tts_kx_zmit_bsearch(const void *key, const void *base, size_t count, size_t size, KxCompareFn compare);
// *index (may be NULL) receives the match's position or, without a match,
// the insertion point of key in the sorted array (0 for an empty array).
void *tts_kx_wzstdlib_bsearch(const void *key, const void *base, size_t count, size_t size, KxCompareFn compare,
                              TAMR_U32 *index);

// None of the sorts is stable; the order of equal elements follows from the
// partitioning of each and is relied upon.
// compare(element, pivot)
void tts_kx_zmit_qsort(void *base, size_t count, size_t size, KxCompareFn compare);
void tts_kx_wzstdlib_qsort(void *base, TAMR_U32 count, TAMR_U32 size, KxCompareFn compare);
void tts_kx_wzstdlib_udqsort(void *base, TAMR_U32 count, TAMR_U32 size, void *userData, KxCompareUdFn compare);
// Sorts indices first .. first + count - 1 of a collection reached only
// through get(index, userData); elements are exchanged by swap.
void tts_kx_wzstdlib_iqsort(TAMR_U32 first, TAMR_U32 count, void *userData, KxCompareFn compare, KxSwapFn swap,
                            KxGetFn get);

// Five-word tree node record.
struct TREENODE {
  uintptr_t word[5];
};
// Sets the node to {value, value, 0, 0, 0}.
void tts_kx_TREENODE_Init(TREENODE *node, uintptr_t value);

#endif
