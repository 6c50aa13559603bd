// The engine's own wide-string functions: 16-bit code-unit strings (the
// tts_kx_WZ_ and tts_kx_ucs2 groups) and the platform's 32-bit wchar_t strings.
#ifndef KX_PLATFORM_WSTR_H
#define KX_PLATFORM_WSTR_H

#include <wchar.h>

#include "kx_tts.h"

// Every string ends with a 0 unit; lengths and counts are in units. Nothing
// here allocates or fails. Where a function is marked "standard" it behaves as
// the wide-string function of the C library with the same suffix.

// --- 16-bit strings, tts_kx_WZ_ group ---------------------------------------

unsigned long tts_kx_WZ_wcslen(const TAMR_U16 *s);
TAMR_U16 *tts_kx_WZ_wcscpy(TAMR_U16 *dst, const TAMR_U16 *src);  // standard
TAMR_U16 *tts_kx_WZ_wcscat(TAMR_U16 *dst, const TAMR_U16 *src);  // standard
// Copies at most n units and fills the rest of the n units with 0.
TAMR_U16 *tts_kx_WZ_wcsncpy(TAMR_U16 *dst, const TAMR_U16 *src, unsigned long n);
// First unit equal to the low 16 bits of u; u = 0 finds the terminator.
TAMR_U16 *tts_kx_WZ_wcschr(const TAMR_U16 *s, int u);
// First occurrence; an empty needle returns hay.
TAMR_U16 *tts_kx_WZ_wcsstr(const TAMR_U16 *hay, const TAMR_U16 *needle);
// Difference of the first differing units taken as unsigned 16-bit values.
int tts_kx_WZ_wcscmp(const TAMR_U16 *a, const TAMR_U16 *b);
// The same within n units, stopping after a terminator in a.
int tts_kx_WZ_wcsncmp(const TAMR_U16 *a, const TAMR_U16 *b, unsigned long n);

// 32-bit values to units: a value with any upper 16 bits set becomes '?'.
TAMR_U16 *tts_kx_WZ_wcscpy_from_wchart(TAMR_U16 *dst, const wchar_t *src);
TAMR_U16 *tts_kx_WZ_wcscat_from_wchart(TAMR_U16 *dst, const wchar_t *src);
// Units zero-extended to 32 bits.
wchar_t *tts_kx_WZ_wcscpy_to_wchart(wchar_t *dst, const TAMR_U16 *src);
wchar_t *tts_kx_WZ_wcscat_to_wchart(wchar_t *dst, const TAMR_U16 *src);
// Bytes widened as signed 8-bit values: 0x80-0xFF become 0xFF80-0xFFFF.
TAMR_U16 *tts_kx_WZ_wcscpy_from_char(TAMR_U16 *dst, const char *src);
TAMR_U16 *tts_kx_WZ_wcscat_from_char(TAMR_U16 *dst, const char *src);
// At most n bytes, the rest of the n units filled with 0.
TAMR_U16 *tts_kx_WZ_wcsncpy_from_char(TAMR_U16 *dst, const char *src, unsigned long n);
// Units to bytes: a unit of 0x100 or more becomes '?'.
char *tts_kx_WZ_wcscpy_to_char(char *dst, const TAMR_U16 *src);
char *tts_kx_WZ_wcscat_to_char(char *dst, const TAMR_U16 *src);
// Writes the low byte of each unit, at most n bytes; the copy ends after a
// unit whose low byte is 0 (so U+0100 ends it too) and the rest of the n
// bytes is NUL. Returns dst + n, not dst.
char *tts_kx_WZ_wcsncpy_to_char(char *dst, const TAMR_U16 *src, unsigned long n);

// Skips units 9-13 and 32, one sign, then ASCII decimal digits; the value
// wraps without an overflow check.
long tts_kx_WZ_wtol(const TAMR_U16 *s);
int tts_kx_WZ_wtoi(const TAMR_U16 *s);
// strtol/strtoul over 16-bit units: ASCII digits and letters only, a unit of
// 0x100 or more ends the number; overflow clamps as the byte versions do.
long tts_kx_WZ_wcstol(const TAMR_U16 *s, TAMR_U16 **end, int base);
unsigned long tts_kx_WZ_wcstoul(const TAMR_U16 *s, TAMR_U16 **end, int base);

// --- 16-bit strings, tts_kx_ucs2 group --------------------------------------

long tts_kx_ucs2len(const TAMR_U16 *s);
// Copies at most n units and fills the rest with 0.
TAMR_U16 *tts_kx_ucs2ncpy(TAMR_U16 *dst, const TAMR_U16 *src, unsigned long n);
// Appends at most n units, then always a terminator.
TAMR_U16 *tts_kx_ucs2ncat(TAMR_U16 *dst, const TAMR_U16 *src, unsigned long n);
TAMR_U16 *tts_kx_ucs2chr(const TAMR_U16 *s, int u);
// Last unit equal to the low 16 bits of u; u = 0 finds the terminator.
TAMR_U16 *tts_kx_ucs2rchr(const TAMR_U16 *s, int u);
// First occurrence; an empty needle or an empty hay gives NULL.
TAMR_U16 *tts_kx_ucs2str(const TAMR_U16 *hay, const TAMR_U16 *needle);
int tts_kx_ucs2ncmp(const TAMR_U16 *a, const TAMR_U16 *b, unsigned long n);
// First occurrence of the one UTF-16 character at ch (a surrogate pair when
// ch[0] is a high surrogate); NULL when absent.
TAMR_U16 *tts_kx_utf16chr(const TAMR_U16 *s, const TAMR_U16 *ch);

// --- 32-bit strings, tts_kx_extstdlib_ group ---------------------------------

long tts_kx_extstdlib_wcslen(const wchar_t *s);
wchar_t *tts_kx_extstdlib_wcscpy(wchar_t *dst, const wchar_t *src);  // standard
wchar_t *tts_kx_extstdlib_wcscat(wchar_t *dst, const wchar_t *src);  // standard
wchar_t *tts_kx_extstdlib_wcsncpy(wchar_t *dst, const wchar_t *src, unsigned long n);
// Writes at most n units of src at the end of dst; a shorter src has the rest
// of the n units filled with 0, a src of n units or more gets no terminator.
wchar_t *tts_kx_extstdlib_wcsncat(wchar_t *dst, const wchar_t *src, unsigned long n);
wchar_t *tts_kx_extstdlib_wcschr(const wchar_t *s, wchar_t c);
wchar_t *tts_kx_extstdlib_wcsstr(const wchar_t *hay, const wchar_t *needle);
// -1, 0 or 1 by the order of the first differing units as signed values.
int tts_kx_extstdlib_wcscmp(const wchar_t *a, const wchar_t *b);

#endif
