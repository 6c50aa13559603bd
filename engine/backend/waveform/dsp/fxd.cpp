// Scalar operations of the fixed-point library: saturating arithmetic, the
// 63-bit accumulator, rounded products, divisions, norms, roots, the log and
// power table lookups and the cosine.
#include "backend/waveform/dsp/fxd.h"

namespace {

// The 16-bit halves of a 32-bit value: low as unsigned, high arithmetic.
inline TAMR_S32 hlp_Low16(TAMR_S32 a) { return (TAMR_S32)((TAMR_U32)a & 0xFFFFu); }
inline TAMR_S32 hlp_High16(TAMR_S32 a) { return a >> 16; }

inline TAMR_U32 hlp_Abs(TAMR_S32 a) { return a < 0 ? 0u - (TAMR_U32)a : (TAMR_U32)a; }

// Largest r with r * r <= a by the bitwise search from `topBit` down (an
// exact square ends the search early; the answer is the same either way).
TAMR_U32 hlp_BitSqrt(TAMR_U32 a, TAMR_U32 topBit) {
  TAMR_U32 r = 0;
  for (TAMR_U32 bit = topBit; bit != 0; bit >>= 1) {
    const TAMR_U32 t = r | bit;
    const TAMR_U32 sq = t * t;  // t <= 0xFFFF: fits 32 bits
    if (sq <= a) {
      r = t;
      if (sq == a) break;
    }
  }
  return r;
}

}  // namespace

// ---- saturating arithmetic --------------------------------------------------

TAMR_S16 tts_kx_fxd_S16SatAddS16S16(TAMR_S16 a, TAMR_S16 b) { return KX_SAT16((TAMR_S32)a + (TAMR_S32)b); }

TAMR_S16 tts_kx_fxd_S16SatSubS16S16(TAMR_S16 a, TAMR_S16 b) { return KX_SAT16((TAMR_S32)a - (TAMR_S32)b); }

TAMR_S32 tts_kx_fxd_S32SatAddS32S32(TAMR_S32 a, TAMR_S32 b) {
  const TAMR_S32 sum = KX_ADD32_WRAP(a, b);  // overflow is detected below
  if (((a ^ sum) & (b ^ sum)) < 0) return a >= 0 ? INT32_MAX : INT32_MIN;
  return sum;
}

TAMR_S32 tts_kx_fxd_S32SatSubS32S32(TAMR_S32 a, TAMR_S32 b) {
  const TAMR_S32 diff = KX_SUB32_WRAP(a, b);
  if (((a ^ b) & (a ^ diff)) < 0) return a >= 0 ? INT32_MAX : INT32_MIN;
  return diff;
}

void tts_kx_fxd_S64SatAddS32S32(TAMR_S32 *hi, TAMR_S32 *lo, TAMR_S32 a) {
  const TAMR_S32 l = *lo;
  const TAMR_S32 c = KX_ADD32_WRAP(l, a);  // the carry out of it moves into hi
  const bool overflow = ((l ^ a) >= 0) && ((c ^ l) < 0);
  if (!overflow) {
    *lo = c;
    if (*hi > 0 && c < 0) {
      *hi -= 1;
      *lo = KX_ADD32_WRAP(c, INT32_MIN);  // c + 2^31
    } else if (*hi < 0 && c > 0) {
      *hi += 1;
      *lo = KX_SUB32_WRAP(c, INT32_MIN);  // c - 2^31
    }
  } else if (l >= 0) {
    *hi = tts_kx_fxd_S32SatAddS32S32(*hi, 1);
    *lo = (TAMR_S32)((TAMR_U32)c & 0x7FFFFFFFu);
  } else {
    *hi = tts_kx_fxd_S32SatAddS32S32(*hi, -1);
    *lo = (TAMR_S32)((TAMR_U32)c | 0x80000000u);
  }
}

int tts_kx_fxd_S64Compare(TAMR_S32 hiA, TAMR_S32 loA, TAMR_S32 hiB, TAMR_S32 loB) {
  if (hiA != hiB) return hiA < hiB ? -1 : 1;
  if (loA != loB) return loA < loB ? -1 : 1;
  return 0;
}

// ---- multiplications ---------------------------------------------------------

TAMR_S32 tts_kx_fxd_S32FractMultS32S32(TAMR_S32 a, TAMR_S32 b) {
  const TAMR_S32 p = KX_MUL32(a, b);
  if (p >= 0x40000000) return INT32_MAX;
  return KX_SHL32(p, 1);
}

TAMR_S32 tts_kx_fxd_S32ShMultRndS32S32(TAMR_S32 a, TAMR_S32 b, TAMR_S32 n) {
  if (n < 16) n = 16;
  if (n > 32) n = 32;
  const TAMR_S32 aL = hlp_Low16(a), aH = hlp_High16(a);
  const TAMR_S32 bL = hlp_Low16(b), bH = hlp_High16(b);
  const TAMR_U32 lowProduct = ((TAMR_U32)aL * (TAMR_U32)bL + 0x8000u) >> 16;
  // The middle sum wraps when both operands are large; the checked build
  // reports that, since the result is then not the rounded product.
  TAMR_S32 m = KX_ADD32(KX_ADD32(KX_MUL32(aL, bH), KX_MUL32(aH, bL)), (TAMR_S32)lowProduct);
  if (n > 16) m = KX_ADD32(m, (TAMR_S32)(1u << (n - 17))) >> (n - 16);
  return KX_ADD32_SHL(m, KX_MUL32(aH, bH), 32 - n);
}

TAMR_S32 tts_kx_fxd_S32ShMultRndS32S16(TAMR_S32 a, TAMR_S16 b, TAMR_S32 n) {
  if (n < 0) n = 0;
  if (n > 16) n = 16;
  const TAMR_S32 aL = hlp_Low16(a), aH = hlp_High16(a);
  const TAMR_S32 round = n > 0 ? (TAMR_S32)(1u << (n - 1)) : 0;
  const TAMR_S32 low = KX_ADD32(KX_MUL32(aL, b), round) >> n;
  return KX_ADD32_SHL(low, KX_MUL32(aH, b), 16 - n);
}

TAMR_S32 tts_kx_fxd_S32MultIntS32FractS16(TAMR_S32 a, TAMR_S16 b) {
  return tts_kx_fxd_S32ShMultRndS32S16(a, b, 16) >> 16;
}

TAMR_S32 tts_kx_fxd_S32ShDPFMultS32S16(TAMR_S16 hi, TAMR_S16 lo, TAMR_S16 b) {
  const TAMR_S32 lowPart = KX_WRAP16(KX_MUL16_16(lo, b) >> 15);
  return KX_ADD32(KX_SHL32(KX_MUL16_16(hi, b), 1), KX_SHL32(lowPart, 1));
}

TAMR_S32 tts_kx_fxd_S32Q1616MultS32S32(TAMR_S32 a, TAMR_S32 b) {
  TAMR_S16 aH, aL, bH, bL;
  tts_kx_fxd_DPFExtractS32S16S16(a, &aH, &aL);
  tts_kx_fxd_DPFExtractS32S16S16(b, &bH, &bL);
  // 2 * aL * bL <= 2 * 32767^2 stays below 2^31.
  TAMR_S32 r = (TAMR_S32)((TAMR_U32)(2 * KX_MUL16_16(aL, bL)) >> 15);
  r = tts_kx_fxd_S32SatAddS32S32(r, 2 * KX_MUL16_16(aH, bL));
  r = tts_kx_fxd_S32SatAddS32S32(r, 2 * KX_MUL16_16(aL, bH));
  return tts_kx_fxd_S32SatAddS32S32(r, KX_SHL32(KX_MUL16_16(aH, bH), 16));
}

TAMR_S32 tts_kx_S32ComposeDPFS16S16(TAMR_S16 hi, TAMR_S16 lo) {
  return KX_ADD32(KX_SHL32((TAMR_S32)hi, 16), 2 * (TAMR_S32)lo);
}

void tts_kx_fxd_DPFExtractS32S16S16(TAMR_S32 x, TAMR_S16 *hi, TAMR_S16 *lo) {
  const TAMR_S32 h = x >> 16;
  *hi = (TAMR_S16)h;
  *lo = (TAMR_S16)((x >> 1) - h * 32768);  // 0 ... 32767
}

// ---- divisions, norms, roots --------------------------------------------------

TAMR_S32 tts_kx_fxd_S32FractDivS32S16(TAMR_S32 a, TAMR_S16 b) {
  if (b == 0) return a >= 0 ? INT32_MAX : INT32_MIN;
  const TAMR_S32 q = KX_DIV32_WRAP(a, b);
  const TAMR_S32 r = KX_SUB32_WRAP(a, KX_MUL32_WRAP(q, b));  // |r| < |b|
  return KX_ADD32(KX_MUL32(q, 32768), (r * 32768) / b);
}

TAMR_S16 tts_kx_fxd_S16FractDivS32S32(TAMR_S32 a, TAMR_S32 b) {
  const bool negative = (a < 0) != (b < 0);
  const TAMR_U32 ua = hlp_Abs(a), ub = hlp_Abs(b);
  TAMR_S32 q;
  if (ub == 0 || ua >= ub) {
    q = 32767;
  } else {
    // num < ub <= 2^31, so num << 1 fits 32 bits.
    TAMR_U32 num = ua;
    q = 0;
    for (int i = 0; i < 15; ++i) {
      num <<= 1;
      q <<= 1;
      if (num >= ub) {
        num -= ub;
        q |= 1;
      }
    }
  }
  return (TAMR_S16)(negative ? -q : q);
}

TAMR_S16 tts_kx_fxd_S16NormS16(TAMR_S16 a) {
  if (a == 0) return 0;
  if (a == -1) return 15;
  TAMR_S32 v = a < 0 ? ~(TAMR_S32)a : a;
  TAMR_S16 n = 0;
  while (v < 0x4000) {
    v <<= 1;
    ++n;
  }
  return n;
}

TAMR_S16 tts_kx_fxd_S16NormS32(TAMR_S32 x) {
  if (x == 0) return 0;
  if (x == -1) return 31;
  TAMR_U32 v = (TAMR_U32)(x < 0 ? ~x : x);
  TAMR_S16 n = 0;
  while (v < 0x40000000u) {
    v <<= 1;
    ++n;
  }
  return n;
}

TAMR_U16 tts_kx_fxd_U16SqrtS32(TAMR_S32 a) {
  // Inputs answered with the nearest root rather than the rounded-down one.
  static constexpr TAMR_S32 kDirect[10][2] = {{1024, 32}, {1408, 38}, {2048, 45}, {2560, 51}, {2816, 53},
                                              {3520, 59}, {4096, 64}, {5120, 72}, {5632, 75}, {7040, 84}};
  if (a < 0) return 0;
  for (const auto &row : kDirect)
    if (row[0] == a) return (TAMR_U16)row[1];
  return (TAMR_U16)hlp_BitSqrt((TAMR_U32)a, 0x8000u);
}

TAMR_U16 tts_kx_fxd_U16SqrtU32(TAMR_U32 a) { return (TAMR_U16)hlp_BitSqrt(a, 0x8000u); }

TAMR_U16 tts_kx_fxd_U16FractSqrtS32(TAMR_S32 a) {
  if (a < 0) return 0;
  TAMR_U32 r = 0;
  for (TAMR_U32 bit = 0x8000u; bit != 0; bit >>= 1) {
    const TAMR_U32 t = r | bit;
    // t never exceeds 0x8000 when this is taken (a < 2^31), so 2 t^2 fits.
    const TAMR_U32 twice = t <= 0x8000u ? 2u * t * t : 0xFFFFFFFFu;
    if (twice <= (TAMR_U32)a) {
      r = t;
      if (twice == (TAMR_U32)a) break;
    }
  }
  return (TAMR_U16)r;
}

TAMR_S32 tts_kx_fxd_S32SqrtS32_sys32(TAMR_U32 a) { return (TAMR_S32)hlp_BitSqrt(a, 0x8000u); }

// ---- table lookups and the cosine ----------------------------------------------

TAMR_S16 tts_kx_fxd_S16Lookup10Log10S16S16(TAMR_S16 x, const TAMR_S16 *table) {
  const TAMR_S32 xv = x < 0 ? 0 : x;
  const TAMR_S32 i = xv >> 5;
  if (i == 1023) return 0;
  const TAMR_S32 d = (TAMR_S32)table[i + 1] - (TAMR_S32)table[i];
  const TAMR_S32 term = (d * (xv - 32 * i) * 2 + 0x8000) >> 24;  // |d * f * 2| < 2^22
  return KX_WRAP16((TAMR_S32)(TAMR_U16)table[i] + term);
}

TAMR_U16 tts_kx_fxd_U16LookupPow10U16U16(TAMR_U16 x, const TAMR_U16 *table) {
  TAMR_S32 i = x >> 5;
  TAMR_S32 f = x - 32 * i;
  if (i > 1023) {
    i = 1023;
    f = x - 32736;
  }
  const TAMR_S32 d = (TAMR_S32)table[i + 1] - (TAMR_S32)table[i];
  const TAMR_S32 term = KX_ADD32(KX_MUL32(d, f), 16) >> 5;
  return (TAMR_U16)(TAMR_U32)((TAMR_S32)table[i] + term);
}

TAMR_S32 tts_kx_fxd_S32CosS32(TAMR_S32 x_Q16) {
  constexpr TAMR_U32 kTwoPi = 411774, kPi = 205887;
  TAMR_U32 n = hlp_Abs(x_Q16);
  // Repeated subtraction of 2 pi while above it, in one step.
  if (n > kTwoPi) n = (n - 1) % kTwoPi + 1;
  bool negative = false;
  if (n >= 102944 && n <= kPi) {
    n = kPi - n;
    negative = true;
  } else if (n >= 205888 && n <= 308830) {
    n = n - kPi;
    negative = true;
  } else if (n > 308830) {
    n = kTwoPi - n;
  }
  // cos n ~ 1 + s (t - 0.4967) with s = n^2 and t = 0.0355 s, all Q16.
  const TAMR_S32 s = tts_kx_fxd_S32Q1616MultS32S32((TAMR_S32)n, (TAMR_S32)n);
  const TAMR_S32 t = tts_kx_fxd_S32Q1616MultS32S32(2328, s);
  const TAMR_S32 u = tts_kx_fxd_S32Q1616MultS32S32(t - 32551, s);
  const TAMR_S32 r = u + 65536;
  return negative ? -r : r;
}
