// Cursor-style UTF-8 / UCS-2 / UTF-16 converters, counters and the
// whole-string converters over an OOCAllocator.
#include "platform/ucsconv.h"

#include <stdint.h>

#include "platform/cstdlib.h"
#include "platform/errcodes.h"
#include "platform/wstr.h"

namespace {

// Text is converted between UTF-8 and 16-bit units by loops that advance a caller's cursor and
// stop with a result code at the first character they cannot handle. The checks run the same
// private loops with a null output, and the single-letter functions run them on a range of one
// character. Counters walk terminated strings and give the sizes that the whole-string converters
// need: those count, let ucs_loc_Prepare provide the buffer, convert and append the terminator.
// The kx_ucs2 and kx_utf16 lead-byte tables select the UTF-8 forms accepted, so counting and
// converting must use the same one.
inline bool ucs_loc_IsSurrogate(TAMR_U32 u) { return u >= 0xD800 && u <= 0xDFFF; }
inline bool ucs_loc_IsHigh(TAMR_U32 u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool ucs_loc_IsLow(TAMR_U32 u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline const unsigned char *ucs_loc_Bytes(const char *p) { return reinterpret_cast<const unsigned char *>(p); }

// Gives the size of the encoding and does not look for surrogates, so callers have to reject or
// combine those first.
inline int ucs_loc_Utf8Length(TAMR_U32 v) { return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4; }

// Writes v as `len` UTF-8 bytes at o.
inline char *ucs_loc_PutUtf8(char *o, TAMR_U32 v, int len) {
  // Indexed by the sequence length from 1 to 4; entry 0 is a filler.
  static constexpr unsigned char kLeadMark[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  // Fills from the last byte backwards, six bits at a time, until the remaining bits fit beside
  // the lead mark. For 0x20AC with length 3 it stores AC, then 82, and finally E2 at o[0].
  for (int i = len - 1; i > 0; --i) {
    o[i] = (char)(0x80 | (v & 0x3F));
    v >>= 6;
  }
  o[0] = (char)(kLeadMark[len] | v);
  return o + len;
}

// UTF-8 to UCS-2; `out` null checks only. Sums are taken in 16 bits, so
// the marks are the 16-bit ones. Every stop leaves the cursor on the lead byte.
int priv_utf8_to_ucs2(const char **in, const char *inEnd, TAMR_U16 **out, TAMR_U16 *outEnd) {
  const auto &table = kx_ucs2::tts_kx_trailing_bytes_for_utf8_start_byte;
  const unsigned char *p = ucs_loc_Bytes(*in), *end = ucs_loc_Bytes(inEnd);
  TAMR_U16 *o = out ? *out : nullptr;
  int result = KX_UCS_DONE;
  while (p < end) {
    // The table gives the number of bytes that follow a lead byte; a negative entry marks a byte
    // that cannot start a character.
    const int t = table[*p];
    if (t < 0) {
      result = KX_UCS_ILLEGAL;
      break;
    }
    // A character needs t + 1 bytes, so t or fewer remaining bytes are too few. The cursor stays
    // on the lead byte, which lets a caller supply more input and resume there.
    if (t >= end - p) {
      result = KX_UCS_TRUNCATED;
      break;
    }
    // Tested before decoding, because one character always becomes one unit here. A full output is
    // therefore reported ahead of a bad continuation byte in the same character.
    if (out && o >= outEnd) {
      result = KX_UCS_OUTPUT_FULL;
      break;
    }
    TAMR_U16 v = p[0];
    int i = 1;
    for (; i <= t && (p[i] & 0xC0) == 0x80; ++i) v = (TAMR_U16)((v << 6) + p[i]);
    if (i <= t) {
      result = KX_UCS_ILLEGAL;
      break;
    }
    // The marker bits of all bytes were summed along with the payload and come off in one
    // subtraction. E2 82 AC sums to 0xE412C, kept as 0x412C in 16 bits; the marks 0xE2080 count as
    // 0x2080, and the difference is 0x20AC.
    v = (TAMR_U16)(v - kx_ucs2::shifted_utf8_marks[t]);
    if (ucs_loc_IsSurrogate(v)) {
      result = KX_UCS_ILLEGAL;
      break;
    }
    if (out) *o++ = v;
    p += t + 1;
  }
  *in = reinterpret_cast<const char *>(p);
  if (out) *out = o;
  return result;
}

// UTF-8 to UTF-16; `out` null checks only. A bad continuation byte leaves
// the cursor on that byte, every other stop on the lead byte.
int priv_utf8_to_utf16(const char **in, const char *inEnd, TAMR_U16 **out, TAMR_U16 *outEnd) {
  const auto &table = kx_utf16::tts_kx_trailing_bytes_for_utf8_start_byte;
  const unsigned char *p = ucs_loc_Bytes(*in), *end = ucs_loc_Bytes(inEnd);
  TAMR_U16 *o = out ? *out : nullptr;
  int result = KX_UCS_DONE;
  while (p < end) {
    const int t = table[*p];
    if (t < 0) {
      result = KX_UCS_ILLEGAL;
      break;
    }
    if (t >= end - p) {
      result = KX_UCS_TRUNCATED;
      break;
    }
    TAMR_U32 v = p[0];
    int i = 1;
    for (; i <= t && (p[i] & 0xC0) == 0x80; ++i) v = (v << 6) + p[i];
    if (i <= t) {
      // Moves to the first byte that failed the continuation test, so *in names the offending byte
      // for error reports.
      p += i;
      result = KX_UCS_ILLEGAL;
      break;
    }
    // Same marker subtraction in 32 bits: C3 A9 sums to 0x3169, and removing 0x3080 leaves 0xE9.
    v -= kx_utf16::shifted_utf8_marks[t];
    // Surrogate values have no UTF-8 form of their own, and 0x10FFFF is the highest value a
    // surrogate pair can express.
    if (ucs_loc_IsSurrogate(v) || v > 0x10FFFF) {
      result = KX_UCS_ILLEGAL;
      break;
    }
    if (out) {
      // The room needed is known once the character is decoded, so this check comes last, and a
      // malformed character is reported even when the output is full.
      const long units = v > 0xFFFF ? 2 : 1;
      if (outEnd - o < units) {
        result = KX_UCS_OUTPUT_FULL;
        break;
      }
      if (units == 2) {
        // Leaves 20 bits, split into two halves of ten. 0x1F600 becomes 0xF600, whose upper half
        // 0x3D gives D83D and lower half 0x200 gives DE00.
        v -= 0x10000;
        *o++ = (TAMR_U16)(0xD800 + (v >> 10));
        *o++ = (TAMR_U16)(0xDC00 + (v & 0x3FF));
      } else {
        *o++ = (TAMR_U16)v;
      }
    }
    p += t + 1;
  }
  *in = reinterpret_cast<const char *>(p);
  if (out) *out = o;
  return result;
}

// UTF-16 to UTF-8; `out` null checks only. Every stop leaves the cursor
// on the character's first unit.
int priv_utf16_to_utf8(const TAMR_U16 **in, const TAMR_U16 *inEnd, char **out, char *outEnd) {
  const TAMR_U16 *p = *in;
  char *o = out ? *out : nullptr;
  int result = KX_UCS_DONE;
  while (p < inEnd) {
    TAMR_U32 v = *p;
    int units = 1;
    if (ucs_loc_IsHigh(v)) {
      // A high unit at the end of the input may be half of a pair still to come, so it is reported
      // as truncated; one followed by something other than a low unit is illegal.
      if (inEnd - p < 2) {
        result = KX_UCS_TRUNCATED;
        break;
      }
      if (!ucs_loc_IsLow(p[1])) {
        result = KX_UCS_ILLEGAL;
        break;
      }
      // Inverse of the split in priv_utf8_to_utf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      v = 0x10000 + ((v - 0xD800) << 10) + (p[1] - 0xDC00u);
      units = 2;
    } else if (ucs_loc_IsLow(v)) {
      result = KX_UCS_ILLEGAL;
      break;
    }
    if (out) {
      const int len = ucs_loc_Utf8Length(v);
      if (outEnd - o < len) {
        result = KX_UCS_OUTPUT_FULL;
        break;
      }
      // Without an output the length check and this write are both skipped, so a check run cannot
      // end with KX_UCS_OUTPUT_FULL.
      o = ucs_loc_PutUtf8(o, v, len);
    }
    p += units;
  }
  *in = p;
  if (out) *out = o;
  return result;
}

// Characters (and UTF-16 bytes) of a NUL-terminated UTF-8 string, stepping
// by lead bytes. A terminator inside a character stops the count at that
// character's lead byte, so nothing past the terminator is read.
long ucs_loc_Utf8Count(const char **p, const std::array<signed char, 256> &table, bool utf16Bytes) {
  const unsigned char *s = ucs_loc_Bytes(*p);
  long count = 0;
  for (;;) {
    // On success the cursor ends one past the terminator, which is why the whole-string converters
    // pass cursor - 1 as the end of their input.
    if (*s == 0) {
      *p = reinterpret_cast<const char *>(s + 1);
      return count;
    }
    const int t = table[*s];
    bool cut = t < 0;
    // Looks for a terminator among the following bytes and does not test whether they are
    // continuation bytes; that is left to the conversion.
    for (int i = 1; !cut && i <= t; ++i) cut = s[i] == 0;
    if (cut) {
      *p = reinterpret_cast<const char *>(s);
      return -1;
    }
    // A character with three following bytes needs a surrogate pair, 4 bytes in UTF-16; shorter
    // ones take a single unit of 2 bytes.
    count += utf16Bytes ? (t == 3 ? 4 : 2) : 1;
    s += t + 1;
  }
}

// Skips bytes that cannot start a character and returns the next lead byte, or end when there is
// none. The bytes after that lead byte are not examined.
const char *ucs_loc_Sync(const char *p, const char *end, const std::array<signed char, 256> &table) {
  while (p < end && table[(unsigned char)*p] < 0) ++p;
  return p < end ? p : end;
}

// Makes *buffer hold `need` bytes of text plus a terminator of `term` bytes.
template <typename Out>
int ucs_loc_Prepare(OOCAllocator *alloc, Out **buffer, size_t *size, uint64_t need) {
  // Both need and *size are in bytes: five UCS-2 characters ask for 10 + 2 = 12. The 64-bit sum is
  // compared with SIZE_MAX below before it is narrowed to size_t.
  const uint64_t bytes = need + sizeof(Out);
  // A kept buffer must hold the terminator too, whatever size it came with.
  if (*buffer != nullptr && bytes <= *size) return KX_OOC_OK;
  // Without an allocator a caller can still convert into a fixed buffer, as long as the text and
  // its terminator fit.
  if (alloc == nullptr) return tts_kx_err_GenerateErrorLimit("Output buffer is too small");
  if (bytes > (uint64_t)SIZE_MAX) return tts_kx_err_GenerateErrorLimit("Output buffer is too small");
  int code = KX_OOC_OK;
  void *p = *buffer ? tts_kx_OOCAllocator_Realloc(alloc, *buffer, (size_t)bytes, &code)
                    : tts_kx_OOCAllocator_Malloc(alloc, (size_t)bytes, &code);
  // *buffer and *size are left as they were on this path; they change together once the new block
  // exists.
  if (p == nullptr) return code;
  *buffer = static_cast<Out *>(p);
  *size = (size_t)bytes;
  return KX_OOC_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cursor converters and checks

int tts_kx_utf8_to_ucs2(const char **in, const char *inEnd, TAMR_U16 **out, TAMR_U16 *outEnd) {
  if (in == nullptr || out == nullptr) return KX_UCS_ILLEGAL;
  return priv_utf8_to_ucs2(in, inEnd, out, outEnd);
}

int tts_kx_utf8_check(const char **in, const char *inEnd) {
  if (in == nullptr) return KX_UCS_ILLEGAL;
  return priv_utf8_to_ucs2(in, inEnd, nullptr, nullptr);
}

// Each unit is a character of its own in UCS-2, so any surrogate is illegal, paired or not. Both
// cursors are written back at every stop and describe the characters converted in full.
int tts_kx_ucs2_to_utf8(const TAMR_U16 **in, const TAMR_U16 *inEnd, char **out, char *outEnd) {
  if (in == nullptr || out == nullptr) return KX_UCS_ILLEGAL;
  const TAMR_U16 *p = *in;
  char *o = *out;
  int result = KX_UCS_DONE;
  for (; p < inEnd; ++p) {
    if (ucs_loc_IsSurrogate(*p)) {
      result = KX_UCS_ILLEGAL;
      break;
    }
    const int len = ucs_loc_Utf8Length(*p);
    if (outEnd - o < len) {
      result = KX_UCS_OUTPUT_FULL;
      break;
    }
    o = ucs_loc_PutUtf8(o, *p, len);
  }
  *in = p;
  *out = o;
  return result;
}

int tts_kx_utf8_to_utf16(const char **in, const char *inEnd, TAMR_U16 **out, TAMR_U16 *outEnd) {
  if (in == nullptr || out == nullptr) return KX_UCS_ILLEGAL;
  return priv_utf8_to_utf16(in, inEnd, out, outEnd);
}

int tts_kx_utf8full_check(const char **in, const char *inEnd) {
  if (in == nullptr) return KX_UCS_ILLEGAL;
  return priv_utf8_to_utf16(in, inEnd, nullptr, nullptr);
}

int tts_kx_utf16_to_utf8(const TAMR_U16 **in, const TAMR_U16 *inEnd, char **out, char *outEnd) {
  if (in == nullptr || out == nullptr) return KX_UCS_ILLEGAL;
  return priv_utf16_to_utf8(in, inEnd, out, outEnd);
}

int tts_kx_utf16_check(const TAMR_U16 **in, const TAMR_U16 *inEnd) {
  if (in == nullptr) return KX_UCS_ILLEGAL;
  return priv_utf16_to_utf8(in, inEnd, nullptr, nullptr);
}

int tts_kx_utf8_check_letter(const char **in) {
  if (in == nullptr || *in == nullptr) return KX_UCS_ILLEGAL;
  const int t = kx_ucs2::tts_kx_trailing_bytes_for_utf8_start_byte[(unsigned char)**in];
  // Needed before the end is formed: a negative t would not give a range that covers the lead
  // byte.
  if (t < 0) return KX_UCS_ILLEGAL;
  // The range is exactly one character long, so the loop cannot report truncation. If the string
  // ends inside the character, its terminator fails the continuation test and nothing behind it is
  // read.
  return priv_utf8_to_ucs2(in, *in + t + 1, nullptr, nullptr);
}

int tts_kx_utf8full_check_letter(const char **in) {
  if (in == nullptr || *in == nullptr) return KX_UCS_ILLEGAL;
  const int t = kx_utf16::tts_kx_trailing_bytes_for_utf8_start_byte[(unsigned char)**in];
  if (t < 0) return KX_UCS_ILLEGAL;
  return priv_utf8_to_utf16(in, *in + t + 1, nullptr, nullptr);
}

int tts_kx_utf8_letter_to_ucs2(const char **in, TAMR_U16 **out) {
  if (in == nullptr || *in == nullptr || out == nullptr || *out == nullptr) return KX_UCS_ILLEGAL;
  const int t = kx_ucs2::tts_kx_trailing_bytes_for_utf8_start_byte[(unsigned char)**in];
  if (t < 0) return KX_UCS_ILLEGAL;
  // Room for one unit is assumed at *out, which advances past it on success.
  return priv_utf8_to_ucs2(in, *in + t + 1, out, *out + 1);
}

int tts_kx_utf8_letter_to_utf16(const char **in, TAMR_U16 **out) {
  if (in == nullptr || *in == nullptr || out == nullptr || *out == nullptr) return KX_UCS_ILLEGAL;
  const int t = kx_utf16::tts_kx_trailing_bytes_for_utf8_start_byte[(unsigned char)**in];
  if (t < 0) return KX_UCS_ILLEGAL;
  // The caller must have room for two units at *out, since a character above 0xFFFF is written as
  // a pair.
  return priv_utf8_to_utf16(in, *in + t + 1, out, *out + 2);
}

// ---------------------------------------------------------------------------
// Counting and resynchronising

long tts_kx_utf8_char_count(const char **p) {
  if (p == nullptr || *p == nullptr) return -1;
  return ucs_loc_Utf8Count(p, kx_ucs2::tts_kx_trailing_bytes_for_utf8_start_byte, false);
}

long tts_kx_utf8full_char_count(const char **p) {
  if (p == nullptr || *p == nullptr) return -1;
  return ucs_loc_Utf8Count(p, kx_utf16::tts_kx_trailing_bytes_for_utf8_start_byte, false);
}

long tts_kx_utf8_utf16_byte_count(const char **p) {
  if (p == nullptr || *p == nullptr) return -1;
  return ucs_loc_Utf8Count(p, kx_utf16::tts_kx_trailing_bytes_for_utf8_start_byte, true);
}

// Sums the encoded sizes without the terminator. On success the cursor passes the terminator; on a
// surrogate it stays on that unit, so the caller can name it.
long tts_kx_ucs2_utf8_byte_count(const TAMR_U16 **p) {
  if (p == nullptr || *p == nullptr) return -1;
  const TAMR_U16 *s = *p;
  long bytes = 0;
  for (; *s != 0; ++s) {
    if (ucs_loc_IsSurrogate(*s)) {
      *p = s;
      return -1;
    }
    bytes += ucs_loc_Utf8Length(*s);
  }
  *p = s + 1;
  return bytes;
}

long tts_kx_utf16_utf8_byte_count(const TAMR_U16 **p) {
  if (p == nullptr || *p == nullptr) return -1;
  const TAMR_U16 *s = *p;
  long bytes = 0;
  while (*s != 0) {
    if (ucs_loc_IsHigh(*s)) {
      // Reading s[1] stays inside the string: *s is not the terminator, so s[1] is at worst the
      // terminator, which fails the test.
      if (!ucs_loc_IsLow(s[1])) {
        *p = s;
        return -1;
      }
      bytes += 4;
      s += 2;
    } else if (ucs_loc_IsLow(*s)) {
      *p = s;
      return -1;
    } else {
      bytes += ucs_loc_Utf8Length(*s);
      ++s;
    }
  }
  *p = s + 1;
  return bytes;
}

long tts_kx_utf16_char_count(const TAMR_U16 **p) {
  if (p == nullptr || *p == nullptr) return -1;
  long count = 0;
  for (const TAMR_U16 *s = *p; *s != 0; ++count) {
    if (ucs_loc_IsHigh(*s)) {
      // Keeps the step of two units from jumping over the terminator.
      if (s[1] == 0) return -1;
      s += 2;
    } else if (ucs_loc_IsLow(*s)) {
      return -1;
    } else {
      ++s;
    }
  }
  return count;
}

long tts_kx_utf16_byte_count(const TAMR_U16 *p) {
  if (p == nullptr) return 0;
  long bytes = 0;
  // The high unit carries all 4 bytes of a pair and the low one adds 0, so a pair is not counted
  // twice. "A" followed by a pair gives 2 + 4 + 0 = 6.
  for (; *p != 0; ++p) bytes += ucs_loc_IsHigh(*p) ? 4 : ucs_loc_IsLow(*p) ? 0 : 2;
  return bytes;
}

long tts_kx_utf8_letter_byte_count(const char **p) {
  if (p == nullptr || *p == nullptr) return 0;
  return kx_ucs2::tts_kx_trailing_bytes_for_utf8_start_byte[(unsigned char)**p] + 1;
}

long tts_kx_utf8full_letter_byte_count(const char **p) {
  if (p == nullptr || *p == nullptr) return 0;
  return kx_utf16::tts_kx_trailing_bytes_for_utf8_start_byte[(unsigned char)**p] + 1;
}

int tts_kx_utf16_letter_byte_count(const TAMR_U16 *p) {
  if (p == nullptr) return 0;
  return ucs_loc_IsHigh(*p) ? 4 : ucs_loc_IsLow(*p) ? 0 : 2;
}

const char *tts_kx_utf8_sync(const char *p, const char *end) {
  return ucs_loc_Sync(p, end, kx_ucs2::tts_kx_trailing_bytes_for_utf8_start_byte);
}

const char *tts_kx_utf8full_sync(const char *p, const char *end) {
  return ucs_loc_Sync(p, end, kx_utf16::tts_kx_trailing_bytes_for_utf8_start_byte);
}

const TAMR_U16 *tts_kx_ucs2_sync(const TAMR_U16 *p, const TAMR_U16 *end) {
  while (p < end && ucs_loc_IsSurrogate(*p)) ++p;
  return p < end ? p : end;
}

// Stops at an ordinary unit or at the start of a complete pair. A high unit whose partner lies
// beyond end is skipped like any other lone surrogate.
const TAMR_U16 *tts_kx_utf16_sync(const TAMR_U16 *p, const TAMR_U16 *end) {
  for (; p < end; ++p) {
    if (!ucs_loc_IsSurrogate(*p)) return p;
    if (ucs_loc_IsHigh(*p) && end - p >= 2 && ucs_loc_IsLow(p[1])) return p;
  }
  return end;
}

// ---------------------------------------------------------------------------
// Whole strings

int tts_kx_utf8_str_to_ucs2(OOCAllocator *alloc, const char *s, TAMR_U16 **buffer, size_t *size) {
  if (s == nullptr || buffer == nullptr || size == nullptr) return tts_kx_err_GenerateErrorArg("p_in");
  const char *cursor = s;
  // An empty string bypasses the counter and just receives a terminator; the conversion below is
  // skipped for it as well.
  long chars = *s ? tts_kx_utf8_char_count(&cursor) : 0;
  if (chars < 0) return tts_kx_err_GenerateErrorCharacter("p_in", (unsigned char)*cursor);
  int code = ucs_loc_Prepare(alloc, buffer, size, (uint64_t)chars * 2);
  if (code != KX_OOC_OK) return code;
  TAMR_U16 *out = *buffer;
  if (chars > 0) {
    const char *in = s;
    // The output limit leaves the last unit of the buffer free for the terminator. Counting
    // examined lead bytes and early ends, so bad continuation bytes and surrogate values surface
    // here; the buffer then stays with the caller, without a terminator written.
    int r = tts_kx_utf8_to_ucs2(&in, cursor - 1, &out, *buffer + chars);
    if (r != KX_UCS_DONE) return tts_kx_err_GenerateErrorCharacter("p_in", (unsigned char)*in);
  }
  *out = 0;
  return KX_OOC_OK;
}

// Two passes as in tts_kx_utf8_str_to_ucs2, but the count is already in bytes, and it rejects
// surrogates before any buffer is touched.
int tts_kx_ucs2_str_to_utf8(OOCAllocator *alloc, const TAMR_U16 *s, char **buffer, size_t *size) {
  if (s == nullptr || buffer == nullptr || size == nullptr) return tts_kx_err_GenerateErrorArg("p_in");
  const TAMR_U16 *cursor = s;
  long bytes = *s ? tts_kx_ucs2_utf8_byte_count(&cursor) : 0;
  if (bytes < 0) return tts_kx_err_GenerateErrorCharacter("p_in", *cursor);
  int code = ucs_loc_Prepare(alloc, buffer, size, (uint64_t)bytes);
  if (code != KX_OOC_OK) return code;
  char *out = *buffer;
  if (bytes > 0) {
    const TAMR_U16 *in = s;
    int r = tts_kx_ucs2_to_utf8(&in, s + tts_kx_ucs2len(s), &out, *buffer + bytes);
    if (r != KX_UCS_DONE) return tts_kx_err_GenerateErrorCharacter("p_in", *in);
  }
  *out = 0;
  return KX_OOC_OK;
}

int tts_kx_utf8_str_to_utf16(OOCAllocator *alloc, const char *s, TAMR_U16 **buffer, size_t *size) {
  if (s == nullptr || buffer == nullptr || size == nullptr) return tts_kx_err_GenerateErrorArg("p_in");
  const char *cursor = s;
  long bytes = *s ? tts_kx_utf8_utf16_byte_count(&cursor) : 0;
  if (bytes < 0) return tts_kx_err_GenerateErrorCharacter("p_in", (unsigned char)*cursor);
  int code = ucs_loc_Prepare(alloc, buffer, size, (uint64_t)bytes);
  if (code != KX_OOC_OK) return code;
  TAMR_U16 *out = *buffer;
  if (bytes > 0) {
    const char *in = s;
    // The count is in bytes while the output pointer steps in units, hence the division by 2.
    int r = tts_kx_utf8_to_utf16(&in, cursor - 1, &out, *buffer + bytes / 2);
    if (r != KX_UCS_DONE) return tts_kx_err_GenerateErrorCharacter("p_in", (unsigned char)*in);
  }
  *out = 0;
  return KX_OOC_OK;
}

int tts_kx_utf16_str_to_utf8(OOCAllocator *alloc, const TAMR_U16 *s, char **buffer, size_t *size) {
  if (s == nullptr || buffer == nullptr || size == nullptr) return tts_kx_err_GenerateErrorArg("p_in");
  const TAMR_U16 *cursor = s;
  long bytes = *s ? tts_kx_utf16_utf8_byte_count(&cursor) : 0;
  if (bytes < 0) return tts_kx_err_GenerateErrorCharacter("p_in", *cursor);
  int code = ucs_loc_Prepare(alloc, buffer, size, (uint64_t)bytes);
  if (code != KX_OOC_OK) return code;
  char *out = *buffer;
  if (bytes > 0) {
    const TAMR_U16 *in = s;
    // The counter has already verified every pair and summed the exact sizes, so the output limit
    // matches what this writes; cursor - 1 is the terminator.
    int r = tts_kx_utf16_to_utf8(&in, cursor - 1, &out, *buffer + bytes);
    if (r != KX_UCS_DONE) return tts_kx_err_GenerateErrorCharacter("p_in", *in);
  }
  *out = 0;
  return KX_OOC_OK;
}

// ---------------------------------------------------------------------------
// Checks naming an argument

int tts_kx_utf8_check_named_string(const char *s, const char *name) {
  if (s == nullptr) return tts_kx_err_GenerateErrorArg(name);
  const char *p = s;
  if (tts_kx_utf8full_check(&p, s + tts_kx_cstdlib_strlen(s)) != KX_UCS_DONE) {
    return tts_kx_err_GenerateErrorCharacter(name, (unsigned char)*p);
  }
  return KX_OOC_OK;
}

int tts_kx_utf8_check_named_letters(const char *s, long count, const char *name) {
  // A null string is acceptable when no letters are asked for.
  if (s == nullptr) return count > 0 ? tts_kx_err_GenerateErrorArg(name) : KX_OOC_OK;
  const char *p = s;
  // Checks at most count characters, not bytes, and ends early without error at the terminator.
  // Text after the last requested letter is not examined.
  for (long i = 0; i < count && *p != 0; ++i) {
    if (tts_kx_utf8full_check_letter(&p) != KX_UCS_DONE) {
      return tts_kx_err_GenerateErrorCharacter(name, (unsigned char)*p);
    }
  }
  return KX_OOC_OK;
}

// An empty string counts as valid and gives 1; a null pointer gives 0.
int tts_kx_string_is_utf8(const char *s) {
  if (s == nullptr) return 0;
  const char *p = s;
  return tts_kx_utf8full_check(&p, s + tts_kx_cstdlib_strlen(s)) == KX_UCS_DONE ? 1 : 0;
}
