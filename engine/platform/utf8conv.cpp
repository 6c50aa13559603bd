// Streaming converters of the UTF-8 module between UTF-8 and UTF-16, UTF-32
// and the Depes code page, with their single-character and whole-string forms.
#include <stdint.h>

#include "platform/utf8.h"

namespace {

// Selects how hlp_decode stores each code point. The choice is fixed at compile time, so each
// converter keeps only its own storing branch; Utf32 also makes hlp_trailingOk refuse encoded
// surrogates.
enum class hlp_Target { Utf16, Utf32, Depes };

// Sequence length of a code point (surrogate values included) up to U+10FFFF.
inline unsigned hlp_encodedLength(TAMR_U32 cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes the len bytes of cp.
inline void hlp_encode(TAMR_U32 cp, unsigned len, unsigned char *out) {
  // Filled from the last byte backwards, because the low six bits belong there. U+20AC with len 3
  // gives out[2] = 0xAC and out[1] = 0x82, which leaves 2 to be merged into the lead byte. len
  // must be the value hlp_encodedLength returns for cp.
  for (unsigned k = len - 1; k > 0; --k) {
    out[k] = (unsigned char)((cp & 0x3F) | 0x80);
    cp >>= 6;
  }
  out[0] = (unsigned char)(cp | UTF8_FIRST_BYTE_MARK[len]);
}

// Checks the t continuation bytes after the lead byte at p: the overlong
// forms (E0, F0), the values past U+10FFFF (F4) and, when asked, surrogates
// (ED) are refused by the second byte's range.
inline bool hlp_trailingOk(const unsigned char *p, unsigned t, bool refuseSurrogates) {
  if (t >= 4) return false;
  for (unsigned k = 1; k <= t; ++k)
    if (p[k] < 0x80 || p[k] > 0xBF) return false;
  // The second-byte ranges below apply only to three- and four-byte sequences.
  if (t < 2) return true;
  switch (p[0]) {
    case 0xE0: return p[1] >= 0xA0;
    case 0xF0: return p[1] >= 0x90;
    case 0xF4: return p[1] <= 0x8F;
    case 0xED: return !refuseSurrogates || p[1] <= 0x9F;
    default: return true;
  }
}

// The first Depes byte for a code point, or -1.
int hlp_depesByte(TAMR_U32 cp) {
  // An ASCII code point is accepted only if its own byte maps to itself; the rest of the table is
  // not searched for it.
  if (cp < 0x80) return UNICODE_TO_DEPES[cp] == cp ? (int)cp : -1;
  if (cp > 0xFFFF) return -1;
  // The table runs from byte to code point, so the reverse lookup is a linear scan. If two bytes
  // share a code point, the lower one wins.
  for (unsigned b = 0; b < KX_DEPES_SIZE; ++b)
    if (UNICODE_TO_DEPES[b] == cp) return (int)b;
  return -1;
}

// The decoding loop shared by the three converters out of UTF-8.
template <hlp_Target T, typename Unit>
TAMR_ERROR hlp_decode(const char *input, TAMR_U32 inLen, TAMR_U32 *inUsed, Unit *out, TAMR_U32 outSize,
                      TAMR_U32 *outUsed, KxUtf8OffsetPair *pairs) {
  // A null buffer counts as an empty one: null input succeeds with nothing used, while null output
  // with input waiting ends in the buffer error after the loop.
  if (input == nullptr) inLen = 0;
  if (out == nullptr) outSize = 0;
  const unsigned char *in = (const unsigned char *)input;
  TAMR_U32 i = 0, j = 0, np = 0;
  TAMR_ERROR rc = KX_UTF8_OK;
  while (i < inLen && j < outSize) {
    const unsigned char lead = in[i];
    const unsigned t = UTF8_TRAILING_BYTES[lead];
    // The whole sequence must lie inside the input before any continuation byte is read. The
    // 64-bit sum cannot wrap near the top of the range. i stays on the lead byte, so a caller can
    // resume there once more input has arrived; the error code is the same as for full output.
    if ((uint64_t)i + t >= inLen) {
      // Each early stop writes a zero at out[j], which the loop condition keeps in bounds. It is
      // not counted in outUsed.
      out[j] = 0;
      rc = KX_UTF8_ERR_BUFFER_TOO_SMALL;
      break;
    }
    if ((lead & UTF8_BYTE_INDICATOR_TEST[t]) != UTF8_BYTE_INDICATOR[t]) {
      out[j] = 0;
      rc = KX_UTF8_ERR_INVALID_CHAR;
      break;
    }
    // The pair is stored before the continuation bytes are checked and before the character is
    // stored, so refused, dropped or non-fitting characters also leave an entry. The array needs
    // room for one pair per character, at worst inLen entries.
    if (pairs != nullptr) pairs[np++] = {i, j};
    if (!hlp_trailingOk(in + i, t, T == hlp_Target::Utf32)) {
      out[j] = 0;
      rc = KX_UTF8_ERR_INVALID_CHAR;
      // Here the lead byte counts as used, so inUsed points just past it. The two checks above
      // leave i on the lead byte instead.
      i += 1;
      break;
    }
    TAMR_U32 cp = 0;
    // Sums the raw bytes, markers included, and removes all the markers with one subtraction. E2
    // 82 AC sums to 0xE412C, and taking off 0xE2080 leaves 0x20AC.
    for (unsigned k = 0; k <= t; ++k) cp = (cp << 6) + in[i + k];
    cp -= UTF8_OFFSETS[t];

    if constexpr (T == hlp_Target::Utf16) {
      // Encoded surrogates pass hlp_trailingOk for this target and vanish here without an error;
      // their input bytes still count as used.
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        // dropped
      } else if (cp <= 0xFFFF) {
        out[j++] = (Unit)cp;
      } else if ((uint64_t)j + 1 < outSize) {
        // U+1F600 becomes 0xF600, whose upper ten bits 0x3D give 0xD83D and whose lower ten bits
        // 0x200 give 0xDE00.
        cp -= 0x10000;
        out[j++] = (Unit)(0xD800 + (cp >> 10));
        out[j++] = (Unit)(0xDC00 + (cp & 0x3FF));
      } else {
        // Only one unit is left, so the pair is not split: that unit takes the zero and i stays on
        // the character for the next call.
        out[j] = 0;
        rc = KX_UTF8_ERR_BUFFER_TOO_SMALL;
        break;
      }
    } else if constexpr (T == hlp_Target::Utf32) {
      out[j++] = (Unit)cp;
    } else {
      // A code point without a Depes byte is left out silently, and conversion goes on.
      const int b = hlp_depesByte(cp);
      if (b >= 0) out[j++] = (Unit)b;
    }
    i += t + 1;
  }
  // Reaching this with input left means the output is full. No terminator is written in that case,
  // because there is no room for one.
  if (rc == KX_UTF8_OK && i < inLen) rc = KX_UTF8_ERR_BUFFER_TOO_SMALL;
  if (inUsed != nullptr) *inUsed = i;
  if (outUsed != nullptr) *outUsed = j;
  return rc;
}

// Counts the terminator so that the converters carry it into the output as an ordinary character.
// The result saturates at 0xFFFFFFFF instead of wrapping to 0.
TAMR_U32 hlp_strlenPlusOne(const char *s) {
  uint64_t n = 0;
  while (s[n] != 0) ++n;
  return n >= 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)(n + 1);
}

}  // namespace

TAMR_ERROR tts_kx_utf8_Utf8ToUtf16(const char *in, TAMR_U32 inLen, TAMR_U32 *inUsed, TAMR_U16 *out,
                                   TAMR_U32 outCount, TAMR_U32 *outUsed, KxUtf8OffsetPair *pairs) {
  return hlp_decode<hlp_Target::Utf16>(in, inLen, inUsed, out, outCount, outUsed, pairs);
}

TAMR_ERROR tts_kx_utf8_Utf8ToUtf32(const char *in, TAMR_U32 inLen, TAMR_U32 *inUsed, TAMR_U32 *out,
                                   TAMR_U32 outCount, TAMR_U32 *outUsed, KxUtf8OffsetPair *pairs) {
  return hlp_decode<hlp_Target::Utf32>(in, inLen, inUsed, out, outCount, outUsed, pairs);
}

TAMR_ERROR tts_kx_utf8_Utf8ToDepes(const char *in, TAMR_U32 inLen, TAMR_U32 *inUsed, char *out, TAMR_U32 outLen,
                                   TAMR_U32 *outUsed, KxUtf8OffsetPair *pairs) {
  return hlp_decode<hlp_Target::Depes>(in, inLen, inUsed, out, outLen, outUsed, pairs);
}

TAMR_ERROR tts_kx_utf8_DepesToUtf8(const char *input, TAMR_U32 inLen, TAMR_U32 *inUsed, char *output,
                                   TAMR_U32 outLen, TAMR_U32 *outUsed, KxUtf8OffsetPair *pairs) {
  if (input == nullptr) inLen = 0;
  if (output == nullptr) outLen = 0;
  const unsigned char *in = (const unsigned char *)input;
  unsigned char *out = (unsigned char *)output;
  TAMR_U32 i = 0, j = 0, np = 0;
  TAMR_ERROR rc = KX_UTF8_OK;
  while (i < inLen && j < outLen) {
    // Every byte visited gets a pair, even one skipped below; a skipped byte shares its output
    // offset with the byte after it.
    if (pairs != nullptr) pairs[np++] = {i, j};
    const unsigned char b = in[i];
    if (b >= KX_DEPES_SIZE) {
      ++i;
      continue;
    }
    // The table is indexed by the Depes byte and yields the code point.
    const TAMR_U32 cp = UNICODE_TO_DEPES[b];
    const unsigned len = hlp_encodedLength(cp);
    if ((uint64_t)j + len > outLen) {
      out[j] = 0;
      rc = KX_UTF8_ERR_BUFFER_TOO_SMALL;
      break;
    }
    hlp_encode(cp, len, out + j);
    j += len;
    ++i;
  }
  if (rc == KX_UTF8_OK && i < inLen) rc = KX_UTF8_ERR_BUFFER_TOO_SMALL;
  if (inUsed != nullptr) *inUsed = i;
  if (outUsed != nullptr) *outUsed = j;
  return rc;
}

TAMR_ERROR tts_kx_utf8_Utf16ToUtf8(const TAMR_U16 *in, TAMR_U32 inCount, TAMR_U32 *inUsedBytes, char *output,
                                   TAMR_U32 outLen, TAMR_U32 *outUsed, TAMR_U32 *byteOffsets) {
  // Set before the early returns, so both counts are valid on every path. Empty input is tested
  // before missing output and therefore succeeds even with no buffer.
  if (inUsedBytes != nullptr) *inUsedBytes = 0;
  if (outUsed != nullptr) *outUsed = 0;
  if (in == nullptr) inCount = 0;
  if (output == nullptr) outLen = 0;
  if (inCount == 0) return KX_UTF8_OK;
  if (outLen == 0) return KX_UTF8_ERR_BUFFER_TOO_SMALL;
  // The used count is reported in bytes within 32 bits.
  const TAMR_U32 count = inCount > 0x7FFFFFFFu ? 0x7FFFFFFFu : inCount;
  unsigned char *out = (unsigned char *)output;
  TAMR_U32 i = 0, j = 0;
  TAMR_ERROR rc = KX_UTF8_OK;
  while (i < count && j < outLen) {
    TAMR_U32 cp = in[i];
    unsigned units = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= count) {
        // The pair's second half has not arrived yet.
        out[j] = 0;
        rc = KX_UTF8_ERR_BUFFER_TOO_SMALL;
        break;
      }
      const TAMR_U32 low = in[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) {
        out[j] = 0;
        rc = KX_UTF8_ERR_INVALID_CHAR;
        break;
      }
      // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      units = 2;
    }
    const unsigned len = hlp_encodedLength(cp);
    if ((uint64_t)j + len > outLen) {
      out[j] = 0;
      rc = KX_UTF8_ERR_BUFFER_TOO_SMALL;
      break;
    }
    // Every output byte records the input byte offset of its character. A three-byte character at
    // unit 1 fills three entries with 2, so the array must be as long as the output.
    if (byteOffsets != nullptr)
      for (unsigned k = 0; k < len; ++k) byteOffsets[j + k] = 2 * i;
    hlp_encode(cp, len, out + j);
    i += units;
    j += len;
  }
  // Compared with inCount rather than count, so input cut at the 32-bit limit is reported as
  // unfinished.
  if (rc == KX_UTF8_OK && i < inCount) rc = KX_UTF8_ERR_BUFFER_TOO_SMALL;
  if (inUsedBytes != nullptr) *inUsedBytes = 2 * i;
  if (outUsed != nullptr) *outUsed = j;
  return rc;
}

// Converts whole characters only and adds no terminator, not even on an error; written then covers
// the characters before the failing one.
TAMR_ERROR tts_kx_utf8_Utf32ToUtf8(const TAMR_U32 *in, TAMR_U32 count, char *output, TAMR_U32 outLen,
                                   TAMR_U32 *written) {
  TAMR_U32 w = 0;
  TAMR_ERROR rc = KX_UTF8_OK;
  if (in == nullptr) count = 0;
  if (output == nullptr) outLen = 0;
  unsigned char *out = (unsigned char *)output;
  for (TAMR_U32 i = 0; i < count; ++i) {
    const TAMR_U32 cp = in[i];
    if (cp > 0x10FFFF) {
      rc = KX_UTF8_ERR_INVALID_CHAR;
      break;
    }
    const unsigned len = hlp_encodedLength(cp);
    if ((uint64_t)w + len > outLen) {
      rc = KX_UTF8_ERR_BUFFER_TOO_SMALL;
      break;
    }
    hlp_encode(cp, len, out + w);
    w += len;
  }
  if (written != nullptr) *written = w;
  return rc;
}

TAMR_ERROR tts_kx_Utf32SymToUtf8Sym(TAMR_U32 codePoint, char *out, TAMR_U32 outLen) {
  // Room for four bytes and the terminator is demanded whatever the character, so even an ASCII
  // one needs outLen of 5 or more.
  if (out == nullptr || outLen <= 4) return KX_UTF8_ERR_BUFFER_TOO_SMALL;
  if (codePoint > 0x10FFFF) {
    out[0] = 0;
    return KX_UTF8_ERR_INVALID_CHAR;
  }
  const unsigned len = hlp_encodedLength(codePoint);
  hlp_encode(codePoint, len, (unsigned char *)out);
  out[len] = 0;
  return KX_UTF8_OK;
}

int tts_kx_utf8_Utf8CharTo16bit(const char *ch, TAMR_U16 *unit) {
  if (unit != nullptr) *unit = 0;
  if (ch == nullptr || unit == nullptr) return 0;
  // The character's bytes, but never past a terminator inside it.
  const TAMR_U32 n = UTF8_BYTES[(unsigned char)ch[0]];
  TAMR_U32 len = 1;
  while (len < n && ch[len] != 0) ++len;
  TAMR_U32 used = 0, written = 0;
  TAMR_U16 u = 0;
  // With room for a single unit, a character above U+FFFF fails because its pair does not fit. The
  // written test catches a dropped surrogate, which the converter reports as success.
  if (tts_kx_utf8_Utf8ToUtf16(ch, len, &used, &u, 1, &written, nullptr) != KX_UTF8_OK || written != 1) return 0;
  *unit = u;
  return (int)used;
}

TAMR_U32 tts_kx_utf8_Utf8To16bit(const char *s, TAMR_U16 *out) {
  if (s == nullptr || out == nullptr) return 0;
  TAMR_U32 written = 0;
  // No output limit is passed, so the caller must size the buffer: one unit per input byte plus
  // one for the terminator is enough. The result counts the terminator, so "ab" returns 3.
  if (tts_kx_utf8_Utf8ToUtf16(s, hlp_strlenPlusOne(s), nullptr, out, 0xFFFFFFFFu, &written, nullptr) != KX_UTF8_OK)
    return written + 1;  // stopped early; out[written] is the terminator
  return written;
}

TAMR_U32 tts_kx_utf8_utf8stolh_u16(const char *s, TAMR_U16 *out) { return tts_kx_utf8_Utf8To16bit(s, out); }

TAMR_U32 tts_kx_utf8_utf8stolh_u32(const char *s, TAMR_U32 *out) {
  if (s == nullptr || out == nullptr) return 0;
  TAMR_U32 written = 0;
  // Same sizing rule and return value as the 16-bit form, but an encoded surrogate ends the
  // conversion here instead of being dropped.
  if (tts_kx_utf8_Utf8ToUtf32(s, hlp_strlenPlusOne(s), nullptr, out, 0xFFFFFFFFu, &written, nullptr) != KX_UTF8_OK)
    return written + 1;
  return written;
}

TAMR_U32 tts_kx_utf8_16bitToUtf8(const TAMR_U16 *s, char *out) {
  if (s == nullptr || out == nullptr) return 0;
  uint64_t n = 0;
  while (s[n] != 0) ++n;
  // The cap matches the most units tts_kx_utf8_Utf16ToUtf8 handles in one call. The caller's
  // buffer needs up to three bytes per unit, terminator included.
  const TAMR_U32 count = n >= 0x7FFFFFFFu ? 0x7FFFFFFFu : (TAMR_U32)(n + 1);
  TAMR_U32 written = 0;
  if (tts_kx_utf8_Utf16ToUtf8(s, count, nullptr, out, 0xFFFFFFFFu, &written, nullptr) != KX_UTF8_OK)
    return written + 1;
  return written;
}

TAMR_ERROR tts_kx_utf8_Utf8ToUtf32_Tolerant(const char *input, TAMR_U32 inLen, TAMR_U32 *out, TAMR_U32 count,
                                            TAMR_U32 *written) {
  const unsigned char *in = (const unsigned char *)input;
  TAMR_U32 w = 0;
  if (in != nullptr && out != nullptr) {
    uint64_t i = 0;
    while (w < count && i < inLen) {
      const unsigned char lead = in[i];
      const unsigned t = UTF8_TRAILING_BYTES[lead];
      // Clearing the indicator bits keeps only the payload of the lead byte. Nothing is validated
      // in this form, so malformed input yields some value rather than an error.
      TAMR_U32 v = t == 0 ? lead : (TAMR_U32)(lead & (unsigned char)~UTF8_BYTE_INDICATOR_TEST[t]);
      for (unsigned k = 1; k <= t; ++k) {
        // Bytes past the end read as 0, so a cut sequence still produces a value: E2 82 at the end
        // of the input gives 0x2080.
        const TAMR_U32 b = i + k < inLen ? in[i + k] : 0;
        v = v * 64 + (b & 0x3F);
      }
      out[w++] = v;
      i += t + 1;
    }
  }
  if (written != nullptr) *written = w;
  return KX_UTF8_OK;
}
