// Most-significant-bit-first bit fields of the pitch-mark files.
#include "backend/waveform/decoders/pmk_bits.h"

// Takes one bit a step, so a field may start and end anywhere in a byte. From byte 0xB4
// (10110100), width 3 at position 2 reads 110, giving 6, and leaves the position at 5.
TAMR_U32 tts_kx_unpackU32(const uint8_t *bytes, uint64_t *bitPos, TAMR_U32 width) {
  if (width > 32) width = 32;
  uint64_t pos = *bitPos;
  TAMR_U32 value = 0;
  for (TAMR_U32 i = 0; i < width; ++i, ++pos)
    value = (value << 1) | ((bytes[pos >> 3] >> (7 - (pos & 7))) & 1u);
  *bitPos = pos;
  return value;
}

// Sign and magnitude, not two's complement: the four bits 1011 give -3.
TAMR_S32 tts_kx_unpackS32(const uint8_t *bytes, uint64_t *bitPos, TAMR_U32 width) {
  if (width == 0) return 0;
  const TAMR_U32 negative = tts_kx_unpackU32(bytes, bitPos, 1);
  const TAMR_U32 magnitude = tts_kx_unpackU32(bytes, bitPos, width - 1);
  // A 31-bit magnitude fits; the negation is taken in 64 bits.
  return (TAMR_S32)(negative ? -(int64_t)magnitude : (int64_t)magnitude);
}

void tts_kx_packU32(uint8_t *bytes, uint64_t *bitPos, TAMR_U32 width, TAMR_U32 value) {
  if (width > 32) width = 32;
  uint64_t pos = *bitPos;
  // Zero bits only move the position, which is why the buffer must start zeroed. Value 6, width 3
  // at position 2 ORs in 0x20 and 0x10.
  for (TAMR_U32 i = width; i > 0; --i, ++pos)
    if ((value >> (i - 1)) & 1u) bytes[pos >> 3] = (uint8_t)(bytes[pos >> 3] | (0x80u >> (pos & 7)));
  *bitPos = pos;
}

void tts_kx_packS32(uint8_t *bytes, uint64_t *bitPos, TAMR_U32 width, TAMR_S32 value) {
  if (width == 0) return;
  // Widened first, since negating the lowest 32-bit value would overflow.
  const uint64_t magnitude = value < 0 ? (uint64_t)(-(int64_t)value) : (uint64_t)value;
  tts_kx_packU32(bytes, bitPos, 1, value < 0 ? 1u : 0u);
  tts_kx_packU32(bytes, bitPos, width - 1, (TAMR_U32)magnitude);
}
