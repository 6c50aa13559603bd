// Character routines over NUL-terminated UTF-8 text: walking by byte offset,
// taking one character, class tests, lower-casing and counting.
#include "platform/utf8.h"

#include <limits.h>
#include <stdint.h>

#include "platform/charclass.h"
#include "platform/cstdlib.h"

namespace {

// Walks, extracts and classifies characters of NUL-terminated UTF-8 by byte offset, with no state
// kept between calls. Boundaries are found in two ways: the counting functions step forward by the
// length table of the lead byte, while the offset walks skip continuation bytes. Class tests and
// lower-casing share one path: the character around an offset is copied out, turned into one
// 16-bit unit, then given to a classifier or the lower-casing table. A unit of 0 on that path
// means there is no usable character.
inline bool hlp_isCont(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

// A lead byte that cannot start a character of at most 4 bytes.
inline bool hlp_badLead(unsigned char b) { return b == 0xC0 || b == 0xC1 || b > 0xF5; }

// Length of s, but at most max (so a walk never scans past an offset it was given).
TAMR_U32 hlp_strnlen(const char *s, TAMR_U32 max) {
  // The bound is tested before the byte is read, so s[max] itself is not touched.
  TAMR_U32 n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

// The whole length (word at a time: lower-casing one character of a long
// text measures the text each time).
TAMR_U32 hlp_strlen(const char *s) {
  const size_t n = tts_kx_cstdlib_strlen(s);
  // Saturates instead of wrapping, so a huge text cannot appear short.
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)n;
}

// Offset after the character at i, stepping by its lead byte's sequence
// length but stopping at a terminator inside the sequence.
TAMR_U32 hlp_stepLead(const char *s, TAMR_U32 i) {
  // The caller must not be at the terminator, because the first byte is stepped over unchecked.
  // Stray continuation bytes have table length 1 and so count as one character. For E4 B8 00 from
  // offset 0 the walk stops at 2, on the NUL.
  const unsigned n = UTF8_BYTES[(unsigned char)s[i]];
  ++i;
  for (unsigned k = 1; k < n && s[i] != 0; ++k) ++i;
  return i;
}

// The capital-letter classes with the offsets of the engine's lower-casing.
TAMR_U16 hlp_lower(TAMR_U16 u, int *changed) {
  *changed = 1;
  if (wchar_IsBasicLatinCapitalLetter(u) || wchar_IsLatinOneSupplementCapitalLetter(u)) return (TAMR_U16)(u + 32);
  // Capitals here are directly followed by their small letter, except two whose small forms lie in
  // other blocks.
  if (wchar_IsLatinExtendedACapitalLetter(u)) {
    if (u == 0x0130) return 0x0069;
    if (u == 0x0178) return 0x00FF;
    return (TAMR_U16)(u + 1);
  }
  if (wchar_IsGreekCapitalLetter(u)) {
    // The accented capitals do not share the offset of 32: 0x0386 becomes 0x03AC, 0x0388 becomes
    // 0x03AD, 0x038C becomes 0x03CC and 0x038E becomes 0x03CD.
    if (u == 0x0386) return (TAMR_U16)(u + 38);
    if (u >= 0x0388 && u <= 0x038A) return (TAMR_U16)(u + 37);
    if (u == 0x038C) return (TAMR_U16)(u + 64);
    if (u == 0x038E || u == 0x038F) return (TAMR_U16)(u + 63);
    return (TAMR_U16)(u + 32);
  }
  if (wchar_IsCyrillicCapitalLetter(u)) {
    // Three layouts: 0x0400 becomes 0x0450, 0x0410 becomes 0x0430, and above 0x042F capital and
    // small letters alternate.
    if (u <= 0x040F) return (TAMR_U16)(u + 80);
    if (u <= 0x042F) return (TAMR_U16)(u + 32);
    return (TAMR_U16)(u + 1);
  }
  *changed = 0;
  return u;
}

}  // namespace

// --- Lengths and counts -----------------------------------------------------

TAMR_U32 tts_kx_Utf8_Utf8NbrOfSymbols(const char *s) {
  if (s == nullptr) return 0;
  TAMR_U32 count = 1;
  for (TAMR_U32 i = 0; s[i] != 0; i = hlp_stepLead(s, i)) ++count;
  return count;
}

TAMR_U32 tts_kx_Utf8_LengthInBytes(const char *s, TAMR_U32 n) {
  if (s == nullptr) return 0;
  TAMR_U32 i = 0;
  for (TAMR_U32 c = 0; c < n && s[i] != 0; ++c) i = hlp_stepLead(s, i);
  return i;
}

TAMR_U32 tts_kx_Utf8_LengthInUtf8chars(const char *s, TAMR_U32 nbytes) {
  if (s == nullptr) return 0;
  TAMR_U32 count = 0;
  // A character counts once its first byte lies below nbytes, even if its tail does not: E4 B8 AD
  // with nbytes 1 gives 1.
  for (TAMR_U32 i = 0; i < nbytes && s[i] != 0; i = hlp_stepLead(s, i)) ++count;
  return count;
}

int tts_kx_utf8_16BitNbrOfUtf8Chars(const TAMR_U16 *s) {
  if (s == nullptr) return 0;
  uint64_t n = 1;
  for (; *s != 0; ++s) n += *s < 0x80 ? 1 : *s < 0x800 ? 2 : 3;
  return n > INT_MAX ? INT_MAX : (int)n;
}

int tts_kx_utf8_CheckValid(const char *str, TAMR_U32 n) {
  if (str == nullptr) return 0;
  const unsigned char *s = (const unsigned char *)str;
  // 64 bits keep i + t from wrapping when n is close to the 32-bit maximum.
  uint64_t i = 0;
  while (i < n && s[i] != 0) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    unsigned t;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      t = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      t = 2;
      // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would
      // encode a surrogate.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      t = 3;
      // After F0, a second byte below 90 would be overlong; after F4, one above 8F would exceed
      // U+10FFFF.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return 0;
    }
    if (i + t >= n) return 0;
    // A NUL inside the sequence fails the range test, and the in-order checks stop there, before
    // any byte behind it is read.
    if (s[i + 1] < lo || s[i + 1] > hi) return 0;
    for (unsigned k = 2; k <= t; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return 0;
    i += t + 1;
  }
  return 1;
}

// --- Moving by character ------------------------------------------------------

TAMR_U32 tts_kx_utf8_GetNextUtf8Offset(const char *s, TAMR_U32 pos) {
  if (s == nullptr || s[0] == 0) return 0;
  // Only the bytes up to pos + 1 decide whether pos lies inside the string.
  const TAMR_U32 upTo = pos == 0xFFFFFFFFu ? pos : pos + 1;
  const TAMR_U32 len = hlp_strnlen(s, upTo);
  // True only when the terminator is at or before pos, so len is then the real string length.
  if (pos >= len) return len;
  TAMR_U32 p = pos + 1;
  while (hlp_isCont(s[p])) ++p;
  return p;
}

TAMR_U32 tts_kx_utf8_GetNextUtf8OffsetLimit(const char *s, TAMR_U32 pos, TAMR_U32 limit) {
  // Null or empty text gives 1 here, whereas the variant without a limit gives 0.
  if (s == nullptr || s[0] == 0) return 1;
  if (pos >= limit) return limit;
  TAMR_U32 p = pos + 1;
  while (p < limit && hlp_isCont(s[p])) ++p;
  return p;
}

void tts_kx_utf8_GetPreviousValidUtf8Offset(const char *s, TAMR_U32 *pos) {
  if (s == nullptr || pos == nullptr) return;
  while (*pos > 0 && hlp_isCont(s[*pos])) --*pos;
}

TAMR_U32 tts_kx_utf8_GetPreviousUtf8Offset(const char *s, TAMR_U32 pos) {
  if (s == nullptr || s[0] == 0) return 0;
  // An offset past the end becomes the terminator's offset, from which the walk finds the last
  // character.
  pos = hlp_strnlen(s, pos);
  tts_kx_utf8_GetPreviousValidUtf8Offset(s, &pos);
  // pos is now a character start, so 0 means the first character. For 61 C3 A9, offset 2 aligns to
  // 1 and gives 0, while offset 3 gives 1.
  if (pos == 0) return KX_UTF8_NO_OFFSET;
  TAMR_U32 p = pos - 1;
  while (p > 0 && hlp_isCont(s[p])) --p;
  return p;
}

TAMR_U32 tts_kx_utf8_GetPreviousUtf8OffsetLimit(const char *s, TAMR_U32 pos, TAMR_U32 limit) {
  if (s == nullptr || s[0] == 0) return 0;
  if (limit == 0) return KX_UTF8_NO_OFFSET;  // nothing lies before the limit
  if (pos >= limit) pos = limit - 1;
  return tts_kx_utf8_GetPreviousUtf8Offset(s, pos);
}

TAMR_U32 tts_kx_utf8_GetCurrentUtf8Offset(const char *s, TAMR_U32 pos) {
  if (s == nullptr || s[0] == 0) return 0;
  pos = hlp_strnlen(s, pos);
  while (pos > 0 && hlp_isCont(s[pos])) --pos;
  return pos;
}

// --- Taking one character ---------------------------------------------------

TAMR_ERROR tts_kx_utf8_getUTF8Char(const char *s, TAMR_U32 pos, char *dst) {
  if (dst != nullptr) dst[0] = 0;
  if (s == nullptr || dst == nullptr) return KX_UTF8_ERR_INVALID_CHAR;
  const unsigned char lead = (unsigned char)s[pos];
  // Also excludes the leads with table lengths 5 and 6, so n is at most 4 and dst needs no more
  // than 5 bytes.
  if (hlp_badLead(lead)) return KX_UTF8_ERR_INVALID_CHAR;
  const unsigned n = UTF8_BYTES[lead];
  dst[0] = s[pos];
  for (unsigned k = 1; k < n; ++k) {
    if (s[pos + k] == 0) {
      dst[k] = 0;
      return KX_UTF8_ERR_BUFFER_TOO_SMALL;
    }
    dst[k] = s[pos + k];
  }
  dst[n] = 0;
  return KX_UTF8_OK;
}

TAMR_U32 tts_kx_utf8_GetUtf8Symbol(const char *s, TAMR_U32 pos, TAMR_U32 len, char *buf) {
  if (buf != nullptr) buf[0] = 0;
  if (s == nullptr || buf == nullptr || s[0] == 0 || pos >= len) return 0;
  TAMR_U32 p = pos;
  while (p > 0 && hlp_isCont(s[p])) --p;
  // Only continuation bytes back to the start of the text: there is no character to copy.
  if (hlp_isCont(s[p])) return 0;
  if (s[p] == 0) return 1;
  // Grows the copy a byte at a time until it validates: E2 82 AC fails at 1 and 2 bytes and
  // returns 3. At most 9 bytes and a NUL fill the 10-byte buffer.
  for (TAMR_U32 k = 0; k < 9;) {
    buf[k] = s[p + k];
    buf[k + 1] = 0;
    ++k;
    if (tts_kx_utf8_CheckValid(buf, k)) return k;
    if (s[p + k] == 0) return k + 1;
  }
  return 10;
}

TAMR_U16 tts_kx_utf8_GetWCharFromUtf8(const char *s, TAMR_U32 pos, TAMR_U32 len) {
  char buf[10];
  tts_kx_utf8_GetUtf8Symbol(s, pos, len, buf);
  int leads = 0;
  for (const char *p = buf; *p != 0; ++p)
    if (!hlp_isCont(*p)) ++leads;
  // A failed extraction can leave bytes of several characters in buf; more than one
  // non-continuation byte shows that, as with E9 61 62.
  if (leads > 1) return 0;
  TAMR_U16 unit = 0;
  tts_kx_utf8_Utf8CharTo16bit(buf, &unit);
  return unit;
}

const char *tts_kx_utf8_strchr(const char *s, const char *ch) {
  if (s == nullptr) return nullptr;
  if (ch == nullptr) return s;
  const unsigned char lead = (unsigned char)ch[0];
  if (lead == 0 || hlp_badLead(lead)) return s;
  // The needle: the character's bytes, cut at a terminator inside it.
  unsigned m = 1;
  while (m < UTF8_BYTES[lead] && ch[m] != 0) ++m;
  for (; *s != 0; ++s) {
    // No needle byte is NUL, so the comparison ends at the terminator of s at the latest.
    unsigned k = 0;
    while (k < m && s[k] == ch[k]) ++k;
    if (k == m) return s;
  }
  return nullptr;
}

int tts_kx_utf8_IsChineseLetter(const char *ch) {
  TAMR_U16 unit = 0;
  if (tts_kx_utf8_Utf8CharTo16bit(ch, &unit) == 0) return 0;
  return tts_kx_wchar_IsChineseLetter(unit);
}

// --- Classes, case and counting ------------------------------------------------

int tts_kx_utf8_BelongsToSet(int cls, const char *str, TAMR_U32 pos, TAMR_U32 len) {
  if (str == nullptr) return 0;
  const unsigned char *s = (const unsigned char *)str;
  if ((cls == KX_CHARCLASS_BLANK_OR_BOM || cls == KX_CHARCLASS_BLANK_BOM_OR_END) && pos < len && s[pos] == 0xEF &&
      s[pos + 1] == 0xBB && s[pos + 2] == 0xBF)
    return 1;
  // Must precede the classifier path, which yields unit 0 at the terminator. pos may equal len
  // here.
  if ((cls == KX_CHARCLASS_BLANK_OR_END || cls == KX_CHARCLASS_BLANK_BOM_OR_END) && pos <= len && s[pos] == 0)
    return 1;
  KxWCharClassifier f = tts_kx_Utf8_GetWCharClassifier(cls);
  if (f == nullptr) return 0;
  const TAMR_U16 unit = tts_kx_utf8_GetWCharFromUtf8(str, pos, len);
  if (unit == 0) return 0;
  return f(unit);
}

int tts_kx_utf8_ToLower(const char *s, TAMR_U32 pos, char *out) {
  if (out == nullptr) return 0;
  out[0] = 0;
  if (s == nullptr) return 0;
  int changed = 0;
  const TAMR_U16 unit = tts_kx_utf8_GetWCharFromUtf8(s, pos, hlp_strlen(s));
  const TAMR_U16 text[2] = {hlp_lower(unit, &changed), 0};
  tts_kx_utf8_16bitToUtf8(text, out);
  return changed;
}

char *tts_kx_utf8_strdupFromUtf16(KxHeap *heap, const TAMR_U16 *s) {
  if (s == nullptr) return nullptr;
  // Sums the size itself so that an oversized string is refused; the clamped count of
  // tts_kx_utf8_16BitNbrOfUtf8Chars would hide the excess.
  uint64_t size = 1;
  for (const TAMR_U16 *p = s; *p != 0; ++p) size += *p < 0x80 ? 1 : *p < 0x800 ? 2 : 3;
  if (size >= 0x7FFFFFFFu) return nullptr;  // beyond what the converter reports
  char *out = (char *)tts_kx_heap_Calloc(heap, (size_t)size, 1);
  if (out == nullptr) return nullptr;
  tts_kx_utf8_16bitToUtf8(s, out);
  return out;
}

int tts_kx_utf8_countNbrOfPhonWords(const char *phon, TAMR_U16 len, TAMR_U16 *start, TAMR_U16 *end) {
  unsigned st = 0, en = len;
  if (phon == nullptr) {
    len = 0;
    en = 0;
  }
  while (st < len && tts_kx_utf8_BelongsToSet(KX_CHARCLASS_BLANK, phon, st, len)) ++st;
  // Offset 0 is not tested. For all-blank text st has already reached len, so st >= en still holds
  // and the result is 0.
  for (unsigned off = len; off-- > 1;) {
    if (!tts_kx_utf8_BelongsToSet(KX_CHARCLASS_BLANK, phon, off, len)) break;
    --en;
  }
  if (start != nullptr) *start = (TAMR_U16)st;
  if (end != nullptr) *end = (TAMR_U16)en;
  if (st >= en) return 0;

  // Starting as a separator keeps leading '_' or '#' from counting an empty word.
  char last = '_';
  int count = 0;
  for (unsigned j = st; j < en; ++j) {
    if (phon[j] == '\\' && j + 1 < en && phon[j + 1] == 'T') {
      // An escape runs to the next backslash; without one it is plain text.
      unsigned k = j + 2;
      while (k < en && phon[k] != '\\') {
        const unsigned char b = (unsigned char)phon[k];
        k += hlp_badLead(b) ? 1 : UTF8_BYTES[b];
      }
      // Continues from the closing backslash, which becomes the last word character, so separators
      // inside the escape are not seen.
      if (k < en) j = k;
    }
    const char c = phon[j];
    // A word is counted when a separator closes it: "a__b#c" counts a and b here, and the final
    // return adds c, giving 3.
    if ((c == '_' || c == '#') && last != '_' && last != '#') ++count;
    // Blanks leave last alone, so "a _ _ b" is two words, the same as "a__b".
    if (!tts_kx_utf8_BelongsToSet(KX_CHARCLASS_BLANK, phon, j, len)) last = c;
  }
  if (last == '_' || last == '#') return count;
  return count + 1;
}
