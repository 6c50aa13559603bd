// Character scanning and back-scanning over unterminated UTF-8 text.
#include "frontend/lingdb/preprocessing/pp_sentchars.h"

#include "frontend/lingdb/preprocessing/pp_sentcodes.h"
#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/utf8.h"
#include "streams/marker.h"

namespace {

// Steps through UTF-8 text by whole characters, with positions as byte offsets and the end given
// by a length, not a terminator. Forward scans rest on the character length, which is at least one
// inside the text, so they move on even over malformed bytes; backward scans rest on skipping
// continuation bytes. Class tests work on a small terminated copy of one character. On top of
// these, the back-scans look for the start of an abbreviation or for a phrase boundary and return
// it through the position they were given.
bool hlp_IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character at `pos` copied with a terminator, so that the class
// functions read nothing of the text beyond it.
TAMR_U32 hlp_Copy(const char *text, TAMR_U32 pos, TAMR_U32 length, char out[5]) {
  // Five bytes hold the longest UTF-8 character, four bytes, and its terminator.
  const TAMR_U32 n = tts_kx_chars_CharLength(text, pos, length);
  for (TAMR_U32 i = 0; i < n; ++i) out[i] = text[pos + i];
  out[n] = 0;
  return n;
}

bool hlp_InClass(int cls, const char *text, TAMR_U32 pos, TAMR_U32 length) {
  char c[5];
  const TAMR_U32 n = hlp_Copy(text, pos, length, c);
  // A position at or past the end gives length 0 and so belongs to no class, which ends the scans
  // there.
  return n != 0 && tts_kx_utf8_BelongsToSet(cls, c, 0, n) != 0;
}

// Compares only the byte at the position and checks no length, so the caller must keep the
// position inside the text.
bool hlp_Listed(const char *text, TAMR_U32 pos, const unsigned char *list, TAMR_U16 count) {
  if (list == nullptr) return false;
  const unsigned char b = (unsigned char)text[pos];
  for (TAMR_U16 i = 0; i < count; ++i)
    if (list[i] == b) return true;
  return false;
}

// The whole character occurs in the list as a byte sequence.
bool hlp_ListedWhole(const char *text, TAMR_U32 pos, TAMR_U32 length, const unsigned char *list, TAMR_U16 count) {
  if (list == nullptr) return false;
  const TAMR_U32 n = tts_kx_chars_CharLength(text, pos, length);
  if (n == 0 || n > count) return false;
  // The list is tried at every byte offset where the character still fits: 4 list bytes and a
  // 3-byte character give offsets 0 and 1.
  for (TAMR_U32 i = 0; i + n <= count; ++i)
    if (tts_kx_cstdlib_memcmp(list + i, text + pos, n) == 0) return true;
  return false;
}

// Moves the position back to just behind the nearest stop: a blank, a listed byte or, if asked, a
// Chinese letter. In "go etc." with position 6 on the dot, the walk meets the blank at 2 and gives
// 3. Without a stop the result is 0.
void hlp_AbbreviationStart(const char *text, TAMR_U32 *pos, TAMR_U32 length, const unsigned char *list,
                           TAMR_U16 count, bool chinese) {
  if (text == nullptr || pos == nullptr || *pos >= length) return;
  TAMR_U32 p = *pos;
  auto stops = [&](TAMR_U32 at) {
    return tts_kx_chars_IsBlank(text, at, length) || hlp_Listed(text, at, list, count) ||
           (chinese && hlp_InClass(KX_CHARCLASS_CHINESE_LETTER, text, at, length));
  };
  // A listed character other than a dot leaves the position alone. A dot starts the walk even when
  // listed, since it may end an abbreviation.
  if (text[p] != '.' && hlp_Listed(text, p, list, count)) return;
  // Starting on a stop of this kind leaves nothing to walk over; the position goes just behind it.
  if (tts_kx_chars_IsBlank(text, p, length) ||
      (chinese && hlp_InClass(KX_CHARCLASS_CHINESE_LETTER, text, p, length))) {
    *pos = p + tts_kx_chars_CharLength(text, p, length);
    return;
  }
  while (p > 0) {
    p = tts_kx_chars_PreviousChar(text, p);
    if (stops(p)) {
      *pos = p + tts_kx_chars_CharLength(text, p, length);
      return;
    }
  }
  *pos = 0;
}

}  // namespace

TAMR_U32 tts_kx_chars_CharLength(const char *text, TAMR_U32 pos, TAMR_U32 length) {
  if (text == nullptr || pos >= length) return 0;
  long n = tts_kx_utf8_determineUTF8CharLength((unsigned char)text[pos]);
  // A byte that starts no valid character counts as one, so scans cannot stand still.
  if (n < 1) n = 1;
  const TAMR_U32 left = length - pos;
  // A character cut off by the end is shortened: three bytes with two left give 2.
  return (TAMR_U32)n < left ? (TAMR_U32)n : left;
}

TAMR_U32 tts_kx_chars_PreviousChar(const char *text, TAMR_U32 pos) {
  if (text == nullptr || pos == 0) return 0;
  // For a character at bytes 5 to 7 and position 8, this starts at 7 and steps back to 5.
  TAMR_U32 p = pos - 1;
  // At most three continuation bytes belong to one character.
  for (int k = 0; k < 3 && p > 0 && hlp_IsCont((unsigned char)text[p]); ++k) --p;
  return p;
}

bool tts_kx_chars_IsBlank(const char *text, TAMR_U32 pos, TAMR_U32 length) {
  return text != nullptr && hlp_InClass(KX_CHARCLASS_BLANK_OR_BOM, text, pos, length);
}

// Mode 0 finds the blank head and the marker index, mode 1 only the head, mode 2 only the index.
// In mode 2 the head is an input and must already be set. The all-blank flag is written in each
// mode.
TAMR_ERROR tts_kx_chars_ScanBlankHead(const DatacBlockView *text, TAMR_U16 *head, const DatacBlockView *markers,
                                      TAMR_U16 *markerIndex, TAMR_U32 *allBlank, int mode) {
  if (text == nullptr || head == nullptr || allBlank == nullptr || (markerIndex != nullptr && markers == nullptr))
    return KX_SENTPAR_ERR_INVALID_ARG;
  const char *t = static_cast<const char *>(text->pBuffer);
  const TAMR_U32 length = t != nullptr ? text->u16Length : 0;
  if (mode == 0 || mode == 1) {
    TAMR_U32 pos = 0;
    tts_kx_chars_ScanBlanks(t, &pos, length);
    *head = (TAMR_U16)pos;
  }
  *allBlank = *head >= length ? 1 : 0;
  if ((mode == 0 || mode == 2) && markerIndex != nullptr) {
    *markerIndex = 0;
    if (*head != 0) {
      const IntMarkerT *m = static_cast<const IntMarkerT *>(markers->pBuffer);
      const TAMR_U32 count = m != nullptr ? markers->u16Length : 0;
      TAMR_U32 i = 1;
      if (count > 0) {
        // The first marker's position serves as the start of the block. With markers at 100, 101
        // and 103, a head of 3 and element size 1, the end is 103 and the index becomes 2. If all
        // markers lie before the end, the index equals their count.
        const uint64_t end = (uint64_t)m[0].curPos + (uint64_t)*head * text->u16ElemSize;
        while (i < count && m[i].curPos < end) ++i;
      }
      *markerIndex = (TAMR_U16)(count > 0 ? i : 0);
    }
  }
  return 0;
}

void tts_kx_chars_ScanBlanks(const char *text, TAMR_U32 *pos, TAMR_U32 length) {
  if (text == nullptr || pos == nullptr) return;
  while (*pos < length && tts_kx_chars_IsBlank(text, *pos, length)) *pos += tts_kx_chars_CharLength(text, *pos, length);
}

void tts_kx_chars_ScanNonBlanks(const char *text, TAMR_U32 *pos, TAMR_U32 length) {
  if (text == nullptr || pos == nullptr) return;
  while (*pos < length && !tts_kx_chars_IsBlank(text, *pos, length))
    *pos += tts_kx_chars_CharLength(text, *pos, length);
}

// Stops on the newline itself, or at the length. Going byte by byte is enough, since no multi-byte
// UTF-8 character contains a newline byte.
void tts_kx_chars_ScanForLineEnd(const char *text, TAMR_U32 *pos, TAMR_U32 length) {
  if (text == nullptr || pos == nullptr) return;
  while (*pos < length && text[*pos] != '\n') ++*pos;
}

// Ends on the start of the last non-blank character at or before the position, or at 0 if there is
// none. "ab" with two blanks behind it and position 4 gives 1.
void tts_kx_chars_BackScanBlanks(const char *text, TAMR_U32 *pos, TAMR_U32 length) {
  if (text == nullptr || pos == nullptr) return;
  if (length == 0) {
    *pos = 0;
    return;
  }
  // A position at or past the end is first pulled back to the last character.
  TAMR_U32 p = *pos < length ? *pos : tts_kx_chars_PreviousChar(text, length);
  while (tts_kx_chars_IsBlank(text, p, length)) {
    // Stepping back from 0 yields 0 again, so without this exit an all-blank text would loop
    // forever.
    if (p == 0) {
      *pos = 0;
      return;
    }
    p = tts_kx_chars_PreviousChar(text, p);
  }
  *pos = p;
}

// Ends on the blank itself, not behind it. A result of 0 can mean a blank there or none at all.
void tts_kx_chars_BackScanToBlank(const char *text, TAMR_U32 *pos, TAMR_U32 length) {
  if (text == nullptr || pos == nullptr) return;
  if (length == 0) {
    *pos = 0;
    return;
  }
  TAMR_U32 p = *pos < length ? *pos : tts_kx_chars_PreviousChar(text, length);
  while (!tts_kx_chars_IsBlank(text, p, length)) {
    if (p == 0) {
      *pos = 0;
      return;
    }
    p = tts_kx_chars_PreviousChar(text, p);
  }
  *pos = p;
}

void tts_kx_chars_BackScanNChars(const char *text, TAMR_U32 *pos, TAMR_U32 n) {
  if (text == nullptr || pos == nullptr) return;
  // Reaching the start ends the walk early, with fewer than the requested characters.
  for (TAMR_U32 i = 0; i < n && *pos > 0; ++i) *pos = tts_kx_chars_PreviousChar(text, *pos);
}

void tts_kx_chars_BackScanNonBlanks(const char *text, TAMR_U32 *pos, TAMR_U32 length, const unsigned char *list,
                                    TAMR_U16 count) {
  hlp_AbbreviationStart(text, pos, length, list, count, false);
}

// Here a Chinese letter is a stop too, so an abbreviation written directly behind one starts right
// after it.
void tts_kx_chars_BackScan2NonBlanksNonChinese(const char *text, TAMR_U32 *pos, TAMR_U32 length,
                                               const unsigned char *list, TAMR_U16 count) {
  hlp_AbbreviationStart(text, pos, length, list, count, true);
}

void tts_kx_chars_BackScanPhraseBoundary(const unsigned char *list, TAMR_U16 count, const char *text, TAMR_U32 *pos,
                                         TAMR_U32 length) {
  if (text == nullptr || pos == nullptr || length == 0) return;
  // The scan runs on a copy; the caller's position changes only once a boundary is chosen.
  TAMR_U32 p = *pos;
  tts_kx_chars_BackScanBlanks(text, &p, length);
  // Over the word to the blank or listed character before it.
  while (p > 0 && !tts_kx_chars_IsBlank(text, p, length) && !hlp_ListedWhole(text, p, length, list, count))
    p = tts_kx_chars_PreviousChar(text, p);
  if (hlp_ListedWhole(text, p, length, list, count)) {
    *pos = p;
    return;
  }
  // The blank before the last word is only the fallback; a listed character further back wins. In
  // "a, bc de" with a comma listed and position 8, the blank is at 5 but the result is 1.
  const TAMR_U32 blank = p;
  while (p > 0) {
    p = tts_kx_chars_PreviousChar(text, p);
    if (hlp_ListedWhole(text, p, length, list, count)) {
      *pos = p;
      return;
    }
  }
  *pos = blank;
}

// Here the position counts from a base of its own: the start position belongs to the byte at the
// start offset. The result lies behind the boundary character, not on it. With offset 0, start 100
// and position 108 on "a, bc de", the comma at 1 gives 102.
void tts_kx_eos_BackScanPhraseBoundary(const unsigned char *list, TAMR_U16 count, const char *text,
                                       TAMR_U32 startOffset, TAMR_U32 startPosition, TAMR_U32 *position,
                                       TAMR_U32 length) {
  if (text == nullptr || position == nullptr || *position <= startPosition || startOffset >= length) return;
  const char *t = text + startOffset;
  const TAMR_U32 n = length - startOffset;
  TAMR_U32 r = *position - startPosition;
  if (r > n) r = n;
  tts_kx_chars_BackScanPhraseBoundary(list, count, t, &r, n);
  // A scan that ends at 0 leaves the position as it was.
  if (r != 0) *position = startPosition + r + tts_kx_chars_CharLength(t, r, n);
}
