// Tests of the cursor-style UTF-8 / UCS-2 / UTF-16 converters: the edge
// table of both variants, cursors after every kind of stop, counters that
// never read past the terminator, and the whole-string converters with
// their buffer growth and allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/ucsconv.h"
#include "test_heap.h"

namespace {

using U16 = std::vector<TAMR_U16>;

// Takes int values so that bytes above 0x7F need no cast at the call. Zero bytes are kept, because
// each value is appended singly: Bytes({0x61, 0}) has size 2.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back((char)c);
  return s;
}

// The cast gives the bytes of a char8_t literal as plain char. The copy ends at the first NUL, so
// a row that needs an embedded NUL builds its std::string with an explicit length instead.
std::string U8(const char8_t *s) { return std::string(reinterpret_cast<const char *>(s)); }
// The terminator is not copied. Tests that hand the units to a function expecting terminated text
// push a 0 themselves.
U16 U16Of(const char16_t *s) {
  U16 out;
  for (; *s; ++s) out.push_back(*s);
  return out;
}

// ---------------------------------------------------------------------------
// UTF-8 to 16 bits

enum class Fn { ToUcs2, CheckUcs2, ToUtf16, CheckUtf16 };

// One input with everything a call must leave behind. At a stop that is not KX_UCS_DONE, out holds
// the units converted before the stop and cursor tells how far the input pointer moved. The check
// functions write nothing, so their rows have room 0 and an empty out.
struct DecodeRow {
  const char *what;
  Fn fn;
  std::string in;
  size_t room;  // output units
  int code;
  size_t cursor;  // input bytes consumed
  U16 out;
};

// The announced length is tested before the continuation bytes: E2 41 is reported as truncated,
// since three bytes are due and two are there, while C3 41 has its two bytes and is illegal. The
// variants also differ in where a bad continuation leaves the cursor: on the bad byte for UTF-16,
// on the lead for UCS-2.
TEST(UcsDecode, EdgeTable) {
  // Two values traced. F0 80 81 81 carries the payload bits 0, 0, 1, 1, which make 1 * 64 + 1 =
  // 0x41. F0 9F 98 80 is U+1F600; less 0x10000 that is 0xF600, whose upper ten bits 0x3D give D83D
  // and whose lower ten bits 0x200 give DE00.
  const DecodeRow rows[] = {
      {"overlong NUL accepted", Fn::ToUcs2, Bytes({0xC0, 0x80}), 4, KX_UCS_DONE, 2, {0x0000}},
      {"overlong 3-byte NUL accepted", Fn::ToUtf16, Bytes({0xE0, 0x80, 0x80}), 4, KX_UCS_DONE, 3, {0x0000}},
      {"overlong 4-byte form accepted", Fn::ToUtf16, Bytes({0xF0, 0x80, 0x81, 0x81}), 4, KX_UCS_DONE, 4, {0x0041}},
      {"C1 lead accepted", Fn::ToUtf16, Bytes({0xC1, 0xBF}), 4, KX_UCS_DONE, 2, {0x007F}},
      {"4-byte form outside UCS-2", Fn::CheckUcs2, Bytes({0xF0, 0x9F, 0x98, 0x80}), 0, KX_UCS_ILLEGAL, 0, {}},
      {"4-byte form in UTF-16", Fn::CheckUtf16, Bytes({0xF0, 0x9F, 0x98, 0x80}), 0, KX_UCS_DONE, 4, {}},
      {"4-byte form to a pair", Fn::ToUtf16, Bytes({0xF0, 0x9F, 0x98, 0x80}), 2, KX_UCS_DONE, 4, {0xD83D, 0xDE00}},
      {"pair without room", Fn::ToUtf16, Bytes({0x61, 0xF0, 0x9F, 0x98, 0x80}), 2, KX_UCS_OUTPUT_FULL, 1, {0x61}},
      {"bad continuation, UTF-16 cursor on it", Fn::ToUtf16, Bytes({0xC3, 0x41}), 4, KX_UCS_ILLEGAL, 1, {}},
      {"bad continuation, UCS-2 cursor on lead", Fn::ToUcs2, Bytes({0xC3, 0x41}), 4, KX_UCS_ILLEGAL, 0, {}},
      {"bad third byte", Fn::ToUtf16, Bytes({0x7A, 0xE2, 0x82, 0x41}), 4, KX_UCS_ILLEGAL, 3, {0x7A}},
      {"cut after lead", Fn::ToUtf16, Bytes({0xC3}), 4, KX_UCS_TRUNCATED, 0, {}},
      {"cut inside 3 bytes", Fn::ToUcs2, Bytes({0x61, 0xE2, 0x82}), 4, KX_UCS_TRUNCATED, 1, {0x61}},
      {"cut before a non-continuation", Fn::CheckUtf16, Bytes({0xE2, 0x41}), 0, KX_UCS_TRUNCATED, 0, {}},
      {"surrogate D800 refused", Fn::ToUtf16, Bytes({0xED, 0xA0, 0x80}), 4, KX_UCS_ILLEGAL, 0, {}},
      {"surrogate DFFF refused in UCS-2", Fn::ToUcs2, Bytes({0xED, 0xBF, 0xBF}), 4, KX_UCS_ILLEGAL, 0, {}},
      {"overlong surrogate refused", Fn::ToUtf16, Bytes({0xF0, 0x8D, 0xA0, 0x80}), 4, KX_UCS_ILLEGAL, 0, {}},
      {"above U+10FFFF", Fn::ToUtf16, Bytes({0xF4, 0x90, 0x80, 0x80}), 4, KX_UCS_ILLEGAL, 0, {}},
      {"U+10FFFF", Fn::ToUtf16, Bytes({0xF4, 0x8F, 0xBF, 0xBF}), 4, KX_UCS_DONE, 4, {0xDBFF, 0xDFFF}},
      {"stray continuation", Fn::ToUtf16, Bytes({0x41, 0x80}), 4, KX_UCS_ILLEGAL, 1, {0x41}},
      {"5-byte lead", Fn::CheckUtf16, Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), 0, KX_UCS_ILLEGAL, 0, {}},
      {"UCS-2 output full", Fn::ToUcs2, U8(u8"aé"), 1, KX_UCS_OUTPUT_FULL, 1, {0x61}},
      {"UCS-2 top of the BMP", Fn::ToUcs2, Bytes({0xEF, 0xBF, 0xBF}), 1, KX_UCS_DONE, 3, {0xFFFF}},
      {"mixed text", Fn::ToUtf16, U8(u8"aé€😀"), 8, KX_UCS_DONE, 10, U16Of(u"aé€😀")},
      {"empty input", Fn::ToUcs2, "", 0, KX_UCS_DONE, 0, {}},
      {"NUL inside the range", Fn::ToUcs2, std::string("a\0b", 3), 4, KX_UCS_DONE, 3, {0x61, 0, 0x62}},
  };
  for (const DecodeRow &r : rows) {
    SCOPED_TRACE(r.what);
    // A std::string would keep a NUL after its data and hide a read at the end. The vector has no
    // such byte.
    std::vector<char> in(r.in.begin(), r.in.end());  // exact size for the sanitizer
    const char *cur = in.data();
    // The extra unit lies outside the limit passed to the converter, so there is an untouched unit
    // to look at even when the output is filled completely or room is 0.
    U16 out(r.room + 1, 0xEEEE);
    TAMR_U16 *o = out.data();
    int code = -1;
    // The two check functions take no output arguments. For them o stays at the start, so the
    // comparisons below see an empty output and an untouched first unit.
    switch (r.fn) {
      case Fn::ToUcs2: code = tts_kx_utf8_to_ucs2(&cur, in.data() + in.size(), &o, out.data() + r.room); break;
      case Fn::CheckUcs2: code = tts_kx_utf8_check(&cur, in.data() + in.size()); break;
      case Fn::ToUtf16: code = tts_kx_utf8_to_utf16(&cur, in.data() + in.size(), &o, out.data() + r.room); break;
      case Fn::CheckUtf16: code = tts_kx_utf8full_check(&cur, in.data() + in.size()); break;
    }
    EXPECT_EQ(code, r.code);
    EXPECT_EQ((size_t)(cur - in.data()), r.cursor);
    EXPECT_EQ(U16(out.data(), o), r.out);
    // This also catches half-written characters. In "pair without room" one unit of two is used,
    // and out[1] must still be 0xEEEE, so the high half may not be stored before the low half is
    // known to fit. It equally shows that no terminator is added.
    EXPECT_EQ(out[(size_t)(o - out.data())], 0xEEEE) << "wrote past the output cursor";
  }
}

// These functions get no end pointer and depend on the terminator to stop them. They return 0 for
// a good character; the check variants return 1 for a bad one.
TEST(UcsDecode, LetterFunctionsReadOnlyTheAnnouncedCharacter) {
  struct Row {
    std::string in;
    int ucs2, utf16;  // codes of the two check_letter variants
    // Checked on failure too. For C3 alone the cursor passes the lead and stops at 1, on the
    // terminator that is no continuation byte; E2 82 stops at 2 in the same way. A stray 80 or the
    // refused surrogate ED A0 80 leaves it at 0.
    size_t advance16;
  } rows[] = {
      {"a", 0, 0, 1},
      {Bytes({0xC3, 0xA9}), 0, 0, 2},
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), 1, 0, 4},
      {Bytes({0xC3}), 1, 1, 1},  // the terminator is not a continuation byte
      {Bytes({0xE2, 0x82}), 1, 1, 2},
      {Bytes({0x80}), 1, 1, 0},
      {Bytes({0xED, 0xA0, 0x80}), 1, 1, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.in));
    std::vector<char> buf(r.in.begin(), r.in.end());
    // The NUL is the last byte of the buffer, so a function that trusted the announced length of a
    // cut character would read outside it.
    buf.push_back(0);
    const char *p = buf.data();
    EXPECT_EQ(tts_kx_utf8_check_letter(&p), r.ucs2);
    // The UCS-2 cursor is compared after a success only; the table says nothing about where a
    // failure leaves it.
    if (r.ucs2 == 0) {
      EXPECT_EQ(p, buf.data() + r.in.size());
    }
    p = buf.data();
    EXPECT_EQ(tts_kx_utf8full_check_letter(&p), r.utf16);
    EXPECT_EQ((size_t)(p - buf.data()), r.advance16);
  }

  // The trailing x shows that exactly the four bytes of the character are consumed.
  const std::string smile = U8(u8"😀x");
  const char *p = smile.c_str();
  // The letter functions are given no output limit, so the caller must have room for two units.
  // The third unit is a guard.
  TAMR_U16 out[3] = {0, 0, 0xEEEE};
  TAMR_U16 *o = out;
  EXPECT_EQ(tts_kx_utf8_letter_to_utf16(&p, &o), 0);
  EXPECT_EQ(o - out, 2);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  EXPECT_EQ(out[2], 0xEEEE);
  EXPECT_EQ(*p, 'x');
  o = out;
  p = smile.c_str();
  // o is not rewound before the next call, yet that result is expected in out[0]. The refused
  // character must therefore leave the output cursor where it was.
  EXPECT_EQ(tts_kx_utf8_letter_to_ucs2(&p, &o), KX_UCS_ILLEGAL);
  const std::string e = U8(u8"éz");
  p = e.c_str();
  EXPECT_EQ(tts_kx_utf8_letter_to_ucs2(&p, &o), 0);
  EXPECT_EQ(out[0], 0x00E9);
  EXPECT_EQ(*p, 'z');
}

// ---------------------------------------------------------------------------
// 16 bits to UTF-8

TEST(UcsEncode, EdgeTable) {
  // The ucs2 flag picks the converter. cursor counts 16-bit units, whereas room and out are
  // measured in bytes.
  struct Row {
    const char *what;
    bool ucs2;
    U16 in;
    size_t room;  // output bytes
    int code;
    size_t cursor;
    std::string out;
  } rows[] = {
      {"lone low surrogate", false, {0xDC00}, 8, KX_UCS_ILLEGAL, 0, ""},
      {"high surrogate last", false, {0x41, 0xD83D}, 8, KX_UCS_TRUNCATED, 1, "A"},
      {"high surrogate before a non-low", false, {0xD83D, 0x41}, 8, KX_UCS_ILLEGAL, 0, ""},
      {"pair", false, {0x41, 0xD83D, 0xDE00}, 8, KX_UCS_DONE, 3, U8(u8"A😀")},
      {"pair without room", false, {0x41, 0xD83D, 0xDE00}, 4, KX_UCS_OUTPUT_FULL, 1, "A"},
      {"2-byte without room", false, {0x00E9}, 1, KX_UCS_OUTPUT_FULL, 0, ""},
      {"all lengths", false, U16Of(u"a\u00e9\u20ac\U0010FFFF"), 16, KX_UCS_DONE, 5, U8(u8"a\u00e9\u20ac\U0010FFFF")},
      {"UCS-2 surrogate refused", true, {0x41, 0xD800, 0xDC00}, 8, KX_UCS_ILLEGAL, 1, "A"},
      {"UCS-2 top", true, {0xFFFF, 0x7FF, 0x80}, 8, KX_UCS_DONE, 3, Bytes({0xEF, 0xBF, 0xBF, 0xDF, 0xBF, 0xC2, 0x80})},
      {"UCS-2 without room", true, {0x20AC}, 2, KX_UCS_OUTPUT_FULL, 0, ""},
      {"NUL unit converted", true, {0x0000}, 2, KX_UCS_DONE, 1, std::string("\0", 1)},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    const TAMR_U16 *cur = r.in.data();
    // One byte more than the converter may use. The fill 0x7E occurs in none of the expected
    // outputs, so a stray write of an output byte cannot pass unnoticed.
    std::string out(r.room + 1, '\x7E');
    char *o = out.data();
    int code = r.ucs2 ? tts_kx_ucs2_to_utf8(&cur, r.in.data() + r.in.size(), &o, out.data() + r.room)
                      : tts_kx_utf16_to_utf8(&cur, r.in.data() + r.in.size(), &o, out.data() + r.room);
    EXPECT_EQ(code, r.code);
    EXPECT_EQ((size_t)(cur - r.in.data()), r.cursor);
    EXPECT_EQ(std::string(out.data(), o), r.out);
    // A character that does not fit may not be written in part. In "pair without room" the A
    // leaves three of the four bytes the pair needs, and out[1] must still hold the fill.
    EXPECT_EQ(out[(size_t)(o - out.data())], '\x7E');
    // The check has no output that could fill up. The rows that end in KX_UCS_OUTPUT_FULL contain
    // valid text, so the check has to reach the end and report KX_UCS_DONE; for the other rows
    // both codes must agree.
    if (!r.ucs2) {
      const TAMR_U16 *c2 = r.in.data();
      int check = tts_kx_utf16_check(&c2, r.in.data() + r.in.size());
      EXPECT_EQ(check, r.code == KX_UCS_OUTPUT_FULL ? KX_UCS_DONE : r.code);
    }
  }
}

// Each code point is split into units by the test's own arithmetic, encoded, measured, compared
// with the UCS-2 encoder where one unit is enough, and decoded again by both decoders.
TEST(UcsRoundTrip, EveryCodePointThroughBothVariants) {
  for (TAMR_U32 cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not characters, and the converters refuse them when they stand alone.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    TAMR_U16 units[2];
    size_t n = 1;
    if (cp > 0xFFFF) {
      // The offset above 0xFFFF has 20 bits, ten for each half. For 0x10FFFF it is 0xFFFFF, which
      // gives 0x3FF twice and so the units DBFF and DFFF.
      units[0] = (TAMR_U16)(0xD800 + ((cp - 0x10000) >> 10));
      units[1] = (TAMR_U16)(0xDC00 + ((cp - 0x10000) & 0x3FF));
      n = 2;
    } else {
      units[0] = (TAMR_U16)cp;
    }
    // Four bytes are the longest form, and no terminator is written, so even the largest code
    // point fits exactly.
    char utf8[4];
    const TAMR_U16 *in = units;
    char *o = utf8;
    ASSERT_EQ(tts_kx_utf16_to_utf8(&in, units + n, &o, utf8 + 4), 0) << std::hex << cp;
    const size_t len = (size_t)(o - utf8);
    // The expected length pins the encoder to the shortest form. Without it an overlong result
    // could still survive the trip back, since the decoder accepts such forms.
    ASSERT_EQ(len, cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u) << std::hex << cp;
    if (cp <= 0xFFFF) {
      // A single unit needs at most three bytes, so a longer result would be reported as full
      // output here.
      char again[3];
      in = units;
      o = again;
      ASSERT_EQ(tts_kx_ucs2_to_utf8(&in, units + 1, &o, again + 3), 0);
      ASSERT_EQ(std::string(again, o), std::string(utf8, len));
    }
    TAMR_U16 back[2] = {0, 0};
    const char *c = utf8;
    TAMR_U16 *b = back;
    ASSERT_EQ(tts_kx_utf8_to_utf16(&c, utf8 + len, &b, back + 2), 0) << std::hex << cp;
    ASSERT_EQ((size_t)(b - back), n);
    ASSERT_EQ(back[0], units[0]);
    if (n == 2) {
      ASSERT_EQ(back[1], units[1]);
    }
    c = utf8;
    b = back;
    // One unit of room is enough for anything UCS-2 can hold. Above 0xFFFF the answer must be the
    // illegal character and not a full output, which would invite a retry with a larger buffer.
    ASSERT_EQ(tts_kx_utf8_to_ucs2(&c, utf8 + len, &b, back + 1), cp > 0xFFFF ? KX_UCS_ILLEGAL : KX_UCS_DONE);
  }
}

// ---------------------------------------------------------------------------
// Counting and resynchronising

// A NUL-terminated copy of exactly the right size, so that reading past the
// terminator is caught by the sanitizer.
struct CStr {
  explicit CStr(const std::string &s) : buf(s.begin(), s.end()) { buf.push_back(0); }
  // The pointer is valid only while the object lives, so tests keep the CStr in a named variable.
  const char *p() const { return buf.data(); }
  std::vector<char> buf;
};

// The counters move the pointer they are given: one past the terminator on success, or to the
// start of the refused character when they return -1.
TEST(UcsCount, Utf8Counters) {
  struct Row {
    std::string s;
    // utf16Bytes is bytes, not units, and leaves out the terminator: the text with the emoji has
    // three single units and a pair, five units or 10 bytes.
    long ucs2Chars, fullChars, utf16Bytes;
    // Used for the counters whose expected value is -1. In the emoji row the UCS-2 counter stops
    // at 1 + 2 + 3 = 6, while the other two run on to the end.
    size_t badAt;  // cursor after -1 (for the counters that refuse)
  } rows[] = {
      {"", 0, 0, 0, 0},
      {U8(u8"aé€"), 3, 3, 6, 0},
      {U8(u8"aé€😀"), -1, 4, 10, 6},
      {Bytes({0x61, 0x80, 0x62}), -1, -1, -1, 1},
      {Bytes({0x61, 0xE2}), -1, -1, -1, 1},        // terminator inside a character
      {Bytes({0x61, 0xF0, 0x9F}), -1, -1, -1, 1},
      {Bytes({0xC3, 0x41}), 1, 1, 2, 0},           // continuation bytes are not checked
      {Bytes({0xFE}), -1, -1, -1, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.s));
    CStr c(r.s);
    const char *p = c.p();
    struct {
      long (*fn)(const char **);
      long want;
    } counters[] = {{tts_kx_utf8_char_count, r.ucs2Chars},
                    {tts_kx_utf8full_char_count, r.fullChars},
                    {tts_kx_utf8_utf16_byte_count, r.utf16Bytes}};
    for (auto &k : counters) {
      // The previous counter moved the pointer, so each one starts afresh.
      p = c.p();
      EXPECT_EQ(k.fn(&p), k.want);
      EXPECT_EQ((size_t)(p - c.p()), k.want < 0 ? r.badAt : r.s.size() + 1);
    }
  }

  struct Letter {
    int lead;
    long ucs2, full;
  } letters[] = {{0x41, 1, 1}, {0x80, 0, 0}, {0xC0, 2, 2}, {0xE0, 3, 3}, {0xF0, 0, 4}, {0xF7, 0, 4}, {0xF8, 0, 0}};
  for (const Letter &l : letters) {
    // The byte after the lead is the terminator, so a right answer such as 3 for E0 can come from
    // the lead alone.
    char s[2] = {(char)l.lead, 0};
    const char *p = s;
    EXPECT_EQ(tts_kx_utf8_letter_byte_count(&p), l.ucs2) << std::hex << l.lead;
    EXPECT_EQ(tts_kx_utf8full_letter_byte_count(&p), l.full) << std::hex << l.lead;
    EXPECT_EQ(p, s);
  }
}

// The four counters judge surrogates with different strictness. The two that compute UTF-8 sizes
// refuse any unpaired one, while the character and byte counters let a high surrogate before an
// ordinary unit through.
TEST(UcsCount, SixteenBitCounters) {
  struct Row {
    const char *what;
    U16 s;
    long ucs2Bytes, utf16Bytes;  // UTF-8 bytes needed
    size_t badAt;
    // The byteLen values are a sum over the units: 4 for a high surrogate, 0 for a low one, 2 for
    // others. That gives 2 + 4 + 0 = 6 for the pair and 4 + 2 = 6 for a high one before 0x41, so
    // this is no test of valid pairing.
    long chars, byteLen;
  } rows[] = {
      {"empty", {}, 0, 0, 0, 0, 0},
      {"BMP", {0x41, 0xE9, 0x20AC}, 6, 6, 0, 3, 6},
      {"pair", {0x41, 0xD83D, 0xDE00}, -1, 5, 1, 2, 6},
      {"lone low", {0x41, 0xDC00}, -1, -1, 1, -1, 2},
      {"high before a non-low", {0xD83D, 0x41}, -1, -1, 0, 1, 6},
      {"high before the terminator", {0x41, 0xD83D}, -1, -1, 1, -1, 6},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    U16 s = r.s;
    s.push_back(0);
    const TAMR_U16 *p = s.data();
    EXPECT_EQ(tts_kx_ucs2_utf8_byte_count(&p), r.ucs2Bytes);
    EXPECT_EQ((size_t)(p - s.data()), r.ucs2Bytes < 0 ? r.badAt : r.s.size() + 1);
    p = s.data();
    EXPECT_EQ(tts_kx_utf16_utf8_byte_count(&p), r.utf16Bytes);
    if (r.utf16Bytes < 0) {
      EXPECT_EQ((size_t)(p - s.data()), r.badAt);
    } else {
      EXPECT_EQ((size_t)(p - s.data()), r.s.size() + 1);
    }
    p = s.data();
    EXPECT_EQ(tts_kx_utf16_char_count(&p), r.chars);
    // The pointer is passed by address but must come back unmoved, unlike with the two counters
    // above.
    EXPECT_EQ(p, s.data());
    EXPECT_EQ(tts_kx_utf16_byte_count(s.data()), r.byteLen);
  }
  const TAMR_U16 units[] = {0x41, 0xD800, 0xDC00};
  EXPECT_EQ(tts_kx_utf16_letter_byte_count(&units[0]), 2);
  EXPECT_EQ(tts_kx_utf16_letter_byte_count(&units[1]), 4);
  EXPECT_EQ(tts_kx_utf16_letter_byte_count(&units[2]), 0);
}

// The search takes a range and returns its end when nothing fits. The UTF-8 variants judge the
// lead byte alone: the full one stops at F0 although 0x41 after it is no continuation byte.
TEST(UcsSync, FirstPositionThatCanStartACharacter) {
  const std::string s = Bytes({0x80, 0xBF, 0xF0, 0x41});
  const char *b = s.data(), *e = b + s.size();
  EXPECT_EQ(tts_kx_utf8_sync(b, e), b + 3);      // F0 cannot start a UCS-2 character
  EXPECT_EQ(tts_kx_utf8full_sync(b, e), b + 2);
  EXPECT_EQ(tts_kx_utf8_sync(b, b + 2), b + 2);  // none: the end
  EXPECT_EQ(tts_kx_utf8_sync(e, e), e);

  // For UTF-16 the following unit matters too. In DC00 D800 DC00 the high surrogate at 1 qualifies
  // because a low one follows, but in UCS-2 none of the three can start a character and the result
  // is the end, 3.
  struct Row {
    U16 s;
    size_t ucs2, utf16;
  } rows[] = {
      {{0x41}, 0, 0},
      {{0xDC00, 0xD800, 0xDC00}, 3, 1},  // lone low skipped, the pair found
      {{0xD800, 0xD801, 0x41}, 2, 2},    // unpaired highs skipped
      {{0xDC00, 0xD800}, 2, 2},          // high in the last position: the end
  };
  for (const Row &r : rows) {
    const TAMR_U16 *p = r.s.data(), *end = p + r.s.size();
    EXPECT_EQ((size_t)(tts_kx_ucs2_sync(p, end) - p), r.ucs2);
    EXPECT_EQ((size_t)(tts_kx_utf16_sync(p, end) - p), r.utf16);
  }
}

// ---------------------------------------------------------------------------
// Whole strings

class UcsStringTest : public ::testing::Test {
 protected:
  // The allocator draws on the test heap, which lets the tests ask for block sizes and call
  // counts. Without a working allocator no later step makes sense, hence the ASSERT.
  void SetUp() override { ASSERT_EQ(tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine()), 0); }
  // Buffers returned by the converters belong to the test and go back through the allocator that
  // made them.
  void Free(void *p) { tts_kx_OOCAllocator_Free(&alloc, p); }
  // Declared before alloc, so it is destroyed after it.
  kxtest::TestHeap heap;
  OOCAllocator alloc{};
};

// Reads up to the first zero unit, so the buffer must be terminated. Units left over from a longer
// earlier text behind the terminator are not seen.
U16 UnitsOf(const TAMR_U16 *p) {
  U16 out;
  for (; *p; ++p) out.push_back(*p);
  return out;
}

// buf and size are passed in and out. The size is in bytes and includes the terminator: two units
// and the final zero take 3 * 2 = 6.
TEST_F(UcsStringTest, Utf8ToUtf16AllocatesGrowsAndKeeps) {
  TAMR_U16 *buf = nullptr;
  size_t size = 0;
  // With no buffer to use and no allocator to make one, the call has to fail and leave both
  // variables as they were.
  EXPECT_EQ(tts_kx_utf8_str_to_utf16(nullptr, U8(u8"aé").c_str(), &buf, &size), KX_OOC_LIMIT);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0u);

  ASSERT_EQ(tts_kx_utf8_str_to_utf16(&alloc, U8(u8"aé").c_str(), &buf, &size), 0);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(heap.SizeOf(buf), 6u);
  EXPECT_EQ(buf[0], 0x0061);
  EXPECT_EQ(buf[1], 0x00E9);
  EXPECT_EQ(buf[2], 0x0000);

  // Shorter text fits: same buffer, same recorded size, also without allocator.
  TAMR_U16 *kept = buf;
  ASSERT_EQ(tts_kx_utf8_str_to_utf16(nullptr, "z", &buf, &size), 0);
  EXPECT_EQ(buf, kept);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(UnitsOf(buf), U16{0x7A});

  // One unit, a pair and one unit plus the terminator make 5 units or 10 bytes, more than the 6
  // recorded, so the buffer grows. It may move, and kept must not be used from here on.
  ASSERT_EQ(tts_kx_utf8_str_to_utf16(&alloc, U8(u8"x😀€").c_str(), &buf, &size), 0);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(UnitsOf(buf), U16Of(u"x😀€"));

  // Empty input into an existing buffer writes the terminator alone.
  ASSERT_EQ(tts_kx_utf8_str_to_utf16(nullptr, "", &buf, &size), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(size, 10u);
  Free(buf);

  TAMR_U16 *empty = nullptr;
  size_t emptySize = 0;
  // Even an empty text needs a place for its terminator, so a null buffer without an allocator is
  // refused here as well.
  EXPECT_EQ(tts_kx_utf8_str_to_utf16(nullptr, "", &empty, &emptySize), KX_OOC_LIMIT);
  ASSERT_EQ(tts_kx_utf8_str_to_utf16(&alloc, "", &empty, &emptySize), 0);
  EXPECT_EQ(emptySize, 2u);
  EXPECT_EQ(heap.SizeOf(empty), 2u);
  EXPECT_EQ(empty[0], 0);
  Free(empty);
}

TEST_F(UcsStringTest, AllFourConvertersOnTheSameText) {
  const std::string utf8 = U8(u8"Grüße, €5");
  const U16 utf16 = U16Of(u"Grüße, €5");
  TAMR_U16 *w = nullptr;
  size_t wSize = 0;
  ASSERT_EQ(tts_kx_utf8_str_to_ucs2(&alloc, utf8.c_str(), &w, &wSize), 0);
  EXPECT_EQ(UnitsOf(w), utf16);
  // Nine characters and the terminator, 20 bytes. The UTF-8 form of the same text takes 6 + 2 * 2
  // + 3 = 13 bytes and one for the NUL.
  EXPECT_EQ(wSize, (utf16.size() + 1) * 2);
  char *n = nullptr;
  size_t nSize = 0;
  ASSERT_EQ(tts_kx_ucs2_str_to_utf8(&alloc, w, &n, &nSize), 0);
  EXPECT_EQ(std::string(n), utf8);
  EXPECT_EQ(nSize, utf8.size() + 1);
  Free(w);
  Free(n);

  const std::string smile8 = U8(u8"a😀b");
  const U16 smile16 = U16Of(u"a😀b");
  // The old buffer has been freed. Pointer and size are both cleared, since a recorded size would
  // make the converter write into it again.
  w = nullptr;
  wSize = 0;
  ASSERT_EQ(tts_kx_utf8_str_to_utf16(&alloc, smile8.c_str(), &w, &wSize), 0);
  EXPECT_EQ(UnitsOf(w), smile16);
  n = nullptr;
  nSize = 0;
  ASSERT_EQ(tts_kx_utf16_str_to_utf8(&alloc, w, &n, &nSize), 0);
  EXPECT_EQ(std::string(n), smile8);
  EXPECT_EQ(nSize, 7u);
  Free(n);
  // A pair is no UCS-2 text.
  n = nullptr;
  nSize = 0;
  // w from the successful UTF-16 conversion is reused as input, which is why it is freed only
  // after this call.
  EXPECT_EQ(tts_kx_ucs2_str_to_utf8(&alloc, w, &n, &nSize), KX_OOC_ARGUMENT);
  EXPECT_EQ(n, nullptr);
  Free(w);

  TAMR_U16 *u = nullptr;
  size_t uSize = 0;
  EXPECT_EQ(tts_kx_utf8_str_to_ucs2(&alloc, smile8.c_str(), &u, &uSize), KX_OOC_ARGUMENT);
  EXPECT_EQ(u, nullptr);
  EXPECT_EQ(uSize, 0u);

  char *e = nullptr;
  size_t eSize = 0;
  const TAMR_U16 none[] = {0};
  ASSERT_EQ(tts_kx_utf16_str_to_utf8(&alloc, none, &e, &eSize), 0);
  EXPECT_EQ(eSize, 1u);
  EXPECT_EQ(e[0], 0);
  Free(e);
}

// The converters work in two steps: a counter finds the size needed, then the text is converted.
// The step that notices a bad character decides whether the buffer has already grown.
TEST_F(UcsStringTest, BadCharactersBeforeAndAfterGrowing) {
  // Refused by the counter: nothing allocated, buffer and size unchanged.
  TAMR_U16 *buf = nullptr;
  size_t size = 0;
  EXPECT_EQ(tts_kx_utf8_str_to_utf16(&alloc, "ab\x80", &buf, &size), KX_OOC_ARGUMENT);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(heap.AllocCalls(), 0);
  const TAMR_U16 lone[] = {0x41, 0xDC00, 0};
  char *n = nullptr;
  size_t nSize = 0;
  EXPECT_EQ(tts_kx_utf16_str_to_utf8(&alloc, lone, &n, &nSize), KX_OOC_ARGUMENT);
  EXPECT_EQ(n, nullptr);

  // Passed by the counter, refused by the conversion: the grown buffer is
  // reported.
  EXPECT_EQ(tts_kx_utf8_str_to_utf16(&alloc, "x\xC3\x41", &buf, &size), KX_OOC_ARGUMENT);
  ASSERT_NE(buf, nullptr);
  // The counter takes C3 41 for one two-byte character, so with x and the terminator it asks for
  // three units.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(heap.SizeOf(buf), 6u);
  EXPECT_EQ(tts_kx_utf8_str_to_ucs2(&alloc, "\xED\xA0\x80", &buf, &size), KX_OOC_ARGUMENT);
  Free(buf);

  EXPECT_EQ(tts_kx_utf8_str_to_utf16(&alloc, nullptr, &buf, &size), KX_OOC_ARGUMENT);
}

TEST_F(UcsStringTest, AnOddRecordedSizeHasNoRoomForTheTerminator) {
  // 5 bytes hold two units but not their 2-byte terminator.
  auto *buf = static_cast<TAMR_U16 *>(tts_kx_OOCAllocator_Malloc(&alloc, 5, nullptr));
  TAMR_U16 *orig = buf;
  size_t size = 5;
  // "ab" needs 6 bytes. Rounding 5 down to two whole units would leave the terminator outside the
  // block.
  EXPECT_EQ(tts_kx_utf8_str_to_utf16(nullptr, "ab", &buf, &size), KX_OOC_LIMIT);
  EXPECT_EQ(buf, orig);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(tts_kx_utf8_str_to_utf16(nullptr, "a", &buf, &size), 0);
  ASSERT_EQ(tts_kx_utf8_str_to_utf16(&alloc, "ab", &buf, &size), 0);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(UnitsOf(buf), (U16{0x61, 0x62}));
  Free(buf);

  // The same for an empty text into a buffer too small for any terminator.
  buf = static_cast<TAMR_U16 *>(tts_kx_OOCAllocator_Malloc(&alloc, 1, nullptr));
  size = 1;
  EXPECT_EQ(tts_kx_utf8_str_to_utf16(nullptr, "", &buf, &size), KX_OOC_LIMIT);
  Free(buf);
}

TEST(UcsStringFaults, AllocatorFailuresAreReturnedAndLeaveTheBuffer) {
  // The common signature with void ** lets converters with different output types share one table.
  struct Case {
    const char *name;
    std::function<int(OOCAllocator *, void **, size_t *)> run;
  };
  // Static, so that the lambdas below can use it without a capture. bmp16 exists beside it because
  // the UCS-2 converter refuses the pair in this text.
  static const U16 text16 = [] {
    U16 t = U16Of(u"ü😀");
    t.push_back(0);
    return t;
  }();
  static const U16 bmp16 = [] {
    U16 t = U16Of(u"ü€");
    t.push_back(0);
    return t;
  }();
  const Case cases[] = {
      {"utf8 to ucs2",
       [](OOCAllocator *a, void **b, size_t *s) {
         return tts_kx_utf8_str_to_ucs2(a, "abc\xC3\xA9", reinterpret_cast<TAMR_U16 **>(b), s);
       }},
      {"utf8 to utf16",
       [](OOCAllocator *a, void **b, size_t *s) {
         return tts_kx_utf8_str_to_utf16(a, "\xF0\x9F\x98\x80", reinterpret_cast<TAMR_U16 **>(b), s);
       }},
      {"ucs2 to utf8",
       [](OOCAllocator *a, void **b, size_t *s) {
         return tts_kx_ucs2_str_to_utf8(a, bmp16.data(), reinterpret_cast<char **>(b), s);
       }},
      {"utf16 to utf8",
       [](OOCAllocator *a, void **b, size_t *s) {
         return tts_kx_utf16_str_to_utf8(a, text16.data(), reinterpret_cast<char **>(b), s);
       }},
      {"empty", [](OOCAllocator *a, void **b, size_t *s) {
         return tts_kx_utf8_str_to_utf16(a, "", reinterpret_cast<TAMR_U16 **>(b), s);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh and grown buffers both.
    for (bool grow : {false, true}) {
      // The allocator is built inside the lambda on the heap that is passed in, and the result is
      // returned so that the sweep can see whether this run failed.
      kxtest::FaultSweep([&](kxtest::TestHeap &h) -> TAMR_ERROR {
        OOCAllocator alloc;
        tts_kx_OOCAllocator_ConOnHeap(&alloc, h.Engine());
        void *buf = nullptr;
        size_t size = 0;
        if (grow) {
          int code = 0;
          buf = tts_kx_OOCAllocator_Malloc(&alloc, 2, &code);
          // The preparing allocation can fail too. The run then ends before the converter is
          // called.
          if (buf == nullptr) return (TAMR_ERROR)code;
          size = 1;  // too small for anything but a UTF-8 terminator
        }
        void *before = buf;
        int code = c.run(&alloc, &buf, &size);
        // The texts are valid, so running out of memory is the one failure to expect. The old
        // pointer and size must survive it, or the caller could no longer free or reuse the
        // buffer.
        if (code != 0) {
          EXPECT_EQ(code, KX_OOC_RESOURCE);
          EXPECT_EQ(buf, before);
          EXPECT_EQ(size, grow ? 1u : 0u);
        }
        tts_kx_OOCAllocator_Free(&alloc, buf);
        return (TAMR_ERROR)code;
      });
    }
  }
}

// ---------------------------------------------------------------------------
// Checks naming an argument

TEST(UcsChecks, NamedStringsLettersAndIsUtf8) {
  struct Row {
    std::string s;
    int valid;
  } rows[] = {
      {"", 1},
      {U8(u8"Grüße 😀"), 1},
      {Bytes({0xC0, 0x80}), 1},  // overlong, accepted
      {Bytes({0xC3}), 0},
      {Bytes({0x61, 0xED, 0xA0, 0x80}), 0},
      {Bytes({0xF4, 0x90, 0x80, 0x80}), 0},
      {Bytes({0xFF}), 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.s));
    CStr c(r.s);
    EXPECT_EQ(tts_kx_string_is_utf8(c.p()), r.valid);
    EXPECT_EQ(tts_kx_utf8_check_named_string(c.p(), "pIn"), r.valid ? 0 : KX_OOC_ARGUMENT);
  }
  // A null string is answered with 0, not treated as empty text, which would be valid.
  EXPECT_EQ(tts_kx_string_is_utf8(nullptr), 0);

  // The limit counts characters, not bytes: a, b and the emoji are three characters in six bytes,
  // and the cut lead after them is reached with a limit of 4.
  const CStr mixed(std::string("ab") + U8(u8"😀") + Bytes({0xC3}));
  EXPECT_EQ(tts_kx_utf8_check_named_letters(mixed.p(), 3, "pIn"), 0);  // the bad byte is the 4th character
  EXPECT_EQ(tts_kx_utf8_check_named_letters(mixed.p(), 4, "pIn"), KX_OOC_ARGUMENT);
  // A count beyond the string stops at the terminator.
  const CStr shortText("ab");
  EXPECT_EQ(tts_kx_utf8_check_named_letters(shortText.p(), 50, "pIn"), 0);
}

}  // namespace
