// Signed 16.16 fixed-point arithmetic with overflow detection and saturation,
// a two-word 64-bit integer kit, the series exponential and an integer log2.
#ifndef KX_PLATFORM_FIX16_H
#define KX_PLATFORM_FIX16_H

#include <stdint.h>

#include "kx_tts.h"

// A value times 65536 (1.0 is 0x10000). 0x80000000 doubles as the overflow
// marker: the plain operations return it on overflow, and the saturating ones
// take it back from the plain ones as "overflowed".
typedef TAMR_S32 fix16;

constexpr fix16 KX_FIX16_ONE = 0x10000;
constexpr fix16 KX_FIX16_OVERFLOW = INT32_MIN;
constexpr fix16 KX_FIX16_MAX = INT32_MAX;
constexpr fix16 KX_FIX16_MIN = INT32_MIN;

// Entries of the caller-owned cache of tts_kx_fix16_exp_cache (keys and
// values are each an array of this many fix16; zero-filled is a valid start).
constexpr unsigned KX_FIX16_EXP_CACHE_SIZE = 4096;

// The helpers' 64-bit integer: high * 2^32 + low.
struct int64 {
  TAMR_S32 high;
  TAMR_U32 low;
};

// ---- 64-bit helpers ------------------------------------------------------
// All arithmetic is two's complement modulo 2^64.

inline int64 tts_kx_int64_const(TAMR_S32 high, TAMR_U32 low) { return int64{high, low}; }

inline int64 kx_int64_loc_fromBits(uint64_t bits) {
  return int64{(TAMR_S32)(TAMR_U32)(bits >> 32), (TAMR_U32)bits};
}
inline uint64_t kx_int64_loc_bits(int64 v) { return ((uint64_t)(TAMR_U32)v.high << 32) | v.low; }

inline int64 tts_kx_int64_from_int32(TAMR_S32 x) { return kx_int64_loc_fromBits((uint64_t)(int64_t)x); }
inline TAMR_S32 tts_kx_int64_hi(int64 v) { return v.high; }
inline TAMR_U32 tts_kx_int64_lo(int64 v) { return v.low; }

// Ordering: signed high words first, then unsigned low words. Each gives 1 or 0.
inline int tts_kx_int64_cmp_eq(int64 a, int64 b) { return a.high == b.high && a.low == b.low; }
inline int tts_kx_int64_cmp_ne(int64 a, int64 b) { return !tts_kx_int64_cmp_eq(a, b); }
inline int tts_kx_int64_cmp_gt(int64 a, int64 b) {
  return a.high > b.high || (a.high == b.high && a.low > b.low);
}
inline int tts_kx_int64_cmp_ge(int64 a, int64 b) {
  return a.high > b.high || (a.high == b.high && a.low >= b.low);
}
inline int tts_kx_int64_cmp_lt(int64 a, int64 b) { return tts_kx_int64_cmp_gt(b, a); }
inline int tts_kx_int64_cmp_le(int64 a, int64 b) { return tts_kx_int64_cmp_ge(b, a); }

inline int64 tts_kx_int64_add(int64 a, int64 b) {
  return kx_int64_loc_fromBits(kx_int64_loc_bits(a) + kx_int64_loc_bits(b));
}
inline int64 tts_kx_int64_sub(int64 a, int64 b) {
  return kx_int64_loc_fromBits(kx_int64_loc_bits(a) - kx_int64_loc_bits(b));
}
inline int64 tts_kx_int64_neg(int64 a) { return kx_int64_loc_fromBits(0u - kx_int64_loc_bits(a)); }

// count 1..31 shifts left, -1..-31 shifts right arithmetically, 0 keeps the
// value; 32 or more in either direction gives 0 (also for negative values).
inline int64 tts_kx_int64_shift(int64 v, int8_t count) {
  if (count >= 32 || count <= -32) return int64{0, 0};
  uint64_t bits = kx_int64_loc_bits(v);
  if (count > 0) return kx_int64_loc_fromBits(bits << count);
  if (count < 0) {
    // Arithmetic shift written on unsigned bits: fill with the sign.
    unsigned n = (unsigned)-count;
    uint64_t fill = (v.high < 0) ? ~(~(uint64_t)0 >> n) : 0;
    return kx_int64_loc_fromBits((bits >> n) | fill);
  }
  return v;
}

inline int64 tts_kx_int64_mul_i32_i32(TAMR_S32 a, TAMR_S32 b) {
  return kx_int64_loc_fromBits((uint64_t)((int64_t)a * (int64_t)b));
}
inline int64 tts_kx_int64_mul_i64_i32(int64 v, TAMR_S32 b) {
  return kx_int64_loc_fromBits(kx_int64_loc_bits(v) * (uint64_t)(int64_t)b);
}
// Quotient truncated toward zero. A zero divisor gives 0; the one quotient
// that does not fit (minimum / -1) wraps to the minimum.
int64 tts_kx_int64_div_i64_i32(int64 v, TAMR_S32 b);

// ---- fix16 ----------------------------------------------------------------

inline fix16 tts_kx_fix16_add(fix16 a, fix16 b) {
  TAMR_U32 sum = (TAMR_U32)a + (TAMR_U32)b;
  // Same signs in, different sign out.
  if ((~((TAMR_U32)a ^ (TAMR_U32)b) & ((TAMR_U32)a ^ sum)) & 0x80000000u) return KX_FIX16_OVERFLOW;
  return (fix16)sum;
}

inline fix16 tts_kx_fix16_sub(fix16 a, fix16 b) {
  TAMR_U32 diff = (TAMR_U32)a - (TAMR_U32)b;
  // Different signs in, and the result's sign differs from a's.
  if ((((TAMR_U32)a ^ (TAMR_U32)b) & ((TAMR_U32)a ^ diff)) & 0x80000000u) return KX_FIX16_OVERFLOW;
  return (fix16)diff;
}

inline fix16 tts_kx_fix16_sadd(fix16 a, fix16 b) {
  fix16 r = tts_kx_fix16_add(a, b);
  if (r == KX_FIX16_OVERFLOW) return a > 0 ? KX_FIX16_MAX : KX_FIX16_MIN;
  return r;
}

// An overflowing a - b with a >= 0 can only have gone past the top (0 minus
// the minimum included), so a non-negative a saturates to the maximum.
inline fix16 tts_kx_fix16_ssub(fix16 a, fix16 b) {
  fix16 r = tts_kx_fix16_sub(a, b);
  if (r == KX_FIX16_OVERFLOW) return a >= 0 ? KX_FIX16_MAX : KX_FIX16_MIN;
  return r;
}

// Exact product / 65536 rounded toward minus infinity; overflow when the
// exact product lies outside [-2^47, 2^47).
inline fix16 tts_kx_fix16_mul(fix16 a, fix16 b) {
  int64_t p = (int64_t)a * (int64_t)b;
  if (p < -((int64_t)1 << 47) || p >= ((int64_t)1 << 47)) return KX_FIX16_OVERFLOW;
  return (fix16)(p >> 16);  // arithmetic shift: floor
}

inline fix16 tts_kx_fix16_smul(fix16 a, fix16 b) {
  fix16 r = tts_kx_fix16_mul(a, b);
  if (r == KX_FIX16_OVERFLOW) return ((a >= 0) == (b >= 0)) ? KX_FIX16_MAX : KX_FIX16_MIN;
  return r;
}

// |a| * 65536 / |b| truncated, negated when exactly one operand is negative;
// overflow for b = 0 or a magnitude of 2^31 or more.
inline fix16 tts_kx_fix16_div(fix16 a, fix16 b) {
  if (b == 0) return KX_FIX16_OVERFLOW;
  uint64_t ua = a < 0 ? (uint64_t)0 - (uint64_t)(int64_t)a : (uint64_t)a;
  uint64_t ub = b < 0 ? (uint64_t)0 - (uint64_t)(int64_t)b : (uint64_t)b;
  uint64_t q = (ua << 16) / ub;
  if (q >= ((uint64_t)1 << 31)) return KX_FIX16_OVERFLOW;
  return ((a < 0) != (b < 0)) ? -(fix16)q : (fix16)q;
}

inline fix16 tts_kx_fix16_sdiv(fix16 a, fix16 b) {
  fix16 r = tts_kx_fix16_div(a, b);
  if (r == KX_FIX16_OVERFLOW) return ((a >= 0) == (b >= 0)) ? KX_FIX16_MAX : KX_FIX16_MIN;
  return r;
}

// e^x: 0x7FFFFFFF above 681391, 0 below -726817, else twelve terms of the
// Taylor series in 64-bit arithmetic.
fix16 tts_kx_fix16_exp(fix16 x);

// As tts_kx_fix16_exp, remembering results in two caller-owned arrays of
// KX_FIX16_EXP_CACHE_SIZE entries (keys and values). Null arrays compute
// without a cache.
fix16 tts_kx_fix16_exp_cache(fix16 x, fix16 *keys, fix16 *values);

// Floor of log2 x for x >= 1; 0 for x = 0.
TAMR_U32 tts_kx_uint32_log2(TAMR_U32 x);

#endif
