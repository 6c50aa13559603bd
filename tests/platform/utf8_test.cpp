// UTF-8 module: walking, character extraction, classes, lower-casing and
// counting, and the converters to and from UTF-16 and UTF-32.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/utf8.h"
#include "test_heap.h"

namespace {

using U16 = std::vector<TAMR_U16>;
using U32 = std::vector<TAMR_U32>;
using Pairs = std::vector<std::pair<TAMR_U32, TAMR_U32>>;

// The row tables store expected results as TAMR_ERROR, so the codes get that type once here.
constexpr TAMR_ERROR kOk = KX_UTF8_OK;
constexpr TAMR_ERROR kSmall = KX_UTF8_ERR_BUFFER_TOO_SMALL;
constexpr TAMR_ERROR kInvalid = KX_UTF8_ERR_INVALID_CHAR;

// Makes byte strings readable in failure messages: C3 A9 becomes "C3 A9 ". The loop variable is
// unsigned because a negative char would be widened to int and printed as FFFFFFC3.
std::string Hex(const std::string &s) {
  std::string r;
  // Two digits, the space and the NUL fill it exactly.
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    r += b;
  }
  return r;
}

// --- Lengths and validation ---------------------------------------------------

TEST(Utf8Length, LeadByteLengths) {
  // Continuation bytes have length 1, so a walk can step over a stray one. Length 0 marks bytes
  // that start nothing, which are C0, C1 and F6 upwards; F5 still has length 4, although its
  // values lie above U+10FFFF.
  struct Row {
    unsigned char b;
    long len;
  } rows[] = {{0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 1}, {0xA9, 1}, {0xBF, 1}, {0xC0, 0}, {0xC1, 0},
              {0xC2, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF5, 4}, {0xF6, 0}, {0xFF, 0}};
  for (const Row &r : rows) EXPECT_EQ(tts_kx_utf8_determineUTF8CharLength(r.b), r.len) << std::hex << int(r.b);
}

// Three measures with different units: NbrOfSymbols counts characters and the terminator,
// LengthInBytes gives the bytes taken by the first n characters, and LengthInUtf8chars counts the
// characters that start within the first n bytes.
TEST(Utf8Length, CountsStopAtTheTerminator) {
  const char *mixed = "a\xC3\xA9\xE2\x82\xAC";  // a, e-acute, euro sign
  EXPECT_EQ(tts_kx_Utf8_Utf8NbrOfSymbols(""), 1u);
  EXPECT_EQ(tts_kx_Utf8_Utf8NbrOfSymbols("a\xC3\xA9"), 3u);
  EXPECT_EQ(tts_kx_Utf8_Utf8NbrOfSymbols(mixed), 4u);
  // A sequence cut by the terminator is still one character, and nothing past it is read.
  EXPECT_EQ(tts_kx_Utf8_Utf8NbrOfSymbols("a\xE2\x82"), 3u);
  // FC has no valid length but still counts as one character, beside the terminator.
  EXPECT_EQ(tts_kx_Utf8_Utf8NbrOfSymbols("\xFC"), 2u);

  EXPECT_EQ(tts_kx_Utf8_LengthInBytes(mixed, 0), 0u);
  EXPECT_EQ(tts_kx_Utf8_LengthInBytes(mixed, 2), 3u);
  EXPECT_EQ(tts_kx_Utf8_LengthInBytes(mixed, 3), 6u);
  // A count beyond the text stops at the terminator, so the result is the length of the string.
  EXPECT_EQ(tts_kx_Utf8_LengthInBytes(mixed, 50), 6u);
  EXPECT_EQ(tts_kx_Utf8_LengthInBytes("a\xE2\x82", 9), 3u);

  EXPECT_EQ(tts_kx_Utf8_LengthInUtf8chars(mixed, 0), 0u);
  EXPECT_EQ(tts_kx_Utf8_LengthInUtf8chars(mixed, 1), 1u);
  EXPECT_EQ(tts_kx_Utf8_LengthInUtf8chars(mixed, 2), 2u);  // e-acute starts inside, ends outside
  EXPECT_EQ(tts_kx_Utf8_LengthInUtf8chars(mixed, 4), 3u);
  EXPECT_EQ(tts_kx_Utf8_LengthInUtf8chars(mixed, 100), 3u);

  const TAMR_U16 wide[] = {0x41, 0x7FF, 0x800, 0xD83D, 0xDE00, 0};
  // A size that is sure to suffice, not an exact one. The units take 1, 2, 3, 3 and 3 bytes and
  // the terminator 1, in all 13. Each half of a pair counts as 3, though the pair is encoded in 4
  // bytes.
  EXPECT_EQ(tts_kx_utf8_16BitNbrOfUtf8Chars(wide), 1 + 1 + 2 + 3 + 3 + 3);
  const TAMR_U16 empty[] = {0};
  EXPECT_EQ(tts_kx_utf8_16BitNbrOfUtf8Chars(empty), 1);
}

TEST(Utf8Valid, WellFormedTable) {
  struct Row {
    const char *bytes;
    // An upper bound in bytes; a NUL before it ends the check earlier.
    TAMR_U32 n;
    // Stricter than tts_kx_string_is_utf8, which accepts the overlong C0 80. Here overlong forms,
    // surrogates and values above U+10FFFF are all invalid.
    int valid;
  } rows[] = {
      {"", 5, 1},
      {"a\xC3\xA9", 3, 1},
      {"\xF4\x8F\xBF\xBF", 4, 1},      // U+10FFFF
      {"\xEF\xBB\xBF", 3, 1},          // byte-order mark
      {"\xED\x9F\xBF", 3, 1},          // U+D7FF
      {"\xEE\x80\x80", 3, 1},          // U+E000
      {"\xC0\x80", 2, 0},              // overlong NUL
      {"\xC1\xBF", 2, 0},              // overlong
      {"\xE0\x80\x80", 3, 0},          // overlong
      {"\xE0\x9F\xBF", 3, 0},          // overlong
      {"\xF0\x8F\xBF\xBF", 4, 0},      // overlong
      {"\xED\xA0\x80", 3, 0},          // high surrogate
      {"\xED\xBF\xBF", 3, 0},          // low surrogate
      {"\xF4\x90\x80\x80", 4, 0},      // above U+10FFFF
      {"\xF5\x80\x80\x80", 4, 0},
      {"\xF8\x88\x80\x80\x80", 5, 0},  // five-byte form
      {"\x80", 1, 0},                  // lone continuation
      {"\xC3\x41", 2, 0},
      {"\xC3\xA9", 1, 0},              // cut by n
      {"\xE2\x82", 2, 0},
      {"a\xC3", 5, 0},                 // cut by the terminator
      {"a\0\xFF", 3, 1},               // stops at the first NUL
      {"ab\xFF", 2, 1},                // stops after n bytes
  };
  // The message shows the bytes up to the first NUL only, so the row with an embedded NUL prints
  // as 61.
  for (const Row &r : rows) EXPECT_EQ(tts_kx_utf8_CheckValid(r.bytes, r.n), r.valid) << Hex(r.bytes);
  EXPECT_EQ(tts_kx_utf8_CheckValid(nullptr, 4), 0);
}

// --- Moving by character ---------------------------------------------------------

TEST(Utf8Walk, OffsetsInATwoCharacterText) {
  // The a is at offset 0, the two-byte character at 1 and 2, and the terminator at 3.
  const char *s = "a\xC3\xA9";
  EXPECT_EQ(tts_kx_utf8_GetNextUtf8Offset(s, 0), 1u);
  EXPECT_EQ(tts_kx_utf8_GetNextUtf8Offset(s, 1), 3u);
  EXPECT_EQ(tts_kx_utf8_GetNextUtf8Offset(s, 2), 3u);
  EXPECT_EQ(tts_kx_utf8_GetNextUtf8Offset(s, 3), 3u);
  // An offset beyond the text is brought back to its end, and the largest value may not wrap
  // around.
  EXPECT_EQ(tts_kx_utf8_GetNextUtf8Offset(s, 0xFFFFFFFFu), 3u);
  EXPECT_EQ(tts_kx_utf8_GetCurrentUtf8Offset(s, 2), 1u);
  EXPECT_EQ(tts_kx_utf8_GetCurrentUtf8Offset(s, 99), 3u);
  EXPECT_EQ(tts_kx_utf8_GetPreviousUtf8Offset(s, 3), 1u);
  // Offset 2 lies inside the second character, so the step back counts from that character's start
  // at 1 and arrives at 0.
  EXPECT_EQ(tts_kx_utf8_GetPreviousUtf8Offset(s, 2), 0u);
  EXPECT_EQ(tts_kx_utf8_GetPreviousUtf8Offset(s, 1), 0u);
  // Offset 0 has nothing before it. KX_UTF8_NO_OFFSET has to be tested for before the result is
  // used as an index.
  EXPECT_EQ(tts_kx_utf8_GetPreviousUtf8Offset(s, 0), KX_UTF8_NO_OFFSET);
  EXPECT_EQ(tts_kx_utf8_GetPreviousUtf8Offset(s, 1000), 1u);
  // The results fit a position held below the limit: with limit 3 the position 3 acts like 2,
  // inside the second character, and gives 0, while with limit 4 it stays 3 and gives 1.
  EXPECT_EQ(tts_kx_utf8_GetPreviousUtf8OffsetLimit(s, 3, 3), 0u);
  EXPECT_EQ(tts_kx_utf8_GetPreviousUtf8OffsetLimit(s, 3, 4), 1u);
  EXPECT_EQ(tts_kx_utf8_GetPreviousUtf8OffsetLimit(s, 5, 0), KX_UTF8_NO_OFFSET);
  EXPECT_EQ(tts_kx_utf8_GetNextUtf8OffsetLimit(s, 0, 3), 1u);
  // The next start would be 3, but the result is held at the limit even though 2 is inside a
  // character.
  EXPECT_EQ(tts_kx_utf8_GetNextUtf8OffsetLimit(s, 1, 2), 2u);
  EXPECT_EQ(tts_kx_utf8_GetNextUtf8OffsetLimit(s, 2, 2), 2u);

  // This one goes back to the start of the character around the position and does not move if it
  // is already there. At offset 0 it stays put, even on a continuation byte.
  TAMR_U32 pos = 2;
  tts_kx_utf8_GetPreviousValidUtf8Offset(s, &pos);
  EXPECT_EQ(pos, 1u);
  pos = 1;
  tts_kx_utf8_GetPreviousValidUtf8Offset(s, &pos);
  EXPECT_EQ(pos, 1u);
  pos = 0;
  tts_kx_utf8_GetPreviousValidUtf8Offset("\x80", &pos);
  EXPECT_EQ(pos, 0u);
}

TEST(Utf8Walk, NullAndEmptyStrings) {
  // Null and empty text must give the same answers, so callers need no test of their own.
  for (const char *s : {static_cast<const char *>(nullptr), ""}) {
    EXPECT_EQ(tts_kx_utf8_GetNextUtf8Offset(s, 0), 0u);
    // The limited variant steps to 1 here while the plain one stays at 0. An advance does not
    // prove that there was a character at the old offset.
    EXPECT_EQ(tts_kx_utf8_GetNextUtf8OffsetLimit(s, 0, 5), 1u);
    EXPECT_EQ(tts_kx_utf8_GetPreviousUtf8Offset(s, 3), 0u);
    EXPECT_EQ(tts_kx_utf8_GetPreviousUtf8OffsetLimit(s, 3, 2), 0u);
    EXPECT_EQ(tts_kx_utf8_GetCurrentUtf8Offset(s, 3), 0u);
  }
  TAMR_U32 pos = 4;
  tts_kx_utf8_GetPreviousValidUtf8Offset(nullptr, &pos);
  // Without a text the position is left as it was.
  EXPECT_EQ(pos, 4u);
}

TEST(Utf8Walk, ForwardAndBackwardVisitEveryCharacterStart) {
  // ASCII, 2-, 3- and 4-byte characters, and a stray continuation byte that
  // the walks treat as part of the character before it.
  const std::string s = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80y\xA9z";
  // The characters take 1, 2, 3 and 4 bytes, so y is at 10. The stray A9 at 11 belongs to it and
  // gets no entry, and z follows at 12.
  const std::vector<TAMR_U32> starts = {0, 1, 3, 6, 10, 12};
  const TAMR_U32 len = (TAMR_U32)s.size();

  std::vector<TAMR_U32> forward;
  for (TAMR_U32 p = 0; p < len; p = tts_kx_utf8_GetNextUtf8Offset(s.c_str(), p)) forward.push_back(p);
  EXPECT_EQ(forward, starts);

  std::vector<TAMR_U32> backward;
  // Starts from the end of the text, one past the last character, and runs until there is no
  // predecessor. Inserting at the front turns the order round for the comparison.
  for (TAMR_U32 p = tts_kx_utf8_GetPreviousUtf8Offset(s.c_str(), len); p != KX_UTF8_NO_OFFSET;
       p = tts_kx_utf8_GetPreviousUtf8Offset(s.c_str(), p))
    backward.insert(backward.begin(), p);
  EXPECT_EQ(backward, starts);

  // The expected value for any byte is the last start not beyond it: offset 11, the stray byte,
  // gives 10.
  for (TAMR_U32 p = 0; p < len; ++p) {
    TAMR_U32 expect = 0;
    for (TAMR_U32 st : starts)
      if (st <= p) expect = st;
    EXPECT_EQ(tts_kx_utf8_GetCurrentUtf8Offset(s.c_str(), p), expect) << p;
  }
}

// --- Taking one character -----------------------------------------------------------

TEST(Utf8Char, GetUtf8CharCopiesOneCharacter) {
  // Four bytes and the NUL are the most that a character needs here.
  char dst[8];
  EXPECT_EQ(tts_kx_utf8_getUTF8Char("a\xC3\xA9", 1, dst), kOk);
  EXPECT_STREQ(dst, "\xC3\xA9");
  EXPECT_EQ(tts_kx_utf8_getUTF8Char("\xF0\x9F\x98\x80", 0, dst), kOk);
  EXPECT_STREQ(dst, "\xF0\x9F\x98\x80");
  EXPECT_EQ(tts_kx_utf8_getUTF8Char("", 0, dst), kOk);
  EXPECT_STREQ(dst, "");
  // The leads of these strings are bytes whose length is 0 in the lead byte table, so there is no
  // character to copy.
  for (const char *bad : {"\xC0\x80", "\xC1\x80", "\xF6\x80\x80\x80", "\xFF"}) {
    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(tts_kx_utf8_getUTF8Char(bad, 0, dst), kInvalid) << Hex(bad);
  }
  // The text ends inside the character: nothing past the terminator is copied.
  EXPECT_EQ(tts_kx_utf8_getUTF8Char("a\xE2\x82", 1, dst), kSmall);
  // The bytes that were there are still copied and terminated, so dst is a valid string after
  // kSmall.
  EXPECT_STREQ(dst, "\xE2\x82");
}

// The offset may point at any byte of the character. The result is the number of bytes copied, or
// that number plus one if they never formed a complete character.
TEST(Utf8Char, GetUtf8SymbolFindsTheCharacterAroundAnOffset) {
  struct Row {
    const char *s;
    TAMR_U32 pos, len;
    TAMR_U32 result;
    const char *buf;
  } rows[] = {
      {"a\xC3\xA9", 2, 3, 2, "\xC3\xA9"},        // inside the character
      {"a\xC3\xA9", 1, 3, 2, "\xC3\xA9"},
      {"a\xC3\xA9", 0, 3, 1, "a"},
      {"a\xC3", 1, 2, 2, "\xC3"},                // unfinished: count plus one
      {"a\xC3\xA9", 3, 3, 0, ""},                // pos at len
      {"a", 1, 2, 1, ""},                        // the terminator
      {"\xA9x", 0, 2, 0, ""},                    // leading continuation byte
      {"\xC3\x41\x42", 0, 3, 4, "\xC3\x41\x42"},  // never well-formed, ends at NUL
      {"\xC3" "AAAAAAAAAA", 0, 11, 10, "\xC3" "AAAAAAAA"},
      {"", 0, 1, 0, ""},
  };
  for (const Row &r : rows) {
    // An unfinished symbol fills this to its last byte. C3 followed by ten A's never becomes
    // well-formed, so nine bytes and the NUL are stored and the result is 9 + 1 = 10.
    char buf[10];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(tts_kx_utf8_GetUtf8Symbol(r.s, r.pos, r.len, buf), r.result) << Hex(r.s) << " at " << r.pos;
    EXPECT_STREQ(buf, r.buf) << Hex(r.s) << " at " << r.pos;
  }
}

TEST(Utf8Char, SingleUnitsAndSearch) {
  // Any byte of the character will do as the offset: from 2 the function goes back to C3 A9, and 3
  // * 64 + 0x29 is 0xE9. The result 0 means that there is no single unit for the character.
  EXPECT_EQ(tts_kx_utf8_GetWCharFromUtf8("a\xC3\xA9", 2, 3), 0xE9);
  EXPECT_EQ(tts_kx_utf8_GetWCharFromUtf8("\xE2\x82\xAC", 1, 3), 0x20AC);
  EXPECT_EQ(tts_kx_utf8_GetWCharFromUtf8("\xF0\x9F\x98\x80", 0, 4), 0);  // needs a surrogate pair
  EXPECT_EQ(tts_kx_utf8_GetWCharFromUtf8("\xC3\x41", 0, 2), 0);
  EXPECT_EQ(tts_kx_utf8_GetWCharFromUtf8("\xED\xA0\x80", 0, 3), 0);  // surrogate code point
  EXPECT_EQ(tts_kx_utf8_GetWCharFromUtf8("ab", 2, 2), 0);

  // Starts with a value no row expects, so a call that does not store its result shows up.
  TAMR_U16 u = 7;
  EXPECT_EQ(tts_kx_utf8_Utf8CharTo16bit("\xC3\xA9z", &u), 2);
  EXPECT_EQ(u, 0xE9);
  EXPECT_EQ(tts_kx_utf8_Utf8CharTo16bit("\xF0\x9F\x98\x80", &u), 0);
  // On failure the byte count is 0 and the unit is cleared as well.
  EXPECT_EQ(u, 0);
  EXPECT_EQ(tts_kx_utf8_Utf8CharTo16bit("\xE2\x82", &u), 0);  // cut by the terminator
  EXPECT_EQ(tts_kx_utf8_Utf8CharTo16bit("\xED\xA0\x80", &u), 0);

  // The literals are split because a hex escape takes in following hex digits, and b is one. The
  // characters start at 0, 1, 3 and 4.
  const char *s = "a\xC3\xA9" "b\xE2\x82\xAC";
  EXPECT_EQ(tts_kx_utf8_strchr(s, "\xC3\xA9"), s + 1);
  EXPECT_EQ(tts_kx_utf8_strchr(s, "\xC3\xA9" "b"), s + 1);  // only the first character counts
  EXPECT_EQ(tts_kx_utf8_strchr(s, "\xE2\x82\xAC"), s + 4);
  EXPECT_EQ(tts_kx_utf8_strchr(s, "b"), s + 3);
  EXPECT_EQ(tts_kx_utf8_strchr(s, "\xC3\xA8"), nullptr);
  EXPECT_EQ(tts_kx_utf8_strchr(s, ""), s);
  // A search character whose lead has no valid length returns the start of the text, just as an
  // empty one does. A result that is not null therefore does not prove a match.
  EXPECT_EQ(tts_kx_utf8_strchr(s, "\xC0\xA9"), s);

  EXPECT_EQ(tts_kx_utf8_IsChineseLetter("\xE4\xB8\xAD"), 1);  // U+4E2D
  // The first and last code points that are accepted, with U+A000 just above the range as the
  // refused neighbour.
  EXPECT_EQ(tts_kx_utf8_IsChineseLetter("\xE4\xB8\x80"), 1);  // U+4E00
  EXPECT_EQ(tts_kx_utf8_IsChineseLetter("\xE9\xBF\xBF"), 1);  // U+9FFF
  EXPECT_EQ(tts_kx_utf8_IsChineseLetter("\xEA\x80\x80"), 0);  // U+A000
  EXPECT_EQ(tts_kx_utf8_IsChineseLetter("\xE3\x80\x80"), 0);  // U+3000
  EXPECT_EQ(tts_kx_utf8_IsChineseLetter("a"), 0);
}

// --- Classes, case and counting -----------------------------------------------------

TEST(Utf8Class, BelongsToSetAtByteOffsets) {
  const char *bom = "\xEF\xBB\xBF" "a";
  // A position equal to the length is a case of its own: of the classes tried there, 3 and 4
  // accept it while 0 and 2 do not. Inside the text the position may be at any byte of a
  // character, and bytes that give no unit belong to no class here.
  struct Row {
    int cls;
    const char *s;
    TAMR_U32 pos, len;
    int result;
  } rows[] = {
      {3, "ab", 2, 2, 1},                   // end of the text
      {4, "ab", 2, 2, 1},
      {0, "ab", 2, 2, 0},
      {2, "ab", 2, 2, 0},
      {2, bom, 0, 4, 1},
      {4, bom, 0, 4, 1},
      {0, bom, 0, 4, 0},                    // U+FEFF is no blank
      {3, bom, 0, 4, 0},
      {0, "a b", 1, 3, 1},
      {0, "a\xC2\xA0" "b", 2, 4, 1},        // no-break space, tested at its second byte
      {0, "a\xE3\x80\x80", 1, 4, 1},        // ideographic space
      {0, "\x0B", 0, 1, 0},
      {1, "_", 0, 1, 1},
      {6, "x7", 1, 2, 1},
      {9, "\xC3\xA9", 0, 2, 1},
      {10, "\xE3\x80\x81", 0, 3, 1},        // ideographic comma
      {24, "x\xC4\xB0", 2, 3, 1},           // U+0130
      {24, "x\xC4\xB1", 2, 3, 0},           // U+0131
      {32, "\xE4\xB8\xAD", 0, 3, 1},
      {9, "\xF0\x9F\x98\x80", 0, 4, 0},     // outside the BMP: no unit
      {9, "\xC3\x41", 0, 2, 0},             // invalid bytes
      {17, "a", 0, 1, 0},                   // class without predicate
      {33, "a", 0, 1, 0},
      {-1, "a", 0, 1, 0},
  };
  for (const Row &r : rows)
    EXPECT_EQ(tts_kx_utf8_BelongsToSet(r.cls, r.s, r.pos, r.len), r.result)
        << "class " << r.cls << " " << Hex(r.s) << " at " << r.pos;
  EXPECT_EQ(tts_kx_utf8_BelongsToSet(0, nullptr, 0, 0), 0);
}

TEST(Utf8Case, ToLowerTable) {
  // The result 0 has two meanings: the character has no lower case and is copied unchanged, or it
  // could not be handled and out is empty. The length may also change, as for U+0130, whose two
  // bytes become the single byte i.
  struct Row {
    const char *in;
    const char *out;
    int changed;
  } rows[] = {
      {"A", "a", 1},
      {"z", "z", 0},
      {"\xC3\x89", "\xC3\xA9", 1},          // É -> é
      {"\xC3\x97", "\xC3\x97", 0},          // multiplication sign
      {"\xC3\x9F", "\xC3\x9F", 0},          // ß stays
      {"\xC4\xB0", "i", 1},                 // U+0130 -> i
      {"\xC5\xB8", "\xC3\xBF", 1},          // U+0178 -> U+00FF
      {"\xC4\x80", "\xC4\x81", 1},          // U+0100 -> U+0101
      {"\xC5\xBD", "\xC5\xBE", 1},          // U+017D -> U+017E
      {"\xC5\xBF", "\xC5\xBF", 0},          // long s stays
      {"\xCE\x86", "\xCE\xAC", 1},          // U+0386 -> U+03AC
      {"\xCE\x8C", "\xCF\x8C", 1},          // U+038C -> U+03CC
      {"\xCE\x8F", "\xCF\x8E", 1},          // U+038F -> U+03CE
      {"\xCE\xA3", "\xCF\x83", 1},          // Sigma
      {"\xCE\xA2", "\xCE\xA2", 0},          // unassigned U+03A2
      {"\xD0\x81", "\xD1\x91", 1},          // U+0401 -> U+0451
      {"\xD0\xAF", "\xD1\x8F", 1},          // U+042F -> U+044F
      {"\xD1\xA0", "\xD1\xA1", 1},          // U+0460 -> U+0461
      {"\xD3\xB8", "\xD3\xB9", 1},          // U+04F8 -> U+04F9
      {"\xF0\x9F\x98\x80", "", 0},          // outside the BMP
      {"\xC3\x41", "", 0},                  // invalid
  };
  for (const Row &r : rows) {
    char out[8];
    // Filled with text bytes, so a result without a terminator fails the string comparison.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(tts_kx_utf8_ToLower(r.in, 0, out), r.changed) << Hex(r.in);
    EXPECT_STREQ(out, r.out) << Hex(r.in);
  }
  char out[8];
  EXPECT_EQ(tts_kx_utf8_ToLower("x\xC3\x89", 2, out), 1);  // offset inside the character
  EXPECT_STREQ(out, "\xC3\xA9");
}

// The UTF-8 lower-casing, the capital classes and the 16-bit lower-casing of
// the standard library layer agree on every unit of the BMP.
TEST(Utf8Case, AgreesWithTheUnitLowerCasingEverywhere) {
  // U+0000 is left out because it reads as an empty string, and surrogates because the UTF-8 side
  // gives no unit for them.
  for (unsigned u = 1; u <= 0xFFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const int lower = tts_kx_zmit_towlower((int)u);
    // These five classes together must cover exactly the units that lower-casing changes. A unit
    // added on one side alone makes this test fail.
    const bool capital = wchar_BelongsToClass(18, (TAMR_U16)u) || wchar_BelongsToClass(21, (TAMR_U16)u) ||
                         wchar_BelongsToClass(24, (TAMR_U16)u) || wchar_BelongsToClass(27, (TAMR_U16)u) ||
                         wchar_BelongsToClass(30, (TAMR_U16)u);
    ASSERT_EQ(capital, lower != (int)u) << std::hex << u;
    // Eight bytes satisfy tts_kx_Utf32SymToUtf8Sym, which refuses a buffer of four even for a
    // short character.
    char in[8], expect[8], out[8];
    ASSERT_EQ(tts_kx_Utf32SymToUtf8Sym(u, in, sizeof in), kOk);
    ASSERT_EQ(tts_kx_Utf32SymToUtf8Sym((TAMR_U32)lower, expect, sizeof expect), kOk);
    ASSERT_EQ(tts_kx_utf8_ToLower(in, 0, out), capital ? 1 : 0) << std::hex << u;
    ASSERT_STREQ(out, expect) << std::hex << u;
  }
}

TEST(Utf8Count, PhoneticWords) {
  struct Row {
    std::string phon;
    int words;
    // Byte offsets of the text left after trimming, with end exclusive: " a_b#c " gives 1 and 6.
    // For a text of three blanks start is 3 and end is 1, so end minus start is not a usable
    // length without a check.
    TAMR_U16 start, end;
  } rows[] = {
      {" a_b#c ", 3, 1, 6},
      {"__", 0, 0, 2},
      {"a__b", 2, 0, 4},
      {"a#", 1, 0, 2},
      {"#a", 1, 0, 2},
      {"a_", 1, 0, 2},
      {"", 0, 0, 0},
      {"   ", 0, 3, 1},
      {"\xC2\xA0" "ab", 1, 2, 4},            // a leading no-break space is trimmed
      {"a_\\Tx_y\\_b", 3, 0, 10},            // the escape's '_' does not split
      {"a\\Tx_y\\", 1, 0, 7},
      {"a\\Tx_y", 2, 0, 6},                  // no closing backslash: plain text
      {"a_\\T\xC3\xA9\\", 2, 0, 7},
      {"a \t_ b", 2, 0, 6},                  // blanks inside are ignored
  };
  for (const Row &r : rows) {
    // Set to a value no row expects, so both results must be written even when there are no words.
    TAMR_U16 start = 99, end = 99;
    EXPECT_EQ(tts_kx_utf8_countNbrOfPhonWords(r.phon.c_str(), (TAMR_U16)r.phon.size(), &start, &end), r.words)
        << '"' << r.phon << '"';
    EXPECT_EQ(start, r.start) << '"' << r.phon << '"';
    EXPECT_EQ(end, r.end) << '"' << r.phon << '"';
  }
}

TEST(Utf8Dup, StrdupFromUtf16) {
  kxtest::TestHeap heap;
  const TAMR_U16 text[] = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
  char *s = tts_kx_utf8_strdupFromUtf16(heap.Engine(), text);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // The block has the size given by the count, not the final string length: 1 + 2 + 3 + 3 + 3 + 1
  // = 13 bytes, of which the string uses 11 because the pair shrinks from 6 to 4.
  EXPECT_EQ(heap.SizeOf(s), (size_t)tts_kx_utf8_16BitNbrOfUtf8Chars(text));
  tts_kx_heap_Free(heap.Engine(), s);

  EXPECT_EQ(tts_kx_utf8_strdupFromUtf16(heap.Engine(), nullptr), nullptr);
  // A failed allocation gives the same null as a null input, so the result alone does not tell
  // them apart.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_utf8_strdupFromUtf16(heap.Engine(), text), nullptr);
}

// --- Streaming converters -----------------------------------------------------------

template <typename Unit>
struct DecodeRow {
  const char *name;
  std::string in;
  // Capacity in units of the output type, not in bytes.
  TAMR_U32 outCount;
  // kSmall covers both a full output and a character cut by the end of the input.
  TAMR_ERROR rc;
  // Bytes consumed at the stop. A cut character is not consumed, so the caller can offer it again
  // with more input. After a bad sequence with a usable lead the lead is counted in, as in C3 41
  // with 1.
  TAMR_U32 inUsed;
  std::vector<Unit> out;
  // Input and output offset at the start of each character. An entry is made before the character
  // is finished, so a pair that does not fit or a bad continuation still leaves one with no output
  // behind it.
  Pairs pairs;
};

// Runs one decoding row; checks the result, the counts, the output, the
// terminator written at a stop, the pairs, and that nothing is written past
// the output count.
template <typename Unit, typename Fn>
void RunDecode(const DecodeRow<Unit> &r, Fn fn) {
  SCOPED_TRACE(r.name);
  // Not zero, so that a missing terminator differs from one that was written.
  const Unit guard = (Unit)0x5A5A;
  std::vector<Unit> out(r.outCount + 2, guard);
  // One entry per input byte is more than enough, since each character takes at least one. The
  // fill marks entries the converter never touched.
  std::vector<KxUtf8OffsetPair> pairs(r.in.size() + 1, KxUtf8OffsetPair{0xFFFFFFFFu, 0xFFFFFFFFu});
  TAMR_U32 inUsed = 77, outUsed = 77;
  EXPECT_EQ(fn(r.in.data(), (TAMR_U32)r.in.size(), &inUsed, out.data(), r.outCount, &outUsed, pairs.data()), r.rc);
  EXPECT_EQ(inUsed, r.inUsed);
  // Has to hold before the next line uses outUsed as the end of a range.
  ASSERT_EQ(outUsed, r.out.size());
  EXPECT_EQ(std::vector<Unit>(out.begin(), out.begin() + outUsed), r.out);
  // After a stop with room left, the output must be terminated at the stop. With the buffer full
  // there is no place for a terminator, and after kOk none is demanded.
  if (r.rc != kOk && outUsed < r.outCount) {
    EXPECT_EQ(out[outUsed], 0) << "no terminator at the stop";
  }
  for (TAMR_U32 k = r.outCount; k < out.size(); ++k) EXPECT_EQ(out[k], guard) << "written past the output";
  Pairs got;
  // Collects the entries that were filled, in order, so the comparison also finds missing or
  // surplus ones.
  for (const auto &p : pairs)
    if (p.inOffset != 0xFFFFFFFFu) got.emplace_back(p.inOffset, p.outOffset);
  EXPECT_EQ(got, r.pairs);
}

// Surrogates and values above U+10FFFF from an F5 lead are consumed without output and without an
// error. In "surrogate between" all 1 + 3 + 1 bytes are used, and the entries for input 1 and
// input 4 share output offset 1, because nothing was written between them.
TEST(Utf8Convert, Utf8ToUtf16Table) {
  const std::vector<DecodeRow<TAMR_U16>> rows = {
      {"mixed", "a\xC3\xA9\xE2\x82\xAC", 8, kOk, 6, {0x61, 0xE9, 0x20AC}, {{0, 0}, {1, 1}, {3, 2}}},
      {"with NUL", std::string("a\0b", 3), 8, kOk, 3, {0x61, 0, 0x62}, {{0, 0}, {1, 1}, {2, 2}}},
      {"pair", "\xF0\x9F\x98\x80" "a", 3, kOk, 5, {0xD83D, 0xDE00, 0x61}, {{0, 0}, {4, 2}}},
      {"pair needs two units", "\xF0\x9F\x98\x80", 1, kSmall, 0, {}, {{0, 0}}},
      {"pair fits exactly", "\xF0\x9F\x98\x80", 2, kOk, 4, {0xD83D, 0xDE00}, {{0, 0}}},
      {"cut lead", "\xC3", 4, kSmall, 0, {}, {}},
      {"cut after text", "a\xE2\x98", 4, kSmall, 1, {0x61}, {{0, 0}}},
      {"output full", "abc", 2, kSmall, 2, {0x61, 0x62}, {{0, 0}, {1, 1}}},
      {"no output", "a", 0, kSmall, 0, {}, {}},
      {"empty input", "", 4, kOk, 0, {}, {}},
      {"bad continuation", "\xC3\x41", 4, kInvalid, 1, {}, {{0, 0}}},
      {"lone continuation", "\xA9", 4, kInvalid, 0, {}, {}},
      {"text then lone continuation", "ab\x80", 4, kInvalid, 2, {0x61, 0x62}, {{0, 0}, {1, 1}}},
      {"overlong C0", "\xC0\x80", 4, kInvalid, 0, {}, {}},
      {"overlong E0", "\xE0\x80\x80", 4, kInvalid, 1, {}, {{0, 0}}},
      {"overlong F0", "\xF0\x80\x80\x80", 4, kInvalid, 1, {}, {{0, 0}}},
      {"above U+10FFFF by F4", "\xF4\x90\x80\x80", 4, kInvalid, 1, {}, {{0, 0}}},
      {"five-byte form", "\xF8\x88\x80\x80\x80", 4, kInvalid, 1, {}, {{0, 0}}},
      {"FE with room", "\xFE\x80\x80\x80\x80\x80", 4, kInvalid, 0, {}, {}},
      {"FE alone is cut", "\xFE", 4, kSmall, 0, {}, {}},
      {"surrogate dropped", "\xED\xA0\x80", 4, kOk, 3, {}, {{0, 0}}},
      {"surrogate between", "a\xED\xB0\x80" "b", 4, kOk, 5, {0x61, 0x62}, {{0, 0}, {1, 1}, {4, 1}}},
      {"F5 value dropped", "\xF5\x80\x80\x80" "a", 4, kOk, 5, {0x61}, {{0, 0}, {4, 0}}},
      {"largest", "\xF4\x8F\xBF\xBF", 2, kOk, 4, {0xDBFF, 0xDFFF}, {{0, 0}}},
  };
  for (const auto &r : rows) RunDecode(r, tts_kx_utf8_Utf8ToUtf16);
}

// Goes through the same checks with stricter and looser results: a surrogate is an error here,
// with the text before it and the lead consumed, while F5 80 80 80 is kept as 5 * 0x40000 =
// 0x140000. One slot holds any character, so there is no pair to run out of room.
TEST(Utf8Convert, Utf8ToUtf32Table) {
  const std::vector<DecodeRow<TAMR_U32>> rows = {
      {"mixed", "a\xC3\xA9\xF0\x9F\x98\x80", 4, kOk, 7, {0x61, 0xE9, 0x1F600}, {{0, 0}, {1, 1}, {3, 2}}},
      {"one slot is enough", "\xF0\x9F\x98\x80", 1, kOk, 4, {0x1F600}, {{0, 0}}},
      {"surrogate refused", "a\xED\xA0\x80", 4, kInvalid, 2, {0x61}, {{0, 0}, {1, 1}}},
      {"ED 9F allowed", "\xED\x9F\xBF", 4, kOk, 3, {0xD7FF}, {{0, 0}}},
      {"F5 kept", "\xF5\x80\x80\x80", 4, kOk, 4, {0x140000}, {{0, 0}}},
      {"overlong E0", "\xE0\x9F\xBF", 4, kInvalid, 1, {}, {{0, 0}}},
      {"cut", "\xF0\x9F\x98", 4, kSmall, 0, {}, {}},
      {"output full", "ab", 1, kSmall, 1, {0x61}, {{0, 0}}},
  };
  for (const auto &r : rows) RunDecode(r, tts_kx_utf8_Utf8ToUtf32);
}

TEST(Utf8Convert, Utf16ToUtf8Table) {
  struct Row {
    const char *name;
    U16 in;
    TAMR_U32 outLen;
    TAMR_ERROR rc;
    // Bytes, although the input length is passed in units: the five units of the first row give
    // 10.
    TAMR_U32 inUsedBytes;
    std::string out;
    // For each output byte, the byte offset of the unit it came from. In the first row the
    // character at offset 2 has two bytes, so 2 appears twice, and the pair at 6 appears four
    // times.
    std::vector<TAMR_U32> offsets;
  } rows[] = {
      {"mixed", {0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00}, 16, kOk, 10,
       "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0, 2, 2, 4, 4, 4, 6, 6, 6, 6}},
      {"boundaries", {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, 16, kOk, 10,
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", {0, 2, 2, 4, 4, 6, 6, 6, 8, 8, 8}},
      {"high without low", {0xD83D, 0x41}, 8, kInvalid, 0, "", {}},
      {"text then high without low", {0x41, 0xD83D, 0xD83D}, 8, kInvalid, 2, "A", {0}},
      {"lone low", {0xDC00}, 8, kOk, 2, "\xED\xB0\x80", {0, 0, 0}},
      {"high at the end is cut", {0x61, 0xD83D}, 8, kSmall, 2, "a", {0}},
      {"does not fit", {0xE9}, 1, kSmall, 0, "", {}},
      {"pair does not fit", {0x61, 0xD83D, 0xDE00}, 4, kSmall, 2, "a", {0}},
      {"output full", {0x61, 0x62}, 1, kSmall, 2, "a", {0}},
      {"no output", {0x61}, 0, kSmall, 0, "", {}},
      {"no input", {}, 0, kOk, 0, "", {}},
      {"terminator included", {0x61, 0}, 4, kOk, 4, std::string("a\0", 2), {0, 2}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // The two bytes beyond outLen are guards and are checked at the end of the loop.
    std::string out(r.outLen + 2, '\x5A');
    std::vector<TAMR_U32> offsets(r.outLen + 1, 0xFFFFFFFFu);
    TAMR_U32 inUsed = 77, outUsed = 77;
    EXPECT_EQ(tts_kx_utf8_Utf16ToUtf8(r.in.data(), (TAMR_U32)r.in.size(), &inUsed, out.data(), r.outLen, &outUsed,
                                      offsets.data()),
              r.rc);
    EXPECT_EQ(inUsed, r.inUsedBytes);
    ASSERT_EQ(outUsed, r.out.size());
    // Compared as hex so that a difference in unprintable bytes or an embedded NUL can be read in
    // the message.
    EXPECT_EQ(Hex(out.substr(0, outUsed)), Hex(r.out));
    if (r.rc != kOk && outUsed < r.outLen) {
      EXPECT_EQ(out[outUsed], 0);
    }
    for (size_t k = r.outLen; k < out.size(); ++k) EXPECT_EQ(out[k], '\x5A');
    EXPECT_EQ(std::vector<TAMR_U32>(offsets.begin(), offsets.begin() + outUsed), r.offsets);
  }
}

TEST(Utf8Convert, Utf32ToUtf8AndSingleSymbols) {
  char out[16];
  TAMR_U32 written = 99;
  // D800 is encoded like any other value below 0x10000, as ED A0 80. Only values above 0x10FFFF
  // are refused.
  const TAMR_U32 ok[] = {0x41, 0xD800, 0x10FFFF};
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(tts_kx_utf8_Utf32ToUtf8(ok, 3, out, sizeof out, &written), kOk);
  EXPECT_EQ(Hex(std::string(out, written)), Hex("A\xED\xA0\x80\xF4\x8F\xBF\xBF"));
  EXPECT_EQ(out[written], 'x');  // no terminator

  const TAMR_U32 big[] = {0x41, 0x110000, 0x42};
  EXPECT_EQ(tts_kx_utf8_Utf32ToUtf8(big, 3, out, sizeof out, &written), kInvalid);
  // written counts the bytes stored before the refused value, here the one for 0x41; the value
  // after it is not reached.
  EXPECT_EQ(written, 1u);
  const TAMR_U32 e[] = {0x61, 0xE9};
  // The first character uses one of the two bytes and the second needs two, so it is left out
  // whole.
  EXPECT_EQ(tts_kx_utf8_Utf32ToUtf8(e, 2, out, 2, &written), kSmall);
  EXPECT_EQ(written, 1u);

  // The limit is fixed and does not depend on the character. Four bytes would hold this one with
  // its NUL, but five are demanded, the size of the longest form and its terminator.
  EXPECT_EQ(tts_kx_Utf32SymToUtf8Sym(0xE9, out, 4), kSmall);
  EXPECT_EQ(tts_kx_Utf32SymToUtf8Sym(0xE9, out, 5), kOk);
  EXPECT_STREQ(out, "\xC3\xA9");
  EXPECT_EQ(tts_kx_Utf32SymToUtf8Sym(0x1F600, out, 5), kOk);
  EXPECT_STREQ(out, "\xF0\x9F\x98\x80");
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(tts_kx_Utf32SymToUtf8Sym(0x110000, out, 5), kInvalid);
  // The buffer is emptied on an invalid value and does not keep its old content.
  EXPECT_EQ(out[0], 0);
}

TEST(Utf8Convert, WholeStrings) {
  // These functions take no output size, so the caller must provide room for the whole text and
  // its terminator.
  U16 w(16, 0x5A5A);
  // The result counts units with the terminator: 1 + 1 + 2 + 1 = 5.
  EXPECT_EQ(tts_kx_utf8_Utf8To16bit("a\xC3\xA9\xF0\x9F\x98\x80", w.data()), 5u);
  EXPECT_EQ(U16(w.begin(), w.begin() + 5), (U16{0x61, 0xE9, 0xD83D, 0xDE00, 0}));
  EXPECT_EQ(tts_kx_utf8_utf8stolh_u16("", w.data()), 1u);
  EXPECT_EQ(w[0], 0);
  // Stops at invalid input, terminated there.
  EXPECT_EQ(tts_kx_utf8_utf8stolh_u16("ab\xC3" "A", w.data()), 3u);
  EXPECT_EQ(U16(w.begin(), w.begin() + 3), (U16{0x61, 0x62, 0}));

  U32 w32(8, 0x5A5A);
  EXPECT_EQ(tts_kx_utf8_utf8stolh_u32("a\xF0\x9F\x98\x80", w32.data()), 3u);
  EXPECT_EQ(U32(w32.begin(), w32.begin() + 3), (U32{0x61, 0x1F600, 0}));

  char out[16];
  const TAMR_U16 text[] = {0xE9, 0xD83D, 0xDE00, 0};
  EXPECT_EQ(tts_kx_utf8_16bitToUtf8(text, out), 7u);
  EXPECT_STREQ(out, "\xC3\xA9\xF0\x9F\x98\x80");
  // The high surrogate is followed by the terminator, so the output ends before it: one byte and
  // the NUL.
  const TAMR_U16 broken[] = {'a', 0xD83D, 0};
  EXPECT_EQ(tts_kx_utf8_16bitToUtf8(broken, out), 2u);
  EXPECT_STREQ(out, "a");
}

// Each row expects kOk, for bad bytes and also when the output is full: "abc" with two slots loses
// its last character without notice, and the caller has to compare the counts.
TEST(Utf8Convert, TolerantDecoding) {
  struct Row {
    std::string in;
    TAMR_U32 count;
    U32 out;
  } rows[] = {
      {"a\xC3\xA9\xF0\x9F\x98\x80", 8, {0x61, 0xE9, 0x1F600}},
      {"\xC3", 8, {0xC0}},                  // missing trailing byte as 0
      {"\xA9\xC0\x80", 8, {0xA9, 0xC0, 0x80}},  // no trailing bytes: unchanged
      {"\xE0\x80\x80", 8, {0x0}},           // overlong taken as it is
      {"\xED\xA0\x80", 8, {0xD800}},
      {"abc", 2, {0x61, 0x62}},
      {"", 4, {}},
  };
  for (const Row &r : rows) {
    // The unit after the last allowed one is a guard.
    U32 out(r.count + 1, 0x5A5A);
    TAMR_U32 written = 99;
    EXPECT_EQ(tts_kx_utf8_Utf8ToUtf32_Tolerant(r.in.data(), (TAMR_U32)r.in.size(), out.data(), r.count, &written),
              kOk);
    ASSERT_EQ(written, r.out.size()) << Hex(r.in);
    EXPECT_EQ(U32(out.begin(), out.begin() + written), r.out) << Hex(r.in);
    EXPECT_EQ(out[r.count], 0x5A5Au);
  }
}

// Every code point through UTF-32 -> UTF-8 -> UTF-32 and UTF-8 -> UTF-16 ->
// UTF-8, with the validity check agreeing with the decoders.
TEST(Utf8Convert, EveryCodePointRoundTrips) {
  for (TAMR_U32 cp = 0; cp <= 0x10FFFF; ++cp) {
    char bytes[8];
    ASSERT_EQ(tts_kx_Utf32SymToUtf8Sym(cp, bytes, sizeof bytes), kOk);
    // U+0000 is encoded as one zero byte, which strlen would not count.
    const TAMR_U32 len = cp == 0 ? 1 : (TAMR_U32)std::strlen(bytes);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    // The check ends at the first NUL and would have nothing to say about U+0000.
    if (cp != 0) {
      ASSERT_EQ(tts_kx_utf8_CheckValid(bytes, len), surrogate ? 0 : 1) << std::hex << cp;
    }

    TAMR_U32 u32 = 0, inUsed = 0, outUsed = 0;
    const TAMR_ERROR rc32 = tts_kx_utf8_Utf8ToUtf32(bytes, len, &inUsed, &u32, 1, &outUsed, nullptr);
    // The encoder accepts surrogates but the UTF-32 decoder does not. The UTF-16 part is skipped
    // for them, because that decoder drops them without an error and nothing would come back.
    if (surrogate) {
      ASSERT_EQ(rc32, kInvalid) << std::hex << cp;
      continue;
    }
    ASSERT_EQ(rc32, kOk) << std::hex << cp;
    ASSERT_EQ(u32, cp);

    TAMR_U16 u16[2] = {0, 0};
    ASSERT_EQ(tts_kx_utf8_Utf8ToUtf16(bytes, len, &inUsed, u16, 2, &outUsed, nullptr), kOk) << std::hex << cp;
    ASSERT_EQ(outUsed, cp > 0xFFFF ? 2u : 1u);
    char back[8];
    TAMR_U32 inBytes = 0, outBytes = 0;
    // outUsed from the decoder is a count of units, which is what the encoder expects as its input
    // length.
    ASSERT_EQ(tts_kx_utf8_Utf16ToUtf8(u16, outUsed, &inBytes, back, sizeof back, &outBytes, nullptr), kOk);
    ASSERT_EQ(std::string(back, outBytes), std::string(bytes, len)) << std::hex << cp;
  }
}

// A stream cut at every byte boundary and resumed gives the same output as
// one call: cut and full outputs report exactly what was consumed.
TEST(Utf8Convert, StreamingResumesAtEveryCut) {
  // The literal is split before the e, which would otherwise be read as part of the hex escape.
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9F\x98\x80 \xE4\xB8\xAD!";
  // No character gives more units than it has bytes, so the byte length is enough.
  U16 whole(text.size());
  TAMR_U32 inUsed = 0, outUsed = 0;
  ASSERT_EQ(tts_kx_utf8_Utf8ToUtf16(text.data(), (TAMR_U32)text.size(), &inUsed, whole.data(), (TAMR_U32)whole.size(),
                                    &outUsed, nullptr),
            kOk);
  whole.resize(outUsed);

  for (TAMR_U32 chunk = 1; chunk <= 5; ++chunk) {
    for (TAMR_U32 room = 2; room <= 3; ++room) {  // a pair needs two units
      U16 got;
      TAMR_U32 pos = 0, avail = 0;
      // The guard ends the loop if calls stop consuming input. The result is then incomplete and
      // the comparison below fails instead of the test hanging.
      for (int guard = 0; pos < text.size() && guard < 1000; ++guard) {
        // The window must grow even when the last call consumed nothing. With chunk 1, the C3 of a
        // two-byte character arrives alone and is left unread; the next round adds its second byte
        // and both are converted.
        avail = std::min<TAMR_U32>((TAMR_U32)text.size(), std::max(avail, pos) + chunk);
        TAMR_U16 out[3];
        TAMR_U32 used = 0, wrote = 0;
        TAMR_ERROR rc =
            tts_kx_utf8_Utf8ToUtf16(text.data() + pos, avail - pos, &used, out, room, &wrote, nullptr);
        // kSmall is normal here, for a cut as well as for a full output. A cut taken for a
        // malformed character would end a stream that is in order.
        ASSERT_NE(rc, kInvalid);
        // Takes only the units reported, so a terminator written at a stop does not get into the
        // text.
        got.insert(got.end(), out, out + wrote);
        pos += used;
      }
      EXPECT_EQ(got, whole) << "chunk " << chunk << " room " << room;
    }
  }
}

}  // namespace
