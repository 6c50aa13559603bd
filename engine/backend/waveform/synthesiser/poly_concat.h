// Fixed-point joins of the polyphone synthesiser at 22050 Hz: the record
// with its join buffers, the overlap windows, the best-offset search of the
// overlap match, the windowed overlap-add, the plosive's closure fade and
// burst fade-in, and the output volume. All arithmetic is integer.
//
// Join lengths: half overlap 110, overlap 220, correlation window 440,
// head 660; the search steps by 4 samples over 220 offsets; a plosive's
// closure fades over 220 samples, its burst over 44.
#ifndef KX_WAVEFORM_POLY_CONCAT_H
#define KX_WAVEFORM_POLY_CONCAT_H

#include <stdint.h>

#include "backend/waveform/decoders/poly_decode.h"
#include "backend/waveform/decoders/psi_bits.h"
#include "backend/waveform/dsp/synth_stage.h"
#include "kx_tts.h"
#include "platform/heap.h"

constexpr TAMR_S32 KX_POLY_HALF_OVERLAP = 110;
constexpr TAMR_S32 KX_POLY_OVERLAP = 220;
constexpr TAMR_S32 KX_POLY_CORR_WINDOW = 440;
constexpr TAMR_S32 KX_POLY_HEAD = 660;
constexpr TAMR_S32 KX_POLY_SEARCH_STEP = 4;
constexpr TAMR_S32 KX_POLY_CLOSURE_FADE = 220;
constexpr TAMR_S32 KX_POLY_BURST = 44;
constexpr TAMR_S32 KX_POLY_PENDING = 1100;
constexpr TAMR_S32 KX_POLY_RATE = 22050;
constexpr TAMR_ERROR KX_POLY_ERR_RATE =
    tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_INVALID_PARAM_VALUE);  // 0x81002012
static_assert(KX_POLY_ERR_RATE == 0x81002012u);

// A sample vector with its used length.
struct PolyVector {
  TAMR_S16 *samples;
  TAMR_S32 capacity;
  TAMR_S32 used;
};

struct PolyConcat {
  KxHeap *heap;
  TAMR_S32 halfOverlap, overlap, corrWindow, headLength, searchStep, closureFade, burstLength;
  PolyVector prevTail;   // 660: the previous unit's end, kept for the next join
  PolyVector newHead;    // 660: the new unit's beginning
  PolyVector pending;    // 1100: samples waiting to be output
  PolyVector decodeBuf;  // 660: decoding and output scratch
  const TAMR_S32 *window;  // Q30, falling
  TAMR_S32 windowLength;
};

// The record for `info` (its join lengths are filled in): 0x81002012 for a
// rate other than 22050, 0x8100200a without memory (nothing stays held).
TAMR_ERROR tts_kx_rho_Concat__Create(PolyConcat *concat, KxHeap *heap, PolyCodecInfo *info);
// Frees the four vectors; a null record gives 0x81002006.
TAMR_ERROR tts_kx_rho_Concat__Delete(PolyConcat *concat);
// The window of `rate` (8000, 11025, 16000, 22050: 81, 113, 161 and 221
// points); another rate gives 0x81002000.
TAMR_ERROR tts_kx_rho_Concat__OverlapWindow__Init(PolyConcat *concat, TAMR_S32 rate);
void tts_kx_rho_Concat__OverlapWindow__Denit(PolyConcat *concat);

// w × x / 2^n rounded (the fixed-point library's rounded product).
TAMR_S32 tts_kx_z__fxd_S32ShMultRndS32S32(TAMR_S32 a, TAMR_S32 b, TAMR_S32 n);
// Integer square root rounded down; 1 for 0 and 1.
TAMR_U32 tts_kx_rho_Concat__sqrt(uint64_t v);
// The offset 0 ... 220 at which `x` (the new head, 660 samples) best
// continues `y` (the previous tail, 440 read): a coarse search every fourth
// sample by normalised cross-correlation, then the plain correlation over
// seven offsets around the best. Sums are kept in 64 bits, so a loud tail
// cannot overflow them.
TAMR_S32 tts_kx_rho_Concat__findbestmatch_fixed(const TAMR_S16 *x, const TAMR_S16 *y);
// prevTail[i] = w[i] prevTail[i] + w[220 - i] head[i], i < 220 (`head` is the
// new head from the offset found).
void tts_kx_rho_Concat__WindowsOverlap_wsola(const PolyConcat *concat, TAMR_S16 *prevTail, const TAMR_S16 *head);
// prevTail[i] = w[i] prevTail[i] over the 220 samples of the closure.
void tts_kx_rho_Concat__fade_out_closure(const PolyConcat *concat, TAMR_S16 *prevTail);
// burst[j] = w[220 - 5j] burst[j], j < min(used, 45).
void tts_kx_rho_Concat__fade_in_burst(const PolyConcat *concat, TAMR_S16 *burst, TAMR_S32 used);

// Scales `count` samples by the Q15 gain of `volume` (the volume stage's
// table aVolPar2Amplif, vol.h; above 100 taken as 100):
// untouched at 80, saturated to ±32767.
void tts_kx_rho_InOut__ApplyVolume(TAMR_U16 volume, TAMR_S16 *samples, TAMR_U32 count);

#endif
