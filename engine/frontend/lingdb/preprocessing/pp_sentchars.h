// Position functions of the sentence scanner over UTF-8 text: skipping
// blanks, finding word and line ends, and scanning back from a full stop to
// the start of a possible abbreviation or from a split position to a phrase
// boundary. Positions are byte offsets; moves go by whole characters.
#ifndef KX_FRONTEND_LINGDB_PP_SENTCHARS_H
#define KX_FRONTEND_LINGDB_PP_SENTCHARS_H

#include "kx_tts.h"
#include "platform/datac.h"

// A blank is a character of class 2 (blank or byte-order mark), a Chinese
// letter one of class 32, each judged by the character that starts at the
// position. A byte that announces no length counts as a one-byte
// character, so every forward step advances.
//
// The texts are not terminated: every function takes the text's length and
// reads no byte at or beyond it. A null text or position pointer leaves the
// position as it is.

// Bytes of the character that starts at `pos` (1 to 4, never past `length`;
// 0 at or beyond the end).
TAMR_U32 tts_kx_chars_CharLength(const char *text, TAMR_U32 pos, TAMR_U32 length);
// Start of the character before `pos` (0 at the text start).
TAMR_U32 tts_kx_chars_PreviousChar(const char *text, TAMR_U32 pos);
bool tts_kx_chars_IsBlank(const char *text, TAMR_U32 pos, TAMR_U32 length);

// Leading blanks of a text block (element size 1) and the first marker
// beyond them in a block of IntMarkerT whose marker 0 stands at the text's
// start.
//   modes 0 and 1: *head = bytes of leading blanks (the whole length for a
//                  blank or empty text); *allBlank = head reaches the length
//   modes 0 and 2: *markerIndex (when given) = first marker from index 1 on
//                  whose current position is at or beyond base + head, the
//                  count when there is none, 0 for a head of 0; mode 2 takes
//                  *head as given
// 0x8d402007 for a missing text, head or flag, or an index without markers.
TAMR_ERROR tts_kx_chars_ScanBlankHead(const DatacBlockView *text, TAMR_U16 *head, const DatacBlockView *markers,
                                      TAMR_U16 *markerIndex, TAMR_U32 *allBlank, int mode);

// Forward over blanks / non-blanks while below `length`.
void tts_kx_chars_ScanBlanks(const char *text, TAMR_U32 *pos, TAMR_U32 length);
void tts_kx_chars_ScanNonBlanks(const char *text, TAMR_U32 *pos, TAMR_U32 length);
// To the next line feed at or after `pos`, else to `length`.
void tts_kx_chars_ScanForLineEnd(const char *text, TAMR_U32 *pos, TAMR_U32 length);

// Back over blanks to the start of the last non-blank character at or
// before `pos` (0 when there is none).
void tts_kx_chars_BackScanBlanks(const char *text, TAMR_U32 *pos, TAMR_U32 length);
// Back to the start of the last blank at or before `pos` (0 when none).
void tts_kx_chars_BackScanToBlank(const char *text, TAMR_U32 *pos, TAMR_U32 length);
// Back `n` characters, stopping at 0.
void tts_kx_chars_BackScanNChars(const char *text, TAMR_U32 *pos, TAMR_U32 n);

// Start of the word that ends in the full stop at `pos`: the position just
// after the nearest blank or listed character (first byte in `list`) before
// it, 0 when the walk reaches the text start without one. A listed
// character other than '.' at `pos` itself ends the scan with `pos` as it
// was. The second form also stops at Chinese letters.
void tts_kx_chars_BackScanNonBlanks(const char *text, TAMR_U32 *pos, TAMR_U32 length, const unsigned char *list,
                                    TAMR_U16 count);
void tts_kx_chars_BackScan2NonBlanksNonChinese(const char *text, TAMR_U32 *pos, TAMR_U32 length,
                                               const unsigned char *list, TAMR_U16 count);

// From a split position back to a phrase boundary: over blanks, over the
// word, then on to the nearest phrase-boundary character (a character whose
// whole UTF-8 sequence occurs in `list`). *pos gets that character's start;
// without one, the blank found after the word (0 when the walk reached the
// start, or 0 itself when offset 0 holds a listed character).
void tts_kx_chars_BackScanPhraseBoundary(const unsigned char *list, TAMR_U16 count, const char *text, TAMR_U32 *pos,
                                         TAMR_U32 length);
// The same on absolute positions: `text` + `startOffset` stands at absolute
// position `startPosition`. A position beyond the start moves to just after
// the boundary character found; a result at the start leaves it unchanged.
void tts_kx_eos_BackScanPhraseBoundary(const unsigned char *list, TAMR_U16 count, const char *text,
                                       TAMR_U32 startOffset, TAMR_U32 startPosition, TAMR_U32 *position,
                                       TAMR_U32 length);

#endif
