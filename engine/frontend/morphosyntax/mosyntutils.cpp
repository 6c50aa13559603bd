// UTF-8 helpers and the scanners of the morpho-syntax platform layer.
#include "frontend/morphosyntax/mosyntbase.h"
#include "frontend/morphosyntax/mosyntpal.h"

namespace {

// Accepts ASCII letters alone: a byte of a multi-byte UTF-8 character fails this test and the
// digit test, so it ends an identifier.
bool utils_loc_Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool utils_loc_Digit(char c) { return c >= '0' && c <= '9'; }
// Callers put this test before text[position] in the same condition, so a null text, a negative
// position or one at the length is never read.
bool utils_loc_Inside(const char *text, TAMR_S32 length, TAMR_S32 position) {
  return text != nullptr && position >= 0 && position < length;
}

}  // namespace

// Needs room for four bytes even when one would do, and otherwise returns 0 with *ok at 0. The
// terminator is written only if it fits, so with size 4 a four-byte character has none and the
// returned count must be used. Example: 0x20AC gives 0xE0|0x2, 0x80|0x02 and 0x80|0x2C, the bytes
// E2 82 AC.
TAMR_S32 tts_kx_mosyntutils_UTF32ToUTF8(MosyntContext *context, TAMR_U32 cp, char *buffer, TAMR_S32 size,
                                        uint8_t *ok) {
  if (ok != nullptr) *ok = 0;
  if (buffer == nullptr || size < 4) return 0;
  TAMR_S32 n = 0;
  if (cp < 0x80) {
    buffer[n++] = (char)cp;
  } else if (cp < 0x800) {
    buffer[n++] = (char)(0xC0 | (cp >> 6));
    buffer[n++] = (char)(0x80 | (cp & 0x3F));
  } else if (cp <= 0xFFFF) {
    buffer[n++] = (char)(0xE0 | (cp >> 12));
    buffer[n++] = (char)(0x80 | ((cp >> 6) & 0x3F));
    buffer[n++] = (char)(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    buffer[n++] = (char)(0xF0 | (cp >> 18));
    buffer[n++] = (char)(0x80 | ((cp >> 12) & 0x3F));
    buffer[n++] = (char)(0x80 | ((cp >> 6) & 0x3F));
    buffer[n++] = (char)(0x80 | (cp & 0x3F));
  } else {
    char digits[12];
    tts_kx_mosyntpal_CardToString(cp, 0, digits, sizeof digits);
    tts_kx_mosyntbase_WString3Ln(context, "*** UTF32ToUTF8: unable to convert UTF32 char ", digits, " to UTF8");
    return 0;
  }
  if (n < size) buffer[n] = 0;
  if (ok != nullptr) *ok = 1;
  return n;
}

// Decodes the first character only. The lead byte supplies the top bits and the number of
// continuation bytes, each of which shifts in six more: E2 82 AC starts at 2, becomes 0x82, then
// 0x20AC. Empty or null text gives 0 with *ok at 1, so 0 alone does not mean failure.
TAMR_U32 tts_kx_mosyntutils_UTF8ToUTF32(MosyntContext *context, const char *text, TAMR_S32 length, uint8_t *ok) {
  if (ok != nullptr) *ok = 1;
  if (text == nullptr || length <= 0) return 0;
  const auto *u = reinterpret_cast<const unsigned char *>(text);
  const unsigned char b = u[0];
  if (b < 0x80) return b;
  TAMR_S32 extra = 0;
  TAMR_U32 cp = 0;
  if (b >= 0xF0 && b <= 0xF7) {
    extra = 3;
    cp = b & 0x07;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    cp = b & 0x0F;
  } else if (b >= 0xC0 && b <= 0xDF) {
    extra = 1;
    cp = b & 0x1F;
  } else if (b > 0xF7) {
    return 0;
  } else {
    // Only 0x80 to 0xBF get here, continuation bytes with no lead before them. The message shows
    // the text and then its byte values, up to the length or a zero byte.
    if (ok != nullptr) *ok = 0;
    tts_kx_mosyntbase_WString(context, "*** UTF8ToUTF32: unable to convert UTF8 char '");
    tts_kx_mosyntbase_WString(context, text, length);
    tts_kx_mosyntbase_WString(context, "'");
    for (TAMR_S32 i = 0; i < length && text[i] != 0; ++i) {
      tts_kx_mosyntbase_Wr(context, ' ');
      tts_kx_mosyntbase_WInt(context, u[i]);
    }
    tts_kx_mosyntbase_WString(context, " to UTF32");
    tts_kx_mosyntbase_WLn(context);
    return 0;
  }
  // Continuation bytes are taken as they come, but never past the text.
  for (TAMR_S32 i = 1; i <= extra; ++i) cp = (cp << 6) | (i < length ? (u[i] & 0x3F) : 0);
  return cp;
}

// Judges by the lead byte alone, without looking at what follows. The result is at least 1 even
// for a malformed byte, which keeps scanners that step by it moving.
TAMR_S32 tts_kx_mosyntutils_DetUTF8Length(MosyntContext *context, uint8_t first) {
  if (first < 128 || first > 247) return 1;
  if (first >= 240) return 4;
  if (first >= 224) return 3;
  if (first >= 192) return 2;
  tts_kx_mosyntbase_WriteDevelMessage(context, "DetUTF8Length: malformed UTF8 string starting with %d", "", "", "",
                                      first);
  return 1;
}

// The buffer needs five bytes, four for the character and one for the terminator; a null buffer
// just moves the position. From a position inside the text it moves by at least one byte. Outside
// the text the position stays and the buffer holds an empty string.
void tts_kx_mosyntutils_GetUTF8Char(MosyntContext *context, const char *text, TAMR_S32 length, TAMR_S32 *position,
                                    char *character) {
  if (character != nullptr) character[0] = 0;
  if (position == nullptr || !utils_loc_Inside(text, length, *position)) return;
  const TAMR_S32 n = tts_kx_mosyntutils_DetUTF8Length(context, (uint8_t)text[*position]);
  TAMR_S32 k = 0;
  // A character cut off by the end of the text is returned with the bytes that are there, so the
  // position never passes the length.
  while (k < n && k < 4 && *position < length) {
    if (character != nullptr) character[k] = text[*position];
    ++k;
    ++*position;
  }
  if (character != nullptr) character[k] = 0;
}

// Counts characters up to the length or a zero byte: 61 E2 82 AC counts as 2. Malformed text gives
// 1, not the count reached so far. A last character cut short by the end is still counted, without
// a message.
TAMR_S32 tts_kx_mosyntutils_UTF8Length(MosyntContext *context, const char *text, TAMR_S32 length) {
  if (text == nullptr) return 0;
  TAMR_S32 count = 0, pending = 0;
  for (TAMR_S32 i = 0; i < length && text[i] != 0; ++i) {
    const auto b = (unsigned char)text[i];
    const bool continuation = b >= 0x80 && b <= 0xBF;
    if (pending > 0) {
      if (!continuation) {
        tts_kx_mosyntbase_WriteDevelMessage(context, "UTF8Length: malformed UTF8 string");
        return 1;
      }
      --pending;
      continue;
    }
    if (continuation || b > 247) {
      tts_kx_mosyntbase_WriteDevelMessage(context, "UTF8Length: malformed UTF8 string");
      return 1;
    }
    // Number of continuation bytes still due; while it is above zero the loop accepts nothing else
    // and counts nothing.
    pending = b >= 240 ? 3 : b >= 224 ? 2 : b >= 192 ? 1 : 0;
    ++count;
  }
  return count;
}

// Whether the character was taken whole is not passed on, so callers get no sign of a full buffer.
void tts_kx_mosyntutils_AppChar(char *buffer, TAMR_S32 size, TAMR_S32 *position, char c) {
  const char text[2] = {c, 0};
  uint8_t complete = 0;
  tts_kx_mosyntbase_App(buffer, size, position, text, 2, &complete);
}

// Skips the space character alone; tabs and line breaks stop it.
void tts_kx_mosyntutils_SkipBlanksInString(const char *text, TAMR_S32 length, TAMR_S32 *position) {
  if (position == nullptr) return;
  while (utils_loc_Inside(text, length, *position) && text[*position] == ' ') ++*position;
}

// A wrong character is reported and then skipped like the right one, so the scan goes on behind
// it. At or past the end nothing is reported and the result is 0.
TAMR_ERROR tts_kx_mosyntutils_CheckSkipCharInString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                    TAMR_S32 *position, char expected) {
  if (position == nullptr || !utils_loc_Inside(text, length, *position)) return 0;
  TAMR_ERROR e = 0;
  if (text[*position] != expected) {
    const char want[2] = {expected, 0};
    e = tts_kx_mosyntbase_WriteDevelMessage(context, "***** error getting character '%s' at position %d in string '%s'\\n",
                                            want, text, "", *position);
  }
  // A zero byte is not stepped over, so the position stays on the terminator.
  if (text[*position] != 0) ++*position;
  return e;
}

// Skips blanks, then reads digits until the first other character: "  42x" gives 4, then 42, and
// leaves the position on the x. With no digit there is a message and the value is 0. Numbers too
// large for TAMR_U32 wrap around.
TAMR_ERROR tts_kx_mosyntutils_GetCardFromString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                TAMR_S32 *position, TAMR_U32 *value) {
  if (value != nullptr) *value = 0;
  if (position == nullptr || text == nullptr) return 0;
  tts_kx_mosyntutils_SkipBlanksInString(text, length, position);
  TAMR_ERROR e = 0;
  if (!utils_loc_Inside(text, length, *position) || !utils_loc_Digit(text[*position]))
    e = tts_kx_mosyntbase_WriteDevelMessage(context, "***** error in getting cardinal from string '%s' at position %d\\n",
                                            text, "", "", *position);
  TAMR_U32 v = 0;
  while (utils_loc_Inside(text, length, *position) && utils_loc_Digit(text[*position]))
    v = v * 10 + (TAMR_U32)(text[(*position)++] - '0');
  if (value != nullptr) *value = v;
  return e;
}

namespace {

// Skips blanks, takes one character and then every allowed one after it, and returns the name in
// upper case. From " ab-1 x" it takes AB-1 when digitsAndDashes is set, else AB with the position
// left on the dash. A null buffer still moves the position.
TAMR_ERROR utils_loc_Ident(MosyntContext *context, const char *text, TAMR_S32 length, TAMR_S32 *position,
                           char *buffer, TAMR_S32 size, bool digitsAndDashes) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (position == nullptr || text == nullptr) return 0;
  tts_kx_mosyntutils_SkipBlanksInString(text, length, position);
  TAMR_ERROR e = 0;
  if (!utils_loc_Inside(text, length, *position) || !utils_loc_Letter(text[*position]))
    e = tts_kx_mosyntbase_WriteDevelMessage(context, "***** error in getting identifier from string '%s' at position %d\\n",
                                            text, "", "", *position);
  // The character reached is taken even after the message, so that a
  // caller's scan always moves on.
  if (!utils_loc_Inside(text, length, *position) || text[*position] == 0) return e;
  TAMR_S32 at = 0;
  if (buffer != nullptr) tts_kx_mosyntutils_AppChar(buffer, size, &at, text[*position]);
  ++*position;
  while (utils_loc_Inside(text, length, *position)) {
    const char c = text[*position];
    if (!(utils_loc_Letter(c) || (digitsAndDashes && (utils_loc_Digit(c) || c == '-' || c == '_')))) break;
    if (buffer != nullptr) tts_kx_mosyntutils_AppChar(buffer, size, &at, c);
    ++*position;
  }
  if (buffer != nullptr) tts_kx_mosyntbase_UpperCase(buffer, size);
  return e;
}

}  // namespace

// Digits, dashes and underscores may follow the first letter.
TAMR_ERROR tts_kx_mosyntutils_GetIdentFromString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                 TAMR_S32 *position, char *buffer, TAMR_S32 size) {
  return utils_loc_Ident(context, text, length, position, buffer, size, true);
}

// Letters only: a digit, dash or underscore ends the name and is left for the caller's next read.
TAMR_ERROR tts_kx_mosyntutils_GetIdent1FromString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                  TAMR_S32 *position, char *buffer, TAMR_S32 size) {
  return utils_loc_Ident(context, text, length, position, buffer, size, false);
}
