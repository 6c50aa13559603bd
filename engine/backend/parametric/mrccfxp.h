// The harmonic vocoder's integer toolkit: powers of two and square roots
// from tables, block normalisation into the 16-bit range, table
// interpolation, the mel and sine tables, scaled vectors and the in-place
// real FFT of 32 to 512 points. Formats: Q12 log2 amplitudes, Q15 gains and
// table samples, Q31 twiddles; normalised frequency 32768 = the sample rate.
#ifndef KX_BACKEND_PARAMETRIC_MRCCFXP_H
#define KX_BACKEND_PARAMETRIC_MRCCFXP_H

#include <stdint.h>

#include "kx_tts.h"
#include "platform/rsrc.h"

// 2^(x_Q12 / 4096) as an integer: 0 below -4096, 1 up to 0, 2147483647
// above 126975.
TAMR_S32 tts_kx_ipow2(TAMR_S32 x_Q12);
// floor(log2 x) for 2 <= x <= 32767; 0 when x, as a signed 16-bit value,
// is 1 or less.
TAMR_S32 tts_kx_PositiveShortLog2(TAMR_S32 x);

// A search bracket kept between square-root calls.
struct SqrtSearch {
  TAMR_S32 lo;
  TAMR_S32 hi;
};
void tts_kx_Init_SqrtSearch(SqrtSearch *cursor);
// 16 sqrt(x) from the table: the root of an exact square, else of the nearer
// square (a tie takes the upper one); 46341 above 8388607. With a cursor
// the search starts from the previous bracket when it still applies.
TAMR_S32 tts_kx_sqroot5(SqrtSearch *cursor, TAMR_U32 x);

// Block normalisation (see the functions for the rules). Outputs may be
// null; both start at 0.
void tts_kx_ScaleTo16BitSignedRange(TAMR_S32 *values, TAMR_S32 count, TAMR_S32 *downShift, TAMR_S32 *upShift,
                                    TAMR_S32 extraShift, TAMR_S32 peak);
void tts_kx_ScaleTo16BitSignedRangeWithSkip(TAMR_S32 *first, TAMR_S32 count, TAMR_S32 strideBytes,
                                            TAMR_S32 *downShift, TAMR_S32 *upShift, TAMR_S32 peak);
// Sum of squares of int32 values spaced by `strideBytes`, with the values
// rounded down by *shift when their largest exceeds `limit` (written back
// unless `keep`).
TAMR_U32 tts_kx_CalcSquareNormWthSkip(TAMR_S32 *first, TAMR_S32 count, TAMR_S32 strideBytes, TAMR_S32 limit,
                                      TAMR_S32 *shift, int keep);

// y at x over `count` ascending points; the cursor (optional) is advanced
// while x >= xs[i] and keeps i. Outside the points the end values.
TAMR_S32 tts_kx_GetInterpolatedValue(const TAMR_S32 *xs, const TAMR_S32 *ys, TAMR_S32 count, TAMR_S32 x,
                                     TAMR_S32 *cursor, int nearest);

struct MelTable {
  const TAMR_S32 *xs;  // the normalised grid
  const TAMR_S32 *ys;  // the rate's mel grid
  TAMR_S32 count;
  TAMR_S32 step;
};
// 0, or 7 for a rate other than 8000, 11000, 16000, 22000 or points other
// than 0 and 1024.
TAMR_S32 tts_kx_Init_MelTable(RsrcRecord *rsrc, MelTable *table, TAMR_S32 points, TAMR_S32 rate);
TAMR_S32 tts_kx_Get_MelValue(const MelTable *table, TAMR_S32 frequency);
void tts_kx_Get_MelValues(const MelTable *table, const TAMR_S32 *frequencies, TAMR_S32 *out, TAMR_S32 n);
void tts_kx_Deinit_MelTable(MelTable *table);

struct SinTable {
  const TAMR_S16 *sines;
  const TAMR_S16 *cosines;
  TAMR_S32 half;
  TAMR_S32 size;
  TAMR_S32 mask;
};
TAMR_S32 tts_kx_Init_SinTable(RsrcRecord *rsrc, SinTable *table, TAMR_S32 points);
// (sin, cos) of index p of the circle (any p; taken modulo the size), Q15.
void tts_kx_SinTableLookup(const SinTable *table, TAMR_S32 p, TAMR_S32 *sine, TAMR_S32 *cosine);
void tts_kx_Deinit_SinTable(SinTable *table);

// A scaled vector: the data (borrowed) carry `scale` fraction bits.
struct cfsv {
  TAMR_S32 count;
  TAMR_S32 *data;
  TAMR_S32 scale;
};
cfsv *tts_kx_call_cfsv_construct(RsrcRecord *rsrc, TAMR_S32 *data, TAMR_S32 count, TAMR_S32 scale);
void tts_kx_call_cfsv_destruct(RsrcRecord *rsrc, cfsv *vector);
void tts_kx_call_cfsv_setScale(cfsv *vector, TAMR_S32 scale);
// 1 done, 0 refused (n above the count or not 32 .. 512 a power of two).
// Data are first shifted right for headroom, lowering the scale.
TAMR_S32 tts_kx_call_cfsv_rfft(cfsv *vector, TAMR_S32 n);
TAMR_S32 tts_kx_call_cfsv_rifft(cfsv *vector, TAMR_S32 n);
// Interleaved pairs (bin k at 2k, 2k+1; the Nyquist real part at 1) to the
// FFT's half-complex order (real parts of 0 .. n/2 at 0 .. n/2, imaginary
// part of bin k at n - k), and back.
void tts_kx_call_cfsv_changeInputSampleOrder(cfsv *vector, TAMR_S32 *scratch);
void tts_kx_call_cfsv_changeOutputSampleOrder(cfsv *vector, TAMR_S32 *pairs);

// In place, n in {32, 64, 128, 256, 512} (other sizes are left alone): the
// unnormalised DFT in half-complex order, and its inverse divided by n.
void tts_kx_FixedRFFT(TAMR_S32 *data, TAMR_S32 n);
void tts_kx_FixedIRFFT(TAMR_S32 *data, TAMR_S32 n);

// a b / 2^31 from 15-bit halves of the magnitudes (the low-by-low product
// dropped), the sign applied afterwards.
TAMR_S32 tts_kx_QMul31(TAMR_S32 a, TAMR_S32 b);
inline TAMR_S32 tts_kx_c_abs(TAMR_S32 x) { return x < 0 ? -x : x; }

#endif
