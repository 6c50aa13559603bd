// Cursor-style converters between UTF-8 and 16-bit text in two variants:
// UCS-2 (no surrogates, UTF-8 of at most 3 bytes) and UTF-16 (surrogate
// pairs, UTF-8 of up to 4 bytes: the utf8full / utf16 functions), with
// counters, resynchronisation and whole-string converters that grow their
// output through an OOCAllocator.
//
// Unlike the UTF-8 module's converters these accept overlong forms (C0 80
// is U+0000) and report lone surrogates as illegal.
#ifndef KX_PLATFORM_UCSCONV_H
#define KX_PLATFORM_UCSCONV_H

#include <stddef.h>

#include <array>

#include "kx_tts.h"
#include "platform/ooc.h"

// Results of the cursor functions. On any stop the input cursor is on the
// problem and the output cursor just after the last unit written.
enum : int {
  KX_UCS_DONE = 0,         // the whole input converted or checked
  KX_UCS_ILLEGAL = 1,      // illegal sequence
  KX_UCS_TRUNCATED = 2,    // input ends inside a character
  KX_UCS_OUTPUT_FULL = 3,  // no room for the next character
};

// Continuation bytes by lead byte, -1 for a byte that cannot start a
// character, and the values subtracted after summing the bytes shifted by
// 6 bits each, by continuation count.
namespace kx_ucs2 {
constexpr std::array<signed char, 256> hlp_MakeTrailing() {
  std::array<signed char, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = b < 0x80 ? 0 : b < 0xC0 ? -1 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : -1;
  return t;
}
inline constexpr std::array<signed char, 256> tts_kx_trailing_bytes_for_utf8_start_byte = hlp_MakeTrailing();
// Computed in 16 bits.
inline constexpr TAMR_U16 shifted_utf8_marks[3] = {0x0000, 0x3080, 0x2080};
}  // namespace kx_ucs2

namespace kx_utf16 {
constexpr std::array<signed char, 256> hlp_MakeTrailing() {
  std::array<signed char, 256> t{};
  for (int b = 0; b < 256; ++b) {
    t[b] = b < 0x80 ? 0 : b < 0xC0 ? -1 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : -1;
  }
  return t;
}
inline constexpr std::array<signed char, 256> tts_kx_trailing_bytes_for_utf8_start_byte = hlp_MakeTrailing();
inline constexpr TAMR_U32 shifted_utf8_marks[4] = {0x0, 0x3080, 0xE2080, 0x3C82080};
}  // namespace kx_utf16

// --- Cursor converters and checks -------------------------------------------

int tts_kx_utf8_to_ucs2(const char **in, const char *inEnd, TAMR_U16 **out, TAMR_U16 *outEnd);
int tts_kx_utf8_check(const char **in, const char *inEnd);
int tts_kx_ucs2_to_utf8(const TAMR_U16 **in, const TAMR_U16 *inEnd, char **out, char *outEnd);
int tts_kx_utf8_to_utf16(const char **in, const char *inEnd, TAMR_U16 **out, TAMR_U16 *outEnd);
int tts_kx_utf8full_check(const char **in, const char *inEnd);
int tts_kx_utf16_to_utf8(const TAMR_U16 **in, const TAMR_U16 *inEnd, char **out, char *outEnd);
int tts_kx_utf16_check(const TAMR_U16 **in, const TAMR_U16 *inEnd);

// The one character at the cursor, over the length its lead byte announces
// (bytes are read in order, so a NUL inside stops the check); the cursor
// moves past it when it is valid.
int tts_kx_utf8_check_letter(const char **in);
int tts_kx_utf8full_check_letter(const char **in);
// One character into one unit (`out` has room for one).
int tts_kx_utf8_letter_to_ucs2(const char **in, TAMR_U16 **out);
// One character into one or two units (`out` has room for two).
int tts_kx_utf8_letter_to_utf16(const char **in, TAMR_U16 **out);

// --- Counting and resynchronising -------------------------------------------
// NUL-terminated input. -1 leaves the cursor on the offending byte or unit;
// otherwise it ends just after the terminator. A multi-byte character cut
// by the terminator counts as a byte that cannot start a character.

long tts_kx_utf8_char_count(const char **p);
long tts_kx_utf8full_char_count(const char **p);
// UTF-16 bytes needed: 2 per character of up to 3 bytes, 4 per 4-byte character.
long tts_kx_utf8_utf16_byte_count(const char **p);
long tts_kx_ucs2_utf8_byte_count(const TAMR_U16 **p);
long tts_kx_utf16_utf8_byte_count(const TAMR_U16 **p);
// Characters of a 16-bit string (a high surrogate and the unit after it
// count as one); the cursor is not moved.
long tts_kx_utf16_char_count(const TAMR_U16 **p);
// Bytes without terminator: 2 per unit, 4 per high surrogate, 0 per low one.
long tts_kx_utf16_byte_count(const TAMR_U16 *p);
// Length of the character at the cursor by its lead byte; 0 for a byte
// that cannot start one. The cursor is not moved.
long tts_kx_utf8_letter_byte_count(const char **p);
long tts_kx_utf8full_letter_byte_count(const char **p);
int tts_kx_utf16_letter_byte_count(const TAMR_U16 *p);
const char *tts_kx_utf8_sync(const char *p, const char *end);
const char *tts_kx_utf8full_sync(const char *p, const char *end);
const TAMR_U16 *tts_kx_ucs2_sync(const TAMR_U16 *p, const TAMR_U16 *end);
const TAMR_U16 *tts_kx_utf16_sync(const TAMR_U16 *p, const TAMR_U16 *end);

// --- Whole strings ----------------------------------------------------------
// *buffer (may be null) holds *size bytes and is grown through `alloc` (may
// be null: then an output that does not fit gives the limit code). Results:
// 0, 3 for a bad character or argument, 7, or the allocator's code. A failure
// before growing leaves buffer and size alone; after growing they describe
// the new buffer. The caller frees the buffer through the same allocator.

int tts_kx_utf8_str_to_ucs2(OOCAllocator *alloc, const char *s, TAMR_U16 **buffer, size_t *size);
int tts_kx_ucs2_str_to_utf8(OOCAllocator *alloc, const TAMR_U16 *s, char **buffer, size_t *size);
int tts_kx_utf8_str_to_utf16(OOCAllocator *alloc, const char *s, TAMR_U16 **buffer, size_t *size);
int tts_kx_utf16_str_to_utf8(OOCAllocator *alloc, const TAMR_U16 *s, char **buffer, size_t *size);

// --- Checks naming an argument (UTF-16 variant rules) -----------------------

// 0 for an empty or valid string, else 3.
int tts_kx_utf8_check_named_string(const char *s, const char *name);
// Checks `count` characters one at a time (stopping at a terminator); 0 or 3.
int tts_kx_utf8_check_named_letters(const char *s, long count, const char *name);
// 1 for an empty or valid string, else 0.
int tts_kx_string_is_utf8(const char *s);

#endif
