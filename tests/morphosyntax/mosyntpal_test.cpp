// The morpho-syntax platform layer: trace line, conversions, character
// arrays, UTF-8 helpers and scanners.
#include <gtest/gtest.h>

#include <string>

#include "frontend/morphosyntax/mosyntbase.h"
#include "frontend/morphosyntax/mosyntpal.h"
#include "mosynt_fixture.h"

namespace {

using mstest::Env;

// Tests the platform layer from the bottom up: trace output and memory first, then number
// conversions, character arrays, UTF-8 helpers and the scanners. Calls that can write a trace or
// allocate memory take a context from an opened environment, while the conversions and array
// helpers work on plain buffers. Output buffers are often filled with a marker first, so the tests
// can see which bytes were written. The scanners share a position that each call advances, which
// makes the order of calls in those tests significant.
TEST(MosyntTrace, LinesAreCutAtTheirCapacityAndAtLineFeeds) {
  Env t;
  ASSERT_EQ(t.Open(), 0u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(tts_kx_mosyntpal_WriteChar(t.Context(), 'a'), 0u);
  // The line already holds its 1000 characters, so this one starts a new line. The first line feed
  // below ends "b" and the second produces an empty line.
  ASSERT_EQ(tts_kx_mosyntpal_WriteChar(t.Context(), 'b'), 0u);
  ASSERT_EQ(tts_kx_mosyntpal_WriteLn(t.Context()), 0u);
  ASSERT_EQ(tts_kx_mosyntpal_WriteLn(t.Context()), 0u);
  ASSERT_EQ(t.Lines(), (std::vector<std::string>{std::string(1000, 'a'), "b", ""}));
  for (const auto &line : t.env.log.Texts()) {
    // The log can hold entries from other modules, so the level is checked only for this one.
    if (line.module == "FE_MOSYNT") {
      EXPECT_EQ(line.level, 0u);
    }
  }
  // A null context writes nothing; a line stays open until its line feed.
  EXPECT_EQ(tts_kx_mosyntpal_WriteChar(nullptr, 'x'), 0u);
  // The largest 32-bit value has to print as unsigned, not as -1.
  ASSERT_EQ(tts_kx_mosyntpal_WriteCard(t.Context(), 4294967295u), 0u);
  EXPECT_EQ(t.Lines().back(), "4294967295");
}

TEST(MosyntMemory, BlocksComeZeroedFromTheOwnersHeap) {
  Env t;
  ASSERT_EQ(t.Open(), 0u);
  void *block = nullptr;
  ASSERT_EQ(tts_kx_mosyntpal_ALLOCATE(t.Context(), &block, 64), 0u);
  ASSERT_NE(block, nullptr);
  // The explicit length makes the comparison cover all 64 bytes; without it the string would end
  // at the first zero.
  EXPECT_EQ(std::string(static_cast<char *>(block), 64), std::string(64, '\0'));
  // Freeing takes the address of the pointer, which it clears, and the same size as the
  // allocation.
  EXPECT_EQ(tts_kx_mosyntpal_DEALLOCATE(t.Context(), &block, 64), 0u);
  EXPECT_EQ(block, nullptr);
  // Makes the next allocation fail, and the block pointer has to stay null after it.
  t.heap.FailAt(1);
  EXPECT_EQ(tts_kx_mosyntpal_ALLOCATE(t.Context(), &block, 64), 0x8d60200au);
  EXPECT_EQ(block, nullptr);
  // A context on a handle that does not resolve: its failure comes back.
  MosyntContext bad{};
  bad.hOwner = KX_HRESOURCE{t.env.Record(), 1};
  EXPECT_NE(tts_kx_mosyntpal_ALLOCATE(&bad, &block, 8), 0u);
  EXPECT_NE(tts_kx_mosyntpal_WriteChar(&bad, 'x'), 0u);
  EXPECT_EQ(tts_kx_mosyntpal_TotAllocSize(), 0);
}

TEST(MosyntConversions, StringToNumber) {
  struct Case {
    const char *text;
    bool ok;
    TAMR_S32 value;
  };
  // Blanks around a number are accepted, blanks inside it are not. For "9999999999" the first nine
  // digits give 999999999 and the tenth wraps around to 1410065407. That is still larger than the
  // value before it, so testing whether the number shrank would miss the overflow.
  const Case cases[] = {
      {"  -42  ", true, -42}, {"12 34", false, 0},        {"", false, 0},
      {"+7", true, 7},        {"2147483647", true, 2147483647},
      {"2147483648", false, 0},
      // Ten digits whose value wraps around to a larger 32-bit number
      // are an overflow too, not a valid number.
      {"9999999999", false, 0},
      {"12a", false, 0},      {"-", false, 0},
  };
  for (const Case &c : cases) {
    // Starts at 99 so that the 0 expected after a failure is known to have been written by the
    // call.
    TAMR_S32 value = 99;
    uint8_t ok = 9;
    tts_kx_mosyntpal_StringToInt(c.text, 0, &value, &ok);
    EXPECT_EQ(ok, c.ok ? 1 : 0) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  TAMR_U32 card = 0;
  uint8_t ok = 0;
  tts_kx_mosyntpal_StringToCard("4294967295", 0, &card, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(card, 4294967295u);
  tts_kx_mosyntpal_StringToCard("4294967296", 0, &card, &ok);
  EXPECT_EQ(ok, 0);
  // A sign is refused for unsigned numbers instead of wrapping around to 4294967295.
  tts_kx_mosyntpal_StringToCard("-1", 0, &card, &ok);
  EXPECT_EQ(ok, 0);
}

TEST(MosyntConversions, NumberToStringIsCut) {
  struct Case {
    TAMR_S32 value;
    TAMR_S32 length;
    const char *text;
  };
  // The length counts the terminator, so 12345 in 3 bytes leaves room for "12", and 1 byte holds
  // only the terminator. The smallest integer needs 11 characters and fits 12 bytes exactly. It is
  // written as a subtraction because 2147483648 does not fit a 32-bit int.
  const Case cases[] = {{12345, 3, "12"}, {12345, 1, ""}, {-5, 10, "-5"}, {-2147483647 - 1, 12, "-2147483648"}};
  for (const Case &c : cases) {
    char buffer[16] = "zzzzzzzzzzzzzzz";
    tts_kx_mosyntpal_IntToString(c.value, 0, buffer, c.length);
    EXPECT_STREQ(buffer, c.text) << c.value;
  }
  char untouched[4] = "abc";
  // With a length of 0 there is no room even for a terminator, so the buffer must stay as it was.
  tts_kx_mosyntpal_IntToString(7, 0, untouched, 0);
  EXPECT_STREQ(untouched, "abc");
}

TEST(MosyntArrays, LengthsAndCopies) {
  // A length of 5 comes back unchanged although "ab" has two characters, whereas a length of 0 is
  // replaced by the measured one.
  TAMR_S32 length = 5;
  tts_kx_m2__fix__carray__len("ab", &length);
  EXPECT_EQ(length, 5);
  length = 0;
  tts_kx_m2__fix__carray__len("abc", &length);
  EXPECT_EQ(length, 3);
  char out[8] = "zzzzzzz";
  tts_kx_m2__cp__str("abcdef", out, 3);  // no terminator when cut
  EXPECT_EQ(std::string(out, 7), "abczzzz");
  // With room to spare the terminator is copied too, which cuts off the "c" left from the previous
  // copy.
  tts_kx_m2__cp__str("ab", out, 7);
  EXPECT_STREQ(out, "ab");
  char pad[6] = "zzzzz";
  tts_kx_mosynt_strncpy_nopadding(pad, "ab", 5);
  // Only one terminator follows "ab" and the rest keeps its marker, whereas the standard `strncpy`
  // would fill it with zeros. The explicit length lets the comparison go past the terminator.
  EXPECT_EQ(std::string(pad, 5), std::string("ab\0zz", 5));
}

TEST(MosyntUtf8, CharactersAndCodePoints) {
  Env t;
  ASSERT_EQ(t.Open(), 0u);
  MosyntContext *c = t.Context();
  const std::string text = "\xF0\x9F\x98\x80x\xE2\x82";  // a 4-byte character, x, a cut 3-byte one
  TAMR_S32 pos = 0;
  // Four bytes for the longest character plus the terminator.
  char ch[5];
  tts_kx_mosyntutils_GetUTF8Char(c, text.data(), (TAMR_S32)text.size(), &pos, ch);
  EXPECT_STREQ(ch, "\xF0\x9F\x98\x80");
  EXPECT_EQ(pos, 4);
  tts_kx_mosyntutils_GetUTF8Char(c, text.data(), (TAMR_S32)text.size(), &pos, ch);
  EXPECT_STREQ(ch, "x");
  // The lead byte announces three bytes but only two remain, so those two are returned and the
  // position stops at the end, 7.
  tts_kx_mosyntutils_GetUTF8Char(c, text.data(), (TAMR_S32)text.size(), &pos, ch);
  EXPECT_STREQ(ch, "\xE2\x82");
  EXPECT_EQ(pos, 7);
  tts_kx_mosyntutils_GetUTF8Char(c, text.data(), (TAMR_S32)text.size(), &pos, ch);
  EXPECT_STREQ(ch, "");
  // The cut character at the end counts as one and causes no message, unlike the two malformed
  // strings below.
  EXPECT_EQ(tts_kx_mosyntutils_UTF8Length(c, text.data(), (TAMR_S32)text.size()), 3);
  EXPECT_EQ(tts_kx_mosyntutils_UTF8Length(c, "", 0), 0);
  EXPECT_EQ(tts_kx_mosyntutils_UTF8Length(c, "a\x80", 2), 1);
  EXPECT_EQ(tts_kx_mosyntutils_UTF8Length(c, "\xC3x", 2), 1);

  char out[5];
  uint8_t ok = 0;
  // The size must cover the terminator: 0x20AC takes three bytes, E2 82 AC, and fills a buffer of
  // four.
  EXPECT_EQ(tts_kx_mosyntutils_UTF32ToUTF8(c, 0x20AC, out, 4, &ok), 3);
  EXPECT_EQ(ok, 1);
  EXPECT_STREQ(out, "\xE2\x82\xAC");
  EXPECT_EQ(tts_kx_mosyntutils_UTF32ToUTF8(c, 0x1F600, out, 5, &ok), 4);
  EXPECT_EQ(std::string(out, 4), "\xF0\x9F\x98\x80");
  // Three bytes would hold "A" and its terminator, yet the call refuses this size and writes no
  // message.
  EXPECT_EQ(tts_kx_mosyntutils_UTF32ToUTF8(c, 0x41, out, 3, &ok), 0);
  EXPECT_EQ(ok, 0);
  // 0x110000 is one past the last Unicode code point, and it appears in the trace as 1114112.
  EXPECT_EQ(tts_kx_mosyntutils_UTF32ToUTF8(c, 0x110000, out, 5, &ok), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(tts_kx_mosyntutils_UTF8ToUTF32(c, "\xE2\x82\xAC", 3, &ok), 0x20ACu);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(tts_kx_mosyntutils_UTF8ToUTF32(c, "\x82", 1, &ok), 0u);
  EXPECT_EQ(ok, 0);
  // 0xF8 starts no valid character and is given length 1 without a message; 0x90, a continuation
  // byte, also gets 1 but is reported.
  EXPECT_EQ(tts_kx_mosyntutils_DetUTF8Length(c, 0xF8), 1);
  EXPECT_EQ(tts_kx_mosyntutils_DetUTF8Length(c, 0xE2), 3);
  EXPECT_EQ(tts_kx_mosyntutils_DetUTF8Length(c, 0x90), 1);
  // Ends the line that the message about 0x90 left open, so it can be read back as the third line.
  tts_kx_mosyntpal_WriteLn(c);
  const auto lines = t.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // The malformed-text messages carry no line end of their own: they open
  // the line that the next trace ends.
  EXPECT_EQ(lines[0],
            "UTF8Length: malformed UTF8 stringUTF8Length: malformed UTF8 string"
            "*** UTF32ToUTF8: unable to convert UTF32 char 1114112 to UTF8");
  EXPECT_EQ(lines[1], "*** UTF8ToUTF32: unable to convert UTF8 char '\x82' 130 to UTF32");
  EXPECT_EQ(lines[2], "DetUTF8Length: malformed UTF8 string starting with 144");
}

TEST(MosyntScanners, IdentifiersNumbersAndExpectedCharacters) {
  Env t;
  ASSERT_EQ(t.Open(), 0u);
  MosyntContext *c = t.Context();
  const std::string text = "  np-2_x(";
  TAMR_S32 pos = 0;
  char ident[16];
  ASSERT_EQ(tts_kx_mosyntutils_GetIdentFromString(c, text.data(), (TAMR_S32)text.size(), &pos, ident, 16), 0u);
  EXPECT_STREQ(ident, "NP-2_X");
  // Two blanks and six identifier characters are consumed, so the position is at "(".
  EXPECT_EQ(pos, 8);
  pos = 2;
  // This variant ends at the "-" that the other scanner accepts as part of an identifier.
  tts_kx_mosyntutils_GetIdent1FromString(c, text.data(), (TAMR_S32)text.size(), &pos, ident, 16);
  EXPECT_STREQ(ident, "NP");
  pos = 0;
  // Three bytes hold two characters and the terminator. Only the stored text is cut: the scan
  // still consumes the whole identifier.
  tts_kx_mosyntutils_GetIdentFromString(c, text.data(), (TAMR_S32)text.size(), &pos, ident, 3);
  EXPECT_STREQ(ident, "NP");  // cut silently at the buffer
  EXPECT_EQ(pos, 8);
  EXPECT_TRUE(t.Lines().empty());

  const std::string number = " 42,7";
  pos = 0;
  TAMR_U32 value = 0;
  tts_kx_mosyntutils_GetCardFromString(c, number.data(), (TAMR_S32)number.size(), &pos, &value);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(pos, 3);
  // ")" expected at ",": a message, and the "," is still stepped over.
  tts_kx_mosyntutils_CheckSkipCharInString(c, number.data(), (TAMR_S32)number.size(), &pos, ')');
  EXPECT_EQ(pos, 4);
  tts_kx_mosyntutils_CheckSkipCharInString(c, number.data(), (TAMR_S32)number.size(), &pos, '7');
  EXPECT_EQ(pos, 5);
  pos = 0;
  // Blanks are skipped before the check, so the message names position 1, where the "4" stands.
  tts_kx_mosyntutils_GetIdentFromString(c, number.data(), (TAMR_S32)number.size(), &pos, ident, 16);
  EXPECT_STREQ(ident, "42");  // the character reached is taken after the message
  pos = 3;
  tts_kx_mosyntutils_GetCardFromString(c, number.data(), (TAMR_S32)number.size(), &pos, &value);
  // Overwrites the 42 from the earlier read, so a failed read does not leave an old value behind.
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(t.Lines(), (std::vector<std::string>{"***** error getting character ')' at position 3 in string ' 42,7'",
                                                 "***** error in getting identifier from string ' 42,7' at position 1",
                                                 "***** error in getting cardinal from string ' 42,7' at position 3"}));
}

}  // namespace
