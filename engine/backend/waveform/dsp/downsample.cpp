// Symmetric half-band FIR decimators over sample vectors.
#include "backend/waveform/dsp/downsample.h"

#include "backend/waveform/dsp/fxd.h"
#include "platform/cstdlib.h"

// Halves the rate of sample vectors, once or in a cascade, by averaging each kept sample with a
// filtered estimate from its odd-offset neighbours. tts_kx_Downsample__Generate builds a filter
// from a table; tts_kx_Downsample__VectorNC primes its ring, then feeds one new sample per output
// to tts_kx_Downsample__InterpolateBetweenTwoSamples. The ring and its position live in the
// filter, so two decimations must not be interleaved on one filter. Index tables follow the order
// and are rebuilt by hlp_SetOrder, which needs hlp_Reserve to have made room first.
const TAMR_S16 tts_kx_CoeffCorrFast2[8] = {-1461, 2736, -6009, 20531, 20531, -6009, 2736, -1461};
const TAMR_S16 tts_kx_CoeffStage1Fast[26] = {603,   -361,  470,  -603,  767,  -970,  1229, -1570, 2045,
                                             -2764, 4015,  -6858, 20828, 20828, -6858, 4015, -2764, 2045,
                                             -1570, 1229,  -970,  767,   -603,  470,   -361, 603};

namespace {

constexpr TAMR_S16 kType2[6] = {855, -4185, 19766, 19766, -4185, 855};
// Entry 0 weights the outermost pair and the last entry used weights the centre's direct
// neighbours. For a constant signal of 1000 each pair is 2000, the products are -140 and 1139, the
// tap sum is 999 and the output is (1000 + 999) / 2 = 999.
constexpr TAMR_S16 kType3[4] = {-2301, 18666, 18666, -2301};

// Limit of the tap sum: the taps of a 16-bit signal stay within 17 bits.
constexpr TAMR_S32 kTapMin = -65536, kTapMax = 65534;

// Returns a new array that starts with the old contents, or null. The old array is not freed, so
// the caller holds both.
template <typename T>
T *hlp_Grown(KxHeap *heap, const T *old, TAMR_U32 oldCount, TAMR_U32 newCount) {
  T *grown = tts_kx_heap_New<T>(heap, newCount);
  if (grown != nullptr && old != nullptr && oldCount != 0)
    tts_kx_cstdlib_memcpy(grown, old, (size_t)oldCount * sizeof(T));
  return grown;
}

void hlp_FreeArrays(Downsample *ds) {
  tts_kx_heap_Free(ds->heap, ds->coefficients);
  tts_kx_heap_Free(ds->heap, ds->state);
  tts_kx_heap_Free(ds->heap, ds->nextIndex);
  tts_kx_heap_Free(ds->heap, ds->modIndex);
  ds->coefficients = nullptr;
  ds->state = nullptr;
  ds->nextIndex = nullptr;
  ds->modIndex = nullptr;
}

// Arrays for orders up to `capacity`, keeping what they held. All four are
// made before any is replaced, so a failure leaves the old ones.
bool hlp_Reserve(Downsample *ds, TAMR_U32 capacity) {
  // The pointer test matters for an emptied filter: its capacity is 0, which would pass for order
  // 0 with no arrays behind it.
  if (ds->coefficients != nullptr && capacity <= ds->capacity) return true;
  // Keeps 2 * cells, the length of modIndex, within 32 bits and its index values within TAMR_S32.
  if (capacity >= 0x3FFFFFFFu) return false;
  const TAMR_U32 had = ds->coefficients != nullptr ? ds->capacity + 1 : 0;
  const TAMR_U32 cells = capacity + 1;
  TAMR_S16 *c = hlp_Grown(ds->heap, ds->coefficients, had, cells);
  TAMR_S32 *st = hlp_Grown(ds->heap, ds->state, had, cells);
  TAMR_S32 *next = hlp_Grown(ds->heap, ds->nextIndex, had, cells);
  TAMR_S32 *mod = hlp_Grown(ds->heap, ds->modIndex, 2 * had, 2 * cells);
  if (c == nullptr || st == nullptr || next == nullptr || mod == nullptr) {
    tts_kx_heap_Free(ds->heap, c);
    tts_kx_heap_Free(ds->heap, st);
    tts_kx_heap_Free(ds->heap, next);
    tts_kx_heap_Free(ds->heap, mod);
    return false;
  }
  hlp_FreeArrays(ds);
  ds->coefficients = c;
  ds->state = st;
  ds->nextIndex = next;
  ds->modIndex = mod;
  ds->capacity = capacity;
  return true;
}

// Rebuilds both index tables for a ring of order + 1 cells; the arrays must already hold that
// many. Order 3 gives nextIndex 1 2 3 0 and modIndex 0 1 2 3 0 1 2 3. Coefficients and state are
// left alone, and a position outside the new ring returns to 0.
void hlp_SetOrder(Downsample *ds, TAMR_U32 order) {
  const TAMR_U32 cells = order + 1;
  for (TAMR_U32 i = 0; i < cells; ++i) ds->nextIndex[i] = (TAMR_S32)((i + 1) % cells);
  for (TAMR_U32 i = 0; i < 2 * cells; ++i) ds->modIndex[i] = (TAMR_S32)(i % cells);
  ds->order = order;
  ds->pairCount = cells / 2;
  if (ds->position >= cells) ds->position = 0;
}

// The index is signed and 64-bit because the filter reaches before the first sample and past the
// last; both sides read as 0.
TAMR_S32 hlp_Value(const Vect *w, int64_t index) {
  return index >= 0 && index < (int64_t)w->length ? w->elements[index].value : 0;
}

}  // namespace

Downsample *tts_kx_Downsample__Create(KxHeap *heap) {
  Downsample *ds = tts_kx_heap_New<Downsample>(heap);
  if (ds != nullptr) ds->heap = heap;
  return ds;
}

int tts_kx_Downsample__Resize(Downsample *ds, TAMR_U32 order) {
  if (ds == nullptr) return 0;
  if (!hlp_Reserve(ds, order)) {
    // The arrays already held (if any) stay; order 0 fits every one of them.
    if (ds->coefficients != nullptr) hlp_SetOrder(ds, 0);
    ds->order = 0;
    ds->pairCount = 0;
    return 0;
  }
  hlp_SetOrder(ds, order);
  return 1;
}

int tts_kx_Downsample__SetOrder(Downsample *ds, TAMR_U32 order) { return tts_kx_Downsample__Resize(ds, order); }

void tts_kx_Downsample__SetCoeff(Downsample *ds, TAMR_U32 i, TAMR_S16 c) {
  if (ds == nullptr) return;
  // Growing keeps the lower coefficients but changes pairCount, and with it the pairs that are
  // summed. A coefficient at or above pairCount is stored without affecting the tap sum.
  if ((i > ds->order || ds->coefficients == nullptr) && !tts_kx_Downsample__Resize(ds, i)) return;
  ds->coefficients[i] = c;
}

void tts_kx_Downsample__ResetStates(Downsample *ds) {
  if (ds == nullptr) return;
  // Clears the whole capacity, not just the current order, so that a later larger order does not
  // bring back old samples.
  if (ds->state != nullptr) tts_kx_cstdlib_memset(ds->state, 0, (size_t)(ds->capacity + 1) * sizeof(TAMR_S32));
  ds->position = 0;
}

int tts_kx_Downsample__Copy(Downsample *ds, const Downsample *src) {
  if (ds == nullptr || src == nullptr) return 0;
  if (ds == src) return 1;
  if (src->coefficients == nullptr) {
    tts_kx_Downsample__Empty(ds);
    return 1;
  }
  // On failure the target is still unchanged. The index tables are rebuilt rather than copied,
  // since they depend on the order alone.
  if (!hlp_Reserve(ds, src->capacity)) return 0;
  hlp_SetOrder(ds, src->order);
  const size_t cells = (size_t)src->order + 1;
  tts_kx_cstdlib_memcpy(ds->coefficients, src->coefficients, cells * sizeof(TAMR_S16));
  tts_kx_cstdlib_memcpy(ds->state, src->state, cells * sizeof(TAMR_S32));
  ds->position = src->position;
  ds->pairCount = src->pairCount;
  return 1;
}

void tts_kx_Downsample__Empty(Downsample *ds) {
  if (ds == nullptr) return;
  hlp_FreeArrays(ds);
  ds->order = 0;
  ds->capacity = 0;
  ds->position = 0;
  ds->pairCount = 0;
}

void tts_kx_Downsample__Remove(Downsample **ds) {
  if (ds == nullptr || *ds == nullptr) return;
  tts_kx_Downsample__Empty(*ds);
  tts_kx_heap_Free((*ds)->heap, *ds);
  *ds = nullptr;
}

// The caller owns the filter and releases it with tts_kx_Downsample__Remove. The order of each
// type must stay in step with kPairs in tts_kx_Downsample__CascadeVector.
Downsample *tts_kx_Downsample__Generate(KxHeap *heap, TAMR_U32 type) {
  const TAMR_S16 *table;
  TAMR_U32 order;
  switch (type) {
    case 0: table = tts_kx_CoeffCorrFast2; order = 7; break;
    case 1: table = tts_kx_CoeffStage1Fast; order = 25; break;
    case 2: table = kType2; order = 5; break;
    case 3: table = kType3; order = 3; break;
    default: return nullptr;
  }
  Downsample *ds = tts_kx_Downsample__Create(heap);
  if (ds == nullptr) return nullptr;
  if (!tts_kx_Downsample__Resize(ds, order)) {
    tts_kx_Downsample__Remove(&ds);
    return nullptr;
  }
  tts_kx_cstdlib_memcpy(ds->coefficients, table, (size_t)(order + 1) * sizeof(TAMR_S16));
  return ds;
}

TAMR_S32 tts_kx_Downsample__InterpolateBetweenTwoSamples(Downsample *ds, TAMR_S32 x) {
  if (ds == nullptr || ds->state == nullptr) return 0;
  const TAMR_U32 cells = ds->order + 1;
  const TAMR_U32 pos = ds->position;
  ds->state[pos] = x;
  TAMR_S32 sum = 0;
  // pos + cells - i and pos + 1 + i both stay below 2 * cells, so modIndex wraps them without a
  // division. With order 3 and pos 1, the pairs are cells 1 and 2, then 0 and 3.
  for (TAMR_U32 i = 0; i < ds->pairCount; ++i) {
    // i-th newest (counting back from pos) and i-th oldest (from pos + 1).
    const TAMR_S32 newest = ds->state[ds->modIndex[pos + cells - i]];
    const TAMR_S32 oldest = ds->state[ds->modIndex[pos + 1 + i]];
    const TAMR_S32 pair = KX_ADD32(newest, oldest);
    sum = tts_kx_fxd_S32SatAddS32S32(sum, tts_kx_fxd_S32ShMultRndS32S16(pair, ds->coefficients[i], 15));
  }
  // The position now names the oldest cell, which the next sample overwrites.
  ds->position = (TAMR_U32)ds->nextIndex[pos];
  return sum;
}

// Stops one sample short of a full ring, as the first output brings the last one. With 2 pairs and
// a = 10 it stores w[7], w[9] and w[11]; w[13] then completes the pairs around w[10]. For an odd
// order this replaces every old cell, so no reset is needed between vectors.
void tts_kx_Downsample__PrepareToDownsample(Downsample *ds, const Vect *w, TAMR_U32 a) {
  if (ds == nullptr || ds->state == nullptr || w == nullptr) return;
  const int64_t p = ds->pairCount;
  for (int64_t t = 0; t < 2 * p - 1; ++t) {
    ds->state[ds->position] = hlp_Value(w, (int64_t)a - 2 * p + 1 + 2 * t);
    ds->position = (TAMR_U32)ds->nextIndex[ds->position];
  }
}

int tts_kx_Downsample__VectorNC(Downsample *ds, const Vect *w, Vect *out, TAMR_U32 a, TAMR_U32 b) {
  if (ds == nullptr || w == nullptr || out == nullptr || w == out || a > b || b >= w->length) return 1;
  const TAMR_U32 need = (b - a + 1) / 2;
  if (out->length < need && !tts_kx_Vect__Resize(out, need)) return 1;
  // The length is read again after the resize, and it limits the number of outputs written.
  const TAMR_U32 count = out->length < need ? out->length : need;
  tts_kx_Downsample__PrepareToDownsample(ds, w, a);
  const int64_t p = ds->pairCount;
  for (TAMR_U32 i = 0; i < count; ++i) {
    // The odd sample entering the ring centres the filter on w[a + 2i].
    const int64_t odd = (int64_t)a + 2 * p - 1 + 2 * (int64_t)i;
    TAMR_S32 tap = tts_kx_Downsample__InterpolateBetweenTwoSamples(ds, hlp_Value(w, odd));
    tap = tap < kTapMin ? kTapMin : (tap > kTapMax ? kTapMax : tap);
    // Copies the whole element, so whatever it holds besides the value comes from the even sample.
    ESmpl e = w->elements[a + 2 * i];
    e.value = KX_ADD32(e.value, tap) / 2;
    out->elements[i] = e;
  }
  return 1;
}

Vect *tts_kx_Downsample__Vector(Downsample *ds, const Vect *w, TAMR_U32 a, TAMR_U32 b) {
  if (ds == nullptr || w == nullptr || a > b || b >= w->length) return nullptr;
  const TAMR_U32 need = (b - a + 1) / 2;
  Vect *out = tts_kx_Vect__Create(w->heap, need);
  if (out == nullptr) return nullptr;
  // Must be set before the call, because tts_kx_Downsample__VectorNC writes no more outputs than
  // the length allows.
  out->length = need;
  out->samplingRate = (TAMR_S16)(w->samplingRate / 2);
  tts_kx_Downsample__VectorNC(ds, w, out, a, b);
  return out;
}

Vect *tts_kx_Downsample__CascadeVector(TAMR_U32 n, const Vect *w, TAMR_U32 a, TAMR_U32 k) {
  if (w == nullptr || n > 3 || a > k || k >= w->length) return nullptr;
  if (n == 0) return tts_kx_Vect__GetSlice(w, a, k, 1);
  static constexpr TAMR_U32 kPairs[4] = {4, 13, 3, 2};  // pair counts of the types
  // The margin covers the filters' reach; it is a multiple of 2^n, so that
  // a stays on the decimation grid and the final cut returns exactly a ... k.
  const TAMR_U32 step = 1u << n;
  TAMR_U32 margin = 0;
  for (TAMR_U32 s = 1; s <= n; ++s) margin += kPairs[s];
  // Rounds up to a multiple of step: for n = 1, 13 becomes 14; for n = 2, 16 stays; for n = 3, 18
  // becomes 24.
  margin = (margin + step - 1) & ~(step - 1);
  const TAMR_U32 start = a >= margin ? a - margin : a % step;
  // The sum is taken in 64 bits so that a k near the 32-bit limit cannot wrap.
  const TAMR_U32 end = (unsigned long long)k + margin < w->length ? k + margin : w->length - 1;
  Vect *cur = tts_kx_Vect__GetSlice(w, start, end, 1);
  for (TAMR_U32 s = 1; s <= n && cur != nullptr; ++s) {
    Downsample *ds = tts_kx_Downsample__Generate(w->heap, s);
    // A slice of fewer than 2 samples cannot be halved and ends the cascade with null. Each stage
    // frees its filter and its input, so only `cur` is left to release.
    Vect *next = ds != nullptr && cur->length >= 2 ? tts_kx_Downsample__Vector(ds, cur, 0, cur->length - 1) : nullptr;
    tts_kx_Downsample__Remove(&ds);
    tts_kx_Vect__Remove(&cur);
    cur = next;
  }
  if (cur == nullptr) return nullptr;
  // The shift is exact, as a - start is a multiple of step. With n = 2, a = 100, k = 139 and
  // enough samples around them, start is 84, so the cut begins at output 4 and takes 10.
  const TAMR_U32 offset = (a - start) >> n;
  const TAMR_U32 count = (k - a + 1) >> n;
  Vect *result = nullptr;
  // A region shorter than step, such as 3 samples for n = 2, gives an empty vector rather than
  // null.
  if (count == 0) {
    result = tts_kx_Vect__Create(w->heap, 0);
    if (result != nullptr) result->samplingRate = cur->samplingRate;
  } else if (offset < cur->length) {
    const TAMR_U32 last = offset + count - 1 < cur->length ? offset + count - 1 : cur->length - 1;
    result = tts_kx_Vect__GetSlice(cur, offset, last, 1);
  }
  tts_kx_Vect__Remove(&cur);
  return result;
}
