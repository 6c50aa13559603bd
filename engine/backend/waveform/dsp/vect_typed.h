// Typed vectors of the polyphone synthesiser: a heap-allocated element
// array with its used length and capacity, in six element types (i32, u32,
// i16, u16, signed and unsigned bytes), and plain copy and clear helpers.
#ifndef KX_WAVEFORM_VECT_TYPED_H
#define KX_WAVEFORM_VECT_TYPED_H

#include <stdint.h>

#include "backend/waveform/dsp/synth_stage.h"
#include "kx_tts.h"
#include "platform/heap.h"

// The elements belong to `heap`.
template <typename T>
struct KxTypedVect {
  KxHeap *heap;
  T *elements;
  TAMR_U32 length;
  TAMR_U32 capacity;
};
typedef KxTypedVect<TAMR_S32> vect_i_t;
typedef KxTypedVect<TAMR_U32> vect_u_t;
typedef KxTypedVect<TAMR_S16> vect_s_t;
typedef KxTypedVect<TAMR_U16> vect_us_t;
typedef KxTypedVect<int8_t> vect_c_t;
typedef KxTypedVect<uint8_t> vect_uc_t;

// createVect(heap, vector, n): n zeroed elements, both counts n; 0x8100200a
// for a null vector or no memory.
// deleteVect: frees the elements, zeroes the counts; 0x8100200a for a null
// vector. fillZero: zeroes `capacity` elements; 0x81002000 without
// elements (0x8100200a in the unsigned-byte form).
TAMR_ERROR tts_kx_vect_i_t__createVect(KxHeap *heap, vect_i_t *v, TAMR_U32 n);
TAMR_ERROR tts_kx_vect_u_t__createVect(KxHeap *heap, vect_u_t *v, TAMR_U32 n);
TAMR_ERROR tts_kx_vect_s_t__createVect(KxHeap *heap, vect_s_t *v, TAMR_U32 n);
TAMR_ERROR tts_kx_vect_us_t__createVect(KxHeap *heap, vect_us_t *v, TAMR_U32 n);
TAMR_ERROR tts_kx_vect_c_t__createVect(KxHeap *heap, vect_c_t *v, TAMR_U32 n);
TAMR_ERROR tts_kx_vect_uc_t__createVect(KxHeap *heap, vect_uc_t *v, TAMR_U32 n);
TAMR_ERROR tts_kx_vect_i_t__deleteVect(vect_i_t *v);
TAMR_ERROR tts_kx_vect_u_t__deleteVect(vect_u_t *v);
TAMR_ERROR tts_kx_vect_s_t__deleteVect(vect_s_t *v);
TAMR_ERROR tts_kx_vect_us_t__deleteVect(vect_us_t *v);
TAMR_ERROR tts_kx_vect_c_t__deleteVect(vect_c_t *v);
TAMR_ERROR tts_kx_vect_uc_t__deleteVect(vect_uc_t *v);
TAMR_ERROR tts_kx_vect_i_t__fillZero(vect_i_t *v);
TAMR_ERROR tts_kx_vect_u_t__fillZero(vect_u_t *v);
TAMR_ERROR tts_kx_vect_s_t__fillZero(vect_s_t *v);
TAMR_ERROR tts_kx_vect_us_t__fillZero(vect_us_t *v);
TAMR_ERROR tts_kx_vect_c_t__fillZero(vect_c_t *v);
TAMR_ERROR tts_kx_vect_uc_t__fillZero(vect_uc_t *v);

// dst[0 ... n) = src[0 ... n); zap: dst[0 ... n) = 0.
void tts_kx_v_equ_i_t(TAMR_S32 *dst, const TAMR_S32 *src, TAMR_U32 n);
void tts_kx_v_equ_s_t(TAMR_S16 *dst, const TAMR_S16 *src, TAMR_U32 n);
void tts_kx_v_equ_c_t(int8_t *dst, const int8_t *src, TAMR_U32 n);
void tts_kx_v_equ_uc_t(uint8_t *dst, const uint8_t *src, TAMR_U32 n);
void tts_kx_v_zap_i_t(TAMR_S32 *dst, TAMR_U32 n);
void tts_kx_v_zap_s_t(TAMR_S16 *dst, TAMR_U32 n);
void tts_kx_v_zap_c_t(int8_t *dst, TAMR_U32 n);
void tts_kx_v_zap_uc_t(uint8_t *dst, TAMR_U32 n);

#endif
