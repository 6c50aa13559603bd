// Filters of the fixed-point library: high-pass input filters, all-pole and
// all-zero prediction filters over linear and circular memories, a
// pole-zero filter, filters run directly on cosine pairs, and an all-zero
// filter run backwards.
#include "backend/waveform/dsp/fxd.h"
#include "platform/cstdlib.h"

namespace {

// a * v / 2^sh from the 16-bit halves of v: (a * low) >> sh plus
// (a * high) << (16 - sh); sh in 0 ... 16.
inline TAMR_S32 hlp_SplitProduct(TAMR_S16 a, TAMR_S32 v, TAMR_S32 sh) {
  const TAMR_S32 low = KX_MUL32((TAMR_S32)a, (TAMR_S32)((TAMR_U32)v & 0xFFFFu)) >> sh;
  return KX_ADD32_SHL(low, KX_MUL32((TAMR_S32)a, v >> 16), 16 - sh);
}

inline TAMR_S32 hlp_ClampShift(TAMR_S32 sh, TAMR_S32 lo, TAMR_S32 hi) { return sh < lo ? lo : (sh > hi ? hi : sh); }

// Moves the last m states of a linear memory of m + n to its front.
void hlp_KeepLast(TAMR_S32 *mem, TAMR_S32 m, TAMR_S32 n) {
  if (m > 0 && n > 0) tts_kx_cstdlib_memmove(mem, mem + n, (size_t)m * sizeof(TAMR_S32));
}

// All-pole filter on a linear memory with a caller-chosen product.
template <typename Product>
void hlp_FastAllPole(const TAMR_S16 *x, TAMR_S16 *y, TAMR_S32 n, TAMR_S32 d, TAMR_S32 m, TAMR_S32 *mem,
                     Product product) {
  for (TAMR_S32 i = 0; i < n; ++i) {
    TAMR_S32 f = KX_SHL32((TAMR_S32)x[i], d);
    for (TAMR_S32 j = 0; j < m; ++j) f = KX_SUB32(f, product(j, mem[i + m - 1 - j]));
    mem[i + m] = f;
    y[i] = KX_SAT16(KX_PSHR32(f, d));
  }
  hlp_KeepLast(mem, m, n);
}

// One second-order section 1 - 2c z^-1 + z^-2 over the pair (previous input,
// the one before) of `s`.
inline TAMR_S32 hlp_Section(TAMR_S32 in, TAMR_S16 c_Q15, const TAMR_S32 *s) {
  return KX_ADD32(KX_SUB32(in, tts_kx_fxd_S32ShMultRndS32S16(s[0], c_Q15, 14)), s[1]);
}

// A(z) applied to one input value through both branches: state holds, per
// branch, two cells per section and one cell for the (1 +- z^-1) term.
// With `update` the states advance; without it the call only evaluates.
TAMR_S32 hlp_LspBranches(TAMR_S32 in, const TAMR_S16 *cos_Q15, TAMR_S32 m, TAMR_S32 *state, bool update) {
  TAMR_S32 branch[2];
  for (TAMR_S32 b = 0; b < 2; ++b) {
    TAMR_S32 *s = state + b * (m + 1);
    TAMR_S32 v = in;
    for (TAMR_S32 k = 0; k < m / 2; ++k) {
      TAMR_S32 *cell = s + 2 * k;
      const TAMR_S32 out = hlp_Section(v, cos_Q15[2 * k + b], cell);
      if (update) {
        cell[1] = cell[0];
        cell[0] = v;
      }
      v = out;
    }
    TAMR_S32 *delay = s + m;
    branch[b] = b == 0 ? KX_ADD32(v, *delay) : KX_SUB32(v, *delay);
    if (update) *delay = v;
  }
  return KX_ADD32(branch[0], branch[1]) >> 1;
}

}  // namespace

void tts_kx_fxd_HighPassInputFilter(const TAMR_S16 *x, TAMR_S16 *y, TAMR_S32 n, TAMR_S16 g_Q15, TAMR_S16 *xPrev,
                                    TAMR_S16 *yPrev) {
  TAMR_S16 xp = *xPrev, yp = *yPrev;
  for (TAMR_S32 i = 0; i < n; ++i) {
    const TAMR_S16 xi = x[i];
    const TAMR_S16 feedback = KX_WRAP16(KX_ADD32(KX_SHL32(KX_MUL16_16(g_Q15, yp), 1), 0x8000) >> 16);
    const TAMR_S16 yi = tts_kx_fxd_S16SatAddS16S16(tts_kx_fxd_S16SatSubS16S16(xi, xp), feedback);
    y[i] = yi;
    xp = xi;
    yp = yi;
  }
  *xPrev = xp;
  *yPrev = yp;
}

void tts_kx_fxd_HighPrecisionHighPassInputFilter(TAMR_S16 *x, TAMR_S16 *y, TAMR_S32 n, TAMR_S32 g_Q24,
                                                 TAMR_S32 *xPrev, TAMR_S32 *yPrev) {
  TAMR_S32 xp = *xPrev, yp = *yPrev;
  for (TAMR_S32 i = 0; i < n; ++i) {
    TAMR_S32 xi = x[i];
    // Soft knee near full scale, written back into the input.
    if (xi > 32255)
      xi = 32255 + ((xi - 32255) >> 7);
    else if (xi < -32256)
      xi = -32256 - ((-xi - 32256) >> 7);
    x[i] = (TAMR_S16)xi;
    const TAMR_S32 diff = tts_kx_fxd_S32SatSubS32S32(xi, xp);
    const TAMR_S16 yi =
        KX_SAT16(tts_kx_fxd_S32SatAddS32S32(diff, tts_kx_fxd_S32ShMultRndS32S32(yp, g_Q24, 24)));
    y[i] = yi;
    xp = xi;
    yp = yi;
  }
  *xPrev = xp;
  *yPrev = yp;
}

void tts_kx_fxd_SynthesisFilter(const TAMR_S16 *x, TAMR_S16 *y, TAMR_S32 n, const TAMR_S16 *a_Q12, TAMR_S32 *mem,
                                TAMR_S32 m) {
  for (TAMR_S32 i = 0; i < n; ++i) {
    TAMR_S32 acc_Q14 = KX_SHL32((TAMR_S32)x[i], 14);
    for (TAMR_S32 j = 0; j < m; ++j) acc_Q14 = KX_SUB32(acc_Q14, hlp_SplitProduct(a_Q12[j], mem[j], 12));
    for (TAMR_S32 j = m - 1; j > 0; --j) mem[j] = mem[j - 1];
    if (m > 0) mem[0] = acc_Q14;
    y[i] = KX_SAT16(KX_PSHR32(acc_Q14, 14));
  }
}

void tts_kx_fxd_InverseSynthesisFilter(const TAMR_S16 *x, TAMR_S16 *y, TAMR_S32 n, const TAMR_S16 *a_Q12,
                                       TAMR_S32 *mem, TAMR_S32 m) {
  for (TAMR_S32 i = 0; i < n; ++i) {
    const TAMR_S32 in_Q14 = KX_SHL32((TAMR_S32)x[i], 14);
    TAMR_S32 acc_Q14 = in_Q14;
    for (TAMR_S32 j = 0; j < m; ++j) acc_Q14 = KX_ADD32(acc_Q14, hlp_SplitProduct(a_Q12[j], mem[j], 12));
    for (TAMR_S32 j = m - 1; j > 0; --j) mem[j] = mem[j - 1];
    if (m > 0) mem[0] = in_Q14;
    y[i] = KX_SAT16(KX_PSHR32(acc_Q14, 14));
  }
}

void tts_kx_fxd_FastSynthesisFilter(const TAMR_S16 *x, TAMR_S16 *y, TAMR_S32 n, TAMR_S32 sx, const TAMR_S16 *a,
                                    TAMR_S32 m, TAMR_S32 sh, TAMR_S32 *mem, TAMR_S32 so) {
  sh = hlp_ClampShift(sh, 0, 16);
  hlp_FastAllPole(x, y, n, so - sx, m, mem, [a, sh](TAMR_S32 j, TAMR_S32 v) { return hlp_SplitProduct(a[j], v, sh); });
}

void tts_kx_fxd_FastSynthesisFilterModuloBuffer(const TAMR_S16 *x, TAMR_S16 *y, TAMR_S32 n, TAMR_S32 sx,
                                                const TAMR_S16 *a, TAMR_S32 m, TAMR_S32 sh, TAMR_S32 *mem,
                                                TAMR_S32 *pos, TAMR_S32 so) {
  sh = hlp_ClampShift(sh, 0, 16);
  const TAMR_S32 d = so - sx;
  if (m <= 0) {
    for (TAMR_S32 i = 0; i < n; ++i) y[i] = KX_SAT16(KX_PSHR32(KX_SHL32((TAMR_S32)x[i], d), d));
    return;
  }
  TAMR_S32 p = *pos % m;
  if (p < 0) p += m;
  for (TAMR_S32 i = 0; i < n; ++i) {
    TAMR_S32 f = KX_SHL32((TAMR_S32)x[i], d);
    for (TAMR_S32 j = 0; j < m; ++j) {
      TAMR_S32 cell = p - 1 - j;
      if (cell < 0) cell += m;
      f = KX_SUB32(f, hlp_SplitProduct(a[j], mem[cell], sh));
    }
    mem[p] = f;
    p = p + 1 == m ? 0 : p + 1;
    y[i] = KX_SAT16(KX_PSHR32(f, d));
  }
  *pos = p;
}

void tts_kx_fxd_HighPrecisionFastSynthesisFilter(const TAMR_S16 *x, TAMR_S16 *y, TAMR_S32 n, TAMR_S32 sx,
                                                 const TAMR_S32 *a, TAMR_S32 m, TAMR_S32 sh, TAMR_S32 *mem,
                                                 TAMR_S32 so) {
  hlp_FastAllPole(x, y, n, so - sx, m, mem,
                  [a, sh](TAMR_S32 j, TAMR_S32 v) { return tts_kx_fxd_S32ShMultRndS32S32(v, a[j], sh); });
}

void tts_kx_fxd_FastInverseSynthesisFilter(const TAMR_S16 *x, TAMR_S16 *y, TAMR_S32 n, TAMR_S32 sx, const TAMR_S16 *a,
                                           TAMR_S32 m, TAMR_S32 sh, TAMR_S32 *mem, TAMR_S32 so) {
  sh = hlp_ClampShift(sh, 0, 16);
  const TAMR_S32 d = so - sx;
  for (TAMR_S32 i = 0; i < n; ++i) {
    const TAMR_S32 in = KX_SHL32((TAMR_S32)x[i], d);
    mem[i + m] = in;
    TAMR_S32 f = in;
    for (TAMR_S32 j = 0; j < m; ++j) f = KX_ADD32(f, hlp_SplitProduct(a[j], mem[i + m - 1 - j], sh));
    y[i] = KX_SAT16(KX_PSHR32(f, d));
  }
  hlp_KeepLast(mem, m, n);
}

void tts_kx_fxd_FastIirFilter(const TAMR_S16 *x, TAMR_S16 *y, TAMR_S32 n, TAMR_S32 sx, const TAMR_S16 *num,
                              TAMR_S32 p, const TAMR_S16 *den, TAMR_S32 q, TAMR_S32 sh, TAMR_S32 *mem, TAMR_S32 so) {
  sh = hlp_ClampShift(sh, 0, 16);
  const TAMR_S32 d = so - sx;
  const TAMR_S32 keep = p > q ? p : q;
  for (TAMR_S32 i = 0; i < n; ++i) {
    TAMR_S32 w = KX_SHL32((TAMR_S32)x[i], d);
    for (TAMR_S32 j = 0; j < q; ++j) w = KX_SUB32(w, hlp_SplitProduct(den[j], mem[i + keep - 1 - j], sh));
    mem[i + keep] = w;
    TAMR_S32 out = 0;
    for (TAMR_S32 j = 0; j <= p; ++j) out = KX_ADD32(out, hlp_SplitProduct(num[j], mem[i + keep - j], sh));
    y[i] = KX_SAT16(KX_PSHR32(out, d));
  }
  hlp_KeepLast(mem, keep, n);
}

TAMR_S16 tts_kx_fxd_LspSynthesisFilter(TAMR_S16 x, const TAMR_S16 *cos_Q15, TAMR_S32 m, TAMR_S32 *state, TAMR_S32 sh) {
  sh = hlp_ClampShift(sh, 0, 16);
  // Every section has a leading tap of 1, so A(z) y = y + r with r from the
  // past alone: evaluate r with a zero input, solve y = x - r, then run y
  // through to advance the states.
  const TAMR_S32 r = hlp_LspBranches(0, cos_Q15, m, state, false);
  const TAMR_S32 y = KX_SUB32(KX_SHL32((TAMR_S32)x, sh), r);
  hlp_LspBranches(y, cos_Q15, m, state, true);
  return KX_SAT16(KX_PSHR32(y, sh));
}

TAMR_S16 tts_kx_fxd_LspInverseSynthesisFilter(TAMR_S16 x, const TAMR_S16 *cos_Q15, TAMR_S32 m, TAMR_S32 *state,
                                              TAMR_S32 sh) {
  sh = hlp_ClampShift(sh, 0, 16);
  const TAMR_S32 e = hlp_LspBranches(KX_SHL32((TAMR_S32)x, sh), cos_Q15, m, state, true);
  return KX_SAT16(KX_PSHR32(e, sh));
}

void tts_kx_fxd_OptAllZeroFilter(const TAMR_S16 *x, TAMR_S16 *y, TAMR_S32 m, const TAMR_S16 *coef, TAMR_S32 sh,
                                 TAMR_S32 n) {
  for (TAMR_S32 k = n - 1; k >= 0; --k) {
    TAMR_S32 acc = 0;
    for (TAMR_S32 i = 0; i <= m; ++i) acc = KX_ADD32(acc, KX_MUL16_16(coef[i], x[k - i]));
    y[k] = KX_SAT16(KX_PSHR32(acc, sh));
  }
}
