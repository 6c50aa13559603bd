// The overlap windows of the synthesiser's WSOLA joins, one per sample rate:
// N + 1 values of a falling raised cosine in Q15 (N the overlap length: 80,
// 112, 160, 220 samples at 8000, 11025, 16000, 22050 Hz),
//   W[i] = floor(16368.5 (1 + cos(pi (i + 1/2) / (N + 1)))),
// so that W[i] + W[N - i] = 32736. Generated at build time.
#ifndef KX_WAVEFORM_SYNTH_WSOLA_H
#define KX_WAVEFORM_SYNTH_WSOLA_H

#include "kx_tts.h"

extern const TAMR_S16 smpOverlapWindow_8[81];
extern const TAMR_S16 smpOverlapWindow_11[113];
extern const TAMR_S16 smpOverlapWindow_16[161];
extern const TAMR_S16 smpOverlapWindow_22[221];

#endif
