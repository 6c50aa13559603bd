// Half-band down-sampler of the time-scaler: symmetric FIR filters that
// decimate sample vectors by 2 (and cascades of them by 2^n), making the
// half- and quarter-rate copies of the coarse-to-fine similarity search.
//
// Output i of a decimation of w[a ... b] is (w[a + 2i] + T) / 2, where the
// tap sum T is the sum over the coefficient pairs of
//   c_k * (w[a + 2i - 2k - 1] + w[a + 2i + 2k + 1]),
// each pair product taken with the coefficient as a Q15 fraction and
// rounded (tts_kx_fxd_S32ShMultRndS32S16 with shift 15). The tables are
// half-band designs whose coefficients sum to about one half per side, so
// T is about w[a + 2i] for a slow signal and the output has unity gain.
#ifndef KX_WAVEFORM_DOWNSAMPLE_H
#define KX_WAVEFORM_DOWNSAMPLE_H

#include "backend/waveform/dsp/vect.h"
#include "kx_tts.h"
#include "platform/heap.h"

struct Downsample {
  TAMR_S16 *coefficients;  // order + 1 entries; the first pairCount are used
  TAMR_S32 *state;         // ring of order + 1 cells: the latest odd-offset samples
  TAMR_S32 *nextIndex;     // (i + 1) mod (order + 1)
  TAMR_S32 *modIndex;      // 2 (order + 1) entries: i mod (order + 1)
  TAMR_U32 order;          // taps - 1
  TAMR_U32 capacity;       // largest order the arrays hold
  TAMR_U32 position;       // ring cell of the newest state sample
  TAMR_U32 pairCount;      // (order + 1) / 2
  KxHeap *heap;
};

// Coefficient tables of the filter types (symmetric, order + 1 values).
extern const TAMR_S16 tts_kx_CoeffCorrFast2[8];    // type 0, order 7
extern const TAMR_S16 tts_kx_CoeffStage1Fast[26];  // type 1, order 25

// Empty filter (order 0, no arrays); null when memory runs out.
Downsample *tts_kx_Downsample__Create(KxHeap *heap);
// Sets the order, growing the arrays when needed (new cells 0) and
// rebuilding the index tables. 1 on success, 0 on allocation failure (order
// 0) or for a null filter.
int tts_kx_Downsample__Resize(Downsample *ds, TAMR_U32 order);
int tts_kx_Downsample__SetOrder(Downsample *ds, TAMR_U32 order);
// Sets coefficient i, growing the order to i when needed.
void tts_kx_Downsample__SetCoeff(Downsample *ds, TAMR_U32 i, TAMR_S16 c);
// Clears the state cells and the position.
void tts_kx_Downsample__ResetStates(Downsample *ds);
// Copies order, capacity, position, pair count, coefficients and state. 1
// on success, 0 on allocation failure.
int tts_kx_Downsample__Copy(Downsample *ds, const Downsample *src);
// Releases the arrays (order 0).
void tts_kx_Downsample__Empty(Downsample *ds);
// Releases arrays and record and nulls the handle.
void tts_kx_Downsample__Remove(Downsample **ds);
// New filter of type 0 ... 3 (orders 7, 25, 5, 3); null for other types or
// on failure.
Downsample *tts_kx_Downsample__Generate(KxHeap *heap, TAMR_U32 type);
// Stores x as the newest state sample and returns the tap sum over the
// ring (saturating); the ring then advances.
TAMR_S32 tts_kx_Downsample__InterpolateBetweenTwoSamples(Downsample *ds, TAMR_S32 x);
// Primes the ring for a decimation starting at a: the 2P - 1 odd-offset
// samples w[a - 2P + 1], w[a - 2P + 3] ... w[a + 2P - 3] (P pairs), with 0
// outside w.
void tts_kx_Downsample__PrepareToDownsample(Downsample *ds, const Vect *w, TAMR_U32 a);
// Decimates w[a ... b] into out: out's capacity is grown to (b - a + 1) / 2
// when its length is smaller, and out receives as many outputs as its
// length (at most (b - a + 1) / 2). Odd samples past w's end are fed as 0.
// Arguments with a > b or b beyond w leave out unchanged. Returns 1.
int tts_kx_Downsample__VectorNC(Downsample *ds, const Vect *w, Vect *out, TAMR_U32 a, TAMR_U32 b);
// The same into a new vector of length (b - a + 1) / 2; null for bad
// arguments or on allocation failure.
Vect *tts_kx_Downsample__Vector(Downsample *ds, const Vect *w, TAMR_U32 a, TAMR_U32 b);
// w[a ... k] decimated by 2^n (n = 0 ... 3) through stages of the filter
// types 1 ... n. The stages run over a slice widened on both sides by the
// sum of the stages' pair counts rounded up to a multiple of 2^n (as far as
// w reaches; in front, by a multiple of 2^n), so that output i stands for
// w[a + i 2^n]; every stage halves the margins with the signal, and the
// final cut returns the (k - a + 1) / 2^n outputs of the region. Null on
// failure.
Vect *tts_kx_Downsample__CascadeVector(TAMR_U32 n, const Vect *w, TAMR_U32 a, TAMR_U32 k);

#endif
