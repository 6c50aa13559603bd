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

#endif
