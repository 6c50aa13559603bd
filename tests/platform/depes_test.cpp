// The Depes code page and the converters between it and UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/cstdlib.h"
#include "platform/utf8.h"

namespace {

using Pairs = std::vector<std::pair<TAMR_U32, TAMR_U32>>;

constexpr TAMR_ERROR kOk = KX_UTF8_OK;
// The converters give this code for two different stops: the output has no room for the next
// character, or the input ends inside a UTF-8 sequence, as in the "cut" row below.
constexpr TAMR_ERROR kSmall = KX_UTF8_ERR_BUFFER_TOO_SMALL;
constexpr TAMR_ERROR kInvalid = KX_UTF8_ERR_INVALID_CHAR;

// The loop variable is unsigned so that bytes from 0x80 up print as two digits instead of a
// sign-extended int. The four bytes of b hold two digits, the space and the terminator.
std::string Hex(const std::string &s) {
  std::string r;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    r += b;
  }
  return r;
}

// UNICODE_TO_DEPES is indexed by the Depes byte and holds the Unicode value: byte 0x9E gives
// U+20A7.
TEST(Depes, CodePageValues) {
  struct Row {
    unsigned byte;
    TAMR_U16 unicode;
  } rows[] = {{0x00, 0x0000}, {0x01, 0x263A}, {0x07, 0x2022}, {0x0F, 0x263C}, {0x14, 0x00B6}, {0x15, 0x00A7},
              {0x1F, 0x25BC}, {0x20, 0x0020}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x00C7}, {0x81, 0x00FC},
              {0x9B, 0x00A2}, {0x9E, 0x20A7}, {0x9F, 0x0192}, {0xA8, 0x00BF}, {0xA9, 0x2310}, {0xAF, 0x00BB}};
  for (const Row &r : rows) EXPECT_EQ(UNICODE_TO_DEPES[r.byte], r.unicode) << std::hex << r.byte;

  // Every value appears once, so the code page converts both ways without loss.
  std::set<TAMR_U16> seen(UNICODE_TO_DEPES, UNICODE_TO_DEPES + KX_DEPES_SIZE);
  EXPECT_EQ(seen.size(), KX_DEPES_SIZE);
  // No control character U+0001-U+001F has a byte.
  for (TAMR_U16 u = 1; u < 0x20; ++u) EXPECT_EQ(seen.count(u), 0u) << u;

  // The capital/small pairs of the Depes lower-casing are case pairs in Unicode.
  const unsigned pairs[][2] = {{0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82},
                               {0x92, 0x91}, {0x99, 0x94}, {0x9A, 0x81}, {0xA5, 0xA4}};
  for (const auto &p : pairs) EXPECT_EQ(UNICODE_TO_DEPES[p[0]] + 0x20, UNICODE_TO_DEPES[p[1]]) << std::hex << p[0];
  // The Depes lower-casing lowers exactly as the 16-bit lower-casing does on
  // the Unicode values of the code page.
  for (unsigned b = 0; b < KX_DEPES_SIZE; ++b) {
    // The mask brings the int result into byte range, so that it compares with b and can serve as
    // an index.
    const unsigned lower = (unsigned)tts_kx_depes_tolower((int)b) & 0xFF;
    if (lower != b) {
      EXPECT_EQ(tts_kx_zmit_towlower(UNICODE_TO_DEPES[b]), UNICODE_TO_DEPES[lower]) << std::hex << b;
    }
  }
}

// The glyphs of the non-ASCII part of the code page, in byte order, written
// as text so that a slip in the hexadecimal table shows.
TEST(Depes, GlyphsOfTheSymbolAndAccentedRanges) {
  const std::string symbols = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
  const std::string accented = "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»";
  std::string bytes;
  for (unsigned b = 0x01; b <= 0x1F; ++b) bytes += (char)b;
  for (unsigned b = 0x80; b <= 0xAF; ++b) bytes += (char)b;
  std::string out(4 * bytes.size(), '\0');
  TAMR_U32 inUsed = 0, outUsed = 0;
  ASSERT_EQ(tts_kx_utf8_DepesToUtf8(bytes.data(), (TAMR_U32)bytes.size(), &inUsed, out.data(), (TAMR_U32)out.size(),
                                    &outUsed, nullptr),
            kOk);
  EXPECT_EQ(out.substr(0, outUsed), symbols + accented);
}

TEST(Depes, EveryByteRoundTripsThroughUtf8) {
  std::string depes;
  for (unsigned b = 0; b < 256; ++b) depes += (char)b;
  std::string utf8(4 * 256, '\0');
  std::vector<KxUtf8OffsetPair> toUtf8(256);
  TAMR_U32 inUsed = 0, outUsed = 0;
  ASSERT_EQ(tts_kx_utf8_DepesToUtf8(depes.data(), 256, &inUsed, utf8.data(), (TAMR_U32)utf8.size(), &outUsed,
                                    toUtf8.data()),
            kOk);
  EXPECT_EQ(inUsed, 256u);
  EXPECT_EQ(outUsed, tts_kx_Utf8_DepesLengthInBytesUtf8(depes.data(), 256));
  utf8.resize(outUsed);
  EXPECT_EQ(tts_kx_utf8_CheckValid(utf8.data() + 1, outUsed - 1), 1);  // past the leading NUL
  // A pair per input byte, the dropped bytes 176-255 included.
  for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(toUtf8[b].inOffset, b);
  // Byte 200 lies past the code page and writes nothing, so its pair holds the place the output
  // had reached. All bytes from 176 on are dropped, which makes that place the end.
  EXPECT_EQ(toUtf8[200].outOffset, outUsed);

  std::string back(256, '\x5A');
  std::vector<KxUtf8OffsetPair> toDepes(outUsed + 1, KxUtf8OffsetPair{0xFFFFFFFFu, 0xFFFFFFFFu});
  // The input length goes in by value while the same variable receives the output length, so the
  // next line has to take the expected input count from utf8, which was cut to that length above.
  ASSERT_EQ(tts_kx_utf8_Utf8ToDepes(utf8.data(), outUsed, &inUsed, back.data(), 256, &outUsed, toDepes.data()), kOk);
  EXPECT_EQ(inUsed, (TAMR_U32)utf8.size());
  ASSERT_EQ(outUsed, KX_DEPES_SIZE);
  EXPECT_EQ(Hex(back.substr(0, KX_DEPES_SIZE)), Hex(depes.substr(0, KX_DEPES_SIZE)));
  // The pairs of the way back mirror those of the way there.
  for (unsigned b = 0; b < KX_DEPES_SIZE; ++b) {
    EXPECT_EQ(toDepes[b].inOffset, toUtf8[b].outOffset) << b;
    EXPECT_EQ(toDepes[b].outOffset, b);
  }
}

// One converter call and what it should leave behind. outLen is the room offered, inUsed the input
// consumed up to the stop, and each pair is {input offset, output offset} of one input character,
// dropped ones included.
struct Row {
  const char *name;
  std::string in;
  TAMR_U32 outLen;
  TAMR_ERROR rc;
  TAMR_U32 inUsed;
  std::string out;
  Pairs pairs;
};

// Works for both directions because the converters share one signature. The buffers and counters
// are filled with marker values first, so that anything the call leaves unwritten, or writes where
// it should not, shows up.
template <typename Fn>
void RunRow(const Row &r, Fn fn) {
  SCOPED_TRACE(r.name);
  std::string out(r.outLen + 2, '\x5A');
  std::vector<KxUtf8OffsetPair> pairs(r.in.size() + 1, KxUtf8OffsetPair{0xFFFFFFFFu, 0xFFFFFFFFu});
  TAMR_U32 inUsed = 77, outUsed = 77;
  EXPECT_EQ(fn(r.in.data(), (TAMR_U32)r.in.size(), &inUsed, out.data(), r.outLen, &outUsed, pairs.data()), r.rc);
  EXPECT_EQ(inUsed, r.inUsed);
  ASSERT_EQ(outUsed, r.out.size());
  EXPECT_EQ(Hex(out.substr(0, outUsed)), Hex(r.out));
  // With room left, a failed call must put a zero byte where it stopped: "a\x82" into two bytes
  // writes 'a', finds no room for the two bytes of e-acute and sets out[1] to 0.
  if (r.rc != kOk && outUsed < r.outLen) {
    EXPECT_EQ(out[outUsed], 0) << "no terminator at the stop";
  }
  for (size_t k = r.outLen; k < out.size(); ++k) EXPECT_EQ(out[k], '\x5A') << "written past the output";
  Pairs got;
  for (const auto &p : pairs)
    if (p.inOffset != 0xFFFFFFFFu) got.emplace_back(p.inOffset, p.outOffset);
  EXPECT_EQ(got, r.pairs);
}

TEST(Depes, Utf8ToDepesTable) {
  // Some literals are split because a hexadecimal escape takes in all hex digits that follow:
  // "\xAC" joined to "b" would read as one value. The error rows differ in inUsed: a bad
  // continuation byte after 'a' stops at 2, past the lead byte, while an overlong lead byte stops
  // at 0 with no pair.
  const std::vector<Row> rows = {
      {"tab dropped", "a\t\xC3\xA9", 8, kOk, 4, "a\x82", {{0, 0}, {1, 1}, {2, 1}}},
      {"smiley", "\xE2\x98\xBA", 8, kOk, 3, "\x01", {{0, 0}}},
      {"pilcrow and section", "\xC2\xB6\xC2\xA7", 8, kOk, 4, "\x14\x15", {{0, 0}, {2, 1}}},
      {"DEL kept", "\x7F", 8, kOk, 1, "\x7F", {{0, 0}}},
      {"NUL kept", std::string("\0", 1), 8, kOk, 1, std::string("\0", 1), {{0, 0}}},
      {"no Depes byte", "\xE2\x82\xAC" "b\xF0\x9F\x98\x80", 8, kOk, 8, "b", {{0, 0}, {3, 0}, {4, 1}}},
      {"house sign dropped", "\xE2\x8C\x82", 8, kOk, 3, "", {{0, 0}}},
      {"surrogate dropped", "\xED\xA0\x80" "c", 8, kOk, 4, "c", {{0, 0}, {3, 0}}},
      {"invalid", "a\xC3\x41", 8, kInvalid, 2, "a", {{0, 0}, {1, 1}}},
      {"overlong", "\xC1\x81", 8, kInvalid, 0, "", {}},
      {"cut", "a\xE2\x98", 8, kSmall, 1, "a", {{0, 0}}},
      {"output full", "\xC3\xA9\xC3\xA8x", 2, kSmall, 4, "\x82\x8A", {{0, 0}, {2, 1}}},
  };
  for (const Row &r : rows) RunRow(r, tts_kx_utf8_Utf8ToDepes);
}

TEST(Depes, DepesToUtf8Table) {
  // "output full" records no pair for 'b' because the room is already used up, whereas "does not
  // fit" still has one byte free and records the character that failed.
  const std::vector<Row> rows = {
      {"e-acute", "\x82", 8, kOk, 1, "\xC3\xA9", {{0, 0}}},
      {"outside the code page", "\xB0", 8, kOk, 1, "", {{0, 0}}},
      {"smiley", "\x01", 8, kOk, 1, "\xE2\x98\xBA", {{0, 0}}},
      {"dropped between", "a\xB0\xFF" "b", 8, kOk, 4, "ab", {{0, 0}, {1, 1}, {2, 1}, {3, 1}}},
      {"does not fit", "a\x82", 2, kSmall, 1, "a", {{0, 0}, {1, 1}}},
      {"output full", "ab", 1, kSmall, 1, "a", {{0, 0}}},
      {"no output", "a", 0, kSmall, 0, "", {}},
  };
  for (const Row &r : rows) RunRow(r, tts_kx_utf8_DepesToUtf8);
}

TEST(Depes, Utf8LengthOfDepesText) {
  // Three bytes for U+263A, one for 'A' and none for 0xE0, which is outside the code page.
  EXPECT_EQ(tts_kx_Utf8_DepesLengthInBytesUtf8("\x01\x41\xE0", 3), 4u);
  EXPECT_EQ(tts_kx_Utf8_DepesLengthInBytesUtf8("\x82\x9E", 2), 5u);
  EXPECT_EQ(tts_kx_Utf8_DepesLengthInBytesUtf8(std::string("\0a", 2).data(), 2), 2u);
  EXPECT_EQ(tts_kx_Utf8_DepesLengthInBytesUtf8("", 0), 0u);
}

}  // namespace
