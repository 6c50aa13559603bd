// Bounded formatted concatenation: each call formats one value by a
// one-conversion specifier into [pos, end) and says how much it wrote.
#ifndef KX_PLATFORM_STRCAT_FMT_H
#define KX_PLATFORM_STRCAT_FMT_H

#include "kx_tts.h"

// Specifier: 1 to 12 characters, no '%': [flag][width]conversion.
//   conversion  the last character: d, x, X, c, p, s
//   width       decimal, read from the first of "123456789" on; 0 without
//   flag        the first character if one of "-+0 #"; only ' ' and '0' are
//               accepted (the padding character), none means ' '
//
// `end` is one past the last byte that may be written. Results:
//   >= 0  characters written, without the terminator that always follows
//         (with a null pos: the number that would be written, nothing written)
constexpr int KX_SPR_BAD_SPECIFIER = -1;  // specifier not accepted
constexpr int KX_SPR_NO_ROOM = -2;        // text and terminator do not fit; nothing written
constexpr int KX_SPR_BAD_CHAR = -3;       // 'c' value outside -128..127

// d, x, X, c. A negative value is written as '-' and its magnitude (also for x, X and c).
int tts_kx_spr_lcat(char *pos, const char *end, const char *specifier, long value);
// d, x, X, c without sign.
int tts_kx_spr_ulcat(char *pos, const char *end, const char *specifier, unsigned long value);
// p: the pointer in upper-case hexadecimal, at least 8 digits, zero-padded
// (flag and width unused). s: the text at the pointer (null as empty),
// padded on the left to the width.
int tts_kx_spr_pcat(char *pos, const char *end, const char *specifier, const void *pointer);

// As the plain functions; *error (may be null) is set to 0, or to the
// object-model internal-error code when the result is KX_SPR_NO_ROOM.
int tts_kx_spr_lcat_err(char *pos, const char *end, const char *specifier, long value, int *error);
int tts_kx_spr_ulcat_err(char *pos, const char *end, const char *specifier, unsigned long value, int *error);
int tts_kx_spr_pcat_err(char *pos, const char *end, const char *specifier, const void *pointer, int *error);

// As the plain functions with KX_SPR_NO_ROOM turned into 0.
int tts_kx_spr_lcat_noerr(char *pos, const char *end, const char *specifier, long value);
int tts_kx_spr_ulcat_noerr(char *pos, const char *end, const char *specifier, unsigned long value);
int tts_kx_spr_pcat_noerr(char *pos, const char *end, const char *specifier, const void *pointer);

// The specifier is [specStart, specEnd), 1 to 11 characters (else 0). By its
// last character: x, X, c, d format the signed 32-bit integer at
// valueAddress; p and s format valueAddress itself (s: the text there). Any
// other conversion, and a null valueAddress for a number, give 0; so does
// KX_SPR_NO_ROOM.
int tts_kx_spr_cat_noerr(char *pos, const char *end, const char *specStart, const char *specEnd,
                         const void *valueAddress);

// The position after the specifier that begins at text ([' ' or '0'] digits
// conversion, at most 12 characters), or text itself when none begins there;
// null for a null or empty text.
const char *tts_kx_spr_parse_formatspecifier(const char *text);

#endif
