// Line spectral pairs and prediction coefficients of the fixed-point
// library: cosine lookup, conversion of cosine pairs into prediction
// coefficients, interpolation per subframe, bandwidth expansion, reflection
// coefficients, multi-stage vector decoding, ordering and smoothing.
#include "backend/waveform/dsp/fxd.h"

namespace {

// Turns line spectral pairs into prediction coefficients through a cosine table, and decodes,
// orders and spaces the pairs. A pair vector becomes cosines, every second cosine feeds one of two
// polynomials, and their sums and differences give the coefficients. The three cosine conversions
// share one template and differ only in number formats. Subframe conversion interpolates first and
// then takes the same path, while the 16-bit order check sorts before it smooths. Scratch arrays
// are sized by KX_FXD_MAX_ORDER, so orders are checked before these are filled.
constexpr TAMR_S32 kOne_Q23 = 1 << 23;

// The order must be even because both polynomials take n/2 cosines, and at least 2 because
// hlp_Polynomial writes f[0] to f[2] unconditionally.
bool hlp_OrderOk(TAMR_S32 n) { return n >= 2 && n <= KX_FXD_MAX_ORDER && (n & 1) == 0; }

// One polynomial of the pair conversion in Q23, of degree n from the n/2
// cosines c[first], c[first + 2], ...: the product of the factors
// 1 - 2c z^-1 + z^-2. Coefficients are palindromic; each factor computes the
// upper half with halved terms (so that the sum cannot overflow) and
// mirrors it.
//   twoC(c): 2c in Q23; product(f, c): f * c rounded to Q23.
template <typename Cos, typename TwoC, typename Product>
void hlp_Polynomial(const Cos *c, TAMR_S32 first, TAMR_S32 n, TAMR_S32 *f, TwoC twoC, Product product) {
  f[0] = kOne_Q23;
  f[1] = KX_NEG32(twoC(c[first]));
  f[2] = kOne_Q23;
  // Pass m multiplies a polynomial of degree 2m by one more factor. For cosines c0 and c1, pass 1
  // gives 1, -2(c0 + c1), 2 + 4 c0 c1, -2(c0 + c1), 1.
  for (TAMR_S32 m = 1; m < n / 2; ++m) {
    const Cos cm = c[first + 2 * m];
    f[2 * m + 2] = kOne_Q23;
    // The old f[2m] is 1 and there was no f[2m+1], so the general step shrinks to this. It must
    // read f[2m-1] before that is overwritten below.
    f[2 * m + 1] = KX_SUB32(f[2 * m - 1], twoC(cm));
    // Runs downwards because f[j] needs f[j-1] and f[j-2] as they were before this factor.
    for (TAMR_S32 j = 2 * m; j >= m + 1; --j)
      f[j] = KX_SHL32(KX_SUB32(KX_ADD32(f[j] >> 1, f[j - 2] >> 1), product(f[j - 1], cm)), 1);
    for (TAMR_S32 t = 1; t <= m; ++t) f[t] = f[2 * m + 2 - t];
  }
}

// a[i] = f1[i+1] + f2[i+1] + f1[i] - f2[i]: twice A's coefficient i + 1 in
// Q23, that is A in Q24. `store` scales it to the output format.
template <typename Cos, typename TwoC, typename Product, typename Store>
TAMR_S32 hlp_CosToAi(const Cos *c, TAMR_S32 n, TwoC twoC, Product product, Store store) {
  if (!hlp_OrderOk(n)) return -1;
  TAMR_S32 f1[KX_FXD_MAX_ORDER + 1], f2[KX_FXD_MAX_ORDER + 1];
  hlp_Polynomial(c, 0, n, f1, twoC, product);
  hlp_Polynomial(c, 1, n, f2, twoC, product);
  // For n = 2 this stores 2 * -(c0 + c1) and 2 * (1 - c0 + c1), the two leading ones having
  // cancelled in the first.
  for (TAMR_S32 i = 0; i < n; ++i)
    store(i, KX_SUB32(KX_ADD32(KX_ADD32(f1[i + 1], f2[i + 1]), f1[i]), f2[i]));
  return 0;
}

// Eight bits take Q15 to Q23 and the ninth doubles: 16384 (0.5) becomes 8388608, which is 1.0 in
// Q23.
auto hlp_TwoC15 = [](TAMR_S16 c) { return KX_SHL32((TAMR_S32)c, 9); };
auto hlp_Prod15 = [](TAMR_S32 f, TAMR_S16 c) { return tts_kx_fxd_S32ShMultRndS32S16(f, c, 15); };
auto hlp_TwoC23 = [](TAMR_S32 c) { return KX_SHL32(c, 1); };
auto hlp_Prod23 = [](TAMR_S32 f, TAMR_S32 c) { return tts_kx_fxd_S32ShMultRndS32S32(f, c, 23); };

// Neighbour-swap passes into rising order; stops after a pass without swap.
template <typename T>
void hlp_SortPasses(T *v, TAMR_S32 n, int passes) {
  // A value can sink only one place per pass, so the pass count limits how far a misplaced small
  // value travels.
  for (int pass = 0; pass < passes; ++pass) {
    bool swapped = false;
    for (TAMR_S32 i = 1; i < n; ++i) {
      if (v[i] < v[i - 1]) {
        const T t = v[i];
        v[i] = v[i - 1];
        v[i - 1] = t;
        swapped = true;
      }
    }
    if (!swapped) break;
  }
}

// Start of stage s in the codebook (in values), with every index checked.
bool hlp_StageOffsets(const TAMR_S16 *idx, TAMR_S32 stages, const TAMR_S16 *sizes, TAMR_S32 n, TAMR_S32 *vector) {
  // Stages lie one after another in the codebook. With n = 10, sizes 64 and 32 and indexes 3 and
  // 5, the offsets are 30 and 640 + 50 = 690.
  TAMR_S32 start = 0;
  for (TAMR_S32 s = 0; s < stages; ++s) {
    if (sizes[s] < 0 || idx[s] < 0 || idx[s] >= sizes[s]) return false;
    vector[s] = start + idx[s] * n;
    start += sizes[s] * n;
  }
  return true;
}

}  // namespace

void tts_kx_fxd_LspToCosLsp(const TAMR_S16 *lsp_Q13, TAMR_S16 *cos_Q15, TAMR_S32 n) {
  for (TAMR_S32 i = 0; i < n; ++i) {
    // Maps 0 ... pi to 0 ... 8192: half of KX_FXD_PI_Q13 gives about 8192 after the division and
    // 4096 after the halving.
    TAMR_S32 index = (((TAMR_S32)lsp_Q13[i] << 14) / KX_FXD_PI_Q13) >> 1;
    if (index < 0 || index >= (TAMR_S32)KX_FXD_COSTBL_SIZE) index = 0;
    cos_Q15[i] = tts_kx_CosTbl[index];
  }
}

void tts_kx_fxd_LspToCosLsp__32BIT(const TAMR_S16 *lsp_Q13, TAMR_S32 *cos_Q23, TAMR_S32 n) {
  for (TAMR_S32 i = 0; i < n; ++i) {
    TAMR_S32 index = (((TAMR_S32)lsp_Q13[i] << 15) / KX_FXD_PI_Q13) >> 1;
    if (index < 0 || index >= (TAMR_S32)KX_FXD_COSTBL32_SIZE) index = 0;
    cos_Q23[i] = tts_kx_CosTbl__32BIT[index];
  }
}

// Q23 shifted by 5 is Q28, the same scale as the Q13 pairs shifted by 15 in the function above, so
// both address the table alike.
void tts_kx_fxd_LspToCosLsp__32BITX(const TAMR_S32 *lsp_Q23, TAMR_S32 *cos_Q23, TAMR_S32 n) {
  for (TAMR_S32 i = 0; i < n; ++i) {
    // Taken as a 16-bit value: negative pairs land above the table.
    TAMR_U32 index = (TAMR_U16)((KX_SHL32(lsp_Q23[i], 5) / KX_FXD_PI_Q13) >> 1);
    if (index >= KX_FXD_COSTBL32_SIZE) index = 0;
    cos_Q23[i] = tts_kx_CosTbl__32BIT[index];
  }
}

TAMR_S32 tts_kx_fxd_CosLspToAi(const TAMR_S16 *cos_Q15, TAMR_S16 *a_Q12, TAMR_S32 n) {
  return hlp_CosToAi(cos_Q15, n, hlp_TwoC15, hlp_Prod15,
                     [a_Q12](TAMR_S32 i, TAMR_S32 v) { a_Q12[i] = KX_EXTRACT16(KX_PSHR32(v, 12)); });
}

// Widening Q24 to Q28 loses no fraction bits but leaves a range of only -8 to just under 8.
TAMR_S32 tts_kx_fxd_HighPrecisionCosLspToAi(const TAMR_S16 *cos_Q15, TAMR_S32 *a_Q28, TAMR_S32 n) {
  return hlp_CosToAi(cos_Q15, n, hlp_TwoC15, hlp_Prod15,
                     [a_Q28](TAMR_S32 i, TAMR_S32 v) { a_Q28[i] = KX_SHL32(v, 4); });
}

TAMR_S32 tts_kx_fxd_HighPrecisionCosLspToAi__32BIT(const TAMR_S32 *cos_Q23, TAMR_S32 *a_Q28, TAMR_S32 n) {
  return hlp_CosToAi(cos_Q23, n, hlp_TwoC23, hlp_Prod23,
                     [a_Q28](TAMR_S32 i, TAMR_S32 v) { a_Q28[i] = KX_SHL32(v, 4); });
}

TAMR_S32 tts_kx_fxd_LspToAi(const TAMR_S16 *lsp_Q13, TAMR_S16 *a_Q12, TAMR_S32 n) {
  if (!hlp_OrderOk(n)) return -1;
  TAMR_S16 cos_Q15[KX_FXD_MAX_ORDER];
  tts_kx_fxd_LspToCosLsp(lsp_Q13, cos_Q15, n);
  return tts_kx_fxd_CosLspToAi(cos_Q15, a_Q12, n);
}

// Writes k sets of n coefficients one after another, so a_Q12 must hold k * n values. The sets
// move from the previous pairs towards the current ones.
TAMR_S32 tts_kx_fxd_LspToSubFrameAi(const TAMR_S16 *lspCur_Q13, const TAMR_S16 *lspPrev_Q13, TAMR_S32 k, TAMR_S32 n,
                                    TAMR_S16 *a_Q12) {
  if (k < 1 || !hlp_OrderOk(n)) return -1;
  TAMR_S16 lsp_Q13[KX_FXD_MAX_ORDER];
  // The divisor is a 16-bit value: 0 (weight 0) for k a multiple of 128.
  const TAMR_U32 divisor = (TAMR_U16)(k * 512);
  for (TAMR_S32 i = 1; i < k; ++i) {
    // This is i / k in Q15 for k below 128: with k = 4 and i = 1, 2^25 / 2048 = 16384, halved to
    // 8192 or 0.25, the share of the current pairs.
    const TAMR_S16 w_Q15 = divisor == 0 ? 0 : (TAMR_S16)((((TAMR_U32)i << 25) / divisor) >> 1);
    tts_kx_fxd_InterpolateVectors(lspPrev_Q13, lspCur_Q13, lsp_Q13, w_Q15, n);
    tts_kx_fxd_LspToAi(lsp_Q13, a_Q12 + (i - 1) * n, n);
  }
  // The last subframe takes the current pairs without interpolation; for k = 1 it is the only one.
  return tts_kx_fxd_LspToAi(lspCur_Q13, a_Q12 + (k - 1) * n, n);
}

// Coefficient j is scaled by g to the power j + 1 and by 2^s. With g = 0.5 and s = 0, the inputs
// 4096, 4096 become 2048, 1024.
void tts_kx_fxd_ExpandLpcBandwidth(const TAMR_S16 *src, TAMR_S16 *dst, TAMR_S16 g_Q15, TAMR_S32 n, TAMR_S32 s) {
  TAMR_S32 c_Q15 = g_Q15;
  for (TAMR_S32 j = 0; j < n; ++j) {
    dst[j] = KX_EXTRACT16(KX_SHR32(KX_MUL16_16(c_Q15, src[j]), 15 - s));
    c_Q15 = KX_MUL16_16(g_Q15, c_Q15) >> 15;
  }
}

void tts_kx_fxd_HighPrecisionExpandLpcBandwidth(const TAMR_S32 *src, TAMR_S32 *dst, TAMR_S16 g_Q15, TAMR_S32 n,
                                                TAMR_S32 s) {
  TAMR_S32 c_Q15 = g_Q15;
  for (TAMR_S32 j = 0; j < n; ++j) {
    dst[j] = tts_kx_fxd_S32ShMultRndS32S16(src[j], (TAMR_S16)c_Q15, 15 - s);
    c_Q15 = KX_MUL16_16(g_Q15, c_Q15) >> 15;
  }
}

TAMR_S32 tts_kx_fxd_AiToParCor(const TAMR_S16 *a_Q12, TAMR_S16 *k_Q15, TAMR_S32 n) {
  if (n < 1 || n > KX_FXD_MAX_ORDER) return -1;
  // Step-down recursion: k_m = a_m of order m; the order m - 1 polynomial is
  // a_i' = (a_i - k_m a_{m-i}) / (1 - k_m^2).
  TAMR_S32 t_Q12[KX_FXD_MAX_ORDER], next_Q12[KX_FXD_MAX_ORDER];
  for (TAMR_S32 i = 0; i < n; ++i) t_Q12[i] = a_Q12[i];
  for (TAMR_S32 m = n; m >= 1; --m) {
    // Q12 to Q15, limited (|k| >= 1 means an unstable filter).
    const TAMR_S32 t = t_Q12[m - 1];
    // The limits are those of 16 bits after the factor 8: 4095 gives 32760, while 4096 would give
    // 32768.
    const TAMR_S16 km_Q15 = t > 4095 ? 32767 : (t < -4096 ? -32768 : (TAMR_S16)(t * 8));
    k_Q15[m - 1] = km_Q15;
    if (m == 1) break;
    // This is 1 - k^2 in Q15: for k = 16384 (0.5) it is 32767 - 8192 = 24575, about 0.75.
    const TAMR_S16 den_Q15 = (TAMR_S16)(0x7FFF - (KX_MUL16_16(km_Q15, km_Q15) >> 15));
    for (TAMR_S32 i = 1; i < m; ++i) {
      const TAMR_S32 num_Q12 =
          KX_SUB32(t_Q12[i - 1], tts_kx_fxd_S32ShMultRndS32S16(t_Q12[m - 1 - i], km_Q15, 15));
      next_Q12[i - 1] = tts_kx_fxd_S32FractDivS32S16(num_Q12, den_Q15);
    }
    // Copied back only now, since each old value is also needed for its mirror position m - i.
    for (TAMR_S32 i = 0; i < m - 1; ++i) t_Q12[i] = next_Q12[i];
  }
  return 0;
}

// Falls linearly from `scale` at a zero product of the first and second pair gaps to 0 at kLimit.
// With both gaps 8192 and scale 1000 the result is 633. Reads four pairs, and needs 64 bits for
// the product with scale.
TAMR_S32 tts_kx_fxd_LspToTilt(const TAMR_S16 *lsp_Q13, TAMR_S16 scale) {
  constexpr TAMR_S32 kLimit = 183251937;
  const TAMR_S32 p = KX_MUL32((TAMR_S32)lsp_Q13[1] - lsp_Q13[0], (TAMR_S32)lsp_Q13[3] - lsp_Q13[2]);
  if (p > kLimit) return 0;
  return (TAMR_S32)((int64_t)scale * (kLimit - (int64_t)p) / kLimit);
}

TAMR_S32 tts_kx_fxd_MultiStageVectorDecodeLsp(const TAMR_S16 *idx, TAMR_S32 stages, const TAMR_S16 *sizes,
                                              const TAMR_S16 *codebook, TAMR_S32 n, TAMR_S16 *out_Q13) {
  TAMR_S32 vector[KX_FXD_MAX_ORDER];
  if (stages < 1 || stages > KX_FXD_MAX_ORDER || n < 1 || n > KX_FXD_MAX_ORDER) return -1;
  if (!hlp_StageOffsets(idx, stages, sizes, n, vector)) return -1;
  for (TAMR_S32 j = 0; j < n; ++j) {
    TAMR_S32 acc = 0;
    for (TAMR_S32 s = 1; s < stages; ++s) acc = KX_ADD32(acc, codebook[vector[s] + j]);
    // The later stages count in quarter units: 5000 from stage 0 with 10 and 13 from the others
    // gives 5000 + (23 >> 2) = 5005.
    out_Q13[j] = KX_EXTRACT16(KX_ADD32(acc >> 2, codebook[vector[0] + j]));
  }
  return 0;
}

TAMR_S32 tts_kx_fxd_MultiStageVectorDecodeLsp__32BIT(const TAMR_S16 *idx, TAMR_S32 stages, const TAMR_S16 *sizes,
                                                     const TAMR_S16 *codebook, TAMR_S32 n, const TAMR_S16 *shifts,
                                                     TAMR_S32 *out_Q23) {
  TAMR_S32 vector[KX_FXD_MAX_ORDER];
  if (stages < 1 || stages > KX_FXD_MAX_ORDER || n < 1 || n > KX_FXD_MAX_ORDER) return -1;
  if (!hlp_StageOffsets(idx, stages, sizes, n, vector)) return -1;
  for (TAMR_S32 j = 0; j < n; ++j) {
    TAMR_S32 acc = 0;
    for (TAMR_S32 s = 1; s < stages; ++s) {
      const TAMR_S32 v = codebook[vector[s] + j];
      // With shifts[s] = 0 the factor is 256, a quarter of stage 0's 1024, as in the 16-bit
      // decoder. shifts[0] is not read.
      const TAMR_S32 shift = 8 - shifts[s];
      acc = KX_ADD32(acc, shift >= 0 ? KX_SHL32(v, shift) : KX_SHR32(v, -shift));
    }
    out_Q23[j] = KX_ADD32(KX_MUL32(1024, codebook[vector[0] + j]), acc);
  }
  return 0;
}

void tts_kx_fxd_OrderCheckLsp__S32(TAMR_S32 *lsp_Q23, TAMR_S32 n, TAMR_S32 minimum) {
  (void)minimum;  // not applied
  hlp_SortPasses(lsp_Q23, n, 2);
}

// Mode 3 gets more sorting passes because it is the only mode in which smoothing moves pairs, and
// that step works on rising neighbours.
TAMR_S32 tts_kx_fxd_OrderCheckLsp(TAMR_S16 *lsp_Q13, TAMR_S32 n, TAMR_S32 mode) {
  hlp_SortPasses(lsp_Q13, n, mode == 3 ? 5 : 2);
  return tts_kx_fxd_SmoothLsp(lsp_Q13, n, mode);
}

TAMR_S16 tts_kx_fxd_MinLspGap(TAMR_S32 order) {
  static constexpr TAMR_S16 kGaps[7] = {233, 322, 161, 322, 161, 322, 117};  // orders 14 ... 20
  if (order >= 14 && order <= 20) return kGaps[order - 14];
  return 322;
}

// Returns 1 once the gaps are wide enough and 0 if ten passes do not get there. Modes 0 to 2
// return 1 with the pairs untouched.
TAMR_S32 tts_kx_fxd_SmoothLsp(TAMR_S16 *lsp_Q13, TAMR_S32 n, TAMR_S32 mode) {
  if (mode < 0 || mode > 3) return 0;
  if (mode < 3 || n < 2) return 1;
  const TAMR_S32 b = tts_kx_fxd_MinLspGap(n);
  // About 99 % of the wanted gap is accepted, 318 for b = 322, so truncated halves do not keep the
  // loop going.
  const TAMR_S32 enough = (b * 4055) >> 12;
  for (int pass = 0; pass < 10; ++pass) {
    for (TAMR_S32 i = 1; i < n; ++i) {
      TAMR_S32 p = lsp_Q13[i - 1], q = lsp_Q13[i];
      if (q - p >= b) continue;
      // Each side takes half of what is missing: for b = 322, pairs 1000 and 1100 move by 111 to
      // 889 and 1211.
      TAMR_S32 up = (b + p - q) >> 1;
      TAMR_S32 down;
      if (i == 1) {
        down = p < b ? p >> 1 : up;
      } else {
        const TAMR_S32 d = p - lsp_Q13[i - 2];
        // The lower pair may use only spare room beneath it: none below b, half the excess up to
        // 2b (89 for d = 500, b = 322), else the full step.
        down = d < b ? 0 : (d < 2 * b ? (d - b) >> 1 : up);
      }
      if (i == n - 1) {
        // Close to pi the last pair goes just half of the remaining way, so it does not pass pi.
        if (q > KX_FXD_PI_Q13 - b) up = (KX_FXD_PI_Q13 - q) >> 1;
      } else {
        const TAMR_S32 d2 = lsp_Q13[i + 1] - q;
        if (d2 < b)
          up = 0;
        else if (d2 < 2 * b)
          up = (d2 - b) >> 1;
      }
      lsp_Q13[i] = KX_WRAP16(q + up);
      lsp_Q13[i - 1] = KX_WRAP16(p - down);
    }
    // Checked after the full pass, because pushing a pair down can narrow the gap beneath it
    // again.
    bool spread = true;
    for (TAMR_S32 i = 1; i < n && spread; ++i) spread = lsp_Q13[i] - lsp_Q13[i - 1] >= enough;
    if (spread) return 1;
  }
  return 0;
}
