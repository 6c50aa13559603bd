// Sample vectors of tagged samples over the caller's heap.
#include "backend/waveform/dsp/vect.h"

#include "backend/waveform/dsp/fxd_arith.h"
#include "platform/cstdlib.h"

// Keeps arrays of value-and-tag elements whose used length is separate from the allocated
// capacity. Functions that lengthen or fill an existing vector go through one resize step before
// they write, and that step empties the vector when memory runs out, so a failed call can cost the
// target its old contents. The two overlap-add functions sum values where signals overlap and
// switch from the old tags to the incoming ones part-way through the overlap. Bad arguments end a
// call quietly with 0, null or no effect.
const ESmpl tts_kx_ESmpl__Zero = {0, 0};

namespace {

constexpr TAMR_S16 kDefaultRate = 22050;

void hlp_Zero(ESmpl *e, TAMR_U32 n) {
  if (e != nullptr && n != 0) tts_kx_cstdlib_memset(e, 0, (size_t)n * sizeof(ESmpl));
}

void hlp_CopyElems(ESmpl *dst, const ESmpl *src, TAMR_U32 n) {
  // The zero test keeps the null storage of a capacity-0 vector away from memmove.
  if (n != 0) tts_kx_cstdlib_memmove(dst, src, (size_t)n * sizeof(ESmpl));
}

// Number of elements of a slice, 0 for the arguments that are refused.
TAMR_U32 hlp_SliceCount(const Vect *v, TAMR_U32 a, TAMR_U32 b, TAMR_S32 step) {
  // Both ends are inclusive: a = 2, b = 10, step 3 gives 8 / 3 + 1 = 3 elements, at 2, 5 and 8.
  // Step -1 walks from b down to a; 0 and other negative steps are refused.
  if (v == nullptr || a > b || a >= v->length || b >= v->length) return 0;
  if (step >= 1) return (b - a) / (TAMR_U32)step + 1;
  if (step == -1) return b - a + 1;
  return 0;
}

void hlp_FillFromSlice(ESmpl *dst, const Vect *v, TAMR_U32 a, TAMR_U32 b, TAMR_S32 step, TAMR_U32 count) {
  for (TAMR_U32 i = 0; i < count; ++i) dst[i] = step == -1 ? v->elements[b - i] : v->elements[a + i * (TAMR_U32)step];
}

}  // namespace

// The length, and for capacity 0 also the storage pointer, are not assigned here, so they must
// come out of tts_kx_heap_New as zero.
Vect *tts_kx_Vect__Create(KxHeap *heap, TAMR_U32 capacity) {
  Vect *v = tts_kx_heap_New<Vect>(heap);
  if (v == nullptr) return nullptr;
  v->heap = heap;
  v->samplingRate = kDefaultRate;
  if (capacity != 0) {
    v->elements = tts_kx_heap_New<ESmpl>(heap, capacity);
    if (v->elements == nullptr) {
      tts_kx_heap_Free(heap, v);
      return nullptr;
    }
    v->capacity = capacity;
  }
  return v;
}

void tts_kx_Vect__Remove(Vect **v) {
  if (v == nullptr || *v == nullptr) return;
  KxHeap *heap = (*v)->heap;
  tts_kx_heap_Free(heap, (*v)->elements);
  tts_kx_heap_Free(heap, *v);
  *v = nullptr;
}

void tts_kx_Vect__Clear(Vect *v) {
  if (v == nullptr) return;
  v->length = 0;
  hlp_Zero(v->elements, v->capacity);
}

// Unlike Clear, keeps the length, so the vector then holds that many zero elements.
void tts_kx_Vect__Reset(Vect *v) {
  if (v != nullptr) hlp_Zero(v->elements, v->capacity);
}

void tts_kx_Vect__SetSamplingRate(Vect *v, TAMR_S16 rate) {
  if (v != nullptr) v->samplingRate = rate;
}

// Ensures capacity only: it never shrinks and leaves the length to the caller.
int tts_kx_Vect__Resize(Vect *v, TAMR_U32 n) {
  if (v == nullptr) return 0;
  if (n <= v->capacity) return 1;
  void *grown = (unsigned long long)n * sizeof(ESmpl) > 0xFFFFFFFFull
                    ? nullptr
                    : tts_kx_heap_Realloc(v->heap, v->elements, (size_t)n * sizeof(ESmpl));
  // The old storage is released too, leaving a valid empty vector; callers must not expect the
  // former elements after a 0.
  if (grown == nullptr) {
    tts_kx_heap_Free(v->heap, v->elements);
    v->elements = nullptr;
    v->capacity = 0;
    v->length = 0;
    return 0;
  }
  v->elements = static_cast<ESmpl *>(grown);
  v->capacity = n;
  return 1;
}

Vect *tts_kx_Vect__Dup(const Vect *w) {
  if (w == nullptr) return nullptr;
  Vect *v = tts_kx_Vect__Create(w->heap, w->capacity);
  if (v == nullptr) return nullptr;
  // Copies the full capacity, so elements written beyond the length survive as well.
  hlp_CopyElems(v->elements, w->elements, w->capacity);
  v->length = w->length;
  v->samplingRate = w->samplingRate;
  return v;
}

TAMR_U32 tts_kx_Vect__Concat(Vect *v, const Vect *w) {
  if (v == nullptr || w == nullptr) return 0;
  const TAMR_U32 vl = v->length, wl = w->length;
  if ((unsigned long long)vl + wl > 0xFFFFFFFFull || !tts_kx_Vect__Resize(v, vl + wl)) return 0;
  hlp_CopyElems(v->elements + vl, w->elements, wl);  // w may be v: its elements moved with it
  v->length = vl + wl;
  return wl;
}

Vect *tts_kx_Vect__GetSlice(const Vect *v, TAMR_U32 a, TAMR_U32 b, TAMR_S32 step) {
  const TAMR_U32 count = hlp_SliceCount(v, a, b, step);
  if (count == 0) return nullptr;
  Vect *out = tts_kx_Vect__Create(v->heap, count);
  if (out == nullptr) return nullptr;
  hlp_FillFromSlice(out->elements, v, a, b, step, count);
  out->length = count;
  out->samplingRate = v->samplingRate;
  return out;
}

void tts_kx_Vect__FillSlice(Vect *v, const Vect *w, TAMR_U32 a, TAMR_U32 b, TAMR_S32 step) {
  const TAMR_U32 count = hlp_SliceCount(w, a, b, step);
  // A failed resize is not reported; it shows only as v having length 0. The sampling rate of v
  // stays, whereas GetSlice takes over the source's.
  if (v == nullptr || v == w || count == 0) return;
  if (!tts_kx_Vect__Resize(v, count)) return;
  hlp_FillFromSlice(v->elements, w, a, b, step, count);
  v->length = count;
}

int tts_kx_Vect__Copy(Vect *v, const Vect *w) {
  if (v == nullptr || w == nullptr) return 0;
  if (v == w) return 1;
  if (!tts_kx_Vect__Resize(v, w->length)) return 0;
  hlp_CopyElems(v->elements, w->elements, w->length);
  v->length = w->length;
  v->samplingRate = w->samplingRate;
  return 1;
}

void tts_kx_Vect__Reverse(Vect *v) {
  // The length test also keeps length - 1 from wrapping on an empty vector.
  if (v == nullptr || v->length < 2) return;
  for (TAMR_U32 i = 0, j = v->length - 1; i < j; ++i, --j) {
    const ESmpl t = v->elements[i];
    v->elements[i] = v->elements[j];
    v->elements[j] = t;
  }
}

TAMR_U32 tts_kx_Vect__OLA(Vect *v, const Vect *w) {
  if (v == nullptr || w == nullptr || v == w) return 0;
  if (v->length == 0) return tts_kx_Vect__Copy(v, w) ? 1 : 0;
  if (w->length == 0) return v->length;
  // With 10 elements in v and 9 in w, h = 4 and keep = 2: w[0..3] is added onto v[6..9], where
  // v[6] and v[7] keep their tags and v[8] and v[9] take w's. Then w[4..8] is appended, giving
  // length 15.
  const TAMR_U32 h = (w->length - 1) / 2, keep = (w->length - 1) / 4;
  const TAMR_U32 vl = v->length;
  // w[j] lies on v[vl - h + j]; positions before v's start are dropped.
  for (TAMR_U32 j = 0; j < h; ++j) {
    if (j + vl < h) continue;
    ESmpl &e = v->elements[vl - h + j];
    e.value = KX_ADD32(e.value, w->elements[j].value);
    if (j >= keep) e.tag = w->elements[j].tag;
  }
  if (!tts_kx_Vect__Resize(v, vl + h + 1)) return 0;
  hlp_CopyElems(v->elements + vl, w->elements + h, h + 1);
  v->length = vl + h + 1;
  return v->length;
}

// Adds all of w onto the tail of v without lengthening it. With lengths 10 and 4, v[6..9] changes
// and the tags switch from v[8] on.
void tts_kx_Vect__OLAEnd(Vect *v, const Vect *w) {
  if (v == nullptr || w == nullptr || v == w) return;
  const TAMR_U32 wl = w->length, vl = v->length, keep = wl / 2;
  for (TAMR_U32 j = 0; j < wl; ++j) {
    if (j + vl < wl) continue;
    ESmpl &e = v->elements[vl - wl + j];
    e.value = KX_ADD32(e.value, w->elements[j].value);
    if (j >= keep) e.tag = w->elements[j].tag;
  }
}

void tts_kx_Vect__PutElement(Vect *v, TAMR_U32 i, TAMR_S32 value) {
  // The bound is the capacity, so a write may land beyond the length, which does not grow.
  if (v != nullptr && i < v->capacity) v->elements[i].value = value;
}

int tts_kx_Vect__State(const Vect *v, int query) {
  if (query == 0 || query == 1) return 1;
  if (query == 2) return v != nullptr && v->length == 0 ? 1 : 0;
  return 0;
}

int tts_kx_Vect__Insert(const Vect *v, const Vect *w, Vect *out, TAMR_U32 i) {
  // out is written while v and w are still being read, so it must be neither; v and w may be the
  // same vector.
  if (v == nullptr || out == nullptr || out == v || out == w) return 0;
  if (w == nullptr) return tts_kx_Vect__Copy(out, v);
  if (i > v->length) i = v->length;
  const unsigned long long total = (unsigned long long)v->length + w->length;
  if (total > 0xFFFFFFFFull || !tts_kx_Vect__Resize(out, (TAMR_U32)total)) return 0;
  hlp_CopyElems(out->elements, v->elements, i);
  hlp_CopyElems(out->elements + i, w->elements, w->length);
  hlp_CopyElems(out->elements + i + w->length, v->elements + i, v->length - i);
  out->length = (TAMR_U32)total;
  out->samplingRate = v->samplingRate;
  return 1;
}

int tts_kx_Vect__Cut(const Vect *v, Vect *out, TAMR_S32 n, TAMR_S32 p) {
  if (v == nullptr || out == nullptr || out == v) return 0;
  if (n <= 0) return tts_kx_Vect__Copy(out, v);
  out->samplingRate = v->samplingRate;
  if ((TAMR_U32)n >= v->length) {
    out->length = 0;
    return 1;
  }
  // Centres the removed run on p, then shifts it inside v. For length 10 and n = 4, p = 5 removes
  // 3..6, while p = 9 would start at 7 and is pulled back to 6, removing 6..9. The 64-bit
  // arithmetic keeps extreme p from overflowing.
  const int64_t start = (int64_t)p - n / 2;
  const int64_t last = (int64_t)v->length - n;  // latest start that keeps the run inside
  const TAMR_U32 s = (TAMR_U32)(start < 0 ? 0 : (start > last ? last : start));
  const TAMR_U32 keep = v->length - (TAMR_U32)n;
  if (!tts_kx_Vect__Resize(out, keep)) return 0;
  hlp_CopyElems(out->elements, v->elements, s);
  hlp_CopyElems(out->elements + s, v->elements + s + (TAMR_U32)n, keep - s);
  out->length = keep;
  return 1;
}
