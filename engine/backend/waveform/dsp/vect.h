// Sample vectors of the time-scaler: growable arrays of tagged samples that
// remember which input block each sample came from.
#ifndef KX_WAVEFORM_VECT_H
#define KX_WAVEFORM_VECT_H

#include <stdint.h>

#include "kx_tts.h"
#include "platform/heap.h"

// Tag bit of samples that lie beyond the end of the input (zero fill).
constexpr uint8_t KX_ESMPL_BEYOND_END = 0x80;

// One tagged sample: the value (16-bit PCM held in 32 bits) and the number
// of the input block it came from, 1 ... 127, 0 for none (fill), with
// KX_ESMPL_BEYOND_END set past the end of the input.
struct ESmpl {
  TAMR_S32 value;
  uint8_t tag;
};

// Value 0, tag 0.
extern const ESmpl tts_kx_ESmpl__Zero;

// The record and its element array belong to `heap`.
struct Vect {
  TAMR_S16 samplingRate;  // 22050 after creation
  TAMR_U32 capacity;      // allocated elements
  TAMR_U32 length;        // valid elements
  TAMR_U32 spare;         // 0, not used
  ESmpl *elements;
  KxHeap *heap;
};

// New vector with `capacity` zero elements, length 0; null when memory runs out.
Vect *tts_kx_Vect__Create(KxHeap *heap, TAMR_U32 capacity);
// Frees the vector and nulls the handle; a null handle or vector is ignored.
void tts_kx_Vect__Remove(Vect **v);
// Length 0 and every element of the capacity zero.
void tts_kx_Vect__Clear(Vect *v);
// Every element of the capacity zero, length unchanged.
void tts_kx_Vect__Reset(Vect *v);
void tts_kx_Vect__SetSamplingRate(Vect *v, TAMR_S16 rate);
// Grows the capacity to n when it is smaller (new elements not cleared).
// 1 on success or when nothing is needed; on allocation failure the vector
// is left empty with capacity 0 and 0 is returned; 0 for a null vector.
int tts_kx_Vect__Resize(Vect *v, TAMR_U32 n);
// New vector with w's capacity, length, rate and elements; null on failure.
Vect *tts_kx_Vect__Dup(const Vect *w);
// Appends w's elements to v; returns w's length (0 when v could not grow).
TAMR_U32 tts_kx_Vect__Concat(Vect *v, const Vect *w);
// New vector of v[a], v[a + step] ... up to v[b] for step >= 1, or v[b],
// v[b - 1] ... v[a] for step -1; null for any other step, for a > b, or
// when a or b is not below v's length.
Vect *tts_kx_Vect__GetSlice(const Vect *v, TAMR_U32 a, TAMR_U32 b, TAMR_S32 step);
// v becomes the slice of w that GetSlice would make; nothing happens for
// the arguments GetSlice refuses.
void tts_kx_Vect__FillSlice(Vect *v, const Vect *w, TAMR_U32 a, TAMR_U32 b, TAMR_S32 step);
// v takes w's length, rate and elements; 1 on success, 0 on failure.
int tts_kx_Vect__Copy(Vect *v, const Vect *w);
void tts_kx_Vect__Reverse(Vect *v);
// Overlap-add append with h = (w's length - 1) / 2: w's first h elements
// are added onto v's last h (the first (w's length - 1) / 4 keep v's tags,
// the rest take w's), then the h + 1 elements of w from index h on are
// appended. An empty v becomes a copy of w. Returns the new length, 1 when
// v was empty, 0 on allocation failure.
TAMR_U32 tts_kx_Vect__OLA(Vect *v, const Vect *w);
// Adds w's elements onto v's last (w's length) elements; the first half
// keep v's tags, the rest take w's; v's length is unchanged.
void tts_kx_Vect__OLAEnd(Vect *v, const Vect *w);
// Sets the value of element i when i is below the capacity.
void tts_kx_Vect__PutElement(Vect *v, TAMR_U32 i, TAMR_S32 value);
// 1 for query 0 or 1; for query 2, 1 when v is empty; otherwise 0.
int tts_kx_Vect__State(const Vect *v, int query);
// out (another vector) = v[0 ... i) + w + v[i ...) (i limited to v's
// length); a null w makes out a copy of v. 1 on success, 0 on failure.
int tts_kx_Vect__Insert(const Vect *v, const Vect *w, Vect *out, TAMR_U32 i);
// out (another vector) = v without n elements, the run starting at
// p - n/2 moved to lie within v; n >= v's length gives an empty out, n <= 0
// a copy. 1 on success, 0 on failure.
int tts_kx_Vect__Cut(const Vect *v, Vect *out, TAMR_S32 n, TAMR_S32 p);

#endif
