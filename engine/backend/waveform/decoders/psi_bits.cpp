// Bit-field streams of the polyphone voice data.
#include "backend/waveform/decoders/psi_bits.h"

#include "backend/waveform/decoders/decoder_1175mrf22.h"

namespace {

// The stream bits of `byteCount` bytes, expanded one a byte, followed by
// zeros up to `bitCount`.
void hlp_Expand(const uint8_t *bytes, TAMR_U32 byteCount, uint8_t *bits, TAMR_U32 bitCount) {
  // Testing i / 8 against byteCount before the read lets a field run past the data without
  // touching memory behind it. One byte 0x05 with bitCount 10 expands to 1,0,1 and then seven
  // zeros.
  for (TAMR_U32 i = 0; i < bitCount; ++i)
    bits[i] = i / 8 < byteCount ? (uint8_t)((bytes[i / 8] >> (i % 8)) & 1) : 0;
}

// Sum of the widths; false when one is over 32 or the sum passes `limit`.
bool hlp_Bits(const TAMR_U16 *widths, TAMR_U32 fieldCount, TAMR_U32 limit, TAMR_U32 *total) {
  // The sum is 64 bits wide, so many fields of 32 bits cannot wrap it to a small total that would
  // slip under the limit.
  uint64_t sum = 0;
  for (TAMR_U32 k = 0; k < fieldCount; ++k) {
    if (widths[k] > 32) return false;
    sum += widths[k];
  }
  if (sum > limit) return false;
  *total = (TAMR_U32)sum;
  return true;
}

void hlp_Cut(const uint8_t *bits, TAMR_U32 *values, TAMR_U32 fieldCount, const TAMR_U16 *widths) {
  // Each call returns the position after its field, which becomes the next field's start. A zero
  // width gives 0 and leaves the position alone.
  for (TAMR_U32 k = 0; k < fieldCount; ++k) bits = tts_kx_psi_lookup_GetBit(bits, &values[k], widths[k]);
}

}  // namespace

const uint8_t *tts_kx_psi_lookup_GetBit(const uint8_t *bits, TAMR_U32 *value, TAMR_U32 n) {
  TAMR_U32 v = 0;
  // The b < 32 bound keeps the shift defined. Bits 1,0,1 with n = 3 give 1 + 4 = 5.
  for (TAMR_U32 b = 0; b < n && b < 32; ++b) v |= (TAMR_U32)(bits[b] & 1) << b;
  *value = v;
  return bits + n;
}

const uint8_t *tts_kx_GetBit(const uint8_t *bits, TAMR_U32 *value, TAMR_U32 n) {
  return tts_kx_psi_lookup_GetBit(bits, value, n);
}

TAMR_ERROR tts_kx_psi_lookup_ReadStream(const uint8_t *bytes, TAMR_U32 byteCount, TAMR_U32 *values,
                                        TAMR_U32 fieldCount, const TAMR_U16 *widths) {
  TAMR_U32 total = 0;
  if (bytes == nullptr || values == nullptr || (widths == nullptr && fieldCount > 0) ||
      byteCount > KX_PSI_STREAM_BYTES || !hlp_Bits(widths, fieldCount, KX_PSI_STREAM_BITS, &total))
    return KX_PSI_ERR_FAILED;
  // The array is left uninitialised: hlp_Bits has capped total at its size, and only the first
  // total places are filled and then read.
  uint8_t bits[KX_PSI_STREAM_BITS];
  hlp_Expand(bytes, byteCount, bits, total);
  hlp_Cut(bits, values, fieldCount, widths);
  return 0;
}

TAMR_ERROR tts_kx_psi_lookup_MakeStream(const TAMR_U32 *values, TAMR_U32 fieldCount, uint8_t *bytes,
                                        TAMR_U32 byteCount, const TAMR_U16 *widths) {
  TAMR_U32 total = 0;
  if (values == nullptr || bytes == nullptr || (widths == nullptr && fieldCount > 0) ||
      !hlp_Bits(widths, fieldCount, KX_PSI_STREAM_BITS, &total) || (uint64_t)total > (uint64_t)byteCount * 8)
    return KX_PSI_ERR_FAILED;
  // Packing only ORs bits in, so the bytes must start at zero.
  for (TAMR_U32 i = 0; i < byteCount; ++i) bytes[i] = 0;
  // The bit position runs on across fields: values 5 and 2 with widths 3 and 5 pack to 5 | 2 << 3
  // = 0x15. Value bits above the width are dropped.
  TAMR_U32 bit = 0;
  for (TAMR_U32 k = 0; k < fieldCount; ++k)
    for (TAMR_U32 b = 0; b < widths[k]; ++b, ++bit)
      if ((values[k] >> b) & 1) bytes[bit / 8] = (uint8_t)(bytes[bit / 8] | (1u << (bit % 8)));
  return 0;
}

TAMR_ERROR tts_kx_smc1175mrf22_ReadStream(const uint8_t *bytes, TAMR_U32 byteCount, TAMR_U32 *values,
                                          TAMR_U32 fieldCount, const TAMR_U16 *widths) {
  if (bytes == nullptr || values == nullptr || (widths == nullptr && fieldCount > 0)) return KX_M1175_ERR_NULL_ARG;
  TAMR_U32 total = 0;
  // hlp_Bits reads the widths, so it runs only after the null check above.
  if (byteCount > KX_M1175_STREAM_BYTES || !hlp_Bits(widths, fieldCount, KX_M1175_STREAM_BYTES * 8, &total))
    return KX_M1175_ERR_SIZE;
  uint8_t bits[KX_M1175_STREAM_BYTES * 8];
  hlp_Expand(bytes, byteCount, bits, total);
  hlp_Cut(bits, values, fieldCount, widths);
  return 0;
}
