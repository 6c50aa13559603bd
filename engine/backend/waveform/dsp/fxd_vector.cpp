// Vector helpers of the fixed-point library: copies and fills, energy,
// interpolation between vectors, evenly spaced values, bounded scalar
// decoding and interpolation, and the additive random generator.
#include "backend/waveform/dsp/fxd.h"
#include "platform/cstdlib.h"

namespace {

// Copies and fills vectors, blends and spaces values, and draws pseudo-random numbers in fixed
// point. The public copy and fill functions are typed shells over three templates. Both bounded
// interpolations settle the end points first and then share one formula for the inside, differing
// in whether the slope is computed or passed in. The random generator keeps its state in a
// caller's record, which has to be initialised before the first draw.
template <typename T>
void hlp_Copy(const T *src, T *dst, TAMR_S32 n) {
  // The test also stops a negative n from becoming a huge size_t.
  if (n > 0) tts_kx_cstdlib_memcpy(dst, src, (size_t)n * sizeof(T));
}
template <typename T>
void hlp_Move(const T *src, T *dst, TAMR_S32 n) {
  if (n > 0) tts_kx_cstdlib_memmove(dst, src, (size_t)n * sizeof(T));
}
template <typename T>
void hlp_Fill(T *dst, T value, TAMR_S32 n) {
  for (TAMR_S32 i = 0; i < n; ++i) dst[i] = value;
}

// Shared end-point rules of the bounded interpolations; false when x lies
// strictly between x0 and x1.
bool hlp_BoundedEnds(TAMR_S16 x, TAMR_S16 x0, TAMR_S16 x1, TAMR_S16 y0, TAMR_S16 y1, TAMR_S32 s, TAMR_S16 *out) {
  // Once both tests fail, x0 < x < x1 holds, so the callers can divide by x1 - x0.
  if (x <= x0) {
    *out = KX_WRAP16(KX_SHL32_WRAP((TAMR_S32)y0, s));
    return true;
  }
  if (x >= x1) {
    // A result with bit 15 set is replaced by the maximum: y1 = 20000 with s = 1 gives 40000,
    // returned as 32767.
    const TAMR_S32 v = KX_SHL32_WRAP((TAMR_S32)y1, s);
    *out = (v & 0x8000) != 0 ? 0x7FFF : KX_WRAP16(v);
    return true;
  }
  return false;
}

// The slope is in Q(15 + k); shifting by s less leaves the rise on the same scale as y0 << s.
TAMR_S16 hlp_Between(TAMR_S16 x, TAMR_S16 x0, TAMR_S16 y0, TAMR_S32 slope, TAMR_S32 s, TAMR_S32 k) {
  const TAMR_S32 rise = KX_SHR32(KX_MUL32((TAMR_S32)x - x0, slope), k - s + 15);
  return KX_WRAP16(KX_ADD32_WRAP(KX_SHL32_WRAP((TAMR_S32)y0, s), rise));
}

constexpr TAMR_S16 kRandomSeeds[5] = {(TAMR_S16)44375, (TAMR_S16)57058, 30892, (TAMR_S16)55320, 16950};

}  // namespace

void tts_kx_WZ_S32ToWZ_S32(const TAMR_S32 *src, TAMR_S32 *dst, TAMR_S32 n) { hlp_Copy(src, dst, n); }
void tts_kx_WZ_U16ToWZ_U16(const TAMR_U16 *src, TAMR_U16 *dst, TAMR_S32 n) { hlp_Copy(src, dst, n); }
void tts_kx_WZ_S16ToWZ_S16(const TAMR_S16 *src, TAMR_S16 *dst, TAMR_S32 n) { hlp_Copy(src, dst, n); }
void tts_kx_OverlapWZ_S16ToWZ_S16(const TAMR_S16 *src, TAMR_S16 *dst, TAMR_S32 n) { hlp_Move(src, dst, n); }
void tts_kx_OverlapWZ_S32ToWZ_S32(const TAMR_S32 *src, TAMR_S32 *dst, TAMR_S32 n) { hlp_Move(src, dst, n); }
void tts_kx_FillZeroWZ_S32(TAMR_S32 *dst, TAMR_S32 n) { hlp_Fill<TAMR_S32>(dst, 0, n); }
void tts_kx_FillZeroWZ_S16(TAMR_S16 *dst, TAMR_S32 n) { hlp_Fill<TAMR_S16>(dst, 0, n); }
void tts_kx_FillZeroWZ_U16(TAMR_U16 *dst, TAMR_S32 n) { hlp_Fill<TAMR_U16>(dst, 0, n); }
void tts_kx_FillWZ_S16(TAMR_S16 *dst, TAMR_S16 value, TAMR_S32 n) { hlp_Fill(dst, value, n); }
void tts_kx_FillWZ_S32(TAMR_S32 *dst, TAMR_S32 value, TAMR_S32 n) { hlp_Fill(dst, value, n); }

void tts_kx_fxd_Energy(const TAMR_S16 *x, TAMR_S32 *sum, TAMR_S32 n) {
  TAMR_S32 acc = 0;
  for (TAMR_S32 i = 0; i < n; ++i) acc = KX_ADD32(acc, tts_kx_fxd_S32FractMultS32S32(x[i], x[i]));
  *sum = acc;
}

void tts_kx_fxd_InterpolateVectors(const TAMR_S16 *a, const TAMR_S16 *b, TAMR_S16 *out, TAMR_S16 w_Q15, TAMR_S32 n) {
  // The weights add up to 32767, not 32768, so even w = 0 scales slightly: 16384 comes out as
  // 16383.
  const TAMR_S32 rest_Q15 = 32767 - w_Q15;
  for (TAMR_S32 i = 0; i < n; ++i) {
    const TAMR_S32 sum = KX_ADD32(KX_SHL32(KX_MUL32(a[i], rest_Q15), 1), KX_SHL32(KX_MUL16_16(w_Q15, b[i]), 1));
    out[i] = KX_WRAP16(sum >> 16);
  }
}

void tts_kx_fxd_InterpolateVectors_32BIT(const TAMR_S32 *a, const TAMR_S32 *b, TAMR_S32 *out, TAMR_S32 w_Q23,
                                         TAMR_S32 n) {
  // Here the weights add up to exactly 1.0, so w = 0 returns a unchanged.
  const TAMR_S32 rest_Q23 = KX_SUB32((TAMR_S32)1 << 23, w_Q23);
  for (TAMR_S32 i = 0; i < n; ++i)
    out[i] = KX_ADD32(tts_kx_fxd_S32ShMultRndS32S32(a[i], rest_Q23, 23), tts_kx_fxd_S32ShMultRndS32S32(b[i], w_Q23, 23));
}

// Places n values strictly between a and b: for 0, 100 and n = 3 the step is 25 and the output 25,
// 50, 75.
TAMR_S32 tts_kx_fxd_LinSpace(TAMR_S16 *out, TAMR_S16 a, TAMR_S16 b, TAMR_S32 n) {
  if (n <= 0) return -1;
  // n + 1 in Q8 must fit 16 bits; it wraps to 0 when n + 1 is a multiple of 256, which is refused
  // before the division.
  const TAMR_S32 divisor = KX_WRAP16(KX_SHL32_WRAP(n + 1, 8));
  if (divisor == 0) return -1;
  const TAMR_S32 step = ((TAMR_S32)KX_WRAP16((TAMR_S32)b - a) * 512 / divisor) >> 1;
  for (TAMR_S32 i = 0; i < n; ++i) out[i] = KX_WRAP16(KX_ADD32_WRAP(a, KX_MUL32_WRAP(i + 1, step)));
  return 0;
}

TAMR_S16 tts_kx_fxd_ScalarDecodeWithBounds(TAMR_S32 index, TAMR_S16 lo, TAMR_S16 hi, TAMR_S32 levels, TAMR_S32 flag) {
  // A single level has no step, and leaving here avoids dividing by levels - 1 = 0.
  if (flag != 0 || levels == 1) return lo;
  const TAMR_S32 range = KX_WRAP16((TAMR_S32)hi - lo);
  return KX_WRAP16(lo + KX_DIV32(KX_MUL32(range, index), levels - 1));
}

TAMR_S16 tts_kx_fxd_BoundedLinearInterpolation(TAMR_S16 x, TAMR_S16 x0, TAMR_S16 x1, TAMR_S16 y0, TAMR_S16 y1,
                                               TAMR_S32 s) {
  TAMR_S16 end;
  if (hlp_BoundedEnds(x, x0, x1, y0, y1, s, &end)) return end;
  const TAMR_S32 dx = (TAMR_S32)x1 - x0, dy = (TAMR_S32)y1 - y0;
  if (dy == 0) return KX_WRAP16(KX_SHL32_WRAP((TAMR_S32)y0, s));
  // k: halvings of dx / dy (as u16) until it is at most 2, so that dy << k
  // comes close to dx and the slope keeps its precision.
  TAMR_U32 r = (TAMR_U16)(dx / dy);
  TAMR_S32 k = 0;
  // For dx = 1000 and dy = 100, r goes 10, 5, 2 and k becomes 2. Then t = 400, the slope is 13107,
  // and an x 500 above x0 adds 500 * 13107 >> 17 = 49.
  while (r > 2) {
    r >>= 1;
    ++k;
  }
  const TAMR_S32 t = KX_WRAP16(KX_SHL32_WRAP(dy, k));
  // Equal values would give 32768, one more than 16 bits hold.
  const TAMR_S32 slope = t == dx ? 0x7FFF : KX_MUL32(t, 32768) / dx;
  return hlp_Between(x, x0, y0, slope, s, k);
}

// Needs no division: the caller supplies the slope, in Q(15 + slopeShift).
TAMR_S16 tts_kx_fxd_BoundedConstantLinearInterpolation(TAMR_S16 x, TAMR_S16 x0, TAMR_S16 x1, TAMR_S16 y0,
                                                       TAMR_S16 y1, TAMR_S32 slope, TAMR_S32 s, TAMR_S32 slopeShift) {
  TAMR_S16 end;
  if (hlp_BoundedEnds(x, x0, x1, y0, y1, s, &end)) return end;
  return hlp_Between(x, x0, y0, slope, s, slopeShift);
}

// Returns the first seed itself; no draw has taken place yet.
TAMR_S16 tts_kx_InitRandom(KxFxdRandom *state) {
  for (int i = 0; i < 5; ++i) state->table[i] = kRandomSeeds[i];
  state->j = 1;
  state->k = 4;
  return kRandomSeeds[0];
}

TAMR_S16 tts_kx_RandomWZ_S16(TAMR_S16 scale_Q15, KxFxdRandom *state) {
  // Indexes outside the table (a corrupted state) restart from the seeds' ones.
  if (state->j < 0 || state->j > 4) state->j = 1;
  if (state->k < 0 || state->k > 4) state->k = 4;
  // The sum wraps at 16 bits: the first draw adds -8478 (seed 57058) and 16950 to give 8472, which
  // a scale of 16384 halves to 4236.
  const TAMR_S16 f = KX_WRAP16((TAMR_S32)state->table[state->j] + state->table[state->k]);
  state->table[state->k] = f;
  // Both indexes step down and wrap together, so their distance in the ring of five stays the
  // same.
  state->j = state->j == 0 ? 4 : state->j - 1;
  state->k = state->k == 0 ? 4 : state->k - 1;
  return KX_WRAP16(KX_MUL16_16(scale_Q15, f) >> 15);
}

void tts_kx_RandomWZ_S16Vector(TAMR_S16 *out, TAMR_S16 scale_Q15, TAMR_S32 n, KxFxdRandom *state) {
  for (TAMR_S32 i = 0; i < n; ++i) out[i] = tts_kx_RandomWZ_S16(scale_Q15, state);
}
