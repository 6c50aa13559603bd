// The fixed-point signal-processing library of the speech decoders, the
// time-scaler and the parametric vocoder: saturating arithmetic, a 63-bit
// accumulator, rounded products, divisions, norms and roots, table lookups,
// the cosine, line-spectral-pair and prediction-coefficient conversions,
// filters, vector helpers and a random generator. Every result is bit-exact.
//
// This header is a stable interface: the parametric vocoder calls
// tts_kx_fxd_S16SatAddS16S16, tts_kx_fxd_S32ShMultRndS32S32,
// tts_kx_fxd_S32ShMultRndS32S16 and tts_kx_fxd_U16SqrtS32, and the decoders
// call the rest. Names state the result type, the operation and the operand
// types (S16, U16, S32: signed and unsigned 16- and 32-bit).
//
// Arithmetic rules: 32-bit arithmetic wraps modulo 2^32 unless saturation is
// stated; ">>" on signed values is arithmetic; "/" truncates toward zero; Qn
// means n fractional bits. Line spectral pairs are angles in radians: Q13 in
// the 16-bit forms (pi = 25736), Q23 in the 32-bit forms. Orders of the
// LSP/LPC operations are at most KX_FXD_MAX_ORDER; operations that return a
// TAMR_S32 status give -1 for an order (or other size) they cannot take and
// then write nothing.
#ifndef KX_WAVEFORM_FXD_H
#define KX_WAVEFORM_FXD_H

#include "backend/waveform/dsp/fxd_arith.h"
#include "kx_tts.h"

constexpr TAMR_S32 KX_FXD_MAX_ORDER = 32;
constexpr TAMR_S16 KX_FXD_PI_Q13 = 25736;

// ---- tables -----------------------------------------------------------------

constexpr TAMR_U32 KX_FXD_COSTBL_SIZE = 8192;
constexpr TAMR_U32 KX_FXD_COSTBL32_SIZE = 16384;
// Entry i = 32768 cos(pi i / 8192) rounded, limited to -32768 ... 32767 (Q15).
extern const TAMR_S16 tts_kx_CosTbl[KX_FXD_COSTBL_SIZE];
// Entry i = 2^23 cos(pi i / 16384) rounded (Q23).
extern const TAMR_S32 tts_kx_CosTbl__32BIT[KX_FXD_COSTBL32_SIZE];

// ---- saturating arithmetic --------------------------------------------------

TAMR_S16 tts_kx_fxd_S16SatAddS16S16(TAMR_S16 a, TAMR_S16 b);
TAMR_S16 tts_kx_fxd_S16SatSubS16S16(TAMR_S16 a, TAMR_S16 b);
// On overflow 0x7FFFFFFF for a >= 0, 0x80000000 for a < 0.
TAMR_S32 tts_kx_fxd_S32SatAddS32S32(TAMR_S32 a, TAMR_S32 b);
TAMR_S32 tts_kx_fxd_S32SatSubS32S32(TAMR_S32 a, TAMR_S32 b);
// 63-bit accumulator {hi, lo} = hi * 2^31 + lo, lo in (-2^31, 2^31) with the
// sign of hi (any sign while hi is 0): adds a. hi saturates.
void tts_kx_fxd_S64SatAddS32S32(KX_INOUT TAMR_S32 *hi, KX_INOUT TAMR_S32 *lo, TAMR_S32 a);
// Orders two accumulators: high parts first, then low parts. -1, 0, 1.
int tts_kx_fxd_S64Compare(TAMR_S32 hiA, TAMR_S32 loA, TAMR_S32 hiB, TAMR_S32 loB);

// ---- multiplications ---------------------------------------------------------

// p = a * b (32-bit); 2p, or 0x7FFFFFFF when p >= 2^30 (Q15 x Q15 -> Q31).
TAMR_S32 tts_kx_fxd_S32FractMultS32S32(TAMR_S32 a, TAMR_S32 b);
// a * b / 2^n rounded in two steps from the 16-bit halves, n = 16 ... 32
// (other n are taken as the nearest of these).
TAMR_S32 tts_kx_fxd_S32ShMultRndS32S32(TAMR_S32 a, TAMR_S32 b, TAMR_S32 n);
// a * b / 2^n rounded, n = 1 ... 16 (n = 0 gives the plain product; other n
// are limited to 0 ... 16).
TAMR_S32 tts_kx_fxd_S32ShMultRndS32S16(TAMR_S32 a, TAMR_S16 b, TAMR_S32 n);
// tts_kx_fxd_S32ShMultRndS32S16(a, b, 16) >> 16.
TAMR_S32 tts_kx_fxd_S32MultIntS32FractS16(TAMR_S32 a, TAMR_S16 b);
// Double-precision format (DPF): x held as hi = x >> 16 and lo = (x >> 1) -
// hi * 32768 (the next 15 bits). 2 * hi * b + 2 * (i16)((lo * b) >> 15).
TAMR_S32 tts_kx_fxd_S32ShDPFMultS32S16(TAMR_S16 hi, TAMR_S16 lo, TAMR_S16 b);
// Q16.16 product from the DPF parts with saturating partial sums.
TAMR_S32 tts_kx_fxd_S32Q1616MultS32S32(TAMR_S32 a, TAMR_S32 b);
// (hi << 16) + 2 * lo.
TAMR_S32 tts_kx_S32ComposeDPFS16S16(TAMR_S16 hi, TAMR_S16 lo);
void tts_kx_fxd_DPFExtractS32S16S16(TAMR_S32 x, KX_OUT TAMR_S16 *hi, KX_OUT TAMR_S16 *lo);

// ---- divisions, norms, roots --------------------------------------------------

// a / b in Q15: q * 32768 + (r * 32768) / b. b = 0 saturates by the sign of a.
TAMR_S32 tts_kx_fxd_S32FractDivS32S16(TAMR_S32 a, TAMR_S16 b);
// floor(|a| * 2^15 / |b|) by 15 division steps, negated when the signs
// differ; needs |a| < |b|, else (and for b = 0) +-32767.
TAMR_S16 tts_kx_fxd_S16FractDivS32S32(TAMR_S32 a, TAMR_S32 b);
// Left shifts that bring a (or ~a when negative) into 0x4000 ... 0x7FFF;
// 0 for 0, 15 for -1.
TAMR_S16 tts_kx_fxd_S16NormS16(TAMR_S16 a);
// The same for 32 bits (0x40000000 ... 0x7FFFFFFF); 0 for 0, 31 for -1.
TAMR_S16 tts_kx_fxd_S16NormS32(TAMR_S32 x);
// floor(sqrt(a)) for a >= 0 (0 for a < 0), except ten inputs answered with
// the nearest root: 1024 32, 1408 38, 2048 45, 2560 51, 2816 53, 3520 59,
// 4096 64, 5120 72, 5632 75, 7040 84.
TAMR_U16 tts_kx_fxd_U16SqrtS32(TAMR_S32 a);
// floor(sqrt(a)) of an unsigned value.
TAMR_U16 tts_kx_fxd_U16SqrtU32(TAMR_U32 a);
// floor(sqrt(a / 2)): the Q15 root of a Q31 value (0 for a < 0).
TAMR_U16 tts_kx_fxd_U16FractSqrtS32(TAMR_S32 a);
// floor(sqrt(a)) of an unsigned value, as a signed result.
TAMR_S32 tts_kx_fxd_S32SqrtS32_sys32(TAMR_U32 a);

// ---- table lookups and the cosine ----------------------------------------------

// x in 0 ... 32767 (negative x is taken as 0); table of 1024 entries.
// i = x >> 5; 0 for i = 1023; else (u16)table[i] plus the rounded
// interpolation term (which is 0 for a rising table).
TAMR_S16 tts_kx_fxd_S16Lookup10Log10S16S16(TAMR_S16 x, KX_IN const TAMR_S16 *table);
// Table of 1025 entries; i = min(x >> 5, 1023); table[i] plus the rounded
// linear interpolation with the fraction x - 32 i.
TAMR_U16 tts_kx_fxd_U16LookupPow10U16U16(TAMR_U16 x, KX_IN const TAMR_U16 *table);
// cos x with x in Q16 radians (205887 = pi), result in Q16.
TAMR_S32 tts_kx_fxd_S32CosS32(TAMR_S32 x_Q16);

// ---- line spectral pairs and prediction coefficients -------------------------------

// cos of Q13 pairs from tts_kx_CosTbl: index ((lsp << 14) / 25736) >> 1,
// index 0 when outside the table.
void tts_kx_fxd_LspToCosLsp(KX_IN const TAMR_S16 *lsp_Q13, KX_OUT TAMR_S16 *cos_Q15, TAMR_S32 n);
// The same into tts_kx_CosTbl__32BIT (Q23 cosines).
void tts_kx_fxd_LspToCosLsp__32BIT(KX_IN const TAMR_S16 *lsp_Q13, KX_OUT TAMR_S32 *cos_Q23, TAMR_S32 n);
// Q23 pairs into tts_kx_CosTbl__32BIT: index ((lsp << 5) / 25736) >> 1 as a
// 16-bit value, 0 above 16383.
void tts_kx_fxd_LspToCosLsp__32BITX(KX_IN const TAMR_S32 *lsp_Q23, KX_OUT TAMR_S32 *cos_Q23, TAMR_S32 n);
// Prediction coefficients a_1 ... a_n of A(z) = 1 + sum a_i z^-i from the n
// cosines (n even, 2 ... KX_FXD_MAX_ORDER): the even-numbered cosines build
// the first polynomial, the odd-numbered the second.
TAMR_S32 tts_kx_fxd_CosLspToAi(KX_IN const TAMR_S16 *cos_Q15, KX_OUT TAMR_S16 *a_Q12, TAMR_S32 n);
TAMR_S32 tts_kx_fxd_HighPrecisionCosLspToAi(KX_IN const TAMR_S16 *cos_Q15, KX_OUT TAMR_S32 *a_Q28, TAMR_S32 n);
TAMR_S32 tts_kx_fxd_HighPrecisionCosLspToAi__32BIT(KX_IN const TAMR_S32 *cos_Q23, KX_OUT TAMR_S32 *a_Q28,
                                                   TAMR_S32 n);
// tts_kx_fxd_LspToCosLsp then tts_kx_fxd_CosLspToAi.
TAMR_S32 tts_kx_fxd_LspToAi(KX_IN const TAMR_S16 *lsp_Q13, KX_OUT TAMR_S16 *a_Q12, TAMR_S32 n);
// k sets of n coefficients: sets 0 ... k-2 from the pairs interpolated from
// the previous to the current ones with weight i/k (i = 1 ... k-1), the last
// set from the current pairs.
TAMR_S32 tts_kx_fxd_LspToSubFrameAi(KX_IN const TAMR_S16 *lspCur_Q13, KX_IN const TAMR_S16 *lspPrev_Q13, TAMR_S32 k,
                                    TAMR_S32 n, KX_OUT TAMR_S16 *a_Q12);
// dst[j] = (c * src[j]) >> (15 - s) with c = g^(j+1) (Q15); s in 0 ... 15.
void tts_kx_fxd_ExpandLpcBandwidth(KX_IN const TAMR_S16 *src, KX_OUT TAMR_S16 *dst, TAMR_S16 g_Q15, TAMR_S32 n,
                                   TAMR_S32 s);
// dst[j] = tts_kx_fxd_S32ShMultRndS32S16(src[j], c, 15 - s), c as above.
void tts_kx_fxd_HighPrecisionExpandLpcBandwidth(KX_IN const TAMR_S32 *src, KX_OUT TAMR_S32 *dst, TAMR_S16 g_Q15,
                                                TAMR_S32 n, TAMR_S32 s);
// Reflection coefficients k_1 ... k_n (Q15) from Q12 prediction coefficients
// by the step-down recursion.
TAMR_S32 tts_kx_fxd_AiToParCor(KX_IN const TAMR_S16 *a_Q12, KX_OUT TAMR_S16 *k_Q15, TAMR_S32 n);
// Spectral tilt from the first four pairs: with p = (lsp1 - lsp0) * (lsp3 -
// lsp2), 0 when p exceeds 183251937, else scale * (183251937 - p) /
// 183251937.
TAMR_S32 tts_kx_fxd_LspToTilt(KX_IN const TAMR_S16 *lsp_Q13, TAMR_S16 scale);
// Multi-stage vector decoding. Stage s holds sizes[s] vectors of n values;
// the stages follow one another in `codebook`. out = sum over stages
// 1 ... S-1 of their chosen vectors, then out[j] = (out[j] >> 2) + the
// chosen stage-0 vector[j]. An index outside its stage gives -1.
TAMR_S32 tts_kx_fxd_MultiStageVectorDecodeLsp(KX_IN const TAMR_S16 *idx, TAMR_S32 stages, KX_IN const TAMR_S16 *sizes,
                                              KX_IN const TAMR_S16 *codebook, TAMR_S32 n, KX_OUT TAMR_S16 *out_Q13);
// Q13 codebook to Q23 pairs: out[j] = 1024 * stage-0 vector[j] + sum over
// stages 1 ... S-1 of vector[j] << (8 - shifts[s]) (shifts above 8 shift
// right).
TAMR_S32 tts_kx_fxd_MultiStageVectorDecodeLsp__32BIT(KX_IN const TAMR_S16 *idx, TAMR_S32 stages,
                                                     KX_IN const TAMR_S16 *sizes, KX_IN const TAMR_S16 *codebook,
                                                     TAMR_S32 n, KX_IN const TAMR_S16 *shifts, KX_OUT TAMR_S32 *out_Q23);
// At most 2 passes of neighbour swaps into rising order; `minimum` is not
// applied.
void tts_kx_fxd_OrderCheckLsp__S32(KX_INOUT TAMR_S32 *lsp_Q23, TAMR_S32 n, TAMR_S32 minimum);
// At most 5 (mode 3) or 2 passes of neighbour swaps, then
// tts_kx_fxd_SmoothLsp; its result.
TAMR_S32 tts_kx_fxd_OrderCheckLsp(KX_INOUT TAMR_S16 *lsp_Q13, TAMR_S32 n, TAMR_S32 mode);
// Mode 3 pushes pairs apart to the order's minimum gap (at most 10 passes):
// 1 when every gap reaches 99% of it, else 0. Modes 0 ... 2 give 1 and
// change nothing, other modes 0.
TAMR_S32 tts_kx_fxd_SmoothLsp(KX_INOUT TAMR_S16 *lsp_Q13, TAMR_S32 n, TAMR_S32 mode);
// Minimum pair gap of the smoothing for an order.
TAMR_S16 tts_kx_fxd_MinLspGap(TAMR_S32 order);

// ---- filters (x input, y output, n samples; x and y may be the same) ---------------

// y = SatAdd16(SatSub16(x, xPrev), (g * yPrev * 2 + 0x8000) >> 16).
void tts_kx_fxd_HighPassInputFilter(KX_IN const TAMR_S16 *x, KX_OUT TAMR_S16 *y, TAMR_S32 n, TAMR_S16 g_Q15,
                                    KX_INOUT TAMR_S16 *xPrev, KX_INOUT TAMR_S16 *yPrev);
// The input is softened in place above 32255 and below -32256; y =
// limit16(SatAdd32(SatSub32(x, xPrev), S32ShMultRndS32S32(yPrev, g, 24))).
void tts_kx_fxd_HighPrecisionHighPassInputFilter(KX_INOUT TAMR_S16 *x, KX_OUT TAMR_S16 *y, TAMR_S32 n,
                                                 TAMR_S32 g_Q24, KX_INOUT TAMR_S32 *xPrev, KX_INOUT TAMR_S32 *yPrev);
// All-pole filter 1/A(z) of order m on a memory of m Q14 values, newest
// first: acc = (x << 14) - sum a[j] * mem[j] / 2^12; y = limit16 of acc
// rounded to Q0.
void tts_kx_fxd_SynthesisFilter(KX_IN const TAMR_S16 *x, KX_OUT TAMR_S16 *y, TAMR_S32 n, KX_IN const TAMR_S16 *a_Q12,
                                KX_INOUT TAMR_S32 *mem, TAMR_S32 m);
// The all-zero counterpart A(z); the memory holds the past inputs (Q14).
void tts_kx_fxd_InverseSynthesisFilter(KX_IN const TAMR_S16 *x, KX_OUT TAMR_S16 *y, TAMR_S32 n,
                                       KX_IN const TAMR_S16 *a_Q12, KX_INOUT TAMR_S32 *mem, TAMR_S32 m);
// The fast filters keep a linear memory of m + n values: on entry mem[0 ...
// m) holds the last m filter states in Q(so) (oldest first); the call writes
// the n new states after them and, before returning, moves the last m
// states to the front so that the next call continues. Input samples are in
// Q(sx), coefficients in Q(sh); outputs are the states rounded back to Q(sx)
// and limited to -32768 ... 32767. sx <= so, sh in 0 ... 16 (the
// high-precision form: 16 ... 32).
//   f = (x << (so - sx)) - sum_j a[j] * mem[i + m - 1 - j]
void tts_kx_fxd_FastSynthesisFilter(KX_IN const TAMR_S16 *x, KX_OUT TAMR_S16 *y, TAMR_S32 n, TAMR_S32 sx,
                                    KX_IN const TAMR_S16 *a, TAMR_S32 m, TAMR_S32 sh, KX_INOUT TAMR_S32 *mem,
                                    TAMR_S32 so);
// The same on a circular memory of m states; *pos is the cell the next state
// goes to (the oldest) and advances.
void tts_kx_fxd_FastSynthesisFilterModuloBuffer(KX_IN const TAMR_S16 *x, KX_OUT TAMR_S16 *y, TAMR_S32 n, TAMR_S32 sx,
                                                KX_IN const TAMR_S16 *a, TAMR_S32 m, TAMR_S32 sh,
                                                KX_INOUT TAMR_S32 *mem, KX_INOUT TAMR_S32 *pos, TAMR_S32 so);
// 32-bit coefficients; each product S32ShMultRndS32S32(mem, a[j], sh).
void tts_kx_fxd_HighPrecisionFastSynthesisFilter(KX_IN const TAMR_S16 *x, KX_OUT TAMR_S16 *y, TAMR_S32 n, TAMR_S32 sx,
                                                 KX_IN const TAMR_S32 *a, TAMR_S32 m, TAMR_S32 sh,
                                                 KX_INOUT TAMR_S32 *mem, TAMR_S32 so);
// All-zero: mem[i + m] = x << (so - sx), f = that + sum_j a[j] * mem[i + m - 1 - j].
void tts_kx_fxd_FastInverseSynthesisFilter(KX_IN const TAMR_S16 *x, KX_OUT TAMR_S16 *y, TAMR_S32 n, TAMR_S32 sx,
                                           KX_IN const TAMR_S16 *a, TAMR_S32 m, TAMR_S32 sh, KX_INOUT TAMR_S32 *mem,
                                           TAMR_S32 so);
// Pole part with q coefficients, then zero part with p + 1 coefficients, on
// one linear memory of max(p, q) + n states (kept as for the fast filters):
//   w = (x << (so - sx)) - sum_{j<q} den[j] * w[i-1-j];  out = sum_{j<=p} num[j] * w[i-j]
void tts_kx_fxd_FastIirFilter(KX_IN const TAMR_S16 *x, KX_OUT TAMR_S16 *y, TAMR_S32 n, TAMR_S32 sx,
                              KX_IN const TAMR_S16 *num, TAMR_S32 p, KX_IN const TAMR_S16 *den, TAMR_S32 q, TAMR_S32 sh,
                              KX_INOUT TAMR_S32 *mem, TAMR_S32 so);
// One sample through 1/A(z) (or A(z)) computed directly from the m cosine
// pairs (Q15, m even) by second-order sections 1 - 2c z^-1 + z^-2 on the two
// branches (1 + z^-1) and (1 - z^-1). `state` holds 2 (m + 1) values (zero
// at the start) in Q(sh); the result is rounded from Q(sh) and limited to 16
// bits.
TAMR_S16 tts_kx_fxd_LspSynthesisFilter(TAMR_S16 x, KX_IN const TAMR_S16 *cos_Q15, TAMR_S32 m,
                                       KX_INOUT TAMR_S32 *state, TAMR_S32 sh);
TAMR_S16 tts_kx_fxd_LspInverseSynthesisFilter(TAMR_S16 x, KX_IN const TAMR_S16 *cos_Q15, TAMR_S32 m,
                                              KX_INOUT TAMR_S32 *state, TAMR_S32 sh);
// y[k] = limit16((sum_{i=0..m} coef[i] * x[k - i] + 2^(sh-1)) >> sh), from
// the last sample to the first (so y may be x). x[-m ... -1] must be
// readable: the m samples before the block.
void tts_kx_fxd_OptAllZeroFilter(KX_IN const TAMR_S16 *x, KX_OUT TAMR_S16 *y, TAMR_S32 m, KX_IN const TAMR_S16 *coef,
                                 TAMR_S32 sh, TAMR_S32 n);

// ---- vector helpers (n elements; copies take the source first) -----------------------

void tts_kx_WZ_S32ToWZ_S32(KX_IN const TAMR_S32 *src, KX_OUT TAMR_S32 *dst, TAMR_S32 n);
void tts_kx_WZ_U16ToWZ_U16(KX_IN const TAMR_U16 *src, KX_OUT TAMR_U16 *dst, TAMR_S32 n);
void tts_kx_WZ_S16ToWZ_S16(KX_IN const TAMR_S16 *src, KX_OUT TAMR_S16 *dst, TAMR_S32 n);
// Copies between overlapping areas.
void tts_kx_OverlapWZ_S16ToWZ_S16(KX_IN const TAMR_S16 *src, KX_OUT TAMR_S16 *dst, TAMR_S32 n);
void tts_kx_OverlapWZ_S32ToWZ_S32(KX_IN const TAMR_S32 *src, KX_OUT TAMR_S32 *dst, TAMR_S32 n);
void tts_kx_FillZeroWZ_S32(KX_OUT TAMR_S32 *dst, TAMR_S32 n);
void tts_kx_FillZeroWZ_S16(KX_OUT TAMR_S16 *dst, TAMR_S32 n);
void tts_kx_FillZeroWZ_U16(KX_OUT TAMR_U16 *dst, TAMR_S32 n);
void tts_kx_FillWZ_S16(KX_OUT TAMR_S16 *dst, TAMR_S16 value, TAMR_S32 n);
void tts_kx_FillWZ_S32(KX_OUT TAMR_S32 *dst, TAMR_S32 value, TAMR_S32 n);
// *sum = sum of S32FractMultS32S32(x, x) (wrapping).
void tts_kx_fxd_Energy(KX_IN const TAMR_S16 *x, KX_OUT TAMR_S32 *sum, TAMR_S32 n);
// out = (a * (32767 - w) * 2 + w * b * 2) >> 16.
void tts_kx_fxd_InterpolateVectors(KX_IN const TAMR_S16 *a, KX_IN const TAMR_S16 *b, KX_OUT TAMR_S16 *out,
                                   TAMR_S16 w_Q15, TAMR_S32 n);
// out = S32ShMultRndS32S32(a, 2^23 - w, 23) + S32ShMultRndS32S32(b, w, 23).
void tts_kx_fxd_InterpolateVectors_32BIT(KX_IN const TAMR_S32 *a, KX_IN const TAMR_S32 *b, KX_OUT TAMR_S32 *out,
                                         TAMR_S32 w_Q23, TAMR_S32 n);
// n values strictly between a and b: out[i] = a + (i + 1) * step. -1 (nothing
// written) for n <= 0 or an n whose step divisor is 0; else 0.
TAMR_S32 tts_kx_fxd_LinSpace(KX_OUT TAMR_S16 *out, TAMR_S16 a, TAMR_S16 b, TAMR_S32 n);
// lo when flag, else lo + i16(hi - lo) * index / (levels - 1) (lo for levels 1).
TAMR_S16 tts_kx_fxd_ScalarDecodeWithBounds(TAMR_S32 index, TAMR_S16 lo, TAMR_S16 hi, TAMR_S32 levels, TAMR_S32 flag);
// y0 << s at or below x0, y1 << s (0x7FFF when bit 15 of it is set) at or
// above x1, linear between them with a slope computed from the end points.
TAMR_S16 tts_kx_fxd_BoundedLinearInterpolation(TAMR_S16 x, TAMR_S16 x0, TAMR_S16 x1, TAMR_S16 y0, TAMR_S16 y1,
                                               TAMR_S32 s);
// The same with the slope and its shift given.
TAMR_S16 tts_kx_fxd_BoundedConstantLinearInterpolation(TAMR_S16 x, TAMR_S16 x0, TAMR_S16 x1, TAMR_S16 y0,
                                                       TAMR_S16 y1, TAMR_S32 slope, TAMR_S32 s, TAMR_S32 slopeShift);

// ---- random numbers ------------------------------------------------------------

// Additive generator over a table of five 16-bit values and two indexes.
struct KxFxdRandom {
  TAMR_S16 table[5];
  TAMR_S16 j;
  TAMR_S16 k;
};
// Loads the seed table and the indexes 1 and 4; returns the first seed (-21161).
TAMR_S16 tts_kx_InitRandom(KX_OUT KxFxdRandom *state);
// f = table[j] + table[k] (16-bit), stored at k; j and k move down by one,
// wrapping from -1 to 4; returns (scale * f) >> 15.
TAMR_S16 tts_kx_RandomWZ_S16(TAMR_S16 scale_Q15, KX_INOUT KxFxdRandom *state);
void tts_kx_RandomWZ_S16Vector(KX_OUT TAMR_S16 *out, TAMR_S16 scale_Q15, TAMR_S32 n, KX_INOUT KxFxdRandom *state);

#endif
