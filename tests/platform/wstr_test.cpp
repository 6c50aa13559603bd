// Wide-string functions over 16-bit units and 32-bit wchar_t values.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <cstring>
#include <vector>

#include "platform/wstr.h"

namespace {

using U16 = std::vector<TAMR_U16>;

// A terminated 16-bit string from a list of units.
U16 W(std::initializer_list<TAMR_U16> units) {
  // The appended 0 is what the functions under test stop at, so the vector is one unit longer than
  // the list: W({0xD83D}) holds two units.
  U16 v(units);
  v.push_back(0);
  return v;
}

// Goes through unsigned char, so a byte of 0x80 or more would be zero-extended and not
// sign-extended. The empty string gives a vector with just the terminator.
U16 W(const char *ascii) {
  U16 v;
  for (; *ascii; ++ascii) v.push_back((TAMR_U16)(unsigned char)*ascii);
  v.push_back(0);
  return v;
}

TEST(WideString, CopyConcatAndLength) {
  // 0x5A5A marks units that no call has written; later checks read one unit past the expected end
  // to catch an overrun.
  U16 dst(12, 0x5A5A);
  // The temporary vector from W lives until the end of the full expression, so its data pointer is
  // valid for the whole call. Both copy and concatenation return the destination.
  EXPECT_EQ(tts_kx_WZ_wcscpy(dst.data(), W("ab").data()), dst.data());
  EXPECT_EQ(tts_kx_WZ_wcscat(dst.data(), W("cd").data()), dst.data());
  // Five units are compared, so the terminator counts as well as the four letters.
  EXPECT_EQ(U16(dst.begin(), dst.begin() + 5), W("abcd"));
  EXPECT_EQ(tts_kx_WZ_wcslen(dst.data()), 4u);
  EXPECT_EQ(tts_kx_ucs2len(dst.data()), 4);
  EXPECT_EQ(tts_kx_WZ_wcslen(W("").data()), 0u);

  // The n-copies pad with 0 and leave a source of n units or more unterminated.
  std::fill(dst.begin(), dst.end(), 0x5A5A);
  // With n 5 and two letters, three zeros fill up the count, and the sixth unit keeps its marker
  // because exactly n units are written.
  tts_kx_WZ_wcsncpy(dst.data(), W("ab").data(), 5);
  EXPECT_EQ(U16(dst.begin(), dst.begin() + 6), (U16{'a', 'b', 0, 0, 0, 0x5A5A}));
  std::fill(dst.begin(), dst.end(), 0x5A5A);
  // Three of six units are taken. The marker at index 3 shows that no terminator was added.
  tts_kx_ucs2ncpy(dst.data(), W("abcdef").data(), 3);
  EXPECT_EQ(U16(dst.begin(), dst.begin() + 4), (U16{'a', 'b', 'c', 0x5A5A}));

  // ucs2ncat always terminates.
  U16 cat = W("xy");
  // The resize keeps "xy" and its terminator and puts seven marker units behind them.
  cat.resize(10, 0x5A5A);
  // Here n limits only the units taken from the source; the terminator comes on top. Two old
  // units, two new ones and the 0 fill indexes 0 to 4, and index 5 keeps its marker.
  tts_kx_ucs2ncat(cat.data(), W("abcdef").data(), 2);
  EXPECT_EQ(U16(cat.begin(), cat.begin() + 6), (U16{'x', 'y', 'a', 'b', 0, 0x5A5A}));
  // A source shorter than n is not padded, unlike in the n-copies: one 'q' and one 0 are written
  // although n is 5.
  tts_kx_ucs2ncat(cat.data(), W("q").data(), 5);
  EXPECT_EQ(U16(cat.begin(), cat.begin() + 7), (U16{'x', 'y', 'a', 'b', 'q', 0, 0x5A5A}));
}

TEST(WideString, SearchTable) {
  // The string is named, not a temporary, because the expected results are pointers into it. Its
  // terminator is at index 5.
  const U16 s = W({'a', 'b', 0x1234, 'a', 'c'});
  EXPECT_EQ(tts_kx_WZ_wcschr(s.data(), 'b'), s.data() + 1);
  EXPECT_EQ(tts_kx_WZ_wcschr(s.data(), 0x11234), s.data() + 2);  // low 16 bits
  // Searching for 0 finds the terminator and does not report a miss.
  EXPECT_EQ(tts_kx_WZ_wcschr(s.data(), 0), s.data() + 5);
  EXPECT_EQ(tts_kx_WZ_wcschr(s.data(), 'z'), nullptr);
  EXPECT_EQ(tts_kx_ucs2chr(s.data(), 'a'), s.data());
  EXPECT_EQ(tts_kx_ucs2chr(s.data(), 0), s.data() + 5);
  EXPECT_EQ(tts_kx_ucs2rchr(s.data(), 'a'), s.data() + 3);
  // 0x10063 cut to 16 bits is 0x63, the letter 'c' at index 4.
  EXPECT_EQ(tts_kx_ucs2chr(s.data(), 0x10063), s.data() + 4);
  const U16 ab = W("ab");
  EXPECT_EQ(tts_kx_ucs2rchr(ab.data(), 'a'), ab.data());  // the first unit counts
  EXPECT_EQ(tts_kx_ucs2rchr(ab.data(), 0), ab.data() + 2);
  EXPECT_EQ(tts_kx_ucs2rchr(ab.data(), 'c'), nullptr);

  const U16 hay = W("abcabd");
  const U16 empty = W("");
  // The attempt at index 0 matches "ab" and then fails on 'c', so the search has to start again
  // further on to reach index 3.
  EXPECT_EQ(tts_kx_WZ_wcsstr(hay.data(), W("abd").data()), hay.data() + 3);
  EXPECT_EQ(tts_kx_WZ_wcsstr(hay.data(), W("abx").data()), nullptr);
  // The two searches differ on an empty needle: this one returns the start of the text, even when
  // the text is empty too, while tts_kx_ucs2str below returns null.
  EXPECT_EQ(tts_kx_WZ_wcsstr(hay.data(), empty.data()), hay.data());
  EXPECT_EQ(tts_kx_WZ_wcsstr(empty.data(), empty.data()), empty.data());
  EXPECT_EQ(tts_kx_ucs2str(hay.data(), W("ca").data()), hay.data() + 2);
  EXPECT_EQ(tts_kx_ucs2str(hay.data(), empty.data()), nullptr);
  EXPECT_EQ(tts_kx_ucs2str(empty.data(), W("a").data()), nullptr);
  // The text ends while the needle still has a unit left, so its terminator must count as a
  // mismatch.
  EXPECT_EQ(tts_kx_ucs2str(W("ab").data(), W("abc").data()), nullptr);
}

TEST(WideString, Utf16CharacterSearch) {
  // Both pairs share the high half 0xD83D, so a search that compared just the first unit would
  // stop at index 0 instead of 2.
  const U16 s = W({0xD83D, 0xDE01, 0xD83D, 0xDE00, 'x'});
  const U16 grin = W({0xD83D, 0xDE00});
  EXPECT_EQ(tts_kx_utf16chr(s.data(), grin.data()), s.data() + 2);
  EXPECT_EQ(tts_kx_utf16chr(s.data(), W({0xD83D, 0xDE02}).data()), nullptr);
  EXPECT_EQ(tts_kx_utf16chr(s.data(), W({0xD83D}).data()), nullptr);  // half a pair never matches
  // A lone low half is looked up as a single unit, and is found even inside a pair.
  EXPECT_EQ(tts_kx_utf16chr(s.data(), W({0xDE00}).data()), s.data() + 3);
  EXPECT_EQ(tts_kx_utf16chr(s.data(), W("x").data()), s.data() + 4);
  EXPECT_EQ(tts_kx_utf16chr(s.data(), W("y").data()), nullptr);
}

TEST(WideString, Compare) {
  // The results are differences of the first unequal units, not just signs: 0xFF00 - 0x41 is
  // 0xFEBF, and a string that ends early gives 0 - 'c'. The field cmp is for the unlimited compare
  // and ncmp for both limited ones. In "abc" against "abd" with n 2 the difference lies beyond the
  // limit, so ncmp is 0 while cmp is -1.
  struct Row {
    U16 a, b;
    unsigned long n;
    int cmp, ncmp;
  } rows[] = {
      {W({0xFF00}), W({0x41}), 5, 0xFEBF, 0xFEBF},  // unsigned units
      {W("abc"), W("abc"), 5, 0, 0},
      {W("abc"), W("abd"), 2, -1, 0},
      {W("ab"), W("abc"), 5, -'c', -'c'},
      {W("abc"), W("ab"), 3, 'c', 'c'},
      {W(""), W(""), 4, 0, 0},
      {W("a"), W("b"), 0, -1, 0},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(tts_kx_WZ_wcscmp(r.a.data(), r.b.data()), r.cmp);
    EXPECT_EQ(tts_kx_WZ_wcsncmp(r.a.data(), r.b.data(), r.n), r.ncmp);
    EXPECT_EQ(tts_kx_ucs2ncmp(r.a.data(), r.b.data(), r.n), r.ncmp);
  }
  // The n-compares stop after a terminator in a, whatever follows it in memory.
  const TAMR_U16 a[] = {'a', 0, 'x'};
  const TAMR_U16 b[] = {'a', 0, 'y'};
  // A limit of 3 alone would reach index 2, where 'x' and 'y' differ by -1; the shared 0 at index
  // 1 has to end the compare first.
  EXPECT_EQ(tts_kx_WZ_wcsncmp(a, b, 3), 0);
  EXPECT_EQ(tts_kx_ucs2ncmp(a, b, 3), 0);
}

TEST(WideString, ConversionsBetweenWidths) {
  U16 dst(8, 0x5A5A);
  // Values that do not fit in 16 bits turn into '?', while 0xFFFF, the largest that fits, passes
  // unchanged.
  const wchar_t wide[] = {0x1F600, 0x41, (wchar_t)0xFFFFFFFF, 0xFFFF, 0};
  tts_kx_WZ_wcscpy_from_wchart(dst.data(), wide);
  EXPECT_EQ(U16(dst.begin(), dst.begin() + 5), W({'?', 'A', '?', 0xFFFF}));
  tts_kx_WZ_wcscat_from_wchart(dst.data(), L"b");
  EXPECT_EQ(U16(dst.begin(), dst.begin() + 6), W({'?', 'A', '?', 0xFFFF, 'b'}));

  // The array starts uninitialised, so the 0 read at index 2 must come from the copy itself.
  wchar_t w32[8];
  tts_kx_WZ_wcscpy_to_wchart(w32, W({0xFFE9, 'a'}).data());
  EXPECT_EQ(w32[0], (wchar_t)0xFFE9);  // zero-extended
  EXPECT_EQ(w32[1], L'a');
  EXPECT_EQ(w32[2], 0);
  tts_kx_WZ_wcscat_to_wchart(w32, W("z").data());
  // The literal is split because a hex escape takes every hex digit that follows, and 'a' is one.
  EXPECT_EQ(std::wcscmp(w32, L"\xFFE9" L"az"), 0);

  // The byte 0xE9 read as signed is -23, which in 16 bits is 0xFFE9 and not 0x00E9.
  tts_kx_WZ_wcscpy_from_char(dst.data(), "\xE9" "a");
  EXPECT_EQ(U16(dst.begin(), dst.begin() + 3), W({0xFFE9, 'a'}));  // signed bytes
  tts_kx_WZ_wcscat_from_char(dst.data(), "\x7F");
  EXPECT_EQ(U16(dst.begin(), dst.begin() + 4), W({0xFFE9, 'a', 0x7F}));
  std::fill(dst.begin(), dst.end(), 0x5A5A);
  tts_kx_WZ_wcsncpy_from_char(dst.data(), "\x80" "bc", 5);
  EXPECT_EQ(U16(dst.begin(), dst.begin() + 6), (U16{0xFF80, 'b', 'c', 0, 0, 0x5A5A}));
  std::fill(dst.begin(), dst.end(), 0x5A5A);
  tts_kx_WZ_wcsncpy_from_char(dst.data(), "abc", 2);
  EXPECT_EQ(U16(dst.begin(), dst.begin() + 3), (U16{'a', 'b', 0x5A5A}));

  char bytes[8];
  // Units up to 0xFF become that byte and larger ones become '?'. The n-copy tested below differs:
  // it keeps the low byte.
  tts_kx_WZ_wcscpy_to_char(bytes, W({'a', 0xFF, 0x100, 0x141}).data());
  EXPECT_STREQ(bytes, "a\xFF??");
  tts_kx_WZ_wcscat_to_char(bytes, W({0x263A, 'z'}).data());
  EXPECT_STREQ(bytes, "a\xFF???z");
}

TEST(WideString, NCopyToBytes) {
  struct Row {
    U16 src;
    unsigned long n;
    // In the first row the low byte of 0x100 is 0, which ends the copy, so 0x42 is not reached and
    // zeros fill the rest. In the second, 0x142 is cut to 0x42, 'B'.
    std::vector<char> out;  // the n bytes, then the untouched guard
  } rows[] = {
      {W({0x41, 0x100, 0x42}), 4, {'A', 0, 0, 0, 'x'}},  // U+0100 ends the copy
      {W({0x41, 0x142, 0x43}), 4, {'A', 'B', 'C', 0, 'x'}},  // low bytes only
      {W("abcdef"), 3, {'a', 'b', 'c', 'x'}},
      {W(""), 2, {0, 0, 'x'}},
      {W("ab"), 0, {'x'}},
  };
  for (const Row &r : rows) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The result points n bytes on, however short the source is; with n 0 it is the buffer itself.
    EXPECT_EQ(tts_kx_WZ_wcsncpy_to_char(buf, r.src.data(), r.n), buf + r.n);
    EXPECT_EQ(std::vector<char>(buf, buf + r.out.size()), r.out) << r.n;
  }
}

TEST(WideString, NumberParsing) {
  EXPECT_EQ(tts_kx_WZ_wtol(W(" \t\n-42x").data()), -42);
  EXPECT_EQ(tts_kx_WZ_wtol(W("+7").data()), 7);
  EXPECT_EQ(tts_kx_WZ_wtol(W({0x3000, '5'}).data()), 0);  // only ASCII white space
  // The low byte of 0x0132 is 0x32, the digit '2', so a parser that looked at low bytes alone
  // would return 12.
  EXPECT_EQ(tts_kx_WZ_wtol(W({'1', 0x0132}).data()), 1);  // U+0132 is no digit
  EXPECT_EQ(tts_kx_WZ_wtol(W("-").data()), 0);
  // 4294967297 is 2^32 + 1, which leaves 1 in the low half.
  EXPECT_EQ(tts_kx_WZ_wtoi(W("4294967297").data()), 1);  // low 32 bits

  struct Row {
    U16 s;
    int base;
    long value;
    // Offset in units at which parsing stops. It is 0 when no number is found, even after skipped
    // blanks or a sign, as for " +", and also for a bare "0x" or an unsupported base. "  -0x1A"
    // stops at 7: two blanks, the sign, the prefix and two digits.
    long endAt;
  } rows[] = {
      {W({'1', 0x0130}), 10, 1, 1},
      {W("  -0x1A"), 16, -26, 7},
      {W("0x"), 16, 0, 0},
      {W("0x1f"), 0, 31, 4},
      {W("017"), 0, 15, 3},
      {W("19"), 0, 19, 2},
      {W("12"), 1, 0, 0},
      {W("12"), 37, 0, 0},
      {W("12"), -2, 0, 0},
      {W("zZ"), 36, 35 * 36 + 35, 2},
      {W({'1', 0x0131}), 36, 1, 1},  // a unit above 0xFF ends the number even when its low byte is a letter
      {W(" +"), 10, 0, 0},
      {W("99999999999999999999"), 10, LONG_MAX, 20},
      {W("-99999999999999999999"), 10, LONG_MIN, 21},
      {W("9223372036854775808"), 10, LONG_MAX, 19},
      {W("-9223372036854775808"), 10, LONG_MIN, 20},
  };
  for (const Row &r : rows) {
    TAMR_U16 *end = nullptr;
    EXPECT_EQ(tts_kx_WZ_wcstol(r.s.data(), &end, r.base), r.value) << r.base;
    // Overflowing rows still expect the end after the last digit: the value is clamped, but the
    // remaining digits are consumed.
    EXPECT_EQ(end - r.s.data(), r.endAt);
  }
  TAMR_U16 *end = nullptr;
  // The minus sign negates in unsigned arithmetic, so -1 wraps to the largest value.
  EXPECT_EQ(tts_kx_WZ_wcstoul(W("-1").data(), &end, 10), ULONG_MAX);
  EXPECT_EQ(tts_kx_WZ_wcstoul(W("18446744073709551615").data(), &end, 10), ULONG_MAX);
  // One more than the maximum is clamped and does not wrap to 0.
  EXPECT_EQ(tts_kx_WZ_wcstoul(W("18446744073709551616").data(), &end, 10), ULONG_MAX);
  // The end pointer is optional.
  EXPECT_EQ(tts_kx_WZ_wcstoul(W("ff").data(), nullptr, 16), 255ul);
}

TEST(WideString, ThirtyTwoBitStrings) {
  wchar_t dst[12];
  std::wmemset(dst, L'#', 12);
  tts_kx_extstdlib_wcscpy(dst, L"ab");
  tts_kx_extstdlib_wcscat(dst, L"cd");
  EXPECT_EQ(std::wcscmp(dst, L"abcd"), 0);
  EXPECT_EQ(tts_kx_extstdlib_wcslen(dst), 4);

  std::wmemset(dst, L'#', 12);
  tts_kx_extstdlib_wcsncpy(dst, L"ab", 4);
  // wmemcmp is used because wcscmp would stop at the first 0 and miss both the padding and the '#'
  // after it.
  EXPECT_EQ(std::wmemcmp(dst, L"ab\0\0#", 5), 0);

  // wcsncat pads a short source with 0 and leaves a long one unterminated.
  std::wmemset(dst, L'#', 12);
  dst[0] = 0;
  tts_kx_extstdlib_wcsncat(dst, L"ab", 1);
  EXPECT_EQ(std::wmemcmp(dst, L"a#", 2), 0);
  std::wmemset(dst, L'#', 12);
  dst[0] = L'x';
  dst[1] = 0;
  // The count starts at the old terminator: 'a', 'b' and two zeros go to indexes 1 to 4, and index
  // 5 keeps its '#'.
  tts_kx_extstdlib_wcsncat(dst, L"ab", 4);
  EXPECT_EQ(std::wmemcmp(dst, L"xab\0\0#", 6), 0);

  const wchar_t *hay = L"abcabd";
  EXPECT_EQ(tts_kx_extstdlib_wcschr(hay, L'c'), hay + 2);
  EXPECT_EQ(tts_kx_extstdlib_wcschr(hay, 0), hay + 6);
  EXPECT_EQ(tts_kx_extstdlib_wcschr(hay, L'z'), nullptr);
  EXPECT_EQ(tts_kx_extstdlib_wcsstr(hay, L"abd"), hay + 3);
  EXPECT_EQ(tts_kx_extstdlib_wcsstr(hay, L""), hay);
  EXPECT_EQ(tts_kx_extstdlib_wcsstr(hay, L"x"), nullptr);

  const wchar_t two[] = {2, 0}, five[] = {5, 0}, neg[] = {-1, 0}, big[] = {0x7FFFFFFF, 0};
  // These compares return -1, 0 or 1, not the difference of -3 that the 16-bit functions would
  // give.
  EXPECT_EQ(tts_kx_extstdlib_wcscmp(two, five), -1);
  EXPECT_EQ(tts_kx_extstdlib_wcscmp(five, two), 1);
  EXPECT_EQ(tts_kx_extstdlib_wcscmp(L"ab", L"ab"), 0);
  EXPECT_EQ(tts_kx_extstdlib_wcscmp(L"ab", L"abc"), -1);
  EXPECT_EQ(tts_kx_extstdlib_wcscmp(neg, two), -1);  // signed values
  EXPECT_EQ(tts_kx_extstdlib_wcscmp(big, neg), 1);   // no wrap of the difference
}

}  // namespace
