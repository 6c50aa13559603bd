// UTF-16 to Windows-932 conversion of the Japanese parser: the JIS X 0201
// and 0208 mapping, the characters left without bytes, the extension table
// and the capacity of the output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/wordparsers/jp_xcode.h"

namespace {

std::string Code(TAMR_U16 unit, const tts_kx_JpCodeExt *ext = nullptr) {
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  const int n = tts_kx_XLIT_chUnicodeWideToSJIS(unit, out, nullptr, ext);
  EXPECT_EQ(out[n], 0xEE);  // nothing past the bytes reported
  return std::string(reinterpret_cast<char *>(out), (size_t)n);
}

TEST(JpXcode, MappedCharacters) {
  const struct {
    TAMR_U16 unit;
    const char *bytes;
  } cases[] = {
      {0x3042, "\x82\xA0"}, {0x30A2, "\x83\x41"}, {0x30DF, "\x83\x7E"}, {0x30E0, "\x83\x80"},
      {0xFF71, "\xB1"},     {0xFF61, "\xA1"},     {0xFF9F, "\xDF"},     {0x0401, "\x84\x46"},
      {0x0451, "\x84\x76"}, {0x4E9C, "\x88\x9F"}, {0x5F0C, "\x98\x9F"},  // first kanji of levels 1 and 2
      {0x7199, "\xEA\xA4"},  // the last JIS X 0208 code
      {0x0041, "A"},        {0x005C, "\x5C"},     {0x007E, "\x7E"},     {0x0001, "\x01"},
      {0x3000, "\x81\x40"}, {0xFF0D, "\x81\x7C"}, {0x2015, "\x81\x5C"}, {0xFF5E, "\x81\x60"},
      {0xFFE2, "\x81\xCA"}, {0x03B1, "\x83\xBF"}, {0x2500, "\x84\x9F"}, {0x30FC, "\x81\x5B"},
  };
  for (const auto &c : cases) EXPECT_EQ(Code(c.unit), c.bytes) << std::hex << c.unit;
}

TEST(JpXcode, CharactersWithoutBytes) {
  const TAMR_U16 none[] = {
      0x007F, 0xFF02, 0xFF07, 0xFEFF, 0xFFFE, 0xFFFF,
      0x2460,          // circled one: NEC row 13 only
      0x2170,          // small Roman numeral one: IBM extension only
      0x7E8A,          // a kanji of the NEC-selected and IBM extensions only
      0xE000, 0xE757,  // user-defined area
      0xD800, 0xDC00,  // surrogates convert to nothing, one unit at a time
      0x00A5, 0x00AC, 0x2014, 0x0080, 0x4E02, 0xAC00,
  };
  for (TAMR_U16 u : none) EXPECT_EQ(Code(u), "") << std::hex << u;
}

// Every built-in two-byte code is a JIS X 0208 code, each used once.
TEST(JpXcode, BuiltInTablesHoldOnlyJisX0208) {
  std::vector<bool> seen(0x10000, false);
  int count = 0;
  auto check = [&](TAMR_U16 code) {
    const int lead = code >> 8, trail = code & 0xff;
    EXPECT_TRUE((lead >= 0x81 && lead <= 0x84) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))
        << std::hex << code;
    EXPECT_TRUE(trail >= 0x40 && trail <= 0xFC && trail != 0x7F) << std::hex << code;
    EXPECT_FALSE(seen[code]) << std::hex << code;
    seen[code] = true;
    ++count;
  };
  for (TAMR_U32 i = 0; i < tts_kx_BSUniToTts_count; ++i) {
    if (i > 0) {
      EXPECT_LT(tts_kx_BSUniToTts[2 * (i - 1)], tts_kx_BSUniToTts[2 * i]);
    }
    check(tts_kx_BSUniToTts[2 * i + 1]);
  }
  for (TAMR_U16 code : tts_kx_CUni2CTts)
    if (code != 0) check(code);
  EXPECT_EQ(count, 6879);
}

// Little-endian {code, code point} pairs.
std::vector<uint8_t> Pairs(const std::vector<std::pair<TAMR_U16, TAMR_U16>> &pairs) {
  std::vector<uint8_t> out;
  for (const auto &p : pairs)
    out.insert(out.end(), {(uint8_t)(p.first & 0xff), (uint8_t)(p.first >> 8), (uint8_t)(p.second & 0xff),
                           (uint8_t)(p.second >> 8)});
  return out;
}

TEST(JpXcode, ExtensionTable) {
  const std::vector<uint8_t> data = Pairs({{0x8740, 0x2460},
                                           {0x8741, 0x2460},  // later duplicate: the first match wins
                                           {0xFA68, 0x4E28},  // a kanji: never looked up here
                                           {0x8888, 0x3042},  // mapped already: never looked up here
                                           {0x8754, 0x2160},
                                           {0, 0},
                                           {0x8755, 0x2161}});  // after the end pair
  const tts_kx_JpCodeExt ext = {data.data(), (TAMR_U32)data.size()};
  EXPECT_EQ(Code(0x2460, &ext), "\x87\x40");
  EXPECT_EQ(Code(0x2160, &ext), "\x87\x54");
  EXPECT_EQ(Code(0x4E28, &ext), "");
  EXPECT_EQ(Code(0x3042, &ext), "\x82\xA0");
  EXPECT_EQ(Code(0x2161, &ext), "");

  // Only the bytes the table comes with are read: without its end pair a
  // table stops at its length, and a pair cut by the length is not read.
  const tts_kx_JpCodeExt first = {data.data(), 4};
  EXPECT_EQ(Code(0x2460, &first), "\x87\x40");
  EXPECT_EQ(Code(0x2160, &first), "");
  const tts_kx_JpCodeExt cut = {data.data() + 12, 7};
  EXPECT_EQ(Code(0x2160, &cut), "");
  const tts_kx_JpCodeExt empty = {nullptr, 16};
  EXPECT_EQ(Code(0x2460, &empty), "");
}

TEST(JpXcode, ConvertUnits) {
  const TAMR_U16 text[] = {'a', 0x3042, 0xFF71, 0xFF02, 0x4E9C, 0xD83D, 0xDE00, 'z'};
  uint8_t out[32];
  TAMR_U32 length = sizeof out;
  ASSERT_EQ(tts_kx_xcode_Utf16leToWin932(nullptr, text, 8, out, &length, nullptr), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), length), "a\x82\xA0\xB1\x88\x9Fz");

  length = 5;
  out[0] = 0x55;
  EXPECT_EQ(tts_kx_xcode_Utf16leToWin932(nullptr, text, 0, out, &length, nullptr), 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(out[0], 0x55);

  EXPECT_EQ(tts_kx_xcode_Utf16leToWin932(nullptr, nullptr, 1, out, &length, nullptr), 0x8d502007u);
  EXPECT_EQ(tts_kx_xcode_Utf16leToWin932(nullptr, text, 1, nullptr, &length, nullptr), 0x8d502007u);
  EXPECT_EQ(tts_kx_xcode_Utf16leToWin932(nullptr, text, 1, out, nullptr, nullptr), 0x8d502007u);
}

// A code is written only when all its bytes fit the capacity.
TEST(JpXcode, CapacityIsNeverPassed) {
  const TAMR_U16 hiragana[] = {0x3042, 0x3044};
  const struct {
    TAMR_U32 capacity;
    TAMR_ERROR err;
    TAMR_U32 written;
  } cases[] = {{0, 0x8d502009, 0}, {1, 0x8d502009, 0}, {2, 0x8d502009, 2},
               {3, 0x8d502009, 2}, {4, 0, 4},          {6, 0, 4}};
  for (const auto &c : cases) {
    uint8_t out[8];
    std::fill(std::begin(out), std::end(out), 0xEE);
    TAMR_U32 length = c.capacity;
    EXPECT_EQ(tts_kx_xcode_Utf16leToWin932(nullptr, hiragana, 2, out, &length, nullptr), c.err) << c.capacity;
    EXPECT_EQ(length, c.written) << c.capacity;
    for (TAMR_U32 i = c.capacity; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xEE) << c.capacity << " byte " << i;
  }
  // A unit without bytes fits anywhere.
  const TAMR_U16 tail[] = {0x3042, 0xFF02};
  uint8_t out[2];
  TAMR_U32 length = 2;
  EXPECT_EQ(tts_kx_xcode_Utf16leToWin932(nullptr, tail, 2, out, &length, nullptr), 0u);
  EXPECT_EQ(length, 2u);
}

}  // namespace
