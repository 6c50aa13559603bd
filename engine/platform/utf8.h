// The UTF-8 module: character routines over NUL-terminated UTF-8 text
// (walking by byte offset, classes, lower-casing, counting) and the
// converters between UTF-8 and UTF-16, UTF-32 and the Depes code page.
#ifndef KX_PLATFORM_UTF8_H
#define KX_PLATFORM_UTF8_H

#include <array>

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"

// Result codes of the UTF-8 module.
constexpr TAMR_ERROR KX_UTF8_OK = 0;
// Output full, or input cut inside a character.
constexpr TAMR_ERROR KX_UTF8_ERR_BUFFER_TOO_SMALL = tts_kx_err_Make(KX_MOD_UTF8, 1, KX_ERR_BUFFER_TOO_SMALL);
constexpr TAMR_ERROR KX_UTF8_ERR_INVALID_CHAR = tts_kx_err_Make(KX_MOD_UTF8, 1, KX_ERR_INVALID_UTF8);
static_assert(KX_UTF8_ERR_BUFFER_TOO_SMALL == 0x8bc02009u && KX_UTF8_ERR_INVALID_CHAR == 0x8bc02105u);

// "No previous character" from the backward walks.
constexpr TAMR_U32 KX_UTF8_NO_OFFSET = 0xFFFFFFFFu;

// --- Lead-byte tables -------------------------------------------------------
// Continuation bytes are 0x80-0xBF; every other byte starts a character.

constexpr std::array<unsigned char, 256> hlp_utf8MakeTrailing() {
  std::array<unsigned char, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[b] = b < 0xC2 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
  return t;
}
// Number of continuation bytes after a lead byte.
inline constexpr std::array<unsigned char, 256> UTF8_TRAILING_BYTES = hlp_utf8MakeTrailing();

constexpr std::array<unsigned char, 256> hlp_utf8MakeBytes() {
  std::array<unsigned char, 256> t = hlp_utf8MakeTrailing();
  for (auto &v : t) v = (unsigned char)(v + 1);
  return t;
}
// Sequence length by lead byte (the trailing count plus one).
inline constexpr std::array<unsigned char, 256> UTF8_BYTES = hlp_utf8MakeBytes();

// A lead byte with t trailing bytes is well-formed when
// (byte & UTF8_BYTE_INDICATOR_TEST[t]) == UTF8_BYTE_INDICATOR[t].
inline constexpr unsigned char UTF8_BYTE_INDICATOR_TEST[6] = {0x80, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
inline constexpr unsigned char UTF8_BYTE_INDICATOR[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
// Subtracted from the bytes of a sequence summed with 6-bit shifts.
inline constexpr TAMR_U32 UTF8_OFFSETS[6] = {0x0u, 0x3080u, 0xE2080u, 0x3C82080u, 0xFA082080u, 0x82082080u};
// Lead-byte mark by sequence length (index 1 to 6).
inline constexpr unsigned char UTF8_FIRST_BYTE_MARK[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// --- Lengths and counts -----------------------------------------------------

// Sequence length by lead byte: 1 for 0x00-0xBF (a stray continuation byte is
// a character of its own), 2, 3 or 4 up to 0xF5; 0 for 0xC0, 0xC1, 0xF6-0xFF.
inline long tts_kx_utf8_determineUTF8CharLength(unsigned char lead) {
  if (lead <= 0xBF) return 1;
  if (lead <= 0xC1) return 0;
  if (lead <= 0xDF) return 2;
  if (lead <= 0xEF) return 3;
  if (lead <= 0xF5) return 4;
  return 0;
}
// Number of characters of s plus one for the terminator (0 for NULL).
TAMR_U32 tts_kx_Utf8_Utf8NbrOfSymbols(const char *s);
// Byte length of the first n characters (never beyond the terminator).
TAMR_U32 tts_kx_Utf8_LengthInBytes(const char *s, TAMR_U32 n);
// Characters that start within the first nbytes bytes (up to the terminator).
TAMR_U32 tts_kx_Utf8_LengthInUtf8chars(const char *s, TAMR_U32 nbytes);
// UTF-8 size of a 16-bit string plus one; an upper bound for surrogate pairs.
int tts_kx_utf8_16BitNbrOfUtf8Chars(const TAMR_U16 *s);
// 1 when the bytes up to the first NUL or the first n bytes are well-formed
// UTF-8; a character cut by n, and a NULL s, give 0.
int tts_kx_utf8_CheckValid(const char *s, TAMR_U32 n);

// --- Moving by character (s may be NULL or empty) ----------------------------

TAMR_U32 tts_kx_utf8_GetNextUtf8Offset(const char *s, TAMR_U32 pos);
// limit must not lie past the terminator; the walk reads only below it.
TAMR_U32 tts_kx_utf8_GetNextUtf8OffsetLimit(const char *s, TAMR_U32 pos, TAMR_U32 limit);
// Moves pos back from a continuation byte to the start of its character.
void tts_kx_utf8_GetPreviousValidUtf8Offset(const char *s, TAMR_U32 *pos);
// Start of the character before the one at pos; KX_UTF8_NO_OFFSET at the first.
TAMR_U32 tts_kx_utf8_GetPreviousUtf8Offset(const char *s, TAMR_U32 pos);
TAMR_U32 tts_kx_utf8_GetPreviousUtf8OffsetLimit(const char *s, TAMR_U32 pos, TAMR_U32 limit);
// Start of the character that contains pos.
TAMR_U32 tts_kx_utf8_GetCurrentUtf8Offset(const char *s, TAMR_U32 pos);

// --- Taking one character ---------------------------------------------------

// Copies the character at pos and a NUL to dst (at least 5 bytes).
// KX_UTF8_ERR_INVALID_CHAR for a byte that cannot start a character,
// KX_UTF8_ERR_BUFFER_TOO_SMALL when the text ends inside the character (dst
// then holds the bytes that were there).
TAMR_ERROR tts_kx_utf8_getUTF8Char(const char *s, TAMR_U32 pos, char *dst);
// The character that contains pos copied to buf (10 bytes); returns its byte
// count, 1 at the terminator, 0 for none, the count plus one for a character
// cut by the terminator, 10 when nothing well-formed was found in 9 bytes.
TAMR_U32 tts_kx_utf8_GetUtf8Symbol(const char *s, TAMR_U32 pos, TAMR_U32 len, char *buf);
// The character that contains pos as one UTF-16 unit; 0 for none, for a
// character outside the BMP and for invalid bytes.
TAMR_U16 tts_kx_utf8_GetWCharFromUtf8(const char *s, TAMR_U32 pos, TAMR_U32 len);
// First occurrence of the one character at ch in s; s itself when ch cannot
// start a character or is empty.
const char *tts_kx_utf8_strchr(const char *s, const char *ch);
inline char *tts_kx_utf8_strchr(char *s, const char *ch) {
  return const_cast<char *>(tts_kx_utf8_strchr(static_cast<const char *>(s), ch));
}
int tts_kx_utf8_IsChineseLetter(const char *ch);

// --- Classes, case and counting ------------------------------------------------

// 1 when the character at pos belongs to the numbered class (charclass.h);
// class 2 and 4 also take a byte-order mark, 3 and 4 the end of the text.
int tts_kx_utf8_BelongsToSet(int cls, const char *s, TAMR_U32 pos, TAMR_U32 len);
// Writes the lower-case form of the character at pos and a NUL to out (at
// least 5 bytes); 1 when it was a capital, else 0 with the character
// unchanged (empty for characters outside the BMP and invalid ones).
int tts_kx_utf8_ToLower(const char *s, TAMR_U32 pos, char *out);
// A new UTF-8 copy of a 16-bit string from the heap (zeroed); NULL for a NULL
// string or a failed allocation. The caller frees it with tts_kx_heap_Free.
char *tts_kx_utf8_strdupFromUtf16(KxHeap *heap, const TAMR_U16 *s);
// Words of a phonetic string: '_' and '#' separate words, blanks are ignored,
// "\T...\" escapes are word material. start and end receive the span left
// after trimming blanks.
int tts_kx_utf8_countNbrOfPhonWords(const char *phon, TAMR_U16 len, TAMR_U16 *start, TAMR_U16 *end);

// --- Streaming converters ----------------------------------------------------
// Each stops at the first problem with a 0 unit (or NUL) at the stop position
// of its output, reports how much it consumed and wrote (the used counts and
// the pair array may be NULL), and writes no terminator of its own on success:
// include the input's NUL in the input length to get one. Result 0 when all
// input was consumed, KX_UTF8_ERR_BUFFER_TOO_SMALL when the output filled up
// or the input ends inside a character, KX_UTF8_ERR_INVALID_CHAR for bytes
// that cannot be decoded.

// One entry per decoded character, also for characters that are dropped: the
// input and output offsets where it starts. The caller sizes the array for one
// pair per input byte; entries beyond the last character are left untouched.
struct KxUtf8OffsetPair {
  TAMR_U32 inOffset;
  TAMR_U32 outOffset;
};

// Surrogate code points and values above U+10FFFF are dropped.
TAMR_ERROR tts_kx_utf8_Utf8ToUtf16(const char *in, TAMR_U32 inLen, TAMR_U32 *inUsed, TAMR_U16 *out,
                                   TAMR_U32 outCount, TAMR_U32 *outUsed, KxUtf8OffsetPair *pairs);
// Surrogate code points are invalid; lead bytes F5-F7 give values above U+10FFFF.
TAMR_ERROR tts_kx_utf8_Utf8ToUtf32(const char *in, TAMR_U32 inLen, TAMR_U32 *inUsed, TAMR_U32 *out,
                                   TAMR_U32 outCount, TAMR_U32 *outUsed, KxUtf8OffsetPair *pairs);
// Characters without a Depes byte (control characters among them) are dropped.
TAMR_ERROR tts_kx_utf8_Utf8ToDepes(const char *in, TAMR_U32 inLen, TAMR_U32 *inUsed, char *out, TAMR_U32 outLen,
                                   TAMR_U32 *outUsed, KxUtf8OffsetPair *pairs);
// Bytes above 175 are dropped (they still get a pair).
TAMR_ERROR tts_kx_utf8_DepesToUtf8(const char *in, TAMR_U32 inLen, TAMR_U32 *inUsed, char *out, TAMR_U32 outLen,
                                   TAMR_U32 *outUsed, KxUtf8OffsetPair *pairs);
// inUsedBytes counts input bytes (2 per unit). byteOffsets, when given,
// receives one entry per output byte: the byte offset of the unit it came
// from. A lone low surrogate is encoded in 3 bytes; a high surrogate without
// a low one is invalid, and one in the last input position is cut.
TAMR_ERROR tts_kx_utf8_Utf16ToUtf8(const TAMR_U16 *in, TAMR_U32 inCount, TAMR_U32 *inUsedBytes, char *out,
                                   TAMR_U32 outLen, TAMR_U32 *outUsed, TAMR_U32 *byteOffsets);
// Writes no terminator, even when it stops early.
TAMR_ERROR tts_kx_utf8_Utf32ToUtf8(const TAMR_U32 *in, TAMR_U32 count, char *out, TAMR_U32 outLen,
                                   TAMR_U32 *written);

// --- Single characters and whole strings -----------------------------------------

// The 1 to 4 bytes of a code point and a NUL; outLen must be at least 5.
TAMR_ERROR tts_kx_Utf32SymToUtf8Sym(TAMR_U32 codePoint, char *out, TAMR_U32 outLen);
// The one character at ch as one unit; returns its byte length, or 0 when it
// is invalid, cut or needs a surrogate pair (unit is then 0).
int tts_kx_utf8_Utf8CharTo16bit(const char *ch, TAMR_U16 *unit);
// Whole strings, terminator included, into buffers the caller sized (a 16-bit
// or 32-bit output needs at most one unit per input byte plus one). Return the
// units or bytes written, terminator included.
TAMR_U32 tts_kx_utf8_Utf8To16bit(const char *s, TAMR_U16 *out);
TAMR_U32 tts_kx_utf8_utf8stolh_u16(const char *s, TAMR_U16 *out);
TAMR_U32 tts_kx_utf8_utf8stolh_u32(const char *s, TAMR_U32 *out);
// Needs at most tts_kx_utf8_16BitNbrOfUtf8Chars(s) bytes.
TAMR_U32 tts_kx_utf8_16bitToUtf8(const TAMR_U16 *s, char *out);
// Decodes without checks (marker bits dropped, missing trailing bytes as 0);
// always 0.
TAMR_ERROR tts_kx_utf8_Utf8ToUtf32_Tolerant(const char *in, TAMR_U32 inLen, TAMR_U32 *out, TAMR_U32 count,
                                            TAMR_U32 *written);

// --- Depes code page --------------------------------------------------------------
// Bytes 0 to 175: IBM code page 437 with its graphic symbols at 0x01-0x1F;
// bytes 176 to 255 are not part of the code page.
constexpr unsigned KX_DEPES_SIZE = 176;
extern const TAMR_U16 UNICODE_TO_DEPES[KX_DEPES_SIZE];
// UTF-8 length of n Depes bytes (0 for bytes above 175).
TAMR_U32 tts_kx_Utf8_DepesLengthInBytesUtf8(const char *in, TAMR_U32 n);

#endif
