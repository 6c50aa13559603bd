// The out-of-line part of the fixed-point kit: 64-bit division, the series
// exponential with and without its cache, and the integer log2.
#include "platform/fix16.h"

namespace {

// Arguments beyond which e^x leaves the 16.16 range (or rounds to 0).
constexpr fix16 kExpMaxArg = 681391;
constexpr fix16 kExpMinArg = -726817;
constexpr fix16 kExpOfOne = 178145;  // e in 16.16

// The four answers that need no series; false when x needs the series.
inline bool fix16_loc_expSpecial(fix16 x, fix16 *result) {
  if (x == 0) {
    *result = KX_FIX16_ONE;
  } else if (x == KX_FIX16_ONE) {
    *result = kExpOfOne;
  } else if (x > kExpMaxArg) {
    *result = KX_FIX16_MAX;
  } else if (x < kExpMinArg) {
    *result = 0;
  } else {
    return false;
  }
  return true;
}

// 1 + x + x^2/2! + ... + x^11/11!, each power rounded down to 16.16 before
// its division. The product term * x is formed exactly: above |x| of about
// 7.05 it no longer fits 64 bits, and a wrapped product would make the sum
// meaningless. The twelve-term series turns negative below x of about -3.9;
// e^x is positive, so a negative sum is answered with 0.
constexpr int64_t kFactorials[10] = {2,    6,     24,     120,     720,
                                     5040, 40320, 362880, 3628800, 39916800};  // 2! .. 11!

fix16 fix16_loc_expSeries(fix16 x) {
  int64_t sum = (int64_t)KX_FIX16_ONE + x;
  __int128 term = x;
  // Unrolled, so that each division is by a constant.
#pragma GCC unroll 10
  for (int k = 0; k < 10; ++k) {
    term = (term * x) >> 16;                // floor; |term| stays below 2^55 over the series range
    sum += (int64_t)term / kFactorials[k];  // truncated toward zero
  }
  if (sum < 0) return 0;
  if (sum > KX_FIX16_MAX) return KX_FIX16_MAX;  // not reached below the limit
  return (fix16)sum;
}

}  // namespace

int64 tts_kx_int64_div_i64_i32(int64 v, TAMR_S32 b) {
  if (b == 0) return int64{0, 0};
  uint64_t bits = kx_int64_loc_bits(v);
  bool negV = v.high < 0;
  uint64_t mag = negV ? 0u - bits : bits;  // |INT64_MIN| stays 2^63 as unsigned
  uint64_t magB = b < 0 ? (uint64_t)0 - (uint64_t)(int64_t)b : (uint64_t)b;
  uint64_t q = mag / magB;
  return kx_int64_loc_fromBits((negV != (b < 0)) ? 0u - q : q);
}

fix16 tts_kx_fix16_exp(fix16 x) {
  fix16 r;
  if (fix16_loc_expSpecial(x, &r)) return r;
  return fix16_loc_expSeries(x);
}

fix16 tts_kx_fix16_exp_cache(fix16 x, fix16 *keys, fix16 *values) {
  fix16 r;
  if (fix16_loc_expSpecial(x, &r)) return r;
  if (keys == nullptr || values == nullptr) return fix16_loc_expSeries(x);
  // x = 0 never gets here, so a zero-filled key never matches falsely.
  TAMR_U32 slot = (TAMR_U32)(x ^ (x >> 4)) & (KX_FIX16_EXP_CACHE_SIZE - 1);
  if (keys[slot] == x) return values[slot];
  r = fix16_loc_expSeries(x);
  keys[slot] = x;
  values[slot] = r;
  return r;
}

TAMR_U32 tts_kx_uint32_log2(TAMR_U32 x) {
  if (x == 0) return 0;
  return 31u - (TAMR_U32)__builtin_clz(x);
}
