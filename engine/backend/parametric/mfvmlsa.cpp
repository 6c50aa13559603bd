// The fixed-point MLSA filter of the mixed-excitation vocoder: conversion of
// mel-cepstra to filter coefficients, the all-pass constant by rate, the
// Pade and Chebyshev-Pade rows and their choice by CPU power level or
// configuration text, the two-stage filter with per-sample coefficient
// interpolation, and the output limiter.
//
// The delay line holds the gain-scaled excitation in 1/64 units; the
// limiter's input is the filtered value in 1/2 units, i.e. twice the sample.
#include <string.h>

#include "backend/parametric/mfvsyn.h"
#include "backend/parametric/mrcctables.h"
#include "backend/waveform/dsp/fxd.h"

namespace {

constexpr TAMR_S32 kOne = -32768;  // entry 0 of every row: 1
// The limit also keeps b[0] inside 16 bits once reduced to Q12: 33135002 >> 10 is 32358.
constexpr TAMR_S32 kB0Max = 33135002;  // 7.9 in Q22
constexpr TAMR_S32 kB1Max = 16148070;  // 3.85 in Q22
// Delay-line values stay within +-2^26 (eight times what a full-scale sample
// needs), so that no product of the 16-bit operations can overflow.
constexpr TAMR_S32 kStateLimit = 1 << 26;
constexpr TAMR_S32 kInputShift = 20;   // x T >> 20: the excitation times e^b0 / 1024, in 1/64 units
constexpr TAMR_S32 kOutputShift = 7;   // back to 1/2 units
constexpr TAMR_S32 kConfigLength = 80;
constexpr TAMR_S32 kRecordLength = 16;

// Rows by order; entry 0 is 1, entries 1 and 2 Q15, 3 Q15 * 2, 4 and above Q15 * 8.
const TAMR_S16 kPade[6][8] = {
    {}, {}, {},
    {kOne, 16384, 3264, 536},
    {kOne, 16382, 3496, 767, 148},
    {kOne, 16382, 3628, 898, 251, 8},
};
// Gives the variant number for each first index of kCheb, so the two must stay in step. Number 7
// has no row.
const TAMR_S32 kChebVariants[6] = {2, 3, 4, 5, 6, 8};
// Indexed by position in kChebVariants, then order, then entry. Orders 0 and 1 are empty and are
// refused by the row picker.
const TAMR_S16 kCheb[6][8][8] = {
    {{}, {}, {kOne, 16280, 2505}, {kOne, 16383, 3245, 519}, {kOne, 16384, 3502, 772, 151},
     {kOne, 16384, 3637, 907, 257, 8}, {kOne, 16384, 3722, 991, 329, 16, 0},
     {kOne, 16384, 3780, 1049, 381, 23, 1, 0}},
    {{}, {}, {kOne, 15913, 2233}, {kOne, 16372, 3195, 487}, {kOne, 16384, 3490, 760, 144},
     {kOne, 16384, 3632, 902, 253, 8}, {kOne, 16384, 3719, 989, 327, 16, 0},
     {kOne, 16384, 3778, 1048, 380, 23, 1, 0}},
    {{}, {}, {kOne, 15124, 1890}, {kOne, 16325, 3105, 444}, {kOne, 16383, 3471, 742, 135},
     {kOne, 16384, 3625, 895, 248, 8}, {kOne, 16384, 3716, 985, 324, 16, 0},
     {kOne, 16384, 3776, 1046, 378, 22, 1, 0}},
    {{}, {}, {kOne, 13904, 1524}, {kOne, 16185, 2962, 392}, {kOne, 16377, 3440, 718, 124},
     {kOne, 16384, 3615, 885, 241, 7}, {kOne, 16384, 3711, 980, 320, 15, 0},
     {kOne, 16384, 3774, 1043, 376, 22, 1, 0}},
    {{}, {}, {kOne, 12399, 1181}, {kOne, 15877, 2755, 334}, {kOne, 16357, 3390, 685, 112},
     {kOne, 16383, 3601, 872, 232, 7}, {kOne, 16384, 3705, 974, 315, 15, 0},
     {kOne, 16384, 3770, 1040, 373, 22, 1, 0}},
    {{}, {}, {kOne, 9299, 664}, {kOne, 14528, 2175, 217}, {kOne, 16178, 3201, 591, 84},
     {kOne, 16372, 3553, 832, 208, 5}, {kOne, 16384, 3687, 957, 301, 14, 0},
     {kOne, 16384, 3761, 1031, 365, 21, 1, 0}},
};

struct RateAlpha {
  TAMR_S32 rate, alpha;
};
// 0.31, 0.35, 0.36, 0.37, 0.42, 0.44 in Q24.
const RateAlpha kAlphas[] = {{8000, 5200937},   {10000, 5872026},  {11025, 6039798},
                             {12000, 6207570},  {16000, 7046431},  {22050, 7381975}};

// Built-in configurations by level: L1, L2, kind, variant 1, variant 2.
struct Builtin {
  TAMR_S32 l1, l2, kind, v1, v2;
};
// Kind 1 selects the kCheb rows and kind 0 the kPade rows, for which the variants are ignored.
const Builtin kBuiltin[5] = {{3, 2, 1, 4, 5}, {3, 3, 1, 4, 5}, {3, 4, 0, 0, 0}, {3, 5, 0, 0, 0}, {3, 7, 1, 4, 5}};

TAMR_S32 mfvmlsa_loc_Clamp(int64_t v) {
  if (v > kStateLimit) return kStateLimit;
  if (v < -kStateLimit) return -kStateLimit;
  return (TAMR_S32)v;
}

TAMR_S32 mfvmlsa_loc_Mul(TAMR_S32 v, TAMR_S16 c, TAMR_S32 shift) {
  return tts_kx_fxd_S32ShMultRndS32S16(v, c, shift);
}

// v times row entry i, the entry's scale undone.
TAMR_S32 mfvmlsa_loc_Pade(TAMR_S32 v, TAMR_S16 p, TAMR_S32 i) {
  if (i <= 2) return mfvmlsa_loc_Mul(v, p, 15);
  if (i == 3) return mfvmlsa_loc_Mul(v, p, 16);
  // Undoes the Q15 * 8 scale, 18 bits in all, in two steps, the second rounded by the + 2. For v =
  // 2^20 and entry 148 the first gives 2368 and the second 592, which is v * 148 / 2^18.
  return (mfvmlsa_loc_Mul(v, p, 16) + 2) >> 2;
}

// Fraction bits of coefficient k: 12 give a range of +-8, 13 of +-4, 14 of +-2. Derivation and
// filter both depend on it, and the fixed shift of 12 for b[1] and the 7 in the gain index assume
// its first value.
TAMR_S32 mfvmlsa_loc_CoefShift(TAMR_S32 k) { return k <= 4 ? 12 : (k <= 10 ? 13 : 14); }

// One first-order all-pass cascade section of stage 2 (M + 2 values).
TAMR_S32 mfvmlsa_loc_Fir(const MFVFilter &f, TAMR_S32 x, const TAMR_S16 *b, TAMR_S32 *s) {
  // s keeps the section's state between samples. The update runs upwards, so each step combines
  // the new value below with the old value above. The sum starts at k = 2 because stage 1 already
  // covers b[1].
  const TAMR_S32 m = f.s32Order;
  s[0] = x;
  s[1] = mfvmlsa_loc_Clamp((int64_t)mfvmlsa_loc_Mul(s[0], f.s16OneMinusAlpha2_Q14, 14) +
                           mfvmlsa_loc_Mul(s[1], f.s16Alpha_Q14, 14));
  for (TAMR_S32 k = 2; k <= m; ++k)
    s[k] = mfvmlsa_loc_Clamp((int64_t)s[k] + mfvmlsa_loc_Mul(mfvmlsa_loc_Clamp((int64_t)s[k + 1] - s[k - 1]),
                                                             f.s16Alpha_Q14, 14));
  int64_t y = 0;
  for (TAMR_S32 k = 2; k <= m; ++k) y += mfvmlsa_loc_Mul(s[k], b[k], mfvmlsa_loc_CoefShift(k));
  // Ages the line by one sample, from the top down so that no value is overwritten before it has
  // been copied.
  for (TAMR_S32 k = m + 1; k >= 2; --k) s[k] = s[k - 1];
  return mfvmlsa_loc_Clamp(y);
}

TAMR_S16 mfvmlsa_loc_Sat16(TAMR_S32 v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return (TAMR_S16)v;
}

// 0 with a record for the level, 1 for a well-formed text without one, -1
// for a malformed text.
TAMR_S32 mfvmlsa_loc_Parse(TAMR_S32 level, const char *text, MFVFilterConfig *config) {
  // The text is five records of 16 characters, one per level letter, in any order. Digits stand at
  // offsets 3, 5, 7, 9, 11 and 13; the other characters are not examined. The record
  // "L..3.4.1.2.5.1.." sets stage 1 to order 3, variant 4, kind 1 and stage 2 to order 2, variant
  // 5, kind 1.
  if (text == nullptr || config == nullptr || level < 0 || level > 4) return -1;
  if (tts_kx_mlsa_strlen(text) != kConfigLength) return -1;
  const char letter = "XLMHU"[level];
  for (TAMR_S32 r = 0; r < kConfigLength / kRecordLength; ++r) {
    const char *rec = text + r * kRecordLength;
    if (rec[0] != letter) continue;
    TAMR_S32 d[6];
    for (TAMR_S32 j = 0; j < 6; ++j) {
      const char ch = rec[3 + 2 * j];
      // All six digits are checked before config is written, so a bad record changes nothing in
      // it. Whether the numbers name an existing row is decided later, by the row picker.
      if (ch < '0' || ch > '9') return -1;
      d[j] = ch - '0';
    }
    config->s32Order1 = d[0];
    config->s32Variant1 = d[1];
    config->s32Kind1 = d[2];
    config->s32Order2 = d[3];
    config->s32Variant2 = d[4];
    config->s32Kind2 = d[5];
    return 0;
  }
  return 1;
}

void mfvmlsa_loc_Builtin(TAMR_S32 level, TAMR_S32 rate, MFVFilterConfig *config) {
  // Levels outside 0 ... 4 use the settings of level 1.
  const Builtin &b = kBuiltin[level >= 0 && level <= 4 ? level : 1];
  config->s32Order1 = b.l1;
  config->s32Order2 = b.l2;
  config->s32Kind1 = config->s32Kind2 = b.kind;
  config->s32Variant1 = b.v1;
  // At 8000 Hz, levels below 4 use the first variant for both stages: level 0 gets 4 and 4 instead
  // of 4 and 5.
  config->s32Variant2 = level != 4 && rate == 8000 ? b.v1 : b.v2;
}

}  // namespace

char *tts_kx_mlsa_strcpy(char *dst, const char *src) {
  char *d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

TAMR_S32 tts_kx_mlsa_strlen(const char *s) {
  TAMR_S32 n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Only exact rates match. The 0 for other rates is what makes the filter's init refuse them.
TAMR_S32 tts_kx_getAlpha(TAMR_S32 rate) {
  for (const RateAlpha &r : kAlphas)
    if (r.rate == rate) return r.alpha;
  return 0;
}

TAMR_S32 tts_kx_MFVSyn__mlsa_filter_mlp_fill(void *, TAMR_S32 level, void *, TAMR_S32, const char *text,
                                             MFVFilterConfig *config) {
  // Unlike the consult function, a well-formed text without a record for the level counts as a
  // failure here.
  return mfvmlsa_loc_Parse(level, text, config) == 0 ? 0 : -1;
}

TAMR_S32 tts_kx_MFVSyn__mlsa_filter_consult(MFVSyn *syn, TAMR_S32 level, TAMR_S32 rate, TAMR_S32 alpha,
                                            const char *text, MFVFilterConfig *config) {
  if (syn == nullptr || syn->s32Order == 0 || config == nullptr) return -1;
  *config = MFVFilterConfig{};
  config->s32Value = alpha;
  // A null or empty text goes straight to the built-in choice. A malformed one is an error and
  // does not fall back to it.
  if (text != nullptr && text[0] != 0) {
    const TAMR_S32 r = mfvmlsa_loc_Parse(level, text, config);
    if (r < 0) return -1;
    if (r == 0) return 0;
    // A text without a record for this level leaves the level's own choice.
  }
  mfvmlsa_loc_Builtin(level, rate, config);
  return 0;
}

// Hands out a pointer into the constant tables, which nobody has to free. On failure *row is left
// as it was.
TAMR_S32 tts_kx_MFVSyn__mlsa_pickPadeApproximation(MFVSyn *, TAMR_S32 kind, TAMR_S32 order, TAMR_S32 variant,
                                                   const TAMR_S16 **row) {
  if (row == nullptr) return -1;
  if (kind == 0) {
    if (order < 3 || order > 5) return -1;
    *row = kPade[order];
    return 0;
  }
  if (kind != 1 || order < 2 || order > 7) return -1;
  for (TAMR_S32 v = 0; v < 6; ++v) {
    if (kChebVariants[v] == variant) {
      *row = kCheb[v][order];
      return 0;
    }
  }
  return -1;
}

void tts_kx_MFVSyn__mlsa_filter_construct(MFVSyn *syn) {
  MFVFilter &f = syn->filt;
  // The init function creates the vectors one by one and can return early; those it did not reach
  // keep the empty state set here.
  f.delay = vect_t{};
  f.converted = vect_t{};
  f.coefs = vect_qs_t{};
  f.ps16Row1 = f.ps16Row2 = nullptr;
}

// Rate and order must already be set in syn. A failure part way leaves the vectors created so far
// in place for the deinit function.
TAMR_S32 tts_kx_MFVSyn__mlsa_filter_init(MFVSyn *syn, const MFVFilterConfig *config) {
  if (syn == nullptr || config == nullptr) return -1;
  MFVFilter &f = syn->filt;
  f.s32Alpha_Q24 = tts_kx_getAlpha(syn->wave.s32Rate);
  if (f.s32Alpha_Q24 == 0) return -1;
  // 1 - alpha^2 in Q24, the square rounded. At 16000 Hz, alpha 0.42 gives 0.8236, and the Q14
  // copies used per sample become 6881 and 13493.
  f.s32OneMinusAlpha2_Q24 = (1 << 24) - (TAMR_S32)(((int64_t)f.s32Alpha_Q24 * f.s32Alpha_Q24 + (1 << 23)) >> 24);
  f.s16Alpha_Q14 = (TAMR_S16)(f.s32Alpha_Q24 >> 10);
  f.s16OneMinusAlpha2_Q14 = (TAMR_S16)(f.s32OneMinusAlpha2_Q24 >> 10);
  const TAMR_S32 m = syn->s32Order;
  if (m <= 3) return -1;
  f.s32Order = m;
  if (tts_kx_vect_t__createVect_qs(syn->heap, &f.coefs, m + 1) != 0) return -1;
  f.s32L1 = config->s32Order1;
  f.s32L2 = config->s32Order2;
  if (tts_kx_MFVSyn__mlsa_pickPadeApproximation(syn, config->s32Kind1, f.s32L1, config->s32Variant1,
                                                &f.ps16Row1) != 0 ||
      tts_kx_MFVSyn__mlsa_pickPadeApproximation(syn, config->s32Kind2, f.s32L2, config->s32Variant2,
                                                &f.ps16Row2) != 0)
    return -1;
  // Stage 1 takes two arrays of L1 + 1 values; stage 2 takes L2 sections of m + 2 and one array of
  // L2 + 1. For L1 = 3, L2 = 2 and m = 24 that is 8 + 52 + 3 = 63.
  if (tts_kx_vect_t__createVect(syn->heap, &f.delay, f.s32L2 * (m + 3) + 2 * f.s32L1 + 3) != 0) return -1;
  if (tts_kx_vect_t__createVect(syn->heap, &f.converted, m + 1) != 0) return -1;
  f.s32Stage2Base = 2 * f.s32L1 + 2;
  return 0;
}

TAMR_S32 tts_kx_MFVSyn__mlsa_filter_deinit(MFVSyn *syn) {
  MFVFilter &f = syn->filt;
  // All three deletions run before the results are combined, so one failure does not skip the
  // others.
  const TAMR_S32 a = tts_kx_vect_t__deleteVect_qs(&f.coefs);
  const TAMR_S32 b = tts_kx_vect_t__deleteVect(&f.delay);
  const TAMR_S32 c = tts_kx_vect_t__deleteVect(&f.converted);
  return a == 0 && b == 0 && c == 0 ? 0 : -1;
}

// Computes b[i] = c[i] - alpha * b[i + 1] from the top down. With alpha 0.42 and the last two
// values 1.0 and 0.5, b[m] is 0.5 and b[m - 1] is 0.79. Each c[i] is read before b[i] is written,
// so c and b may be the same array.
void tts_kx_MFVSyn__mc2mlsa(const MFVSyn *syn, const TAMR_S32 *c, TAMR_S32 *b) {
  const TAMR_S32 m = syn->s32Order;
  const int64_t a16 = syn->filt.s32Alpha_Q24 >> 8;
  b[m] = c[m];
  for (TAMR_S32 i = m - 1; i >= 0; --i) {
    const int64_t v = (int64_t)c[i] - ((a16 * b[i + 1] + 32768) >> 16);
    b[i] = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (TAMR_S32)v);
  }
  // The limits come after the recursion, so clipping b[1] does not alter b[0].
  if (b[0] < 0) b[0] = 0;
  if (b[0] > kB0Max) b[0] = kB0Max;
  if (b[1] > kB1Max) b[1] = kB1Max;
  if (b[1] < -kB1Max) b[1] = -kB1Max;
}

void tts_kx_MFVSyn__mlsa_deriveCoefs(MFVSyn *syn, const TAMR_S32 *b) {
  TAMR_S16 *out = syn->filt.coefs.data;
  // Reduces Q22 to the 16-bit format of each index. Values beyond the format saturate: 2.5 at k =
  // 11 would be 40960 and becomes 32767.
  for (TAMR_S32 k = 0; k <= syn->s32Order; ++k) out[k] = mfvmlsa_loc_Sat16(b[k] >> (22 - mfvmlsa_loc_CoefShift(k)));
  if (out[0] < 0) out[0] = 0;
}

TAMR_S32 tts_kx_MFVSyn__mlsa_gainIndex(TAMR_S16 b0) {
  // b0 is in Q12, so the table advances in steps of 1/32: b0 = 1.0 is 4096 and gives index 32.
  const TAMR_S32 k = b0 < 0 ? 0 : b0 >> 7;
  return k > 320 ? 320 : k;
}

TAMR_S32 tts_kx_MFVSyn__mlsadf_fxd(MFVSyn *syn, TAMR_S32 x, const TAMR_S16 *b) {
  MFVFilter &f = syn->filt;
  TAMR_S32 *line = f.delay.data;
  // Stage 1: the exponential of the first-order term alone.
  TAMR_S32 *d = line;
  TAMR_S32 *pt = line + f.s32L1 + 1;
  int64_t in = x, out = 0;
  // Runs downwards so that pt[i - 1] is still the previous sample's value; pt[0] is written after
  // the loop for the same reason.
  for (TAMR_S32 i = f.s32L1; i >= 1; --i) {
    d[i] = mfvmlsa_loc_Clamp((int64_t)mfvmlsa_loc_Mul(pt[i - 1], f.s16OneMinusAlpha2_Q14, 14) +
                             mfvmlsa_loc_Mul(d[i], f.s16Alpha_Q14, 14));
    pt[i] = mfvmlsa_loc_Clamp(mfvmlsa_loc_Mul(d[i], b[1], 12));
    // The alternating signs in the feedback and the plain sum in the output form P(F) / P(-F),
    // which approximates e^F. With the order 3 row of kPade and F = 1 this is 1.6078 / 0.5914,
    // about 2.7185.
    const TAMR_S32 v = mfvmlsa_loc_Pade(pt[i], f.ps16Row1[i], i);
    in += (i & 1) ? v : -v;
    out += v;
  }
  pt[0] = mfvmlsa_loc_Clamp(in);
  out += pt[0];
  // Stage 2: the remaining terms through cascades of all-pass sections.
  TAMR_S32 *base = line + f.s32Stage2Base;
  const TAMR_S32 m = f.s32Order;
  // The stage's own pt array lies behind the L2 sections.
  pt = base + f.s32L2 * (m + 2);
  in = mfvmlsa_loc_Clamp(out);
  out = 0;
  for (TAMR_S32 i = f.s32L2; i >= 1; --i) {
    // Section i takes the output that section i - 1 had one sample earlier, again because of the
    // downward loop.
    pt[i] = mfvmlsa_loc_Fir(f, pt[i - 1], b, base + (i - 1) * (m + 2));
    const TAMR_S32 v = mfvmlsa_loc_Pade(pt[i], f.ps16Row2[i], i);
    in += (i & 1) ? v : -v;
    out += v;
  }
  pt[0] = mfvmlsa_loc_Clamp(in);
  out += pt[0];
  return mfvmlsa_loc_Clamp(out);
}

TAMR_S16 tts_kx_MFVSyn__mlsa_limit(TAMR_S32 c) {
  const bool negative = c < 0;
  // Widened first, since the most negative 32-bit value has no positive counterpart.
  const int64_t a = negative ? -(int64_t)c : c;
  // Up to 59638, or 29819 as a sample, the value is only halved. Above it the slope falls to 5/8,
  // and past 62259 to 5/16 of that. 62000 gives 30557 instead of 31000, and 70000 gives 31731
  // instead of 35000.
  if (a <= 59638) return (TAMR_S16)(c / 2);
  const int64_t d = a - 59638;
  const int64_t g = (d + d / 4) / 2;
  int64_t f = 59638 + g;
  if (f > 62259) {
    const int64_t e = g - 2621;
    f = 62259 + (e + e / 4) / 4;
  }
  // The caps differ by sign so that the halves land exactly on -32768 and 32767.
  if (negative) return (TAMR_S16)(-(f > 65536 ? 65536 : f) / 2);
  return (TAMR_S16)((f > 65535 ? 65535 : f) / 2);
}

// The first sample uses the coefficients as they stand on entry, so they must have been derived
// beforehand. Each sample is filtered first and the coefficients then move one increment towards
// the next, which leaves the running values ready for the following call.
void tts_kx_MFVSyn__mlsa_filter(MFVSyn *syn, const TAMR_S16 *exc, TAMR_S16 *out, TAMR_S32 n) {
  TAMR_S16 *b = syn->filt.coefs.data;
  TAMR_S32 *run = syn->running.data;
  const TAMR_S32 *inc = syn->increments.data;
  const TAMR_S32 m = syn->s32Order;
  for (TAMR_S32 i = 0; i < n; ++i) {
    const TAMR_S32 t = tts_kx_mfv_Gain[tts_kx_MFVSyn__mlsa_gainIndex(b[0])];
    const TAMR_S32 x = (TAMR_S32)(((int64_t)exc[i] * t) >> kInputShift);
    const TAMR_S32 y = tts_kx_MFVSyn__mlsadf_fxd(syn, x, b);
    // Added as unsigned numbers, where overflow wraps instead of being undefined.
    for (TAMR_S32 k = 0; k <= m; ++k) run[k] = (TAMR_S32)((uint32_t)run[k] + (uint32_t)inc[k]);
    tts_kx_MFVSyn__mlsa_deriveCoefs(syn, run);
    out[i] = tts_kx_MFVSyn__mlsa_limit((y + (1 << (kOutputShift - 1))) >> kOutputShift);
  }
}
