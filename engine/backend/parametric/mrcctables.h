// Constant tables of the harmonic vocoder, generated at build time by
// tools/mrcc_tables_main.cpp ([x]: x rounded to the nearest integer).
#ifndef KX_BACKEND_PARAMETRIC_MRCCTABLES_H
#define KX_BACKEND_PARAMETRIC_MRCCTABLES_H

#include "kx_tts.h"

// Row r (0..2), digit k (0..15) at 16 r + k: [32768 2^(k 16^r / 4096)].
extern const TAMR_S32 tts_kx_mrcc_Pow2Digits[48];
// Entry i: [2^23 (i / 1023)^2] and [46341 i / 1023].
extern const TAMR_S32 tts_kx_mrcc_SqrtSquares[1024];
extern const TAMR_S32 tts_kx_mrcc_SqrtRoots[1024];
// Circles of n points, n / 2 entries: [32767 sin(2 pi k / n)], [32767 cos(2 pi k / n)].
extern const TAMR_S16 tts_kx_mrcc_Sin64[32], tts_kx_mrcc_Cos64[32];
extern const TAMR_S16 tts_kx_mrcc_Sin128[64], tts_kx_mrcc_Cos128[64];
extern const TAMR_S16 tts_kx_mrcc_Sin256[128], tts_kx_mrcc_Cos256[128];
extern const TAMR_S16 tts_kx_mrcc_Sin512[256], tts_kx_mrcc_Cos512[256];
// Normalised frequency 16 k (16384 = Nyquist), k = 0..1024.
extern const TAMR_S32 tts_kx_mrcc_NormGrid[1025];
// [16384 ln(1 + f_k / 700) / ln(1 + (fs / 2) / 700)], f_k = k fs / 2048 Hz.
extern const TAMR_S32 tts_kx_mrcc_Mel8000[1025], tts_kx_mrcc_Mel11000[1025], tts_kx_mrcc_Mel16000[1025],
    tts_kx_mrcc_Mel22000[1025];
// For j = 1 .. n/8 - 1 at 4 (j - 1): cos and sin of 2 pi j / n and of
// 6 pi j / n, Q31.
extern const TAMR_S32 tts_kx_mrcc_Twiddle32[12], tts_kx_mrcc_Twiddle64[28], tts_kx_mrcc_Twiddle128[60],
    tts_kx_mrcc_Twiddle256[124], tts_kx_mrcc_Twiddle512[252];
// Zero-mean Gaussian samples, standard deviation 8192.
extern const TAMR_S32 tts_kx_mrcc_NormNoise[256];
// Hann windows of 2M + 1 samples for 34 frame sizes M, one after another:
// [32768 (1 - cos(2 pi n / 2M)) / 2], at most 32767.
constexpr int kMrccWindowCount = 34;
extern const TAMR_S16 tts_kx_mrcc_Windows[6912];
extern const TAMR_S32 tts_kx_mrcc_WindowFrames[kMrccWindowCount], tts_kx_mrcc_WindowOffsets[kMrccWindowCount];
// 35 window-transform tables of 16 rows of B taps, one after another; per
// table five values: B, FFT size, frame, scale S and offset. Row r, tap k:
// [2^S W((k - (B - 1) / 2) - (r - 8) / 16)], W the transform of the Hann
// window of 2 frame + 1 samples on that FFT.
constexpr int kMrccTransCount = 35;
extern const TAMR_S16 tts_kx_mrcc_WindowTrans[4848];
extern const TAMR_S32 tts_kx_mrcc_WindowTransInfo[5 * kMrccTransCount];
// [32767 (1 - 0.97)^2 / (1 - 1.94 cos(pi k / 256) + 0.97^2)], k = 0..255.
extern const TAMR_S32 tts_kx_mrcc_Deemphasis[256];

// Mixed-excitation vocoder: the MLSA gain [2^16 e^(k / 32)], k = 0..320,
// and e^(2^(i - 15)), i = 0..21, as a Q14 mantissa in 16384 ... 32767 and
// a power-of-two exponent.
extern const TAMR_S32 tts_kx_mfv_Gain[321];
extern const TAMR_S32 tts_kx_mfv_ExpMant[22], tts_kx_mfv_ExpExp[22];

#endif
