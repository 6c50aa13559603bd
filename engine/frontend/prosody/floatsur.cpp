// FLOATSUR arithmetic. Every operation scales both operands to whole
// numbers of 1/p (p = 10 or 100 after normalisation), computes in 64 bits
// and turns the remainder back into fraction digits.
//
// A remainder below one tenth has no form (the fraction cannot hold a zero
// right after the point): every operation rounds it to .1 when it is more
// than half of a tenth, else drops it. An integer part beyond 16 bits
// saturates the result at {65535, 0}.
#include "frontend/prosody/floatsur.h"

#include <stdint.h>

namespace {

constexpr uint64_t kMaxU16 = 65535;

struct Scaled {
  TAMR_U32 p;
  uint64_t a, b;
};

// The common first step: both operands normalised in place and scaled to
// units of 1/p; p shrinks while both scaled values exceed 16 bits.
Scaled getVals(FLOATSUR *a, FLOATSUR *b) {
  roundUpAndNormalize(a);
  roundUpAndNormalize(b);
  Scaled s{tts_kx_getPrecisionFactor(a, b), 0, 0};
  s.a = (uint64_t)s.p * a->intPart + a->fracPart;
  s.b = (uint64_t)s.p * b->intPart + b->fracPart;
  TAMR_U32 drop = 10;
  while (s.a > kMaxU16 && s.b > kMaxU16 && s.p > 1) {
    s.p /= 10;
    s.a = a->fracPart / drop + (uint64_t)a->intPart * s.p;
    s.b = b->fracPart / drop + (uint64_t)b->intPart * s.p;
    drop *= 10;
  }
  return s;
}

// Fraction digits of a remainder r in units of 1/unit.
TAMR_U16 hlp_Fraction(uint64_t r, uint64_t unit) {
  if (r == 0) return 0;
  const uint64_t tenth = unit / 10;
  if (tenth == 0 || r < tenth) return tenth != 0 && r * 10 / tenth > 5 ? 1 : 0;
  while (r % 10 == 0) r /= 10;
  while (r > kMaxU16) r /= 10;
  return (TAMR_U16)r;
}

// {whole, fraction of r / unit}, saturated when whole needs more than 16 bits.
void hlp_Result(FLOATSUR *dst, uint64_t whole, uint64_t r, uint64_t unit) {
  if (whole > kMaxU16) {
    *dst = FLOATSUR{(TAMR_U16)kMaxU16, 0};
    return;
  }
  *dst = FLOATSUR{(TAMR_U16)whole, hlp_Fraction(r, unit)};
}

// -1, 0 or 1 as a compares to b, both seen in normal form.
int hlp_Compare(const FLOATSUR *a, const FLOATSUR *b) {
  FLOATSUR x = *a, y = *b;
  roundUpAndNormalize(&x);
  roundUpAndNormalize(&y);
  if (x.intPart != y.intPart) return x.intPart < y.intPart ? -1 : 1;
  if (x.fracPart != y.fracPart) return x.fracPart < y.fracPart ? -1 : 1;
  return 0;
}

FLOATSUR hlp_Make(TAMR_U32 intPart, TAMR_U32 fracPart) {
  FLOATSUR v;
  tts_kx_FLOATSUR_SET_INT(&v, intPart, fracPart);
  return v;
}

}  // namespace

void roundUpAndNormalize(FLOATSUR *value) {
  TAMR_U32 f = value->fracPart;
  while (f > 99) f /= 10;
  if (f >= 1 && f <= 9) f *= 10;
  value->fracPart = (TAMR_U16)f;
}

TAMR_U32 tts_kx_getNumDigits(TAMR_U16 n) {
  TAMR_U32 digits = 1;
  for (TAMR_U32 v = n; v >= 10; v /= 10) ++digits;
  return digits;
}

TAMR_U32 tts_kx_getAsFactOf10(TAMR_U32 n) {
  TAMR_U32 f = 1;
  for (TAMR_U32 i = 0; i < n && i < 9; ++i) f *= 10;
  return f;
}

TAMR_U32 tts_kx_getPrecisionFactor(const FLOATSUR *a, const FLOATSUR *b) {
  const TAMR_U32 da = tts_kx_getNumDigits(a->fracPart), db = tts_kx_getNumDigits(b->fracPart);
  return tts_kx_getAsFactOf10(da > db ? da : db);
}

void tts_kx_FLOATSUR_SET(FLOATSUR *dst, const FLOATSUR *src) { *dst = *src; }

void tts_kx_FLOATSUR_SET_INT(FLOATSUR *dst, TAMR_U32 intPart, TAMR_U32 fracPart) {
  dst->intPart = (TAMR_U16)(intPart & 0xFFFF);
  dst->fracPart = (TAMR_U16)(fracPart & 0xFFFF);
}

TAMR_U32 tts_kx_FLOATSUR_EQUAL(const FLOATSUR *a, const FLOATSUR *b) { return hlp_Compare(a, b) == 0; }
TAMR_U32 tts_kx_FLOATSUR_EQUAL_INT(const FLOATSUR *a, TAMR_U32 intPart, TAMR_U32 fracPart) {
  const FLOATSUR b = hlp_Make(intPart, fracPart);
  return hlp_Compare(a, &b) == 0;
}
TAMR_U32 tts_kx_FLOATSUR_GT(const FLOATSUR *a, const FLOATSUR *b) { return hlp_Compare(a, b) > 0; }
TAMR_U32 tts_kx_FLOATSUR_GT_INT(const FLOATSUR *a, TAMR_U32 intPart, TAMR_U32 fracPart) {
  const FLOATSUR b = hlp_Make(intPart, fracPart);
  return hlp_Compare(a, &b) > 0;
}
TAMR_U32 tts_kx_FLOATSUR_GTOREQUAL(const FLOATSUR *a, const FLOATSUR *b) { return hlp_Compare(a, b) >= 0; }
TAMR_U32 tts_kx_FLOATSUR_LT(const FLOATSUR *a, const FLOATSUR *b) { return hlp_Compare(a, b) < 0; }
TAMR_U32 tts_kx_FLOATSUR_LT_INT(const FLOATSUR *a, TAMR_U32 intPart, TAMR_U32 fracPart) {
  const FLOATSUR b = hlp_Make(intPart, fracPart);
  return hlp_Compare(a, &b) < 0;
}

void tts_kx_FLOATSUR_PLUS(FLOATSUR *dst, FLOATSUR *a, FLOATSUR *b) {
  const Scaled s = getVals(a, b);
  const uint64_t sum = s.a + s.b;
  hlp_Result(dst, sum / s.p, sum % s.p, s.p);
}

void tts_kx_FLOATSUR_MINUS(FLOATSUR *dst, FLOATSUR *a, FLOATSUR *b) {
  const Scaled s = getVals(a, b);
  if (s.b > s.a) {
    *dst = FLOATSUR{0, 0};
    return;
  }
  const uint64_t d = s.a - s.b;
  hlp_Result(dst, d / s.p, d % s.p, s.p);
  roundUpAndNormalize(dst);
}

void tts_kx_FLOATSUR_TIMES(FLOATSUR *dst, FLOATSUR *a, FLOATSUR *b) {
  const Scaled s = getVals(a, b);
  const uint64_t product = s.a * s.b, q = (uint64_t)s.p * s.p;
  const uint64_t whole = product / q;
  if (whole > kMaxU16) {
    *dst = FLOATSUR{(TAMR_U16)kMaxU16, 0};
    return;
  }
  hlp_Result(dst, whole, product - whole * q, q);
  roundUpAndNormalize(dst);
}

void tts_kx_FLOATSUR_DIV(FLOATSUR *dst, FLOATSUR *a, FLOATSUR *b) {
  const Scaled s = getVals(a, b);
  if (s.b == 0) {
    *dst = FLOATSUR{0, 0};
    return;
  }
  const uint64_t q = (uint64_t)s.p * s.p;
  const uint64_t r = s.a % s.b;
  hlp_Result(dst, s.a / s.b, r == 0 ? 0 : q * r / s.b, q);
  roundUpAndNormalize(dst);
}

void tts_kx_FLOATSUR_PLUS_INT(FLOATSUR *dst, FLOATSUR *a, TAMR_U32 intPart, TAMR_U32 fracPart) {
  FLOATSUR b = hlp_Make(intPart, fracPart), r;
  tts_kx_FLOATSUR_PLUS(&r, a, &b);
  *dst = r;
}
void tts_kx_FLOATSUR_MINUS_INT(FLOATSUR *dst, FLOATSUR *a, TAMR_U32 intPart, TAMR_U32 fracPart) {
  FLOATSUR b = hlp_Make(intPart, fracPart), r;
  tts_kx_FLOATSUR_MINUS(&r, a, &b);
  *dst = r;
}
void tts_kx_FLOATSUR_TIMES_INT(FLOATSUR *dst, FLOATSUR *a, TAMR_U32 intPart, TAMR_U32 fracPart) {
  FLOATSUR b = hlp_Make(intPart, fracPart), r;
  tts_kx_FLOATSUR_TIMES(&r, a, &b);
  *dst = r;
}
