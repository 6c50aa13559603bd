// Typed vectors of the polyphone synthesiser.
#include "backend/waveform/dsp/vect_typed.h"

#include "platform/cstdlib.h"

namespace {

// Allocates, frees and clears element arrays through three shared templates, which a macro and the
// hand-written unsigned-byte functions expose under one name per element type. A vector must go
// through creation first, since deletion and clearing act on the heap, pointer and counts stored
// there. The copy and clear helpers at the end work on bare pointers and touch no vector.
constexpr TAMR_ERROR kFailed = tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_FAILED);  // 0x81002000

// Overwrites the whole record without freeing anything, so a vector that still owns elements must
// be deleted first.
template <typename T>
TAMR_ERROR hlp_Create(KxHeap *heap, KxTypedVect<T> *v, TAMR_U32 n) {
  *v = KxTypedVect<T>{heap, nullptr, 0, 0};
  v->elements = tts_kx_heap_New<T>(heap, n);
  if (v->elements == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  // Counts are set only once the array exists; after a failed allocation the vector stays empty
  // and can still be deleted.
  v->length = v->capacity = n;
  return 0;
}

// The heap pointer is kept and the element pointer nulled, so a repeated delete frees nothing and
// returns 0.
template <typename T>
TAMR_ERROR hlp_Delete(KxTypedVect<T> *v) {
  if (v == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  if (v->elements != nullptr) tts_kx_heap_Free(v->heap, v->elements);
  v->elements = nullptr;
  v->length = v->capacity = 0;
  return 0;
}

// Clears by capacity, not length, and leaves both counts alone; `missing` lets each caller choose
// its error code.
template <typename T>
TAMR_ERROR hlp_Zero(KxTypedVect<T> *v, TAMR_ERROR missing) {
  if (v == nullptr || v->elements == nullptr) return missing;
  tts_kx_cstdlib_memset(v->elements, 0, (size_t)v->capacity * sizeof(T));
  return 0;
}

}  // namespace

// The null check must precede hlp_Create, which writes through `v` at once.
#define KX_TYPED_VECT(tag, T)                                                              \
  TAMR_ERROR tts_kx_vect_##tag##__createVect(KxHeap *heap, KxTypedVect<T> *v, TAMR_U32 n) { \
    if (v == nullptr) return KX_SYNTH_ERR_NO_MEMORY;                                       \
    return hlp_Create(heap, v, n);                                                         \
  }                                                                                        \
  TAMR_ERROR tts_kx_vect_##tag##__deleteVect(KxTypedVect<T> *v) { return hlp_Delete(v); }  \
  TAMR_ERROR tts_kx_vect_##tag##__fillZero(KxTypedVect<T> *v) { return hlp_Zero(v, kFailed); }

KX_TYPED_VECT(i_t, TAMR_S32)
KX_TYPED_VECT(u_t, TAMR_U32)
KX_TYPED_VECT(s_t, TAMR_S16)
KX_TYPED_VECT(us_t, TAMR_U16)
KX_TYPED_VECT(c_t, int8_t)
#undef KX_TYPED_VECT

// The unsigned-byte form reports missing elements as no memory. Its
// creation refuses a null vector like the others rather than write
// through it.
TAMR_ERROR tts_kx_vect_uc_t__createVect(KxHeap *heap, vect_uc_t *v, TAMR_U32 n) {
  if (v == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  return hlp_Create(heap, v, n);
}
TAMR_ERROR tts_kx_vect_uc_t__deleteVect(vect_uc_t *v) { return hlp_Delete(v); }
TAMR_ERROR tts_kx_vect_uc_t__fillZero(vect_uc_t *v) { return hlp_Zero(v, KX_SYNTH_ERR_NO_MEMORY); }

// memmove allows source and destination to overlap; n counts elements, so n = 3 moves 12 bytes
// here.
void tts_kx_v_equ_i_t(TAMR_S32 *dst, const TAMR_S32 *src, TAMR_U32 n) { tts_kx_cstdlib_memmove(dst, src, (size_t)n * 4); }
void tts_kx_v_equ_s_t(TAMR_S16 *dst, const TAMR_S16 *src, TAMR_U32 n) { tts_kx_cstdlib_memmove(dst, src, (size_t)n * 2); }
void tts_kx_v_equ_c_t(int8_t *dst, const int8_t *src, TAMR_U32 n) { tts_kx_cstdlib_memmove(dst, src, n); }
void tts_kx_v_equ_uc_t(uint8_t *dst, const uint8_t *src, TAMR_U32 n) { tts_kx_cstdlib_memmove(dst, src, n); }
void tts_kx_v_zap_i_t(TAMR_S32 *dst, TAMR_U32 n) { tts_kx_cstdlib_memset(dst, 0, (size_t)n * 4); }
void tts_kx_v_zap_s_t(TAMR_S16 *dst, TAMR_U32 n) { tts_kx_cstdlib_memset(dst, 0, (size_t)n * 2); }
void tts_kx_v_zap_c_t(int8_t *dst, TAMR_U32 n) { tts_kx_cstdlib_memset(dst, 0, n); }
void tts_kx_v_zap_uc_t(uint8_t *dst, TAMR_U32 n) { tts_kx_cstdlib_memset(dst, 0, n); }
