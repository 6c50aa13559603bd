// Number conversion, case-insensitive compares and single-character
// lower-casing of the engine's standard library layer.
#include "platform/cstdlib.h"

namespace {

// Both limits are held as unsigned magnitudes, since the smallest long has a magnitude one above
// the largest and does not fit a positive long.
constexpr uint64_t cstdlib_loc_kLongMax = 0x7fffffffffffffffull;
constexpr uint64_t cstdlib_loc_kLongMinMag = 0x8000000000000000ull;

// Value of c as a digit (letters from 10 in either case), or 36 for none.
inline unsigned cstdlib_loc_Digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10u;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10u;
  // 36 is above the highest digit of the largest base (35 for 'z'), so the digit loop's test
  // against the base stops on it in any base.
  return 36;
}

// Common converter of strtol (isUnsigned false) and strtoul; returns the
// 64 result bits.
uint64_t cstdlib_loc_strtoxl(const char *s, char **end, int base, bool isUnsigned) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  while (tts_kx_cstdlib_isspace(*p)) ++p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  // The cast turns a negative base into a huge value, so the one upper-bound test below rejects it
  // too.
  unsigned ubase = static_cast<unsigned>(base);
  if (ubase == 1 || ubase > 36) {
    if (end != nullptr) *end = const_cast<char *>(s);
    return 0;
  }
  // p[1] is read only after p[0] proved to be '0', so an empty rest is never read past its
  // terminator.
  bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  // Base 0 picks the base from the text: "0x1f" is read as hexadecimal 31, "017" as octal 15 and
  // "17" as decimal 17.
  if (ubase == 0) {
    if (p[0] != '0') {
      ubase = 10;
    } else if (hexPrefix) {
      ubase = 16;
      p += 2;
    } else {
      // The leading 0 is not skipped here, so that a lone "0" still counts as a digit and is not
      // reported as a missing number.
      ubase = 8;
    }
  } else if (ubase == 16 && hexPrefix) {
    p += 2;
  }

  // These two tell whether value * ubase + d still fits 64 bits without computing it. In base 10
  // the limit is 1844674407370955161 with last digit 5, so that prefix accepts a following 5 and
  // overflows on 6.
  const uint64_t limit = ~0ull / ubase;
  const uint64_t limitDigit = ~0ull % ubase;
  uint64_t value = 0;
  bool any = false;
  bool overflow = false;
  for (unsigned d; (d = cstdlib_loc_Digit(*p)) < ubase; ++p) {
    any = true;
    // Scanning goes on after an overflow, so that *end lands behind the whole number and not in
    // its middle.
    if (overflow) continue;
    if (value < limit || (value == limit && d <= limitDigit)) {
      value = value * ubase + d;
    } else {
      overflow = true;
    }
  }
  // This also covers a "0x" with no hexadecimal digit after it: *end returns to s, before the
  // blanks, sign and prefix.
  if (!any) {
    if (end != nullptr) *end = const_cast<char *>(s);
    return 0;
  }
  if (end != nullptr) *end = const_cast<char *>(reinterpret_cast<const char *>(p));
  // A clamped value is final: negating the all-bits-set of an unsigned
  // overflow would report it as 1.
  if (overflow) {
    if (isUnsigned) return ~0ull;
    return negative ? cstdlib_loc_kLongMinMag : cstdlib_loc_kLongMax;
  }
  if (!isUnsigned) {
    if (!negative && value > cstdlib_loc_kLongMax) return cstdlib_loc_kLongMax;
    if (negative && value > cstdlib_loc_kLongMinMag) return cstdlib_loc_kLongMinMag;
  }
  // Unsigned negation is defined for any value. strtoul of "-1" gives all bits set, and a
  // magnitude of 2^63 becomes the bit pattern of the smallest long.
  return negative ? 0ull - value : value;
}

// Digits of value in radix (2..36, else 10) after an optional sign.
char *cstdlib_loc_ToText(uint32_t value, bool negative, char *buf, int radix) {
  uint32_t r = (radix >= 2 && radix <= 36) ? static_cast<uint32_t>(radix) : 10u;
  // Radix 2 needs the most digits, 32 for a 32-bit value. They come out lowest first and are
  // copied to buf in reverse.
  char digits[33];
  int n = 0;
  // The body runs once even for 0, which gives the text "0" and not an empty one.
  do {
    uint32_t d = value % r;
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
    value /= r;
  } while (value != 0);
  char *out = buf;
  if (negative) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  *out = 0;
  return buf;
}

// Shared scan of WZ_atoi and WZ_atou: *negative reports a taken '-'.
uint32_t cstdlib_loc_WzScan(const char *s, bool *negative) {
  *negative = false;
  while (*s == ' ' || *s == '\t') ++s;
  // A sign that ends the text is left in place; the digit loop stops at it and the result is 0.
  if ((*s == '+' || *s == '-') && s[1] != 0) {
    *negative = *s == '-';
    ++s;
  }
  uint32_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) value = value * 10u + static_cast<uint32_t>(*s - '0');
  return value;
}

// The sign extension gives the order in which high bytes come first: 0xE9 becomes -23, is no ASCII
// letter and so stays below any ASCII value.
inline int cstdlib_loc_SignedLower(char c) { return tts_kx_cstdlib_tolower(static_cast<signed char>(c)); }

}  // namespace

long tts_kx_cstdlib_strtol(const char *s, char **end, int base) {
  return static_cast<long>(cstdlib_loc_strtoxl(s, end, base, false));
}

unsigned long tts_kx_cstdlib_strtoul(const char *s, char **end, int base) {
  return static_cast<unsigned long>(cstdlib_loc_strtoxl(s, end, base, true));
}

long tts_kx_cstdlib_atol(const char *s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  while (tts_kx_cstdlib_isspace(*p)) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  uint64_t value = 0;
  // Unsigned accumulation lets an overlong number wrap without undefined behaviour.
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + (*p - '0');
  return static_cast<long>(negative ? 0ull - value : value);
}

// The cut happens after the 64-bit conversion: "4294967297" gives 1.
int tts_kx_cstdlib_atoi(const char *s) { return static_cast<int>(tts_kx_cstdlib_atol(s)); }

// Negating as unsigned avoids signed overflow; the smallest int has no positive counterpart and
// comes back unchanged.
int tts_kx_cstdlib_abs(int v) { return v < 0 ? static_cast<int>(0u - static_cast<unsigned>(v)) : v; }

long tts_kx_cstdlib_labs(long v) {
  return v < 0 ? static_cast<long>(0ull - static_cast<unsigned long>(v)) : v;
}

int tts_kx_WZ_atoi(const char *s) {
  if (s == nullptr) return 0;
  bool negative;
  uint32_t value = cstdlib_loc_WzScan(s, &negative);
  return static_cast<int>(negative ? 0u - value : value);
}

unsigned int tts_kx_WZ_atou(const char *s) {
  if (s == nullptr) return 0;
  bool negative;
  uint32_t value = cstdlib_loc_WzScan(s, &negative);
  return negative ? 0u : value;
}

char *tts_kx_WZ_itoa(int value, char *buf, int radix) {
  // An unusable radix counts as decimal here too, so -5 in radix 99 is written as "-5", while -1
  // in radix 16 becomes "ffffffff".
  bool decimal = !(radix >= 2 && radix <= 36) || radix == 10;
  if (value < 0 && decimal) return cstdlib_loc_ToText(0u - static_cast<uint32_t>(value), true, buf, 10);
  return cstdlib_loc_ToText(static_cast<uint32_t>(value), false, buf, radix);
}

char *tts_kx_WZ_utoa(unsigned int value, char *buf, int radix) { return cstdlib_loc_ToText(value, false, buf, radix); }

int tts_kx_WZ_stricmp(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = cstdlib_loc_SignedLower(*a);
    int cb = cstdlib_loc_SignedLower(*b);
    if (ca != cb) return ca - cb;
    // Both characters are equal at this point, so one test finds the end of both strings.
    if (ca == 0) return 0;
  }
}

int tts_kx_WZ_strnicmp(const char *a, const char *b, TAMR_U32 n) {
  for (; n != 0; --n, ++a, ++b) {
    int ca = cstdlib_loc_SignedLower(*a);
    int cb = cstdlib_loc_SignedLower(*b);
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

int tts_kx_zmit_tolower(int ch) {
  unsigned b = static_cast<unsigned char>(ch);
  // Adding to the whole argument keeps a sign-extended byte sign-extended: 0xC0 passed as -64
  // gives -32, which is 0xE0.
  if ((b >= 0x41 && b <= 0x5a) || (b >= 0xc0 && b <= 0xd6) || (b >= 0xd8 && b <= 0xde)) return ch + 32;
  if (b == 0x8a || b == 0x8c) return ch + 16;
  // The lower-case partner is 0xFF, returned in its sign-extended form even when ch came in as a
  // positive value.
  if (b == 0x9f) return -1;
  return ch;
}

int tts_kx_depes_tolower(int ch) {
  unsigned b = static_cast<unsigned char>(ch);
  if (b >= 0x41 && b <= 0x5a) return ch + 32;
  unsigned lower;
  switch (b) {
    case 0x80: lower = 0x87; break;
    case 0x8e: lower = 0x84; break;
    case 0x8f: lower = 0x86; break;
    case 0x90: lower = 0x82; break;
    case 0x92: lower = 0x91; break;
    case 0x99: lower = 0x94; break;
    case 0x9a: lower = 0x81; break;
    case 0xa5: lower = 0xa4; break;
    // Unmapped bytes keep the caller's form; only the mapped ones are forced to signed, for
    // example 0x80 to 0x87, returned as -121.
    default: return ch;
  }
  return static_cast<signed char>(lower);
}

int tts_kx_zmit_towlower(int u) {
  if ((u >= 0x41 && u <= 0x5a) || (u >= 0xc0 && u <= 0xd6) || (u >= 0xd8 && u <= 0xde)) return u + 32;
  // This has to come before the pair rule below, which would turn the even 0x130 into 0x131.
  if (u == 0x130) return 0x69;
  if (u == 0x178) return 0xff;
  bool even = (u & 1) == 0;
  // In these ranges capital and small letter are neighbours with the capital on the even code; in
  // the ranges of the next test it is on the odd one. The parity check keeps small letters
  // unchanged.
  if (((u >= 0x100 && u <= 0x136) || (u >= 0x14a && u <= 0x176)) && even) return u + 1;
  if (((u >= 0x139 && u <= 0x147) || (u >= 0x179 && u <= 0x17d)) && !even) return u + 1;
  if (u == 0x386) return u + 38;
  if (u >= 0x388 && u <= 0x38a) return u + 37;
  if (u == 0x38c) return u + 64;
  if (u >= 0x38e && u <= 0x38f) return u + 63;
  if ((u >= 0x391 && u <= 0x3a1) || (u >= 0x3a3 && u <= 0x3ab)) return u + 32;
  if (u >= 0x400 && u <= 0x40f) return u + 80;
  if (u >= 0x410 && u <= 0x42f) return u + 32;
  if (((u >= 0x460 && u <= 0x480) || (u >= 0x48c && u <= 0x4be) || (u >= 0x4d0 && u <= 0x4f4) || u == 0x4f8) && even) {
    return u + 1;
  }
  if (u == 0x4c1 || u == 0x4c3 || u == 0x4c7 || u == 0x4cb) return u + 1;
  return u;
}
