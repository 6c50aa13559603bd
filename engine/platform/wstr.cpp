// Wide-string functions over 16-bit code units and 32-bit wchar_t values.
#include "platform/wstr.h"

#include <limits.h>

namespace {

// Measures, copies, appends, searches, compares and converts zero-terminated strings of 16-bit
// units and of wchar_t values. Templates hold the work that does not depend on the unit width, and
// the exported functions wrap them or add the rules of their group, such as what an empty needle
// gives. An append finds the end of the destination with hlp_len and passes that address to a copy
// function. There is no shared state and no check of pointers or room, so callers must pass
// terminated strings and large enough destinations.
template <typename T>
unsigned long hlp_len(const T *s) {
  unsigned long n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// With n = 3, "a" is written as a, 0, 0, while "abcd" is written as a, b, c with no terminator, so
// a caller that needs one must add it.
template <typename T>
T *hlp_ncpy(T *dst, const T *src, unsigned long n) {
  unsigned long i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

template <typename T>
T *hlp_chr(const T *s, T u) {
  for (;; ++s) {
    // The match is tested before the end, so a search for 0 returns the address of the terminator
    // instead of null.
    if (*s == u) return const_cast<T *>(s);
    if (*s == 0) return nullptr;
  }
}

template <typename T>
T *hlp_str(const T *hay, const T *needle) {
  if (needle[0] == 0) return const_cast<T *>(hay);
  for (; *hay != 0; ++hay) {
    // Running past the end of hay is impossible here: its terminator differs from the nonzero
    // needle unit it is compared with, which stops the count.
    unsigned long k = 0;
    while (needle[k] != 0 && hay[k] == needle[k]) ++k;
    if (needle[k] == 0) return const_cast<T *>(hay);
  }
  return nullptr;
}

// Difference of the first differing units within n, stopping after a
// terminator in a.
int hlp_ncmp16(const TAMR_U16 *a, const TAMR_U16 *b, unsigned long n) {
  for (unsigned long i = 0; i < n; ++i) {
    // Both units are at most 65535, so the int difference cannot overflow; 'a' against 'c' gives
    // 97 - 99 = -2.
    if (a[i] != b[i]) return (int)a[i] - (int)b[i];
    if (a[i] == 0) break;
  }
  return 0;
}

bool hlp_isWhite(TAMR_U16 u) { return (u >= 9 && u <= 13) || u == 32; }

// Digit value of a unit in any base up to 36, or 99.
unsigned hlp_digit(TAMR_U16 u) {
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'z') return u - 'a' + 10;
  if (u >= 'A' && u <= 'Z') return u - 'A' + 10;
  // 99 is above the highest base, 36, so a unit that is no digit ends the number in any base.
  return 99;
}

// The 16-bit form of the strtol/strtoul converter.
unsigned long WZ_wcstoxl(const TAMR_U16 *s, TAMR_U16 **end, int base, bool isUnsigned) {
  const TAMR_U16 *p = s;
  // Set before anything is parsed, so the returns for a bad base or for no digits report that
  // nothing was consumed, not even white space or a sign.
  if (end != nullptr) *end = const_cast<TAMR_U16 *>(s);
  while (hlp_isWhite(*p)) ++p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  // The cast turns a negative base into a huge unsigned value, so one comparison refuses it along
  // with those above 36. Base 0 passes and is settled below.
  if ((unsigned)base == 1 || (unsigned)base > 36) return 0;
  if (base == 0) {
    if (p[0] != '0') {
      base = 10;
    } else if (p[1] == 'x' || p[1] == 'X') {
      base = 16;
      p += 2;
    } else {
      // The leading 0 is not skipped: it counts as a digit, so a plain "0" is a valid number.
      base = 8;
    }
  } else if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
  }
  const unsigned long ubase = (unsigned long)base;
  // The largest value that can still be multiplied by the base, and below it the largest digit
  // that may then follow. With a 32-bit unsigned long and base 10 these are 429496729 and 5, so
  // 4294967295 fits and 4294967296 overflows at its last digit.
  const unsigned long maxDiv = ULONG_MAX / ubase;
  const unsigned long maxRem = ULONG_MAX % ubase;
  unsigned long value = 0;
  bool overflow = false;
  bool any = false;
  for (;; ++p) {
    unsigned d = hlp_digit(*p);
    if (d >= ubase) break;
    any = true;
    // Digits after an overflow are still read, so that *end lands behind the whole number and not
    // in its middle.
    if (overflow) continue;
    if (value > maxDiv || (value == maxDiv && d > maxRem)) {
      overflow = true;
      continue;
    }
    value = value * ubase + d;
  }
  if (!any) return 0;
  if (end != nullptr) *end = const_cast<TAMR_U16 *>(p);
  if (overflow) {
    if (isUnsigned) return ULONG_MAX;
    return negative ? (unsigned long)LONG_MIN : (unsigned long)LONG_MAX;
  }
  if (!isUnsigned) {
    if (!negative && value > (unsigned long)LONG_MAX) return (unsigned long)LONG_MAX;
    // A magnitude of LONG_MAX + 1 is exactly LONG_MIN and passes; only larger ones are clamped.
    if (negative && value > (unsigned long)LONG_MAX + 1ul) return (unsigned long)LONG_MIN;
  }
  // Unsigned negation is defined for every value, so "-1" read as unsigned gives ULONG_MAX.
  return negative ? 0ul - value : value;
}

}  // namespace

// --- tts_kx_WZ_ group ---------------------------------------------------------

unsigned long tts_kx_WZ_wcslen(const TAMR_U16 *s) { return hlp_len(s); }

TAMR_U16 *tts_kx_WZ_wcscpy(TAMR_U16 *dst, const TAMR_U16 *src) {
  // The unit just written is the one tested, so the terminator is copied before the loop ends.
  unsigned long i = 0;
  do {
    dst[i] = src[i];
  } while (src[i++] != 0);
  return dst;
}

// src must not be dst itself: the first unit written would replace the terminator that the copy
// waits for.
TAMR_U16 *tts_kx_WZ_wcscat(TAMR_U16 *dst, const TAMR_U16 *src) {
  tts_kx_WZ_wcscpy(dst + hlp_len(dst), src);
  return dst;
}

TAMR_U16 *tts_kx_WZ_wcsncpy(TAMR_U16 *dst, const TAMR_U16 *src, unsigned long n) { return hlp_ncpy(dst, src, n); }

TAMR_U16 *tts_kx_WZ_wcschr(const TAMR_U16 *s, int u) { return hlp_chr(s, (TAMR_U16)u); }

TAMR_U16 *tts_kx_WZ_wcsstr(const TAMR_U16 *hay, const TAMR_U16 *needle) { return hlp_str(hay, needle); }

int tts_kx_WZ_wcscmp(const TAMR_U16 *a, const TAMR_U16 *b) {
  for (;; ++a, ++b) {
    if (*a != *b) return (int)*a - (int)*b;
    if (*a == 0) return 0;
  }
}

int tts_kx_WZ_wcsncmp(const TAMR_U16 *a, const TAMR_U16 *b, unsigned long n) { return hlp_ncmp16(a, b, n); }

TAMR_U16 *tts_kx_WZ_wcscpy_from_wchart(TAMR_U16 *dst, const wchar_t *src) {
  unsigned long i = 0;
  for (; src[i] != 0; ++i) {
    TAMR_U32 v = (TAMR_U32)src[i];
    // One value gives one unit, so the length does not change: 0x1F600 becomes a single '?' and
    // not a surrogate pair.
    dst[i] = (v & 0xFFFF0000u) != 0 ? (TAMR_U16)'?' : (TAMR_U16)v;
  }
  dst[i] = 0;
  return dst;
}

TAMR_U16 *tts_kx_WZ_wcscat_from_wchart(TAMR_U16 *dst, const wchar_t *src) {
  tts_kx_WZ_wcscpy_from_wchart(dst + hlp_len(dst), src);
  return dst;
}

wchar_t *tts_kx_WZ_wcscpy_to_wchart(wchar_t *dst, const TAMR_U16 *src) {
  unsigned long i = 0;
  // A surrogate pair is not joined; its halves become two wchar_t values.
  for (; src[i] != 0; ++i) dst[i] = (wchar_t)src[i];
  dst[i] = 0;
  return dst;
}

wchar_t *tts_kx_WZ_wcscat_to_wchart(wchar_t *dst, const TAMR_U16 *src) {
  tts_kx_WZ_wcscpy_to_wchart(dst + hlp_len(dst), src);
  return dst;
}

TAMR_U16 *tts_kx_WZ_wcscpy_from_char(TAMR_U16 *dst, const char *src) {
  unsigned long i = 0;
  // The explicit signed cast gives the same result whether the platform's char is signed or not.
  // Byte 0xE9 becomes 0xFFE9, which tts_kx_WZ_wcscpy_to_char would write as '?'.
  for (; src[i] != 0; ++i) dst[i] = (TAMR_U16)(signed char)src[i];
  dst[i] = 0;
  return dst;
}

TAMR_U16 *tts_kx_WZ_wcscat_from_char(TAMR_U16 *dst, const char *src) {
  tts_kx_WZ_wcscpy_from_char(dst + hlp_len(dst), src);
  return dst;
}

TAMR_U16 *tts_kx_WZ_wcsncpy_from_char(TAMR_U16 *dst, const char *src, unsigned long n) {
  unsigned long i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = (TAMR_U16)(signed char)src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char *tts_kx_WZ_wcscpy_to_char(char *dst, const TAMR_U16 *src) {
  unsigned long i = 0;
  for (; src[i] != 0; ++i) dst[i] = src[i] >= 0x100 ? '?' : (char)src[i];
  dst[i] = 0;
  return dst;
}

char *tts_kx_WZ_wcscat_to_char(char *dst, const TAMR_U16 *src) {
  unsigned long len = 0;
  while (dst[len] != 0) ++len;
  tts_kx_WZ_wcscpy_to_char(dst + len, src);
  return dst;
}

char *tts_kx_WZ_wcsncpy_to_char(char *dst, const TAMR_U16 *src, unsigned long n) {
  unsigned long i = 0;
  while (i < n) {
    char c = (char)(src[i] & 0xFF);
    // The byte is stored and counted before the test, so the fill below starts behind the NUL.
    // With n = 4, the units 'a', 0x0100 give a, 0, 0, 0; n nonzero low bytes leave no terminator.
    dst[i++] = c;
    if (c == 0) break;
  }
  for (; i < n; ++i) dst[i] = 0;
  return dst + n;
}

long tts_kx_WZ_wtol(const TAMR_U16 *s) {
  while (hlp_isWhite(*s)) ++s;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  // Accumulated unsigned so that too many digits wrap in a defined way.
  unsigned long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10u + (unsigned long)(*s - '0');
  return (long)(negative ? 0ul - v : v);
}

// Keeps the low 32 bits of the result: where long has 64 bits, "4294967297" gives 1.
int tts_kx_WZ_wtoi(const TAMR_U16 *s) { return (int)(TAMR_U32)(unsigned long)tts_kx_WZ_wtol(s); }

long tts_kx_WZ_wcstol(const TAMR_U16 *s, TAMR_U16 **end, int base) {
  return (long)WZ_wcstoxl(s, end, base, false);
}

unsigned long tts_kx_WZ_wcstoul(const TAMR_U16 *s, TAMR_U16 **end, int base) {
  return WZ_wcstoxl(s, end, base, true);
}

// --- tts_kx_ucs2 group --------------------------------------------------------

long tts_kx_ucs2len(const TAMR_U16 *s) { return (long)hlp_len(s); }

TAMR_U16 *tts_kx_ucs2ncpy(TAMR_U16 *dst, const TAMR_U16 *src, unsigned long n) { return hlp_ncpy(dst, src, n); }

TAMR_U16 *tts_kx_ucs2ncat(TAMR_U16 *dst, const TAMR_U16 *src, unsigned long n) {
  TAMR_U16 *p = dst + hlp_len(dst);
  unsigned long i = 0;
  for (; i < n && src[i] != 0; ++i) p[i] = src[i];
  // Written outside the n counted units, so dst needs room for its own length, up to n more units
  // and this one.
  p[i] = 0;
  return dst;
}

TAMR_U16 *tts_kx_ucs2chr(const TAMR_U16 *s, int u) { return hlp_chr(s, (TAMR_U16)u); }

TAMR_U16 *tts_kx_ucs2rchr(const TAMR_U16 *s, int u) {
  const TAMR_U16 unit = (TAMR_U16)u;
  const TAMR_U16 *found = nullptr;
  for (;; ++s) {
    // Recorded before the end test, so a search for 0 yields the terminator.
    if (*s == unit) found = s;
    if (*s == 0) return const_cast<TAMR_U16 *>(found);
  }
}

TAMR_U16 *tts_kx_ucs2str(const TAMR_U16 *hay, const TAMR_U16 *needle) {
  // hlp_str would return hay for an empty needle, and this group answers null instead.
  if (hay[0] == 0 || needle[0] == 0) return nullptr;
  return hlp_str(hay, needle);
}

int tts_kx_ucs2ncmp(const TAMR_U16 *a, const TAMR_U16 *b, unsigned long n) { return hlp_ncmp16(a, b, n); }

TAMR_U16 *tts_kx_utf16chr(const TAMR_U16 *s, const TAMR_U16 *ch) {
  const TAMR_U16 first = ch[0];
  const bool pair = first >= 0xD800 && first <= 0xDBFF;
  for (;; ++s) {
    if (*s == first) {
      if (!pair) return const_cast<TAMR_U16 *>(s);
      // Reading s[1] is in bounds because *s is a nonzero unit here. A high surrogate with nothing
      // behind it in ch matches nowhere, even where s holds the same lone unit.
      if (ch[1] != 0 && s[1] == ch[1]) return const_cast<TAMR_U16 *>(s);
    }
    if (*s == 0) return nullptr;
  }
}

// --- tts_kx_extstdlib_ group --------------------------------------------------

long tts_kx_extstdlib_wcslen(const wchar_t *s) { return (long)hlp_len(s); }

wchar_t *tts_kx_extstdlib_wcscpy(wchar_t *dst, const wchar_t *src) {
  unsigned long i = 0;
  do {
    dst[i] = src[i];
  } while (src[i++] != 0);
  return dst;
}

wchar_t *tts_kx_extstdlib_wcscat(wchar_t *dst, const wchar_t *src) {
  tts_kx_extstdlib_wcscpy(dst + hlp_len(dst), src);
  return dst;
}

wchar_t *tts_kx_extstdlib_wcsncpy(wchar_t *dst, const wchar_t *src, unsigned long n) {
  return hlp_ncpy(dst, src, n);
}

// The fill covers all n units, so dst needs room for its length plus n even when src is short.
wchar_t *tts_kx_extstdlib_wcsncat(wchar_t *dst, const wchar_t *src, unsigned long n) {
  hlp_ncpy(dst + hlp_len(dst), src, n);
  return dst;
}

wchar_t *tts_kx_extstdlib_wcschr(const wchar_t *s, wchar_t c) { return hlp_chr(s, c); }

wchar_t *tts_kx_extstdlib_wcsstr(const wchar_t *hay, const wchar_t *needle) { return hlp_str(hay, needle); }

int tts_kx_extstdlib_wcscmp(const wchar_t *a, const wchar_t *b) {
  for (;; ++a, ++b) {
    const TAMR_S32 x = (TAMR_S32)*a;
    const TAMR_S32 y = (TAMR_S32)*b;
    // Compared instead of subtracted, because the difference of two 32-bit values can overflow.
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}
