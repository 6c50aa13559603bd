// Bit fields of the pitch-mark files: values packed most significant bit
// first into a byte string. Bit position 0 is the most significant bit of
// byte 0; positions count on across byte boundaries.
//
//   unsigned, width w (0 ... 32)  the next w bits as a big-endian number;
//                                  width 0 gives 0 and consumes nothing
//   signed, width w (1 ... 32)    one sign bit (1 = negative), then a w - 1
//                                  bit magnitude; width 1 is a bare sign
//                                  (value 0), width 0 gives 0
#ifndef KX_WAVEFORM_PMK_BITS_H
#define KX_WAVEFORM_PMK_BITS_H

#include <stdint.h>

#include "kx_tts.h"

// Readers: `bytes` must hold the bits *bitPos ... *bitPos + width - 1 (the
// caller checks); *bitPos moves past them. Widths above 32 read as 32.
TAMR_U32 tts_kx_unpackU32(const uint8_t *bytes, uint64_t *bitPos, TAMR_U32 width);
TAMR_S32 tts_kx_unpackS32(const uint8_t *bytes, uint64_t *bitPos, TAMR_U32 width);

// Writers: the bits are added (ORed) into `bytes`, which the caller zeroed
// and sized; *bitPos moves past them. A value wider than the field keeps
// only its low bits (the magnitude's, for the signed form).
void tts_kx_packU32(uint8_t *bytes, uint64_t *bitPos, TAMR_U32 width, TAMR_U32 value);
void tts_kx_packS32(uint8_t *bytes, uint64_t *bitPos, TAMR_U32 width, TAMR_S32 value);

#endif
