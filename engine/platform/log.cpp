// Log publisher: subscriber slots of the log class and log objects, the
// level filter, key/value argument building and the engine's own printing.
#include "platform/log.h"
#include "platform/logfile.h"
#include "platform/pipemod.h"

#include "platform/vector.h"

// The index in this table is the slot number, and the class and log object slots use the same
// numbering. ClassOpen stores the subscriber found for entry i in slot i, and ClassClose releases
// slot i by the same entry, so reordering needs no other change but the order of delivery follows
// it. A null entry is skipped at opening and its slot stays empty.
const char *const LOG_SUBSCRIBER_ID[KX_LOG_SUBSCRIBER_SLOTS] = {"logfile", nullptr, "tso/logging", "logdev",
                                                                "loguselect"};

namespace {

// Read by both ClassOpen and ClassClose at the time of the call, so a class has to be closed under
// the same link it was opened with; otherwise the release goes to a different broker than the
// query did.
const KxLogBrokerLink *log_loc_brokerLink = &tts_kx_logcfg_BrokerLink;

constexpr size_t LOG_PUBLIC_TEXT_SIZE = 4096;  // public/event argument text, cut at 4095
constexpr size_t LOG_TRACE_TEXT_STEP = 4096;   // trace-tuning text grows by this much
// Binary trace data with these two ids goes to the class's subscribers but is withheld from the
// application's own one. Only tts_kx_log_OutTraceTuningDataBinary looks at them; the text variant
// delivers every id to the application too.
constexpr TAMR_U32 LOG_TRACE_ID_NO_APP_1 = 400;
constexpr TAMR_U32 LOG_TRACE_ID_NO_APP_2 = 401;

bool hlp_IsDigit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// Formatted printing into a bounded buffer.

struct hlp_Sink {
  char *buf;
  size_t cap;  // bytes available including the terminator
  size_t len;
  // Set by the first character that did not fit and never cleared, so a caller can tell a text
  // that just fits from one that was cut.
  bool full;

  // One byte is held back for the terminator: with cap 4 three characters are stored and the
  // fourth sets full. The test adds to len instead of subtracting from cap, because cap may be 0
  // (null buffer) and cap - 1 would wrap to a huge number.
  void Put(char c) {
    if (len + 1 < cap) {
      buf[len++] = c;
    } else {
      full = true;
    }
  }
  void PutN(const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(s[i]);
  }
  void Pad(char c, long n) {
    for (; n > 0; --n) Put(c);
  }
  void Terminate() {
    if (cap > 0) buf[len] = '\0';
  }
};

// LEN_BIGL is the "L" of long double; on integer conversions it is read as long long, like "ll".
// "q" has no value of its own and is stored as LEN_LL.
enum hlp_Length { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_BIGL, LEN_J, LEN_Z, LEN_T };

struct hlp_Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  long width = 0;
  // No precision must stay distinct from precision 0: for the integer 0, "%d" prints "0" while
  // "%.0d" prints nothing, and "%f" uses 6 decimals where "%.0f" uses none.
  long prec = -1;  // none
  hlp_Length length = LEN_NONE;
  char conv = 0;
};

// Writes `body` (bodyLen bytes) with its sign/prefix and the field padding.
void hlp_PutField(hlp_Sink &out, const hlp_Spec &spec, const char *prefix, size_t prefixLen, long zeros,
                  const char *body, size_t bodyLen) {
  // The parts come out in the order blanks, prefix, padding zeros, precision zeros, body, blanks.
  // For "%+08d" of 42 the prefix is "+", the total 3 and the pad 5, giving "+0000042"; without the
  // "0" flag the five blanks go before the sign instead.
  long total = (long)(prefixLen + bodyLen) + zeros;
  long pad = spec.width > total ? spec.width - total : 0;
  if (!spec.left && !spec.zero) out.Pad(' ', pad);
  out.PutN(prefix, prefixLen);
  if (!spec.left && spec.zero) out.Pad('0', pad);
  out.Pad('0', zeros);
  out.PutN(body, bodyLen);
  if (spec.left) out.Pad(' ', pad);
}

// Takes sign and magnitude apart so that the most negative value needs no special case. Digits are
// produced lowest first, and a magnitude of 0 produces none: its "0" comes from the minimum digit
// count of 1 below, which is why an explicit precision of 0 prints an empty number.
void hlp_PutInteger(hlp_Sink &out, hlp_Spec spec, unsigned long long magnitude, bool negative) {
  char digits[72];
  size_t n = 0;
  unsigned base = 10;
  const char *alphabet = "0123456789abcdef";
  if (spec.conv == 'o') base = 8;
  if (spec.conv == 'x' || spec.conv == 'X' || spec.conv == 'p') base = 16;
  if (spec.conv == 'X') alphabet = "0123456789ABCDEF";
  for (unsigned long long v = magnitude; v != 0; v /= base) digits[n++] = alphabet[v % base];
  // As in C, a precision turns off zero padding: "%08.3d" of 5 gives five blanks and "005", not
  // "00000005".
  if (spec.prec >= 0) spec.zero = false;
  long minDigits = spec.prec < 0 ? 1 : spec.prec;
  // Bounds the run of leading zeros that a huge precision in a format could ask for.
  if (minDigits > 4096) minDigits = 4096;
  // The digits are reversed into place.
  for (size_t i = 0; i < n / 2; ++i) {
    char t = digits[i];
    digits[i] = digits[n - 1 - i];
    digits[n - 1 - i] = t;
  }
  long zeros = minDigits > (long)n ? minDigits - (long)n : 0;
  // "#" with octal promises a leading zero but adds it only if the precision has not already done
  // so: 8 gives "010", and 0 gives a single "0" whether the precision is unset or 0.
  if (spec.conv == 'o' && spec.alt && zeros == 0 && (n == 0 || digits[0] != '0')) zeros = 1;
  char prefix[3];
  size_t prefixLen = 0;
  bool isSigned = spec.conv == 'd' || spec.conv == 'i';
  if (negative) {
    prefix[prefixLen++] = '-';
  } else if (isSigned && spec.plus) {
    prefix[prefixLen++] = '+';
  } else if (isSigned && spec.space) {
    prefix[prefixLen++] = ' ';
  }
  // Zero gets no "0x" under "%#x", as in C, while "%p" carries it regardless of flags. The prefix
  // array has room for a sign and these two characters.
  if (((spec.conv == 'x' || spec.conv == 'X') && spec.alt && magnitude != 0) || spec.conv == 'p') {
    prefix[prefixLen++] = '0';
    prefix[prefixLen++] = spec.conv == 'X' ? 'X' : 'x';
  }
  hlp_PutField(out, spec, prefix, prefixLen, zeros, digits, n);
}

// Appends the UTF-8 form of one code point; returns its length.
size_t hlp_EncodeUtf8(TAMR_U32 cp, char *dst) {
  // Writes from dst[0] without a terminator, up to 4 bytes, so dst must hold 4. U+20AC, for
  // example, takes the three-byte branch and becomes e2 82 ac.
  if (cp < 0x80) {
    dst[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    dst[0] = (char)(0xc0 | (cp >> 6));
    dst[1] = (char)(0x80 | (cp & 0x3f));
    return 2;
  }
  if (cp < 0x10000) {
    dst[0] = (char)(0xe0 | (cp >> 12));
    dst[1] = (char)(0x80 | ((cp >> 6) & 0x3f));
    dst[2] = (char)(0x80 | (cp & 0x3f));
    return 3;
  }
  dst[0] = (char)(0xf0 | (cp >> 18));
  dst[1] = (char)(0x80 | ((cp >> 12) & 0x3f));
  dst[2] = (char)(0x80 | ((cp >> 6) & 0x3f));
  dst[3] = (char)(0x80 | (cp & 0x3f));
  return 4;
}

// Decodes the code point of a 16-bit string at *i (at most `units` units)
// and advances; a lone surrogate reads as U+FFFD.
TAMR_U32 hlp_NextUtf16(const TAMR_U16 *s, size_t units, size_t *i) {
  // Reads one unit without a check: the caller must ensure *i < units. At least one unit is
  // consumed per call, which is what ends the callers' loops.
  TAMR_U32 u = s[(*i)++];
  if (u >= 0xd800 && u <= 0xdbff) {
    if (*i < units && s[*i] >= 0xdc00 && s[*i] <= 0xdfff) {
      TAMR_U32 lo = s[(*i)++];
      // A pair carries ten bits in each half: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 =
      // 0x1f600.
      return 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
    }
    // Only the high surrogate is consumed here; the unit after it is decoded by itself on the next
    // call, so a valid character following a broken pair is not lost.
    return 0xfffd;
  }
  if (u >= 0xdc00 && u <= 0xdfff) return 0xfffd;
  return u;
}

// Needs a terminating zero unit. FormatOne measures the whole string before it applies a
// precision, so a 16-bit string for "%.4S" must be terminated even though only part of it is
// printed.
size_t hlp_Utf16Length(const TAMR_U16 *s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// UTF-8 length of a 16-bit string, limited to `maxBytes` whole characters.
size_t hlp_Utf16AsUtf8Length(const TAMR_U16 *s, size_t units, size_t maxBytes) {
  // Runs the same decoding and the same stop rule as hlp_PutUtf16. The two must stay in step,
  // because the padding is computed from this length before the text is written. The limit counts
  // UTF-8 bytes and never splits a character: with 4 bytes allowed, two three-byte characters give
  // one, 3 bytes long.
  size_t bytes = 0;
  char tmp[4];
  for (size_t i = 0; i < units;) {
    size_t n = hlp_EncodeUtf8(hlp_NextUtf16(s, units, &i), tmp);
    if (bytes + n > maxBytes) break;
    bytes += n;
  }
  return bytes;
}

void hlp_PutUtf16(hlp_Sink &out, const TAMR_U16 *s, size_t units, size_t maxBytes) {
  size_t bytes = 0;
  char tmp[4];
  for (size_t i = 0; i < units;) {
    size_t n = hlp_EncodeUtf8(hlp_NextUtf16(s, units, &i), tmp);
    if (bytes + n > maxBytes) break;
    out.PutN(tmp, n);
    bytes += n;
  }
}

// Floating point. Values are expanded exactly into decimal digits (a long
// double is M * 2^E with a 64-bit M, so M * 2^E or M * 5^-E / 10^-E is an
// integer held in a small big number), then rounded half to even, as the C
// library does. Values too far out for the big number (beyond 2^1100 or
// below 2^-1100, reachable only with long double arguments) are printed
// digit by digit with approximate last digits. Precision is capped at 100.
constexpr long HLP_FLOAT_MAX_PREC = 100;
constexpr int HLP_EXACT_MAX_SHIFT = 1100;
// M has at most 20 decimal digits and 5^1100 has 769, so the product stays below 790 digits.
// Raising HLP_EXACT_MAX_SHIFT means recomputing this size and the number of limbs.
constexpr int HLP_DECIMAL_MAX = 800;  // digits of M * 5^1100
// 5^1100 takes about 2555 bits and M 64 more, so 82 limbs are enough. MulSmall does not check the
// bound; it relies on the shift limits enforced in hlp_ExactDecimal.
constexpr int HLP_BIG_LIMBS = 96;     // 32-bit limbs of M * 5^1100 or M * 2^1100

struct hlp_Decimal {
  char d[HLP_DECIMAL_MAX];
  int len = 0;    // 0 for zero; no leading or trailing zeros otherwise
  // 12.5 is held as digits "125" with point 2, and 0.0625 as "625" with point -1. The point may
  // lie outside the stored digits on either side.
  int point = 0;  // value = 0.d[0..len) * 10^point
};

struct hlp_Big {
  // The least significant limb comes first, n limbs are in use, and the number is zero when n is
  // 0.
  TAMR_U32 limb[HLP_BIG_LIMBS];
  int n = 0;

  // The 64-bit step cannot overflow, since the largest product plus the largest carry is still
  // below 2^64. A new top limb is added only for a nonzero carry, so n never counts a leading zero
  // limb.
  void MulSmall(TAMR_U32 m) {
    unsigned long long carry = 0;
    for (int i = 0; i < n; ++i) {
      unsigned long long t = (unsigned long long)limb[i] * m + carry;
      limb[i] = (TAMR_U32)t;
      carry = t >> 32;
    }
    if (carry != 0) limb[n++] = (TAMR_U32)carry;
  }
  // Divides in place from the top limb down and returns the remainder. The remainder carried along
  // is smaller than d, so each quotient fits in 32 bits. Trimming the top is what lets a caller
  // loop until n is 0.
  TAMR_U32 DivSmall(TAMR_U32 d) {
    unsigned long long rem = 0;
    for (int i = n - 1; i >= 0; --i) {
      unsigned long long t = (rem << 32) | limb[i];
      limb[i] = (TAMR_U32)(t / d);
      rem = t % d;
    }
    while (n > 0 && limb[n - 1] == 0) --n;
    return (TAMR_U32)rem;
  }
};

// Expects a finite value without sign; hlp_PutFloat takes care of both first. Example: 0.375 is 3
// * 2^-3, so the big number becomes 3 * 5^3 = 375 with k = 3, giving digits "375" and point 0. A
// false return means the value is out of range and leaves *out as zero.
bool hlp_ExactDecimal(long double v, hlp_Decimal *out) {
  out->len = 0;
  out->point = 0;
  if (v == 0.0L) return true;
  int e = 0;
  // These two loops bring v into 2^63..2^64, where the conversion to a 64-bit integer keeps every
  // mantissa bit. Scaling by two loses nothing, and e records the scaling.
  while (v >= 18446744073709551616.0L) {
    v /= 2.0L;
    if (++e > HLP_EXACT_MAX_SHIFT) return false;
  }
  while (v < 9223372036854775808.0L) {
    v *= 2.0L;
    if (--e < -HLP_EXACT_MAX_SHIFT - 64) return false;
  }
  unsigned long long m = (unsigned long long)v;
  // Taking out factors of two keeps the power of five small and turns whole numbers into the e >=
  // 0 case: 8 arrives as 2^63 with e = -60 and leaves as 1 with e = 3. This can raise e by up to
  // 63, which is why the loop above tolerates 64 steps beyond the limit and the real check follows
  // here.
  while ((m & 1u) == 0) {
    m >>= 1;
    ++e;
  }
  if (e < -HLP_EXACT_MAX_SHIFT) return false;
  hlp_Big big;
  big.limb[0] = (TAMR_U32)m;
  big.limb[1] = (TAMR_U32)(m >> 32);
  big.n = big.limb[1] != 0 ? 2 : 1;
  int k = 0;  // the decimal point sits k digits from the right
  if (e >= 0) {
    // Steps of 31 bits keep the factor within 32 bits.
    for (int left = e; left > 0; left -= 31) big.MulSmall(1u << (left < 31 ? left : 31));
  } else {
    k = -e;
    // Since M * 2^-k equals M * 5^k / 10^k, multiplying by 5^k makes an integer whose decimal
    // point is k digits from the right. Thirteen fives at a time, because 5^13 still fits in 32
    // bits and 5^14 does not.
    for (int left = k; left > 0; left -= 13) {
      TAMR_U32 f = 1;
      for (int i = 0; i < (left < 13 ? left : 13); ++i) f *= 5;
      big.MulSmall(f);
    }
  }
  // Nine digits at a time from the right, reversed at the end.
  char rev[HLP_DECIMAL_MAX + 9];
  int n = 0;
  while (big.n > 0) {
    TAMR_U32 chunk = big.DivSmall(1000000000u);
    // All nine digits are stored even when the chunk is small, as inner zeros belong to the
    // number. Only those of the topmost chunk are surplus, and they are trimmed after the loop.
    for (int i = 0; i < 9; ++i) {
      rev[n++] = (char)('0' + chunk % 10);
      chunk /= 10;
    }
  }
  while (n > 0 && rev[n - 1] == '0') --n;
  int lowZeros = 0;
  while (lowZeros < n && rev[lowZeros] == '0') ++lowZeros;
  out->len = n - lowZeros;
  for (int i = 0; i < out->len; ++i) out->d[i] = rev[n - 1 - i];
  // Uses n from before the low zeros were dropped, so they still count for the magnitude: 1200 is
  // stored as "12" with point 4.
  out->point = n - k;
  return true;
}

// Rounds to the first `keep` digits (half to even) into `digits`, which then
// holds `keep` digits (zero-padded); *point is the new decimal point. A
// carry out of the first digit raises *point and keeps `keep` digits.
void hlp_Round(const hlp_Decimal &dec, int keep, char *digits, int *point) {
  *point = dec.point;
  // Here `digits` is not written at all; the caller learns of rounding up from the raised *point.
  // An exact half, such as 0.5 at no decimals, is a tie and goes to the even 0.
  if (keep <= 0) {
    // Only a value of at least half a unit of the kept position survives.
    bool up = keep == 0 && dec.len > 0 && (dec.d[0] > '5' || (dec.d[0] == '5' && dec.len > 1));
    if (up) *point = dec.point + 1;
    return;
  }
  for (int i = 0; i < keep; ++i) digits[i] = i < dec.len ? dec.d[i] : '0';
  if (keep >= dec.len) return;
  // Only the first dropped digit, whether more follow it, and the parity of the last kept digit
  // matter. With one digit kept, 2.5 is a tie on an even digit and stays 2, while 3.5 goes to 4.
  // `rest` can rely on the stored digits having no trailing zeros.
  char first = dec.d[keep];
  bool rest = dec.len > keep + 1;
  bool odd = ((digits[keep - 1] - '0') & 1) != 0;
  if (first > '5' || (first == '5' && (rest || odd))) {
    int i = keep - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      // Every kept digit was a 9: 9.75 kept to one digit becomes "1" with the point moved from 1
      // to 2, which is 10.
      digits[0] = '1';
      for (int j = 1; j < keep; ++j) digits[j] = '0';
      ++*point;
    }
  }
}

size_t hlp_FixedBody(const hlp_Decimal &dec, long prec, bool alt, char *body) {
  char digits[HLP_DECIMAL_MAX + HLP_FLOAT_MAX_PREC + 2];
  // Digits before the point plus decimals wanted: 12.375 with two decimals has point 2 and keeps 4
  // digits, and the tie "1237|5" rounds to "1238", printed as 12.38. A negative count means that
  // the first nonzero digit lies too far right to affect the result.
  int keep = dec.len == 0 ? 0 : dec.point + (int)prec;
  int point = 0;
  bool zero = dec.len == 0 || keep < 0;
  if (!zero) {
    hlp_Round(dec, keep, digits, &point);
    // The first significant digit is just past the last printed place. 0.0625 at one decimal has
    // point -1 and keep 0; rounding up raises the point to 0, and the single digit "1" put in here
    // prints as 0.1. An unchanged point means the value rounded to zero.
    if (keep == 0) {
      // Rounded to nothing or up to one unit of the last place.
      zero = point == dec.point;
      digits[0] = '1';
      keep = 1;
    }
  }
  size_t n = 0;
  // Positions outside the kept digits read as "0". This supplies the zeros between the point and
  // the first digit (0.0625 starts reading at index -1) and the extra place after a carry, as when
  // 9.75 becomes "1" with point 2 and prints as 10.
  auto digitAt = [&](int i) { return zero || i < 0 || i >= keep ? '0' : digits[i]; };
  if (zero || point <= 0) {
    body[n++] = '0';
  } else {
    for (int i = 0; i < point; ++i) body[n++] = digitAt(i);
  }
  if (prec > 0 || alt) body[n++] = '.';
  int from = zero ? 0 : point;
  for (long i = 0; i < prec; ++i) body[n++] = digitAt(from + (int)i);
  return n;
}

// The prec + 1 significant digits and the decimal exponent.
void hlp_ExpDigits(const hlp_Decimal &dec, long prec, long *exp, char *digits) {
  // Zero has no first significant digit to take the exponent from, so it is given exponent 0 and
  // prints as 0.000000e+00.
  if (dec.len == 0) {
    for (long i = 0; i <= prec; ++i) digits[i] = '0';
    *exp = 0;
    return;
  }
  int point = 0;
  // The stored form is 0.d * 10^point while the printed one has a digit before the point, so the
  // exponent is one less than the point. It is taken after rounding, so a carry such as 9.75 to 10
  // is already included.
  hlp_Round(dec, (int)prec + 1, digits, &point);
  *exp = point - 1;
}

size_t hlp_ExpBody(const char *digits, long exp, long prec, bool alt, bool upper, char *body) {
  size_t n = 0;
  body[n++] = digits[0];
  if (prec > 0 || alt) body[n++] = '.';
  for (long i = 1; i <= prec; ++i) body[n++] = digits[i];
  body[n++] = upper ? 'E' : 'e';
  body[n++] = exp < 0 ? '-' : '+';
  long a = exp < 0 ? -exp : exp;
  char tmp[8];
  size_t k = 0;
  do {
    tmp[k++] = (char)('0' + a % 10);
    a /= 10;
  } while (a != 0);
  // C asks for at least two exponent digits, so 7 is printed as e+07.
  if (k < 2) tmp[k++] = '0';
  while (k > 0) body[n++] = tmp[--k];
  return n;
}

// Approximate significant digits for values outside the exact range.
void hlp_ApproxExpDigits(long double v, long prec, long *exp, char *digits) {
  // v must be above zero, or the second loop would not end; zero never gets here because
  // hlp_ExactDecimal accepts it. Half a unit of the last printed digit is added first, and the
  // digits are then simply cut off.
  long x = 0;
  while (v >= 10.0L) {
    v /= 10.0L;
    ++x;
  }
  while (v < 1.0L) {
    v *= 10.0L;
    --x;
  }
  long double half = 0.5L;
  for (long i = 0; i < prec; ++i) half /= 10.0L;
  v += half;
  if (v >= 10.0L) {
    v /= 10.0L;
    ++x;
  }
  for (long i = 0; i <= prec; ++i) {
    int d = (int)v;
    // Repeated scaling leaves small errors in v, so a digit can come out just below 0 or above 9;
    // clamping keeps the output to decimal digits.
    if (d < 0) d = 0;
    if (d > 9) d = 9;
    digits[i] = (char)('0' + d);
    v = (v - d) * 10.0L;
  }
  *exp = x;
}

void hlp_PutFloat(hlp_Sink &out, hlp_Spec spec, long double v) {
  char body[HLP_DECIMAL_MAX + HLP_FLOAT_MAX_PREC + 16];
  size_t n = 0;
  // Testing the sign bit instead of comparing with 0 keeps the minus of a negative zero, and also
  // catches a negative NaN.
  bool negative = __builtin_signbit(v) != 0;
  if (negative) v = -v;
  bool upper = spec.conv == 'E' || spec.conv == 'G' || spec.conv == 'F' || spec.conv == 'A';
  long prec = spec.prec < 0 ? 6 : spec.prec;
  if (prec > HLP_FLOAT_MAX_PREC) prec = HLP_FLOAT_MAX_PREC;
  char prefix[1];
  size_t prefixLen = 0;
  if (negative) {
    prefix[prefixLen++] = '-';
  } else if (spec.plus) {
    prefix[prefixLen++] = '+';
  } else if (spec.space) {
    prefix[prefixLen++] = ' ';
  }
  // v - v is 0 for a finite number and NaN for an infinity or a NaN, and only a NaN differs from
  // itself. This must come before the digit expansion, which assumes a finite value.
  if ((v - v) != (v - v)) {  // not finite
    const char *word = v != v ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    // Words are padded with blanks only: "%06f" of infinity gives three blanks and "inf".
    spec.zero = false;
    hlp_PutField(out, spec, prefix, prefixLen, 0, word, 3);
    return;
  }
  char conv = spec.conv;
  // Hexadecimal floating point is not produced; "%a" prints like "%e" with the same precision.
  if (conv == 'a' || conv == 'A') conv = upper ? 'E' : 'e';
  hlp_Decimal dec;
  bool exact = hlp_ExactDecimal(v, &dec);
  if (!exact && v < 1.0L) {
    // Below 2^-1100: zero at every fixed precision we print.
    dec.len = 0;
  }
  // Fixed notation would need every digit before the point, which the approximate path cannot
  // give, so huge values switch to the exponent form.
  if (!exact && v >= 1.0L && (conv == 'f' || conv == 'F')) conv = upper ? 'E' : 'e';
  char digits[HLP_FLOAT_MAX_PREC + 2];
  long exp = 0;
  if (conv == 'f' || conv == 'F') {
    n = hlp_FixedBody(dec, prec, spec.alt, body);
  } else if (conv == 'e' || conv == 'E') {
    if (exact) {
      hlp_ExpDigits(dec, prec, &exp, digits);
    } else {
      hlp_ApproxExpDigits(v, prec, &exp, digits);
    }
    n = hlp_ExpBody(digits, exp, prec, spec.alt, upper, body);
  } else {
    // For "%g" the precision counts significant digits, and 0 means 1. The exponent that picks the
    // notation is the one after rounding: 999999.5 at six digits rounds to 1.00000e+06, so it
    // prints as 1e+06 and not as a seven-digit fixed number. 0.0001 still prints fixed, 0.00001 as
    // 1e-05.
    long p = prec == 0 ? 1 : prec;
    if (exact) {
      hlp_ExpDigits(dec, p - 1, &exp, digits);
    } else {
      hlp_ApproxExpDigits(v, p - 1, &exp, digits);
    }
    if (exact && p > exp && exp >= -4) {
      n = hlp_FixedBody(dec, p - 1 - exp, spec.alt, body);
    } else {
      n = hlp_ExpBody(digits, exp, p - 1, spec.alt, upper, body);
    }
    if (!spec.alt) {
      // Trailing zeros of the fraction go, and the point with them.
      size_t expAt = n;
      // Finds the exponent part and the point, so that only zeros between them are removed:
      // "1.50000e+10" has them at 7 and 1, is cut back to "1.5", and the four exponent characters
      // move up behind it. Without a point nothing is removed, so the zeros of "100000" stay.
      for (size_t i = 0; i < n; ++i) {
        if (body[i] == 'e' || body[i] == 'E') expAt = i;
      }
      size_t point = n;
      for (size_t i = 0; i < expAt; ++i) {
        if (body[i] == '.') point = i;
      }
      if (point < expAt) {
        size_t end = expAt;
        while (end > point + 1 && body[end - 1] == '0') --end;
        if (end == point + 1) end = point;
        size_t tail = n - expAt;
        for (size_t i = 0; i < tail; ++i) body[end + i] = body[expAt + i];
        n = end + tail;
      }
    }
  }
  hlp_PutField(out, spec, prefix, prefixLen, 0, body, n);
}

// Prints the one conversion that starts at *p (a '%') and moves *p past it.
void hlp_FormatOne(hlp_Sink &out, const char **p, va_list *ap, bool dropLong) {
  // Parses flags, width, precision and length, then takes the value. Arguments are drawn from *ap
  // in that order, a "*" width and precision before the value, and the list is passed by pointer
  // so that the next conversion goes on where this one stopped.
  const char *s = *p + 1;
  hlp_Spec spec;
  // Skips a single "l" directly behind the "%": "%ls" is then read as "%s" and takes a char string
  // instead of a 16-bit one. An "l" after flags or a width still counts as a length.
  if (dropLong && *s == 'l') ++s;
  for (;; ++s) {
    if (*s == '-') {
      spec.left = true;
    } else if (*s == '+') {
      spec.plus = true;
    } else if (*s == ' ') {
      spec.space = true;
    } else if (*s == '#') {
      spec.alt = true;
    } else if (*s == '0') {
      spec.zero = true;
    } else {
      break;
    }
  }
  if (*s == '*') {
    int w = va_arg(*ap, int);
    // As in C, a negative "*" width means left alignment with the positive width.
    if (w < 0) {
      spec.left = true;
      spec.width = -(long)w;
    } else {
      spec.width = w;
    }
    ++s;
  } else {
    while (hlp_IsDigit(*s)) {
      // Stops growing after six digits so that a long run of digits cannot overflow; the remaining
      // ones are still skipped as part of the width.
      if (spec.width < 100000) spec.width = spec.width * 10 + (*s - '0');
      ++s;
    }
  }
  if (*s == '.') {
    ++s;
    spec.prec = 0;
    if (*s == '*') {
      int pr = va_arg(*ap, int);
      // A negative "*" precision counts as none given, as in C.
      spec.prec = pr < 0 ? -1 : pr;
      ++s;
    } else {
      while (hlp_IsDigit(*s)) {
        if (spec.prec < 100000) spec.prec = spec.prec * 10 + (*s - '0');
        ++s;
      }
    }
  }
  // Left alignment wins over zero padding, since zeros behind the digits would change the number.
  if (spec.left) spec.zero = false;
  switch (*s) {
    case 'h':
      spec.length = LEN_H;
      if (s[1] == 'h') {
        spec.length = LEN_HH;
        ++s;
      }
      ++s;
      break;
    case 'l':
      spec.length = LEN_L;
      if (s[1] == 'l') {
        spec.length = LEN_LL;
        ++s;
      }
      ++s;
      break;
    case 'L':
    case 'q':
      spec.length = *s == 'L' ? LEN_BIGL : LEN_LL;
      ++s;
      break;
    case 'j':
      spec.length = LEN_J;
      ++s;
      break;
    case 'z':
      spec.length = LEN_Z;
      ++s;
      break;
    case 't':
      spec.length = LEN_T;
      ++s;
      break;
    default:
      break;
  }
  spec.conv = *s;
  switch (spec.conv) {
    case 'd':
    case 'i': {
      long long v;
      // Types shorter than int are passed as int, so they must be fetched as int and cut
      // afterwards: "%hhd" of 300 prints 44.
      switch (spec.length) {
        case LEN_HH: v = (signed char)va_arg(*ap, int); break;
        case LEN_H: v = (short)va_arg(*ap, int); break;
        case LEN_L: v = va_arg(*ap, long); break;
        case LEN_LL:
        case LEN_BIGL:
        case LEN_J: v = va_arg(*ap, long long); break;
        case LEN_Z:
        case LEN_T: v = (long long)va_arg(*ap, ptrdiff_t); break;
        default: v = va_arg(*ap, int); break;
      }
      // Negating in unsigned arithmetic is defined even for the smallest long long, whose positive
      // counterpart does not exist.
      unsigned long long mag = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
      hlp_PutInteger(out, spec, mag, v < 0);
      break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      unsigned long long v;
      switch (spec.length) {
        case LEN_HH: v = (unsigned char)va_arg(*ap, unsigned); break;
        case LEN_H: v = (unsigned short)va_arg(*ap, unsigned); break;
        case LEN_L: v = va_arg(*ap, unsigned long); break;
        case LEN_LL:
        case LEN_BIGL:
        case LEN_J: v = va_arg(*ap, unsigned long long); break;
        case LEN_Z:
        case LEN_T: v = va_arg(*ap, size_t); break;
        default: v = va_arg(*ap, unsigned); break;
      }
      hlp_PutInteger(out, spec, v, false);
      break;
    }
    case 'p': {
      void *ptr = va_arg(*ap, void *);
      if (ptr == nullptr) {
        spec.zero = false;
        hlp_PutField(out, spec, "", 0, 0, "(nil)", 5);
      } else {
        // Drops any precision, so a pointer prints with just the digits it needs.
        spec.prec = -1;
        hlp_PutInteger(out, spec, (unsigned long long)(uintptr_t)ptr, false);
      }
      break;
    }
    case 'c': {
      char tmp[4];
      size_t n;
      if (spec.length == LEN_L) {
        n = hlp_EncodeUtf8((TAMR_U32)va_arg(*ap, unsigned), tmp);
      } else {
        tmp[0] = (char)(unsigned char)va_arg(*ap, int);
        n = 1;
      }
      spec.zero = false;
      hlp_PutField(out, spec, "", 0, 0, tmp, n);
      break;
    }
    case 's':
    case 'S': {
      spec.zero = false;
      size_t limit = spec.prec < 0 ? (size_t)-1 : (size_t)spec.prec;
      if (spec.conv == 'S' || spec.length == LEN_L) {
        const TAMR_U16 *w = va_arg(*ap, const TAMR_U16 *);
        if (w == nullptr) {
          // A precision also cuts the placeholder: "%.3S" of a null pointer prints "(nu".
          size_t n = limit < 6 ? limit : 6;
          hlp_PutField(out, spec, "", 0, 0, "(null)", n);
          break;
        }
        size_t units = hlp_Utf16Length(w);
        size_t bytes = hlp_Utf16AsUtf8Length(w, units, limit);
        long pad = spec.width > (long)bytes ? spec.width - (long)bytes : 0;
        if (!spec.left) out.Pad(' ', pad);
        hlp_PutUtf16(out, w, units, limit);
        if (spec.left) out.Pad(' ', pad);
      } else {
        const char *t = va_arg(*ap, const char *);
        if (t == nullptr) t = "(null)";
        // Never looks past the precision, so "%.*s" may be given a buffer without a terminator.
        size_t n = 0;
        while (n < limit && t[n] != '\0') ++n;
        hlp_PutField(out, spec, "", 0, 0, t, n);
      }
      break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
      long double v = spec.length == LEN_BIGL ? va_arg(*ap, long double) : (long double)va_arg(*ap, double);
      hlp_PutFloat(out, spec, v);
      break;
    }
    // The pointer is still taken from the list so that the arguments of later conversions stay
    // aligned.
    case 'n':
      (void)va_arg(*ap, void *);  // never written through
      break;
    case '%':
      out.Put('%');
      break;
    // *p is left on the terminator rather than moved past it, which lets the caller's loop over
    // the format end.
    case '\0':
      // A conversion cut by the end of the format prints what was seen.
      out.PutN(*p, (size_t)(s - *p));
      *p = s;
      return;
    // An unknown conversion is copied out as written and takes no value argument.
    default:
      out.PutN(*p, (size_t)(s + 1 - *p));
      break;
  }
  *p = s + 1;
}

// ---------------------------------------------------------------------------
// Key/value arguments of public messages and events.

bool hlp_IsPairConversion(char c) {
  switch (c) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': case 's': case 'S':
    case 'p': case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      return true;
    default:
      return false;
  }
}

// Walks a key/value format; stores the start of each accepted conversion
// into `starts` (when given) and returns their count. *ok is false when the
// format has a fault: text outside conversions, a key that is not a string
// or an odd number of conversions.
size_t hlp_ParsePairFormat(const char *format, const char **starts, bool *ok) {
  size_t count = 0;
  *ok = true;
  const char *s = format;
  while (*s != '\0') {
    // Even a blank between two conversions is a fault here, unlike in the trace-tuning formats.
    if (*s != '%') {
      *ok = false;
      return count;
    }
    const char *start = s++;
    // "*" is not among the accepted characters, so widths and precisions must be written out; a
    // "*", "z", "j" or "t" ends the scan as a fault at the test below.
    while (*s == '-' || *s == '+' || *s == ' ' || *s == '#' || *s == '.' || hlp_IsDigit(*s) || *s == 'l' ||
           *s == 'L' || *s == 'h') {
      ++s;
    }
    if (*s == '%') continue;  // cancels the conversion; a new one starts here
    if (!hlp_IsPairConversion(*s)) {
      *ok = false;
      return count;
    }
    // Conversions alternate between key and value, so even positions are keys and must be strings,
    // while values may have any accepted conversion.
    if (count % 2 == 0 && *s != 's' && *s != 'S') {
      *ok = false;
      return count;
    }
    if (starts != nullptr) starts[count] = start;
    ++count;
    ++s;
  }
  // A key without a value is a fault, but the count is still returned: "%s%d%s" gives 3, from
  // which hlp_BuildPairs keeps one pair.
  if (count % 2 != 0) *ok = false;
  return count;
}

// Pairs built for one public message or event; the block is heap memory.
struct hlp_Pairs {
  KxHeap *heap = nullptr;
  // Holds the arrays and all the texts they point to, and is freed when the struct goes out of
  // scope. Subscribers therefore see the pairs only for the duration of the call and must copy
  // what they want to keep.
  void *block = nullptr;
  size_t count = 0;
  const char **keys = nullptr;
  const char **values = nullptr;
  ~hlp_Pairs() { tts_kx_heap_Free(heap, block); }
};

// Fills `pairs`; returns 0, KX_LOG_ERR_INVALID_ARG for a malformed format
// (pairs before the fault are kept) or KX_LOG_ERR_NO_MEMORY (no pairs).
TAMR_ERROR hlp_BuildPairs(KxHeap *heap, const char *format, va_list args, hlp_Pairs *pairs) {
  pairs->heap = heap;
  if (format == nullptr || *format == '\0') return 0;
  bool ok = true;
  // The first pass only counts, to size the block; the second pass over the same format then
  // stores exactly that many starts.
  size_t convs = hlp_ParsePairFormat(format, nullptr, &ok);
  size_t wanted = convs / 2;
  if (wanted == 0) return ok ? 0 : KX_LOG_ERR_INVALID_ARG;
  // One block: conversion starts, the 4096-byte text, keys, values.
  size_t startsBytes = convs * sizeof(const char *);
  size_t arrays = wanted * sizeof(const char *);
  // The pointer arrays come first and the text last, so the pointers stay aligned whatever the
  // text length.
  void *block = tts_kx_heap_Alloc(heap, startsBytes + 2 * arrays + LOG_PUBLIC_TEXT_SIZE);
  if (block == nullptr) return KX_LOG_ERR_NO_MEMORY;
  pairs->block = block;
  const char **starts = static_cast<const char **>(block);
  pairs->keys = starts + convs;
  pairs->values = pairs->keys + wanted;
  char *text = reinterpret_cast<char *>(pairs->values + wanted);
  hlp_ParsePairFormat(format, starts, &ok);

  // Each conversion is followed by the 3-byte separator in a 4095-character
  // text; a conversion whose separator no longer fits ends the pairs.
  constexpr size_t SEPARATOR = 3;
  size_t room = LOG_PUBLIC_TEXT_SIZE - 1;
  size_t offset = 0;
  size_t pieces = 0;
  va_list ap;
  va_copy(ap, args);
  for (; pieces < 2 * wanted; ++pieces) {
    hlp_Sink out{text + offset, room + 1, 0, false};
    const char *p = starts[pieces];
    hlp_FormatOne(out, &p, &ap, true);
    // `room` is charged 3 for each piece although a single NUL is written, so the text ends well
    // within the block. A first piece of 4092 characters uses up the 4095 exactly and is kept; one
    // of 4093 ends the pairs. The error is then the same as for a malformed format.
    if (out.full || out.len + SEPARATOR > room) {
      ok = false;
      break;
    }
    text[offset + out.len] = '\0';
    if (pieces % 2 == 0) {
      pairs->keys[pieces / 2] = text + offset;
    } else {
      pairs->values[pieces / 2] = text + offset;
    }
    offset += out.len + 1;
    room -= out.len + SEPARATOR;
  }
  va_end(ap);
  // A key whose value did not fit is dropped: three finished pieces make one pair.
  pairs->count = pieces / 2;
  return ok ? 0 : KX_LOG_ERR_INVALID_ARG;
}

// ---------------------------------------------------------------------------
// Trace-tuning arguments.

// Returns the number of conversions, or -1 for a malformed format.
long hlp_ParseTraceFormat(const char *format) {
  // Accepts blanks, %s, %S, %d, %u and the forms %.*s and %.*S, in an even number.
  // tts_kx_log_OutTraceTuningData walks the same format again without checking, so a conversion
  // added here must be handled there as well. An empty format is valid and gives 0.
  long count = 0;
  for (const char *s = format; *s != '\0';) {
    if (*s == ' ') {
      ++s;
      continue;
    }
    if (*s != '%') return -1;
    ++s;
    bool precision = false;
    if (s[0] == '.' && s[1] == '*') {
      precision = true;
      s += 2;
    }
    if (*s == 's' || *s == 'S' || (!precision && (*s == 'd' || *s == 'u'))) {
      ++count;
      ++s;
    } else {
      return -1;
    }
  }
  return count % 2 == 0 ? count : -1;
}

// A text buffer that grows in steps of 4096 bytes. Growing may move it, so positions have to be
// kept as offsets until the last Append. There is no destructor: the owner frees buf, also after a
// failed Reserve, which leaves buf and cap unchanged.
struct hlp_Text {
  KxHeap *heap;
  char *buf = nullptr;
  size_t cap = 0;
  size_t len = 0;

  bool Reserve(size_t extra) {
    if (len + extra <= cap) return true;
    size_t want = cap;
    while (want < len + extra) want += LOG_TRACE_TEXT_STEP;
    void *grown = tts_kx_heap_Realloc(heap, buf, want);
    if (grown == nullptr) return false;
    buf = static_cast<char *>(grown);
    cap = want;
    return true;
  }
  bool Append(const char *s, size_t n) {
    if (!Reserve(n)) return false;
    for (size_t i = 0; i < n; ++i) buf[len++] = s[i];
    return true;
  }
};

// ---------------------------------------------------------------------------
// Delivery helpers.

void hlp_Keep(TAMR_ERROR e, TAMR_ERROR *result) {
  // A failure never stops delivery to the remaining subscribers; the caller gets the code of the
  // last one that failed, and a later success does not clear it.
  if (tts_kx_err_Failed(e)) *result = e;
}

// Asks every subscriber anew. The result is never below 1, so messages of level 0 and 1 pass even
// when no subscriber reports a level.
TAMR_U32 hlp_MaxLevel(const KxLog *log) {
  TAMR_U32 level = 1;
  for (const KxLogSubscriberSlot &slot : log->slots) {
    if (slot.table != nullptr && slot.table->pfGetLogLevel != nullptr) {
      TAMR_U32 l = slot.table->pfGetLogLevel(slot.hObject);
      if (l > level) level = l;
    }
  }
  if (log->app.table != nullptr && log->app.table->pfGetLogLevel != nullptr) {
    TAMR_U32 l = log->app.table->pfGetLogLevel(log->app.hObject);
    if (l > level) level = l;
  }
  return level;
}

// A subscriber qualifies with at least one of the two trace functions. The module and level
// functions are optional, and one that is absent does not refuse; when present, the module must be
// answered with exactly 1 and the level must be above KX_LOG_LEVEL_DETAIL.
bool hlp_AcceptsTraceData(const KxLogSubscriberSlot &slot) {
  const ILogSubscriber *t = slot.table;
  if (t == nullptr) return false;
  if (t->pfOutTraceTuningData == nullptr && t->pfOutTraceTuningDataBinary == nullptr) return false;
  if (t->pfIsModuleEnabled != nullptr && t->pfIsModuleEnabled(slot.hObject, KX_LOG_MOD_TRACETD) != 1) return false;
  if (t->pfGetLogLevel != nullptr && t->pfGetLogLevel(slot.hObject) <= KX_LOG_LEVEL_DETAIL) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

size_t tts_kx_log_VFormat(char *buffer, size_t size, const char *format, va_list args, bool dropLongAfterPercent) {
  // With a null buffer the capacity is 0, nothing is written and the result is 0. The length
  // returned is what was stored, not the full length as with snprintf: ten characters into a
  // buffer of 8 give 7. The arguments are copied first, so the caller's list is not used up.
  hlp_Sink out{buffer, buffer == nullptr ? 0 : size, 0, false};
  if (format != nullptr) {
    va_list ap;
    va_copy(ap, args);
    for (const char *p = format; *p != '\0';) {
      if (*p == '%') {
        hlp_FormatOne(out, &p, &ap, dropLongAfterPercent);
      } else {
        out.Put(*p++);
      }
    }
    va_end(ap);
  }
  out.Terminate();
  return out.len;
}

void tts_kx_log_SetBrokerLink(const KxLogBrokerLink *link) {
  log_loc_brokerLink = link ? link : &tts_kx_logcfg_BrokerLink;
}

// Configures the broker before asking it for subscribers. A failed configuration undoes the class
// and is returned, while a subscriber that cannot be obtained is no error. On every failure after
// the argument check *logClass is null.
TAMR_ERROR tts_kx_log_ClassOpen(KX_HRESOURCE hResource, void *reserved, KxLogClass **logClass) {
  (void)reserved;
  if (logClass == nullptr) return KX_LOG_ERR_NULL_ARG;
  *logClass = nullptr;
  RsrcRecord *rsrc = nullptr;
  if (tts_kx_err_Failed(tts_kx_InitRsrcFunction(hResource, &rsrc))) return KX_LOG_ERR_INVALID_HANDLE;
  KxLogClass *c = tts_kx_heap_New<KxLogClass>(rsrc->pHeap);
  if (c == nullptr) return KX_LOG_ERR_NO_MEMORY;
  c->hResource = hResource;
  c->rsrc = rsrc;
  const KxLogBrokerLink *link = log_loc_brokerLink;
  if (link != nullptr) {
    if (link->pfConfigure != nullptr) {
      TAMR_ERROR e = link->pfConfigure(hResource, rsrc);
      if (tts_kx_err_Failed(e)) {
        tts_kx_heap_Free(rsrc->pHeap, c);
        return e;
      }
    }
    if (link->pfQuery != nullptr) {
      for (unsigned i = 0; i < KX_LOG_SUBSCRIBER_SLOTS; ++i) {
        if (LOG_SUBSCRIBER_ID[i] == nullptr) continue;
        KX_HSAFE hClass{nullptr, 0};
        const ILogSubscriber *table = nullptr;
        // A subscriber that cannot be had leaves its slot empty.
        if (link->pfQuery(hResource, rsrc, LOG_SUBSCRIBER_ID[i], &hClass, &table) == 0 && table != nullptr) {
          c->slots[i].table = table;
          c->slots[i].hClass = hClass;
        }
      }
    }
  }
  *logClass = c;
  return 0;
}

// The first failing release ends the call with the class still allocated. Slots released so far
// are already cleared, so calling again resumes at the one that failed and releases nothing twice.
TAMR_ERROR tts_kx_log_ClassClose(KxLogClass *logClass) {
  if (logClass == nullptr) return KX_LOG_ERR_NULL_ARG;
  const KxLogBrokerLink *link = log_loc_brokerLink;
  for (unsigned i = 0; i < KX_LOG_SUBSCRIBER_SLOTS; ++i) {
    KxLogClassSlot &slot = logClass->slots[i];
    if (slot.table == nullptr) continue;
    if (link != nullptr && link->pfRelease != nullptr) {
      TAMR_ERROR e = link->pfRelease(logClass->hResource, logClass->rsrc, LOG_SUBSCRIBER_ID[i]);
      if (tts_kx_err_Failed(e)) return e;
    }
    slot = KxLogClassSlot{};
  }
  tts_kx_heap_Free(logClass->rsrc->pHeap, logClass);
  return 0;
}

// A null class is not an error: the log object is then null too, and the output functions accept a
// null log and do nothing.
TAMR_ERROR tts_kx_log_ObjOpen(KxLogClass *logClass, KxLog **log) {
  if (log == nullptr) return KX_LOG_ERR_NULL_ARG;
  *log = nullptr;
  if (logClass == nullptr) return 0;
  KxHeap *heap = logClass->rsrc->pHeap;
  KxLog *l = tts_kx_heap_New<KxLog>(heap);
  if (l == nullptr) return KX_LOG_ERR_NO_MEMORY;
  l->heap = heap;
  for (unsigned i = 0; i < KX_LOG_SUBSCRIBER_SLOTS; ++i) {
    const KxLogClassSlot &cs = logClass->slots[i];
    if (cs.table == nullptr) continue;
    void *obj = nullptr;
    if (cs.table->pfObjOpen != nullptr) {
      TAMR_ERROR e = cs.table->pfObjOpen(cs.hClass, &obj);
      if (tts_kx_err_Failed(e)) {
        // Slot i was not filled yet, so only the objects opened before it are closed. Results of
        // these closes are dropped in favour of the error that caused them.
        for (unsigned j = 0; j < i; ++j) {
          KxLogSubscriberSlot &done = l->slots[j];
          if (done.table != nullptr && done.table->pfObjClose != nullptr) done.table->pfObjClose(done.hObject);
        }
        tts_kx_heap_Free(heap, l);
        return e;
      }
    }
    l->slots[i].hObject = obj;
    l->slots[i].table = cs.table;
  }
  // This cached level is what filters messages from now on. It is raised by SubscriberAdd and not
  // refreshed when a subscriber later changes its own level.
  l->level = hlp_MaxLevel(l);
  *log = l;
  return 0;
}

// Like ClassClose, stops at the first failure and can be called again, since closed slots are
// cleared. The application's subscriber is not closed, because its object was handed in by
// SubscriberAdd and not opened here.
TAMR_ERROR tts_kx_log_ObjClose(KxLog *log) {
  if (log == nullptr) return 0;
  for (KxLogSubscriberSlot &slot : log->slots) {
    if (slot.table == nullptr) continue;
    if (slot.table->pfObjClose != nullptr) {
      TAMR_ERROR e = slot.table->pfObjClose(slot.hObject);
      if (tts_kx_err_Failed(e)) return e;
    }
    slot = KxLogSubscriberSlot{};
  }
  tts_kx_heap_Free(log->heap, log);
  return 0;
}

// There is one application slot: a second subscriber is refused until the first is removed. Its
// level can raise the cached filter level but not lower it, as the other subscribers may need
// more.
TAMR_ERROR tts_kx_log_SubscriberAdd(KxLog *log, void *hObject, const ILogSubscriber *table) {
  if (log == nullptr || table == nullptr) return KX_LOG_ERR_NULL_ARG;
  if (log->app.table != nullptr) return KX_LOG_ERR_FAILED;
  log->app.hObject = hObject;
  log->app.table = table;
  if (table->pfGetLogLevel != nullptr) {
    TAMR_U32 level = table->pfGetLogLevel(hObject);
    if (level > log->level) log->level = level;
  }
  return 0;
}

TAMR_ERROR tts_kx_log_SubscriberRemove(KxLog *log, void *hObject, const ILogSubscriber *table) {
  if (log == nullptr) return KX_LOG_ERR_NULL_ARG;
  // Object and table must both match those added, so one owner cannot remove the subscriber of
  // another. The cached log->level stays as it is.
  if (log->app.table == nullptr || log->app.table != table || log->app.hObject != hObject) return KX_LOG_ERR_FAILED;
  log->app = KxLogSubscriberSlot{};
  return 0;
}

TAMR_ERROR tts_kx_log_SetParamc(KxLog *log, KxParamc *paramc) {
  (void)log;
  (void)paramc;
  return 0;
}

TAMR_ERROR tts_kx_log_VOutText(KxLog *log, const ModInfo *module, TAMR_U32 level, TAMR_U32 messageId,
                               const char *format, va_list args) {
  if (log == nullptr) return 0;
  if (module == nullptr) return KX_LOG_ERR_NULL_ARG;
  // The filter uses the highest level of all subscribers, so one of them can receive messages
  // above its own level: with levels 2 and 5, a message of level 4 goes to both.
  if (level > log->level || format == nullptr) return 0;
  TAMR_ERROR result = 0;
  for (const KxLogSubscriberSlot &slot : log->slots) {
    if (slot.table == nullptr || slot.table->pfOutText == nullptr) continue;
    va_list copy;
    // A va_list is used up by whoever reads it, so every subscriber gets a fresh copy; the format
    // is passed on unexpanded.
    va_copy(copy, args);
    hlp_Keep(slot.table->pfOutText(slot.hObject, module, level, messageId, format, copy), &result);
    va_end(copy);
  }
  if (log->app.table != nullptr && log->app.table->pfOutText != nullptr) {
    va_list copy;
    va_copy(copy, args);
    hlp_Keep(log->app.table->pfOutText(log->app.hObject, module, level, messageId, format, copy), &result);
    va_end(copy);
  }
  return result;
}

TAMR_ERROR tts_kx_log_OutText(KxLog *log, const ModInfo *module, TAMR_U32 level, TAMR_U32 messageId,
                              const char *format, ...) {
  va_list args;
  va_start(args, format);
  TAMR_ERROR e = tts_kx_log_VOutText(log, module, level, messageId, format, args);
  va_end(args);
  return e;
}

TAMR_ERROR tts_kx_log_OutBinary(KxLog *log, const ModInfo *module, TAMR_U32 level, TAMR_U32 messageId,
                                const char *text1, const char *text2, const void *data, TAMR_U32 size,
                                zmitstring *resultString) {
  if (log == nullptr) return 0;
  if (module == nullptr || data == nullptr) return KX_LOG_ERR_NULL_ARG;
  if (level > log->level) return 0;
  TAMR_ERROR result = 0;
  // Cleared only once the message has passed the level filter; when it is filtered out the string
  // keeps its old content. The emptiness test in `deliver` depends on this step.
  if (resultString != nullptr) hlp_Keep(tts_kx_zmitstring_Clear(resultString), &result);
  auto deliver = [&](const KxLogSubscriberSlot &slot) {
    if (slot.table == nullptr || slot.table->pfOutBinary == nullptr) return;
    // Only the first subscriber that writes a result gets to keep it.
    zmitstring *rs = resultString != nullptr && tts_kx_zmitstring_Size(resultString) == 0 ? resultString : nullptr;
    hlp_Keep(slot.table->pfOutBinary(slot.hObject, module, level, messageId, text1, text2, data, size, rs), &result);
  };
  for (const KxLogSubscriberSlot &slot : log->slots) deliver(slot);
  deliver(log->app);
  return result;
}

TAMR_ERROR tts_kx_log_VOutPublic(KxLog *log, const ModInfo *module, TAMR_U32 messageId, const char *format,
                                 va_list args) {
  if (log == nullptr) return 0;
  if (module == nullptr) return KX_LOG_ERR_NULL_ARG;
  hlp_Pairs pairs;
  // Public messages have no level and are not filtered. The pairs are built once and shared by all
  // subscribers. A format fault does not stop delivery: the pairs before it are still sent, and
  // the error is returned unless a failing subscriber replaces it.
  TAMR_ERROR result = hlp_BuildPairs(log->heap, format, args, &pairs);
  for (const KxLogSubscriberSlot &slot : log->slots) {
    if (slot.table == nullptr || slot.table->pfOutPublic == nullptr) continue;
    hlp_Keep(slot.table->pfOutPublic(slot.hObject, module, messageId, pairs.count, pairs.keys, pairs.values),
             &result);
  }
  if (log->app.table != nullptr && log->app.table->pfOutPublic != nullptr) {
    hlp_Keep(log->app.table->pfOutPublic(log->app.hObject, module, messageId, pairs.count, pairs.keys,
                                         pairs.values),
             &result);
  }
  return result;
}

TAMR_ERROR tts_kx_log_OutPublic(KxLog *log, const ModInfo *module, TAMR_U32 messageId, const char *format, ...) {
  va_list args;
  va_start(args, format);
  TAMR_ERROR e = tts_kx_log_VOutPublic(log, module, messageId, format, args);
  va_end(args);
  return e;
}

TAMR_ERROR tts_kx_log_VOutEvent(KxLog *log, TAMR_U32 eventId, const char *format, va_list args) {
  if (log == nullptr) return 0;
  // Events come with every output buffer: with nobody taking them the
  // pairs (a heap block and their formatting) are not built at all.
  bool taken = log->app.table != nullptr && log->app.table->pfOutEvent != nullptr;
  for (const KxLogSubscriberSlot &slot : log->slots)
    if (slot.table != nullptr && slot.table->pfOutEvent != nullptr) taken = true;
  // A malformed format is also not reported in this case, since it is never parsed.
  if (!taken) return 0;
  hlp_Pairs pairs;
  TAMR_ERROR result = hlp_BuildPairs(log->heap, format, args, &pairs);
  for (const KxLogSubscriberSlot &slot : log->slots) {
    if (slot.table == nullptr || slot.table->pfOutEvent == nullptr) continue;
    hlp_Keep(slot.table->pfOutEvent(slot.hObject, eventId, pairs.count, pairs.keys, pairs.values), &result);
  }
  if (log->app.table != nullptr && log->app.table->pfOutEvent != nullptr) {
    hlp_Keep(log->app.table->pfOutEvent(log->app.hObject, eventId, pairs.count, pairs.keys, pairs.values),
             &result);
  }
  return result;
}

TAMR_ERROR tts_kx_log_OutEvent(KxLog *log, TAMR_U32 eventId, const char *format, ...) {
  va_list args;
  va_start(args, format);
  TAMR_ERROR e = tts_kx_log_VOutEvent(log, eventId, format, args);
  va_end(args);
  return e;
}

// Uses the same cached level as tts_kx_log_VOutText, so a caller can skip preparing arguments for
// a message that would be dropped.
bool tts_kx_log_Accepts(const KxLog *log, TAMR_U32 level) { return log != nullptr && level <= log->level; }

TAMR_U32 tts_kx_log_GetLogLevel(KxLog *log) {
  if (log == nullptr) return 0;
  // Reads the subscribers' present levels and leaves the cached log->level alone, so the two can
  // differ. A null log gives 0, which is below the minimum of 1 for a real one.
  return hlp_MaxLevel(log);
}

TAMR_ERROR tts_kx_log_SetSessionID(KxLog *log, TAMR_U32 sessionId) {
  if (log == nullptr) return 0;
  TAMR_ERROR result = 0;
  for (const KxLogSubscriberSlot &slot : log->slots) {
    if (slot.table != nullptr && slot.table->pfSetSessionID != nullptr) {
      hlp_Keep(slot.table->pfSetSessionID(slot.hObject, sessionId), &result);
    }
  }
  if (log->app.table != nullptr && log->app.table->pfSetSessionID != nullptr) {
    hlp_Keep(log->app.table->pfSetSessionID(log->app.hObject, sessionId), &result);
  }
  return result;
}

int tts_kx_log_HasTraceTuningDataSubscriber(KxLog *log) {
  if (log == nullptr) return 0;
  for (const KxLogSubscriberSlot &slot : log->slots) {
    if (hlp_AcceptsTraceData(slot)) return 1;
  }
  return hlp_AcceptsTraceData(log->app) ? 1 : 0;
}

TAMR_ERROR tts_kx_log_OutTraceTuningData(KxLog *log, TAMR_U32 id, const char *format, ...) {
  // Checked before the format, so without an interested subscriber the call costs no formatting
  // and reports no format error.
  if (log == nullptr || !tts_kx_log_HasTraceTuningDataSubscriber(log)) return 0;
  if (format == nullptr) return KX_LOG_ERR_INVALID_ARG;
  long convs = hlp_ParseTraceFormat(format);
  if (convs < 0) return KX_LOG_ERR_INVALID_ARG;
  size_t pairCount = (size_t)convs / 2;

  // Pieces are kept NUL-separated; their offsets become pointers once the
  // text has stopped moving.
  hlp_Text text{log->heap};
  size_t *offsets = nullptr;
  const char **keys = nullptr;
  TAMR_ERROR result = 0;
  if (convs > 0) {
    // One block holds an offset for each piece, followed by the pointers: first all the keys, then
    // all the values. An empty format allocates nothing here, and subscribers are called with 0
    // pairs and null arrays.
    void *block = tts_kx_heap_Alloc(log->heap, (size_t)convs * (sizeof(size_t) + sizeof(const char *)));
    if (block == nullptr) return KX_LOG_ERR_NO_MEMORY;
    offsets = static_cast<size_t *>(block);
    keys = reinterpret_cast<const char **>(offsets + convs);
  }
  bool ok = text.Reserve(LOG_TRACE_TEXT_STEP);
  va_list args;
  va_start(args, format);
  long piece = 0;
  for (const char *s = format; ok && *s != '\0';) {
    if (*s == ' ') {
      ++s;
      continue;
    }
    // Can be skipped unseen, since hlp_ParseTraceFormat has accepted the format and only "%" can
    // stand here.
    ++s;  // '%'
    long precision = -1;
    if (s[0] == '.' && s[1] == '*') {
      precision = va_arg(args, int);
      s += 2;
    }
    offsets[piece] = text.len;
    char conv = *s++;
    if (conv == 's') {
      const char *t = va_arg(args, const char *);
      size_t n = 0;
      // A null string becomes an empty piece here, not the "(null)" of tts_kx_log_VFormat.
      if (t != nullptr) {
        while ((precision < 0 || n < (size_t)precision) && t[n] != '\0') ++n;
        ok = text.Append(t, n);
      }
    } else if (conv == 'S') {
      const TAMR_U16 *w = va_arg(args, const TAMR_U16 *);
      if (w != nullptr) {
        // The precision counts 16-bit units, not UTF-8 bytes as in "%.*S" of hlp_FormatOne, and
        // nothing is read beyond it, so the string needs no terminator when a precision is given.
        size_t units = 0;
        while ((precision < 0 || units < (size_t)precision) && w[units] != 0) ++units;
        char tmp[4];
        for (size_t i = 0; ok && i < units;) {
          size_t n = hlp_EncodeUtf8(hlp_NextUtf16(w, units, &i), tmp);
          ok = text.Append(tmp, n);
        }
      }
    } else {
      // Numbers are 32 bits wide here: ten digits and a sign fit. The sign is added last because
      // the characters are reversed afterwards.
      char digits[16];
      size_t n = 0;
      unsigned long long mag;
      bool negative = false;
      if (conv == 'd') {
        long long v = va_arg(args, int);
        negative = v < 0;
        mag = negative ? 0ull - (unsigned long long)v : (unsigned long long)v;
      } else {
        mag = va_arg(args, unsigned);
      }
      do {
        digits[n++] = (char)('0' + mag % 10);
        mag /= 10;
      } while (mag != 0);
      if (negative) digits[n++] = '-';
      for (size_t i = 0; i < n / 2; ++i) {
        char t = digits[i];
        digits[i] = digits[n - 1 - i];
        digits[n - 1 - i] = t;
      }
      ok = text.Append(digits, n);
    }
    // The blank after each piece is removed again: pieces end in NUL.
    if (ok) ok = text.Append("", 1);
    ++piece;
  }
  va_end(args);
  if (!ok) {
    tts_kx_heap_Free(log->heap, text.buf);
    tts_kx_heap_Free(log->heap, offsets);
    return KX_LOG_ERR_NO_MEMORY;
  }
  const char **values = keys == nullptr ? nullptr : keys + pairCount;
  // Pieces alternate key, value: pair 1 uses pieces 2 and 3. The pointers may be formed only now
  // that the text can no longer move.
  for (size_t i = 0; i < pairCount; ++i) {
    keys[i] = text.buf + offsets[2 * i];
    values[i] = text.buf + offsets[2 * i + 1];
  }
  auto deliver = [&](const KxLogSubscriberSlot &slot) {
    // hlp_AcceptsTraceData is also true for a subscriber that takes only binary data, so the text
    // function has to be tested separately.
    if (slot.table->pfOutTraceTuningData == nullptr || !hlp_AcceptsTraceData(slot)) return;
    hlp_Keep(slot.table->pfOutTraceTuningData(slot.hObject, id, pairCount, keys, values), &result);
  };
  for (const KxLogSubscriberSlot &slot : log->slots) {
    if (slot.table != nullptr) deliver(slot);
  }
  if (log->app.table != nullptr) deliver(log->app);
  // Keys and values point into this text, so it is freed only after the last delivery, and
  // subscribers must copy what they keep.
  tts_kx_heap_Free(log->heap, text.buf);
  tts_kx_heap_Free(log->heap, offsets);
  return result;
}

TAMR_ERROR tts_kx_log_OutTraceTuningDataBinary(KxLog *log, TAMR_U32 id, const char *text1, const char *text2,
                                               const void *data, TAMR_U32 size) {
  if (log == nullptr || !tts_kx_log_HasTraceTuningDataSubscriber(log)) return 0;
  if (data == nullptr) return KX_LOG_ERR_NULL_ARG;
  TAMR_ERROR result = 0;
  for (const KxLogSubscriberSlot &slot : log->slots) {
    if (slot.table == nullptr || slot.table->pfOutTraceTuningDataBinary == nullptr || !hlp_AcceptsTraceData(slot)) {
      continue;
    }
    hlp_Keep(slot.table->pfOutTraceTuningDataBinary(slot.hObject, id, text1, text2, data, size), &result);
  }
  const KxLogSubscriberSlot &app = log->app;
  // The application's subscriber passes the same tests as the others and, in addition, is not
  // given the two excluded ids.
  if (app.table != nullptr && app.table->pfOutTraceTuningDataBinary != nullptr && hlp_AcceptsTraceData(app) &&
      id != LOG_TRACE_ID_NO_APP_1 && id != LOG_TRACE_ID_NO_APP_2) {
    hlp_Keep(app.table->pfOutTraceTuningDataBinary(app.hObject, id, text1, text2, data, size), &result);
  }
  return result;
}

namespace {

// Filled by position: the entries must follow the member order of ILog, behind six empty leading
// slots.
const ILog log_loc_interface = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    tts_kx_log_OutText,
    tts_kx_log_VOutText,
    tts_kx_log_OutBinary,
    tts_kx_log_OutPublic,
    tts_kx_log_VOutPublic,
    tts_kx_log_OutEvent,
    tts_kx_log_VOutEvent,
    tts_kx_log_GetLogLevel,
    tts_kx_log_SetSessionID,
    tts_kx_log_OutTraceTuningData,
    tts_kx_log_OutTraceTuningDataBinary,
    tts_kx_log_HasTraceTuningDataSubscriber,
};

}  // namespace

TAMR_ERROR tts_kx_log_GetInterface(TAMR_U32 version, const ILog **table) {
  return tts_kx_pipemod_Answer(version, table, &log_loc_interface, KX_LOG_ERR_NULL_ARG, KX_LOG_ERR_NOT_SUPPORTED);
}
