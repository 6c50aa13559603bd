// UTF-16 to Windows-932 conversion of the Japanese parser over the built-in
// mapping (jp_tables.cpp of the build tree) and an optional extension table.
#include "frontend/wordparsers/jp_xcode.h"

namespace {

// The two-byte code of a non-kanji character by bisection, 0 when none.
TAMR_U16 jp_loc_symbol_code(TAMR_U16 unit) {
  // The bounds are signed because hi drops to -1 when the table is empty or the unit lies below
  // the first key; an unsigned hi would wrap and the loop would read far outside the table.
  TAMR_S32 lo = 0, hi = (TAMR_S32)tts_kx_BSUniToTts_count - 1;
  while (lo <= hi) {
    const TAMR_S32 mid = lo + (hi - lo) / 2;
    const TAMR_U16 key = tts_kx_BSUniToTts[2 * mid];
    if (key == unit) return tts_kx_BSUniToTts[2 * mid + 1];
    if (key < unit)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0;
}

TAMR_U16 jp_loc_ext_code(TAMR_U16 unit, const tts_kx_JpCodeExt *ext) {
  if (ext == nullptr || ext->data == nullptr) return 0;
  // A tail of one to three bytes is ignored, since a pair is read only when all four of its bytes
  // lie inside the table.
  for (TAMR_U32 at = 0; at + 4 <= ext->bytes; at += 4) {
    const uint8_t *pair = ext->data + at;
    const TAMR_U16 code = (TAMR_U16)(pair[0] | (pair[1] << 8));
    const TAMR_U16 cp = (TAMR_U16)(pair[2] | (pair[3] << 8));
    if (cp == 0) break;
    if (cp == unit) return code;
  }
  return 0;
}

}  // namespace

int tts_kx_XLIT_chUnicodeWideToSJIS(TAMR_U16 unit, uint8_t *output, const void *, const tts_kx_JpCodeExt *ext) {
  if (unit <= 0x7E) {
    output[0] = (uint8_t)unit;
    return 1;
  }
  // Half-width katakana keep their order, so the offset carries over into one byte: U+FF71 is 0x10
  // past U+FF61 and becomes 0xB1.
  if (unit >= 0xFF61 && unit <= 0xFF9F) {
    output[0] = (uint8_t)(0xA1 + (unit - 0xFF61));
    return 1;
  }
  TAMR_U16 code;
  if (unit >= KX_JP_KANJI_FIRST && unit <= KX_JP_KANJI_LAST) {
    code = tts_kx_CUni2CTts[unit - KX_JP_KANJI_FIRST];
  } else {
    code = jp_loc_symbol_code(unit);
    // The extension is a last resort: it cannot replace a built-in code, and a kanji whose entry
    // is 0 is not looked up in it.
    if (code == 0) code = jp_loc_ext_code(unit, ext);
  }
  if (code == 0) return 0;
  output[0] = (uint8_t)(code >> 8);
  output[1] = (uint8_t)(code & 0xff);
  return 2;
}

TAMR_ERROR tts_kx_xcode_Utf16leToWin932(const void *context, const TAMR_U16 *units, TAMR_U32 count, uint8_t *output,
                                        TAMR_U32 *length, const tts_kx_JpCodeExt *ext) {
  if (units == nullptr || output == nullptr || length == nullptr) return KX_JPXCODE_ERR_NULL_ARG;
  const TAMR_U32 capacity = *length;
  TAMR_U32 written = 0;
  for (TAMR_U32 i = 0; i < count; ++i) {
    uint8_t bytes[2];
    const int n = tts_kx_XLIT_chUnicodeWideToSJIS(units[i], bytes, context, ext);
    // Subtracting avoids an overflow, as written never passes capacity. A unit without a code has
    // n = 0, so it is dropped without an error, even when the output is already full.
    if ((TAMR_U32)n > capacity - written) {
      *length = written;
      return KX_JPXCODE_ERR_BUFFER_TOO_SMALL;
    }
    for (int b = 0; b < n; ++b) output[written++] = bytes[b];
  }
  *length = written;
  return 0;
}
