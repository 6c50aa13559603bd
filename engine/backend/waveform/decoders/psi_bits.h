// Bit-field streams of the polyphone voice data: the unit table and chunk
// headers of "VFNT" 5.1.2 fonts and the frames of coder 1175mrf22 are
// strings of fields packed least significant bit first. Byte i holds
// stream bits 8i ... 8i + 7, bit 0 first; a field of width w takes the next
// w stream bits, its first bit being its least significant.
#ifndef KX_WAVEFORM_PSI_BITS_H
#define KX_WAVEFORM_PSI_BITS_H

#include <stdint.h>

#include "backend/waveform/dsp/fxd_arith.h"
#include "backend/waveform/dsp/synth_stage.h"
#include "kx_tts.h"

// The voice-font side reads at most 50 bytes and 400 bits a call.
constexpr TAMR_U32 KX_PSI_STREAM_BYTES = 50;
constexpr TAMR_U32 KX_PSI_STREAM_BITS = 400;
// Frames of 1175mrf22: at most 213 bytes.
constexpr TAMR_U32 KX_M1175_STREAM_BYTES = 213;

constexpr TAMR_ERROR KX_PSI_ERR_FAILED = tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_FAILED);  // 0x81002000
static_assert(KX_PSI_ERR_FAILED == 0x81002000u);

// Cuts `fieldCount` fields of widths[0 ... fieldCount) bits (each at most
// 32) from `byteCount` bytes (at most 50); bits beyond the bytes read as 0.
// Null bytes, more than 50 bytes, a width over 32 or more than 400 bits in
// all give 0x81002000 (values untouched).
TAMR_ERROR tts_kx_psi_lookup_ReadStream(KX_IN const uint8_t *bytes, TAMR_U32 byteCount, KX_OUT TAMR_U32 *values,
                                        TAMR_U32 fieldCount, KX_IN const TAMR_U16 *widths);
// The inverse: packs the fields into `byteCount` bytes (zero-filled past the
// last field). Null values or bytes, fields past the bytes, a width over 32
// or more than 400 bits give 0x81002000.
TAMR_ERROR tts_kx_psi_lookup_MakeStream(KX_IN const TAMR_U32 *values, TAMR_U32 fieldCount, KX_OUT uint8_t *bytes,
                                        TAMR_U32 byteCount, KX_IN const TAMR_U16 *widths);
// `bits` holds one expanded stream bit (0 or 1) per byte: *value becomes the
// n-bit value of bits[0 ... n) (n at most 32), the first its least
// significant; returns bits + n.
const uint8_t *tts_kx_psi_lookup_GetBit(KX_IN const uint8_t *bits, KX_OUT TAMR_U32 *value, TAMR_U32 n);
const uint8_t *tts_kx_GetBit(KX_IN const uint8_t *bits, KX_OUT TAMR_U32 *value, TAMR_U32 n);

// The frame reader of 1175mrf22: as tts_kx_psi_lookup_ReadStream for up to
// 213 bytes (1704 bits). 0x8c402006 for null arguments, 0x8c402009 for more
// bytes, a width over 32 or more bits than 213 bytes hold.
TAMR_ERROR tts_kx_smc1175mrf22_ReadStream(KX_IN const uint8_t *bytes, TAMR_U32 byteCount, KX_OUT TAMR_U32 *values,
                                          TAMR_U32 fieldCount, KX_IN const TAMR_U16 *widths);

#endif
