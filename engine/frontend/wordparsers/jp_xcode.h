// UTF-16 to Windows-932 (Shift-JIS) conversion of the Japanese parser,
// limited to the JIS X 0201 and JIS X 0208 repertoire, with an optional
// code-page extension table from the parser's data.
#ifndef KX_FRONTEND_WORDPARSERS_JP_XCODE_H
#define KX_FRONTEND_WORDPARSERS_JP_XCODE_H

#include "kx_tts.h"
#include "platform/errcodes.h"

// The converter reports under the preprocessing word parser ("PP_WORD_PARSER"),
// which installs it.
constexpr TAMR_U16 KX_JPXCODE_MODULE = 213;
constexpr TAMR_ERROR KX_JPXCODE_ERR_NULL_ARG = tts_kx_err_Make(KX_JPXCODE_MODULE, 1, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_JPXCODE_ERR_BUFFER_TOO_SMALL = tts_kx_err_Make(KX_JPXCODE_MODULE, 1, KX_ERR_BUFFER_TOO_SMALL);

// Extension table: little-endian pairs of 16-bit values {Windows-932 code,
// Unicode code point}, ended by a pair whose code point is 0. Only `bytes`
// bytes are read, so a table without its end pair stops at its length.
// Borrowed from the caller for the duration of a call.
struct tts_kx_JpCodeExt {
  const uint8_t *data;
  TAMR_U32 bytes;
};

// Built-in mapping: the two-byte codes of U+4E00-U+9FA5 (0: none), and the
// sorted {code point, code} pairs of the other two-byte characters.
constexpr TAMR_U32 KX_JP_KANJI_FIRST = 0x4E00;
constexpr TAMR_U32 KX_JP_KANJI_LAST = 0x9FA5;
extern const TAMR_U16 tts_kx_CUni2CTts[KX_JP_KANJI_LAST - KX_JP_KANJI_FIRST + 1];
extern const TAMR_U16 tts_kx_BSUniToTts[];
extern const TAMR_U32 tts_kx_BSUniToTts_count;

// Writes the bytes of one UTF-16 unit (at most 2) and returns their number.
int tts_kx_XLIT_chUnicodeWideToSJIS(TAMR_U16 unit, uint8_t *output, const void *context, const tts_kx_JpCodeExt *ext);

// Converts `count` units into `output`; *length gives the capacity and
// receives the bytes written. A unit is written only when all its bytes
// fit; else KX_JPXCODE_ERR_BUFFER_TOO_SMALL with *length the bytes written
// so far. No NUL is added.
TAMR_ERROR tts_kx_xcode_Utf16leToWin932(const void *context, const TAMR_U16 *units, TAMR_U32 count, uint8_t *output,
                                        TAMR_U32 *length, const tts_kx_JpCodeExt *ext);

#endif
