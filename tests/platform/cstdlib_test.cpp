// Tests of the engine's standard library layer: where it follows the C
// library, and the points where it deliberately does not.
#include "platform/cstdlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- Memory ----

// Copies and fills of every length around the word sizes and at every
// alignment, against a byte-by-byte model.
TEST(CstdlibMemory, CopyFillCompareAtAllAlignments) {
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (size_t off = 0; off < 8; ++off) {
    for (size_t n = 0; n <= 70; ++n) {
      SCOPED_TRACE(testing::Message() << "off " << off << " n " << n);
      // The 16 spare bytes leave room for the largest offset of 7 and for guard bytes of 0xEE on
      // both sides. The source starts at offset 3 while the target moves from 0 to 7, so equal and
      // unequal alignments both occur.
      std::vector<unsigned char> src(n + 16), dst(n + 16, 0xEE);
      for (auto &b : src) b = static_cast<unsigned char>(rng());
      EXPECT_EQ(tts_kx_cstdlib_memcpy(dst.data() + off, src.data() + 3, n), dst.data() + off);
      EXPECT_EQ(0, std::memcmp(dst.data() + off, src.data() + 3, n));
      EXPECT_EQ(0xEE, dst[off + n]);  // nothing written past the end
      if (off > 0) {
        EXPECT_EQ(0xEE, dst[off - 1]);
      }

      EXPECT_EQ(tts_kx_cstdlib_memset(dst.data() + off, 0x1A5, n), dst.data() + off);  // low byte only
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(0xA5, dst[off + i]);
      EXPECT_EQ(0xEE, dst[off + n]);

      EXPECT_EQ(0, tts_kx_cstdlib_memcmp(src.data() + off, src.data() + off, n));
      if (n > 0) {
        std::vector<unsigned char> other(src.begin() + off, src.begin() + off + n);
        // Flipping the top bit of the last byte changes it by exactly 128, so 0x10 becomes 0x90
        // and the result must be -128. A compare that stops before the last byte, or returns just
        // a sign, fails.
        other[n - 1] = static_cast<unsigned char>(other[n - 1] ^ 0x80);
        int expect = src[off + n - 1] - other[n - 1];
        EXPECT_EQ(expect, tts_kx_cstdlib_memcmp(src.data() + off, other.data(), n));
      }
    }
  }
}

TEST(CstdlibMemory, CompareReturnsByteDifference) {
  EXPECT_EQ(0, tts_kx_cstdlib_memcmp("a", "b", 0));
  // Bytes count as unsigned: 195 - 97 = 98. With signed char the result would be negative.
  EXPECT_EQ(0xC3 - 'a', tts_kx_cstdlib_memcmp("\xC3", "a", 1));
  // The difference is in the tenth byte, 'b' - 'd', behind the first eight, so a compare by words
  // also has to finish the rest byte by byte.
  EXPECT_EQ(-2, tts_kx_cstdlib_memcmp("12345678ab", "12345678ad", 10));
  EXPECT_EQ(0, tts_kx_cstdlib_memcmp("ab\0x", "ab\0y", 3));  // NUL is an ordinary byte
}

// Overlapping ranges: memmove keeps the source bytes; memcpy copies from
// the first byte to the last, so a destination just above the source
// repeats the first bytes.
TEST(CstdlibMemory, OverlappingCopies) {
  // The largest reach is 40 + 200 = 240, inside the 256 bytes. Shifts from 1 to 40 cover overlaps
  // smaller than, equal to and larger than a machine word.
  for (size_t shift = 1; shift <= 40; ++shift) {
    for (size_t n : {1, 7, 8, 9, 31, 40, 70, 200}) {
      SCOPED_TRACE(testing::Message() << "shift " << shift << " n " << n);
      std::vector<unsigned char> base(256);
      // Counting from 1 wraps to 0 at the last element, so all 256 values differ and each byte
      // shows where it came from.
      std::iota(base.begin(), base.end(), 1);

      std::vector<unsigned char> up = base, down = base, cpy = base, model = base;
      tts_kx_cstdlib_memmove(up.data() + shift, up.data(), n);
      EXPECT_EQ(0, std::memcmp(up.data() + shift, base.data(), n));
      tts_kx_cstdlib_memmove(down.data(), down.data() + shift, n);
      EXPECT_EQ(0, std::memcmp(down.data(), base.data() + shift, n));

      tts_kx_cstdlib_memcpy(cpy.data() + shift, cpy.data(), n);
      // The model reads bytes it has already written: with shift 1 and n 3, 1 2 3 4 becomes 1 1 1
      // 1. A word-wise copy has to give the same result. The comparison covers the whole array, so
      // a stray write outside the range shows too.
      for (size_t i = 0; i < n; ++i) model[shift + i] = model[i];
      EXPECT_EQ(model, cpy);
      // Downwards the first-to-last copy is a move.
      std::vector<unsigned char> low = base;
      tts_kx_cstdlib_memcpy(low.data(), low.data() + shift, n);
      EXPECT_EQ(0, std::memcmp(low.data(), base.data() + shift, n));
    }
  }
}

TEST(CstdlibMemory, Memchr) {
  const char text[] = "abc\0def";
  EXPECT_EQ(text + 5, tts_kx_cstdlib_memchr(text, 'e', sizeof text));
  EXPECT_EQ(text + 3, tts_kx_cstdlib_memchr(text, 0, sizeof text));
  // The first five bytes are a, b, c, NUL and d; the 'e' at index 5 is just outside and must not
  // be found.
  EXPECT_EQ(nullptr, tts_kx_cstdlib_memchr(text, 'e', 5));
  EXPECT_EQ(text + 1, tts_kx_cstdlib_memchr(text, 0x100 + 'b', 3));  // low byte of c
}

// ---- Strings ----

TEST(CstdlibString, StrlenAtEveryAlignmentAndLength) {
  alignas(16) char buf[80];
  for (size_t off = 0; off < 16; ++off) {
    for (size_t len = 0; len < 40; ++len) {
      // The buffer is refilled in each round, so the single NUL is the one placed below. The
      // farthest is at 15 + 39 = 54, inside the 80 bytes.
      std::memset(buf, 'x', sizeof buf);
      buf[off + len] = 0;
      ASSERT_EQ(len, tts_kx_cstdlib_strlen(buf + off)) << "off " << off;
    }
  }
  EXPECT_EQ(2u, tts_kx_cstdlib_strlen("\x80\xFF"));  // high bytes are not terminators
}

TEST(CstdlibString, CopyAndConcatenate) {
  char buf[16];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(buf, tts_kx_cstdlib_strcpy(buf, "abc"));
  EXPECT_STREQ("abc", buf);
  EXPECT_EQ(buf, tts_kx_cstdlib_strcat(buf, "de"));
  EXPECT_STREQ("abcde", buf);
  // The limit counts the characters taken from the source; the terminator is written in addition.
  // Two of "fghij" are appended, giving seven characters and a NUL.
  EXPECT_EQ(buf, tts_kx_cstdlib_strncat(buf, "fghij", 2));
  EXPECT_STREQ("abcdefg", buf);
  tts_kx_cstdlib_strncat(buf, "", 5);
  tts_kx_cstdlib_strncat(buf, "xyz", 0);
  EXPECT_STREQ("abcdefg", buf);
}

TEST(CstdlibString, StrncpyPadsButDoesNotTerminateALongSource) {
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  // The limit here is the exact number of bytes written: two characters and four zeros. The last
  // two bytes keep their fill, so padding beyond 6 would show.
  EXPECT_EQ(buf, tts_kx_cstdlib_strncpy(buf, "ab", 6));
  EXPECT_EQ(0, std::memcmp(buf, "ab\0\0\0\0ZZ", 8));

  std::memset(buf, 'Z', sizeof buf);
  tts_kx_cstdlib_strncpy(buf, "abcdef", 4);
  EXPECT_EQ(0, std::memcmp(buf, "abcdZZZZ", 8));
  tts_kx_cstdlib_strncpy(buf, "abcd", 4);  // exactly n bytes: no terminator either
  EXPECT_EQ(0, std::memcmp(buf, "abcdZZZZ", 8));
}

// One pair of strings for two functions: n applies to strncmp alone, while strcmp looks at the
// whole strings. The two results can therefore disagree, as for "abc" and "abd" with n = 2, where
// they are -1 and 0.
struct CompareCase {
  const char *a;
  const char *b;
  size_t n;
  int strcmpResult;   // only the sign, as -1, 0 or 1
  int strncmpResult;  // the byte difference
};

TEST(CstdlibString, StrcmpGivesOnlyTheSignStrncmpTheDifference) {
  // If one string ends first, its NUL takes part as 0: "ab" against "abc" gives 0 - 'c' = -99 from
  // strncmp and just -1 from strcmp. An n beyond the end, such as 9 for two equal strings of
  // three, has no effect.
  const CompareCase cases[] = {
      {"a", "b", 1, -1, -1},
      {"b", "a", 1, 1, 1},
      {"ab", "ad", 2, -1, -2},
      {"\xC3", "a", 1, 1, 0xC3 - 'a'},  // unsigned bytes: 0xC3 is above ASCII
      {"a", "\xFF", 1, -1, 'a' - 0xFF},
      {"abc", "abc", 9, 0, 0},
      {"abc", "abd", 2, -1, 0},  // differs after n
      {"ab", "abc", 5, -1, -'c'},
      {"abc", "ab", 5, 1, 'c'},
      {"", "", 1, 0, 0},
      {"x", "y", 0, -1, 0},  // n = 0
      {"z", "a", 1, 1, 'z' - 'a'},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << "\" n " << c.n);
    EXPECT_EQ(c.strcmpResult, tts_kx_cstdlib_strcmp(c.a, c.b));
    EXPECT_EQ(c.strncmpResult, tts_kx_cstdlib_strncmp(c.a, c.b, c.n));
  }
}

TEST(CstdlibString, StrncmpStopsAfterANulInTheFirstString) {
  // Bytes after the common terminator are never compared.
  EXPECT_EQ(0, tts_kx_cstdlib_strncmp("ab\0x", "ab\0y", 4));
}

TEST(CstdlibString, CharacterSearches) {
  // Offsets in this string: commas at 1, 3 and 4, the 'c' at 5 and the terminator at 6, which both
  // searches treat as part of the string.
  const char *s = "a,b,,c";
  EXPECT_EQ(s + 1, tts_kx_cstdlib_strchr(s, ','));
  EXPECT_EQ(s + 4, tts_kx_cstdlib_strrchr(s, ','));
  EXPECT_EQ(s + 6, tts_kx_cstdlib_strchr(s, 0));   // the terminator
  EXPECT_EQ(s + 6, tts_kx_cstdlib_strrchr(s, 0));
  EXPECT_EQ(nullptr, tts_kx_cstdlib_strchr(s, 'z'));
  EXPECT_EQ(nullptr, tts_kx_cstdlib_strrchr(s, 'z'));
  EXPECT_EQ(s + 5, tts_kx_cstdlib_strchr(s, 0x100 + 'c'));  // low byte of c
  const char *hi = "ab\xE9x";
  EXPECT_EQ(hi + 2, tts_kx_cstdlib_strchr(hi, -23));  // (char)0xE9 passed sign-extended
  EXPECT_EQ(hi + 2, tts_kx_cstdlib_strchr(hi, 0xE9));
}

TEST(CstdlibString, SpanFunctionsUseTheWholeByteRange) {
  // The bytes are C3 A9 C3, then z, a semicolon and x. Values above 0x7F occur in both the text
  // and the sets, so a set lookup that took char as signed would go wrong. With an empty set
  // strspn stops at once and strcspn runs to the terminator.
  const char *s = "\xC3\xA9\xC3z;x";
  EXPECT_EQ(3u, tts_kx_cstdlib_strspn(s, "\xA9\xC3"));
  EXPECT_EQ(0u, tts_kx_cstdlib_strspn(s, ""));
  EXPECT_EQ(6u, tts_kx_cstdlib_strspn("aaaaaa", "a"));  // stops at the terminator
  EXPECT_EQ(4u, tts_kx_cstdlib_strcspn(s, ";"));
  EXPECT_EQ(6u, tts_kx_cstdlib_strcspn(s, ""));
  EXPECT_EQ(1u, tts_kx_cstdlib_strcspn(s, "\xA9"));
  EXPECT_EQ(s + 4, tts_kx_cstdlib_strpbrk(s, ";x"));
  EXPECT_EQ(nullptr, tts_kx_cstdlib_strpbrk(s, "q"));
  EXPECT_EQ(nullptr, tts_kx_cstdlib_strpbrk(s, ""));
}

TEST(CstdlibString, Strstr) {
  const char *hay = "aaab abab";
  EXPECT_EQ(hay, tts_kx_cstdlib_strstr(hay, ""));
  // The attempt at index 0 matches two letters and then fails on the third, so the search has to
  // go on from index 1, not from where the mismatch was.
  EXPECT_EQ(hay + 1, tts_kx_cstdlib_strstr(hay, "aab"));
  EXPECT_EQ(hay + 5, tts_kx_cstdlib_strstr(hay, "abab"));
  EXPECT_EQ(hay + 2, tts_kx_cstdlib_strstr(hay, "ab\0zz"));  // the needle ends at its NUL
  EXPECT_EQ(nullptr, tts_kx_cstdlib_strstr(hay, "ababa"));  // runs past the end
  EXPECT_EQ(nullptr, tts_kx_cstdlib_strstr("", "a"));
  const char *empty = "";
  EXPECT_EQ(empty, tts_kx_cstdlib_strstr(empty, ""));
}

// ---- Character classes ----

TEST(CstdlibCtype, ClassesFollowTheAsciiTableOnly) {
  // fn is the function under test and model the reference for it; both are compared as true or
  // false, since the functions return table bits and not 1.
  struct Cls {
    int (*fn)(int);
    bool (*model)(int);
  };
  // Model: the C library's classification of the POSIX locale for ASCII.
  const Cls classes[] = {
      {tts_kx_cstdlib_isupper, [](int c) { return std::isupper(c) != 0; }},
      {tts_kx_cstdlib_islower, [](int c) { return std::islower(c) != 0; }},
      {tts_kx_cstdlib_isalpha, [](int c) { return std::isalpha(c) != 0; }},
      {tts_kx_cstdlib_isdigit, [](int c) { return std::isdigit(c) != 0; }},
      {tts_kx_cstdlib_isalnum, [](int c) { return std::isalnum(c) != 0; }},
      {tts_kx_cstdlib_isspace, [](int c) { return std::isspace(c) != 0; }},
      {tts_kx_cstdlib_ispunct, [](int c) { return std::ispunct(c) != 0; }},
      {tts_kx_cstdlib_iscntrl, [](int c) { return std::iscntrl(c) != 0; }},
      {tts_kx_cstdlib_isgraph, [](int c) { return std::isgraph(c) != 0; }},
      {tts_kx_cstdlib_isprint, [](int c) { return std::isprint(c) != 0; }},
      {tts_kx_cstdlib_isxdigit, [](int c) { return std::isxdigit(c) != 0; }},
  };
  for (size_t k = 0; k < std::size(classes); ++k) {
    for (int c = 0; c < 0x80; ++c) {
      ASSERT_EQ(classes[k].model(c), classes[k].fn(c) != 0) << "class " << k << " byte " << c;
    }
    // For the upper half the expected result is written out as 0 and the C library is not asked,
    // so no byte from 0x80 on belongs to a class, whatever the locale says.
    for (int c = 0x80; c < 0x100; ++c) {
      ASSERT_EQ(0, classes[k].fn(c)) << "class " << k << " byte " << c;
    }
  }
}

TEST(CstdlibCtype, ResultsAreTableBitsOfTheLowByte) {
  EXPECT_EQ(0, tts_kx_cstdlib_isalpha(0xC4));
  EXPECT_EQ(0, tts_kx_cstdlib_isalpha(static_cast<signed char>(0xC4)));
  EXPECT_NE(0, tts_kx_cstdlib_isspace(0x0B));
  EXPECT_NE(0, tts_kx_cstdlib_isprint(' '));
  EXPECT_EQ(0, tts_kx_cstdlib_isgraph(' '));
  EXPECT_NE(0, tts_kx_cstdlib_isdigit(0x130));  // low byte '0'
  // Code that compares such a result with 1 fails: the functions give different non-zero values,
  // here 0x80, 0x02 and 0x04. They have to be tested against 0.
  EXPECT_EQ(0x80, tts_kx_cstdlib_isxdigit('a'));  // the bits themselves, not 1
  EXPECT_EQ(0x02, tts_kx_cstdlib_isalpha('a'));
  EXPECT_EQ(0x04, tts_kx_cstdlib_isalnum('7'));
  EXPECT_EQ(0x40, tts_kx_cstdlib_isprint(' '));
  // The table entry of the blank has two bits set, 0x40 and 0x08, while isprint returned 0x40
  // alone. A result is thus the entry cut down to the bits of the class asked for.
  EXPECT_EQ(0x48, _zmit_pctype[' ']);
}

TEST(CstdlibCtype, CaseMappingWorksOnTheWholeArgument) {
  EXPECT_EQ('a', tts_kx_cstdlib_tolower('A'));
  EXPECT_EQ('z', tts_kx_cstdlib_tolower('Z'));
  // '@' and '[' are the direct neighbours of 'A' and 'Z', and '`' and '{' those of 'a' and 'z', so
  // a range that is one too wide fails here.
  EXPECT_EQ('@', tts_kx_cstdlib_tolower('@'));
  EXPECT_EQ('[', tts_kx_cstdlib_tolower('['));
  EXPECT_EQ(0xC9, tts_kx_cstdlib_tolower(0xC9));        // no Latin-1 letters
  EXPECT_EQ(0x141 + 32, tts_kx_cstdlib_tolower(0x141));  // low byte 'A': the sum, not a byte
  EXPECT_EQ('A', tts_kx_cstdlib_toupper('a'));
  EXPECT_EQ('`', tts_kx_cstdlib_toupper('`'));
  EXPECT_EQ('{', tts_kx_cstdlib_toupper('{'));
  EXPECT_EQ(0x161 - 32, tts_kx_cstdlib_toupper(0x161));
  // The low byte of -1 is 0xFF, which is no letter, so the value comes back unchanged.
  EXPECT_EQ(-1, tts_kx_cstdlib_tolower(-1));
}

// ---- Tokens ----

TEST(CstdlibString, StrtokRSkipsDelimitersAndKeepsTheCursorAtTheEnd) {
  // A writable array is needed, because the function cuts tokens by writing a NUL over the
  // delimiter. Here 'a' is at 2, its comma at 3 and 'b' at 4, so after the first token the cursor
  // is at 4.
  char text[] = ",,a,b";
  char *cursor = nullptr;
  char *t = tts_kx_extstdlib_strtok_r(text, ",", &cursor);
  ASSERT_NE(nullptr, t);
  EXPECT_STREQ("a", t);
  EXPECT_EQ(text + 4, cursor);  // after the delimiter that was cut
  t = tts_kx_extstdlib_strtok_r(nullptr, ",", &cursor);
  ASSERT_NE(nullptr, t);
  EXPECT_STREQ("b", t);
  EXPECT_EQ(text + 5, cursor);  // no delimiter follows: at the terminator
  // Once the text is used up the cursor stays on the terminator, so further calls keep returning
  // null and do not run past the end.
  EXPECT_EQ(nullptr, tts_kx_extstdlib_strtok_r(nullptr, ",", &cursor));
  EXPECT_EQ(text + 5, cursor);

  char text2[] = "  x; y;;";
  char stale[] = "stale";
  cursor = stale;  // not used: s is given
  EXPECT_STREQ("x", tts_kx_extstdlib_strtok_r(text2, " ;", &cursor));
  EXPECT_STREQ("y", tts_kx_extstdlib_strtok_r(nullptr, " ;", &cursor));
  // After "y" the semicolon at 6 has been cut and the cursor is at 7, on the last one. The next
  // call skips it, finds no token and must leave the cursor at 7.
  char *before = cursor;
  EXPECT_EQ(nullptr, tts_kx_extstdlib_strtok_r(nullptr, " ;", &cursor));  // only delimiters left
  EXPECT_EQ(before, cursor);
  // Without a string and without a cursor there is nothing to go on with, and the answer is null.
  EXPECT_EQ(nullptr, tts_kx_extstdlib_strtok_r(nullptr, " ;", nullptr));
}

// ---- Numbers ----

struct StrtolCase {
  // endOffset is counted from the start of text, with leading white space and sign included. It is
  // 0 when no number was found, even if blanks or a sign were passed on the way.
  const char *text;
  int base;
  long value;
  size_t endOffset;
};

TEST(CstdlibNumber, Strtol) {
  // On overflow the value is clamped but the digits are still read to the end: twenty nines give
  // the largest long and an end offset of 20. Letters count from 10 to 35 in either case, so "zZ"
  // in base 36 is 35 * 36 + 35 = 1295. The expected limits need a 64-bit long.
  const StrtolCase cases[] = {
      {"  -0x1A", 16, -26, 7},
      {"0x", 16, 0, 0},  // no digit after the prefix: end at the start
      {"12", 1, 0, 0},
      {"12", 37, 0, 0},
      {"12", -2, 0, 0},  // negative base, compared as unsigned
      {"99999999999999999999", 10, 0x7fffffffffffffffL, 20},
      {"-99999999999999999999", 10, -0x7fffffffffffffffL - 1, 21},
      {"9223372036854775807", 10, 0x7fffffffffffffffL, 19},
      {"9223372036854775808", 10, 0x7fffffffffffffffL, 19},  // above the largest long: clamped
      {"-9223372036854775808", 10, -0x7fffffffffffffffL - 1, 20},
      {"-9223372036854775809", 10, -0x7fffffffffffffffL - 1, 20},
      {"18446744073709551615", 10, 0x7fffffffffffffffL, 20},
      {"\t\n\v\f\r +17x", 0, 17, 9},
      {"017", 0, 15, 3},
      {"0X1f", 0, 31, 4},
      {"0", 0, 0, 1},
      {"08", 0, 0, 1},  // octal stops at 8
      {"0x1f", 10, 0, 1},
      {"zZ", 36, 35 * 36 + 35, 2},
      {"1010", 2, 10, 4},
      {"-", 10, 0, 0},
      {"+ 5", 10, 0, 0},
      {"", 10, 0, 0},
      {"\xA0" "5", 10, 0, 0},  // 0xA0 is no white space here
      {"ffffffffffffffffff", 16, 0x7fffffffffffffffL, 18},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" base " << c.base);
    char *end = nullptr;
    EXPECT_EQ(c.value, tts_kx_cstdlib_strtol(c.text, &end, c.base));
    // Pointers are compared, not characters, so an end that stops at an equal character elsewhere
    // does not pass.
    EXPECT_EQ(c.text + c.endOffset, end);
  }
  EXPECT_EQ(26, tts_kx_cstdlib_strtol("1a", nullptr, 16));  // end may be null
}

TEST(CstdlibNumber, Strtoul) {
  // A minus sign negates modulo 2^64, so "-2" becomes 2^64 - 2. Overflow is settled before the
  // sign: "-99999999999999999999999" stays at all bits set, where negating the clamped value would
  // give 1.
  const struct {
    const char *text;
    int base;
    unsigned long value;
    size_t endOffset;
  } cases[] = {
      {"-1", 10, ~0ul, 2},
      {"-2", 10, ~0ul - 1, 2},
      {"18446744073709551615", 10, ~0ul, 20},
      {"18446744073709551616", 10, ~0ul, 20},
      {"99999999999999999999999", 10, ~0ul, 23},
      {"-99999999999999999999999", 10, ~0ul, 24},  // an overflow stays all bits set
      {"0xffffffffffffffff", 0, ~0ul, 18},
      {"10000000000000000", 16, ~0ul, 17},
      {"9223372036854775808", 10, 0x8000000000000000ul, 19},  // no long clamp for unsigned
      {"x", 10, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" base " << c.base);
    char *end = nullptr;
    EXPECT_EQ(c.value, tts_kx_cstdlib_strtoul(c.text, &end, c.base));
    EXPECT_EQ(c.text + c.endOffset, end);
  }
}

// Unlike strtol these two do not clamp. The int version keeps the low 32 bits, so 4294967297 =
// 2^32 + 1 becomes 1 and 2147483648 becomes the smallest int. One sign at most is read: "+-7" has
// no digit after the plus and gives 0.
TEST(CstdlibNumber, AtolAndAtoiWrapWithoutOverflowCheck) {
  EXPECT_EQ(-12, tts_kx_cstdlib_atoi(" \n\t-12abc"));
  EXPECT_EQ(7, tts_kx_cstdlib_atoi("+7"));
  EXPECT_EQ(0, tts_kx_cstdlib_atoi("+-7"));
  EXPECT_EQ(0, tts_kx_cstdlib_atoi("x7"));
  EXPECT_EQ(1, tts_kx_cstdlib_atoi("4294967297"));             // low 32 bits
  EXPECT_EQ(-2147483647 - 1, tts_kx_cstdlib_atoi("2147483648"));
  EXPECT_EQ(4294967297L, tts_kx_cstdlib_atol("4294967297"));
  EXPECT_EQ(1, tts_kx_cstdlib_atol("18446744073709551617"));   // wraps modulo 2^64
  EXPECT_EQ(-0x7fffffffffffffffL - 1, tts_kx_cstdlib_atol("-9223372036854775808"));

  EXPECT_EQ(5, tts_kx_cstdlib_abs(-5));
  EXPECT_EQ(5, tts_kx_cstdlib_abs(5));
  EXPECT_EQ(1L << 40, tts_kx_cstdlib_labs(-(1L << 40)));
}

TEST(CstdlibNumber, WzAtoiAndAtou) {
  // Both accept a plus sign, but just the signed version accepts a minus; for the unsigned one
  // "-5" holds no digits and gives 0. Where a sign plays no part they compute the same 32 bits,
  // which is why 4294967295 reads as -1 in one and as itself in the other.
  const struct {
    const char *text;
    int atoi;
    unsigned atou;
  } cases[] = {
      {"  -42abc", -42, 0},
      {"\t+42", 42, 42},
      {"-", 0, 0},
      {"+", 0, 0},
      {"x1", 0, 0},
      {"\n5", 0, 0},  // only blanks and tabs are skipped
      {"-5", -5, 0},
      {"--5", 0, 0},
      {"4294967295", -1, 4294967295u},
      {"4294967297", 1, 1u},  // 32-bit arithmetic wraps
      {"007", 7, 7},
      {"", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    EXPECT_EQ(c.atoi, tts_kx_WZ_atoi(c.text));
    EXPECT_EQ(c.atou, tts_kx_WZ_atou(c.text));
  }
  // Null is accepted and counts as a text without a number, unlike the usual contract of the C
  // library's atoi.
  EXPECT_EQ(0, tts_kx_WZ_atoi(nullptr));
  EXPECT_EQ(0u, tts_kx_WZ_atou(nullptr));
}

TEST(CstdlibNumber, WzItoaAndUtoa) {
  // With radix 10 a negative value gets a minus sign; with 16 its bits are written as unsigned, so
  // -1 gives eight f. An invalid radix is replaced by 10 before that choice, which is why -42 with
  // radix 1 is written with its sign.
  const struct {
    int value;
    int radix;
    const char *text;
  } signedCases[] = {
      {-255, 10, "-255"},
      {255, 16, "ff"},
      {0, 2, "0"},
      {0, 10, "0"},
      {35, 36, "z"},
      {5, 2, "101"},
      {2147483647, 10, "2147483647"},
      {-2147483647 - 1, 10, "-2147483648"},
      {-1, 16, "ffffffff"},  // only radix 10 writes a sign
      {42, 0, "42"},         // radix outside 2..36 is taken as 10
      {-42, 1, "-42"},
  };
  for (const auto &c : signedCases) {
    // The longest result is 32 binary digits plus the terminator, so 40 bytes are enough. The fill
    // of 'Z' makes a missing terminator show as extra characters.
    char buf[40];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(buf, tts_kx_WZ_itoa(c.value, buf, c.radix));
    EXPECT_STREQ(c.text, buf) << c.value << " radix " << c.radix;
  }
  char buf[40];
  EXPECT_STREQ("4294967295", tts_kx_WZ_utoa(4294967295u, buf, 10));
  EXPECT_STREQ("11111111111111111111111111111111", tts_kx_WZ_utoa(4294967295u, buf, 2));
  EXPECT_STREQ("1z141z3", tts_kx_WZ_utoa(4294967295u, buf, 36));
  EXPECT_STREQ("0", tts_kx_WZ_utoa(0, buf, 16));
}

// ---- Case-insensitive compares ----

TEST(CstdlibCompare, WzStricmpOverSignedBytes) {
  // The result is the difference of the lower-cased bytes, taken as signed char. 0xC3 is -61, so
  // against 'a' it gives -61 - 97 = -158; 0xFF is -1, so 'a' against it gives 98. Letters are
  // folded before subtracting: 'x' against 'Y' is 'x' - 'y' = -1.
  const struct {
    const char *a;
    const char *b;
    TAMR_U32 n;
    int stricmp;
    int strnicmp;
  } cases[] = {
      {"ABC", "abd", 2, -1, 0},
      {"ABC", "abc", 3, 0, 0},
      {"abc", "ABC", 100, 0, 0},
      {"\xC3", "a", 1, -61 - 'a', -61 - 'a'},  // signed: 0xC3 orders before ASCII
      {"a", "\xFF", 1, 'a' + 1, 'a' + 1},
      {"ab", "abc", 3, -'c', -'c'},
      {"[", "a", 1, '[' - 'a', '[' - 'a'},     // '[' is not a letter
      {"x", "Y", 0, -1, 0},                    // n = 0
      {"\xC9", "\xE9", 1, 0xC9 - 0xE9, 0xC9 - 0xE9},  // no Latin-1 case folding
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
    EXPECT_EQ(c.stricmp, tts_kx_WZ_stricmp(c.a, c.b));
    EXPECT_EQ(c.strnicmp, tts_kx_WZ_strnicmp(c.a, c.b, c.n));
  }
  EXPECT_LT(tts_kx_WZ_stricmp("\xC3", "a"), 0);
  // The same two strings are ordered the other way round by strcmp. A list sorted with one
  // function must not be searched with the other once it holds bytes above 0x7F.
  EXPECT_GT(tts_kx_cstdlib_strcmp("\xC3", "a"), 0);  // unlike the unsigned compare
}

// ---- Lower-casing of single characters ----

struct MapCase {
  int in;
  int out;
};

TEST(CstdlibLower, Windows1252) {
  // ASCII capitals and 0xC0 to 0xDE without 0xD7 move up by 32, and 0x8A and 0x8C by 16. 0x9F
  // gives -1, the byte 0xFF as a signed char, while 0xC0 gives the positive 0xE0. Results thus
  // come with either sign, and a caller that needs a byte has to mask them.
  const MapCase cases[] = {
      {0x41, 0x61}, {0x5A, 0x7A}, {0x40, 0x40}, {0x5B, 0x5B}, {0x61, 0x61},
      {0xC0, 0xE0}, {0xC9, 0xE9}, {0xD6, 0xF6}, {0xD7, 0xD7}, {0xD8, 0xF8},
      {0xDE, 0xFE}, {0xDF, 0xDF}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x8E},
      {0x9F, -1},   {0xFF, 0xFF}, {0xE9, 0xE9},
      {-55, -23},   // the byte 0xC9 passed sign-extended: still + 32
      {-97, -1},    // 0x9F sign-extended
      {0x141, 0x161},  // arithmetic on the whole value
  };
  for (const auto &c : cases) EXPECT_EQ(c.out, tts_kx_zmit_tolower(c.in)) << std::hex << c.in;
}

TEST(CstdlibLower, DepesCodePage) {
  // Here the changed bytes above 0x7F come back as signed char, so 0x80 gives -121, which is the
  // byte 0x87. Bytes without a lower-case form are returned as they came, so 0x87 itself stays
  // positive.
  const MapCase cases[] = {
      {0x41, 0x61}, {0x5A, 0x7A}, {0x80, -121}, {0x8E, -124}, {0x8F, -122}, {0x90, -126},
      {0x92, -111}, {0x99, -108}, {0x9A, -127}, {0xA5, -92},  {0x81, 0x81}, {0x87, 0x87},
      {0xA4, 0xA4}, {0xC0, 0xC0}, {0x61, 0x61}, {-114, -124},  // 0x8E sign-extended
  };
  for (const auto &c : cases) EXPECT_EQ(c.out, tts_kx_depes_tolower(c.in)) << std::hex << c.in;
}

TEST(CstdlibLower, Utf16Units) {
  // The rows test both ends of each range, because the rule changes between them. In pairs the
  // capital is even up to 0x136, odd from 0x139 to 0x147, even again from 0x14A and odd from
  // 0x179. Accented Greek capitals have distances of their own: 0x386 moves by 0x26, 0x388 by 0x25
  // and 0x38C by 0x40. In Cyrillic 0x400 to 0x40F move by 0x50 and 0x410 to 0x42F by 0x20.
  const MapCase cases[] = {
      // Latin-1
      {0x40, 0x40}, {0x41, 0x61}, {0x5A, 0x7A}, {0xC0, 0xE0}, {0xD6, 0xF6}, {0xD7, 0xD7},
      {0xD8, 0xF8}, {0xDE, 0xFE}, {0xDF, 0xDF}, {0xE0, 0xE0},
      // Latin Extended-A: pairs, the dotted capital I and the capital Y with diaeresis
      {0x100, 0x101}, {0x101, 0x101}, {0x12E, 0x12F}, {0x130, 0x69}, {0x132, 0x133}, {0x136, 0x137},
      {0x137, 0x137}, {0x138, 0x138}, {0x139, 0x13A}, {0x13A, 0x13A}, {0x147, 0x148}, {0x148, 0x148},
      {0x149, 0x149}, {0x14A, 0x14B}, {0x176, 0x177}, {0x177, 0x177}, {0x178, 0xFF}, {0x179, 0x17A},
      {0x17D, 0x17E}, {0x17E, 0x17E}, {0x17F, 0x17F},
      // Greek
      {0x386, 0x3AC}, {0x387, 0x387}, {0x388, 0x3AD}, {0x38A, 0x3AF}, {0x38B, 0x38B}, {0x38C, 0x3CC},
      {0x38D, 0x38D}, {0x38E, 0x3CD}, {0x38F, 0x3CE}, {0x390, 0x390}, {0x391, 0x3B1}, {0x3A1, 0x3C1},
      {0x3A2, 0x3A2}, {0x3A3, 0x3C3}, {0x3AB, 0x3CB}, {0x3AC, 0x3AC},
      // Cyrillic
      {0x400, 0x450}, {0x40F, 0x45F}, {0x410, 0x430}, {0x42F, 0x44F}, {0x430, 0x430}, {0x460, 0x461},
      {0x461, 0x461}, {0x480, 0x481}, {0x482, 0x482}, {0x48A, 0x48A}, {0x48C, 0x48D}, {0x4BE, 0x4BF},
      {0x4C0, 0x4C0}, {0x4C1, 0x4C2}, {0x4C3, 0x4C4}, {0x4C5, 0x4C5}, {0x4C7, 0x4C8}, {0x4C9, 0x4C9},
      {0x4CB, 0x4CC}, {0x4CD, 0x4CD}, {0x4D0, 0x4D1}, {0x4F4, 0x4F5}, {0x4F6, 0x4F6}, {0x4F8, 0x4F9},
      {0x4FA, 0x4FA},
      // the low byte does not count here
      {0x10041, 0x10041}, {0x1C0, 0x1C0},
  };
  for (const auto &c : cases) EXPECT_EQ(c.out, tts_kx_zmit_towlower(c.in)) << std::hex << c.in;
}

// ---- Binary search ----

int CompareInt(const void *a, const void *b) {
  // Comparing instead of subtracting avoids overflow for values that lie far apart.
  int x = *static_cast<const int *>(a);
  int y = *static_cast<const int *>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(CstdlibSearch, BothFamiliesFindAndReportTheInsertionPoint) {
  const int sorted[] = {1, 3, 7};
  // On a miss, index is the number of elements below the key, the place where it could be
  // inserted: 5 belongs between 3 and 7, so it gets 2, and 9 gets 3, one past the last element. On
  // a hit it is the position of the match.
  const struct {
    int key;
    int found;  // index of the match, -1 for none
    TAMR_U32 index;
  } cases[] = {
      {0, -1, 0}, {1, 0, 0}, {2, -1, 1}, {3, 1, 1}, {5, -1, 2}, {7, 2, 2}, {9, -1, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key);
    const void *expect = c.found < 0 ? nullptr : &sorted[c.found];
    EXPECT_EQ(expect, tts_kx_zmit_bsearch(&c.key, sorted, 3, sizeof(int), CompareInt));
    // The value 99 is none of the expected results, so an index that was never written is noticed.
    TAMR_U32 index = 99;
    EXPECT_EQ(expect, tts_kx_wzstdlib_bsearch(&c.key, sorted, 3, sizeof(int), CompareInt, &index));
    EXPECT_EQ(c.index, index);
  }
  int key = 0;
  TAMR_U32 index = 99;
  // With no elements the index is still set, to 0, and the array is not looked at. The other
  // family even takes a null array when the count is 0.
  EXPECT_EQ(nullptr, tts_kx_wzstdlib_bsearch(&key, sorted, 0, sizeof(int), CompareInt, &index));
  EXPECT_EQ(0u, index);
  EXPECT_EQ(nullptr, tts_kx_zmit_bsearch(&key, nullptr, 0, sizeof(int), CompareInt));
  key = 3;
  EXPECT_EQ(&sorted[1], tts_kx_wzstdlib_bsearch(&key, sorted, 3, sizeof(int), CompareInt, nullptr));
}

// The probe is the middle rounded down, and the search ends at the first match without looking for
// the first or last equal element. Rounding up would find indexes 2, 3 and 4 instead of 1, 2 and
// 3.
TEST(CstdlibSearch, AmongEqualElementsTheLowerMiddleProbeDecides) {
  const int a[] = {1, 2, 2, 2};  // the first probe (index 1) matches
  const int b[] = {2, 2, 2, 2, 2, 3};  // first probe index 2
  const int c[] = {1, 1, 1, 2, 2};  // 2 > a[2], then range {3, 4}: probe index 3
  int key = 2;
  TAMR_U32 index = 0;
  EXPECT_EQ(&a[1], tts_kx_zmit_bsearch(&key, a, 4, sizeof(int), CompareInt));
  EXPECT_EQ(&b[2], tts_kx_wzstdlib_bsearch(&key, b, 6, sizeof(int), CompareInt, &index));
  EXPECT_EQ(2u, index);
  EXPECT_EQ(&c[3], tts_kx_wzstdlib_bsearch(&key, c, 5, sizeof(int), CompareInt, &index));
  EXPECT_EQ(3u, index);
}

// ---- Sorting ----

// Sort element: compared by key only; the tag shows where equal keys went.
struct Item {
  int key;
  char tag;
};

int CompareItem(const void *a, const void *b) {
  int x = static_cast<const Item *>(a)->key;
  int y = static_cast<const Item *>(b)->key;
  return x < y ? -1 : (x > y ? 1 : 0);
}

int CompareItemUd(const void *a, const void *b, void *userData) {
  // The count shows that the user data pointer arrives unchanged at the comparison.
  ++*static_cast<int *>(userData);
  return CompareItem(a, b);
}

// "2a1b" -> items {2,'a'}, {1,'b'}
std::vector<Item> Items(const std::string &spec) {
  std::vector<Item> v;
  // Keys are single digits, so a specification can hold the values 0 to 9. Spec is the inverse and
  // turns the sorted items back into the same form.
  for (size_t i = 0; i + 1 < spec.size(); i += 2) v.push_back({spec[i] - '0', spec[i + 1]});
  return v;
}

std::string Spec(const std::vector<Item> &v) {
  std::string s;
  for (const auto &it : v) {
    s += static_cast<char>('0' + it.key);
    s += it.tag;
  }
  return s;
}

// Collection for the callback sort: two guards before and one after the range.
struct IndexedItems {
  std::vector<Item> items;
  TAMR_U32 first;
  // The limits start the wrong way round, so the first index asked for sets both of them.
  TAMR_U32 minIndex = ~0u;
  TAMR_U32 maxIndex = 0;
};

void *GetItem(TAMR_U32 index, void *userData) {
  auto *c = static_cast<IndexedItems *>(userData);
  c->minIndex = std::min(c->minIndex, index);
  c->maxIndex = std::max(c->maxIndex, index);
  // at() throws for an index beyond the vector instead of handing out a bad pointer. The pointers
  // stay valid during the sort because the vector is not resized.
  return &c->items.at(index);
}

void SwapItem(void *a, void *b) { std::swap(*static_cast<Item *>(a), *static_cast<Item *>(b)); }

std::string ZmitSort(const std::string &in) {
  auto v = Items(in);
  tts_kx_zmit_qsort(v.data(), v.size(), sizeof(Item), CompareItem);
  return Spec(v);
}

std::string WzSort(const std::string &in) {
  auto v = Items(in);
  tts_kx_wzstdlib_qsort(v.data(), static_cast<TAMR_U32>(v.size()), sizeof(Item), CompareItem);
  return Spec(v);
}

std::string UdSort(const std::string &in) {
  auto v = Items(in);
  int calls = 0;
  tts_kx_wzstdlib_udqsort(v.data(), static_cast<TAMR_U32>(v.size()), sizeof(Item), &calls, CompareItemUd);
  // With no or one element there is nothing to compare, so the count may stay 0.
  EXPECT_TRUE(v.size() <= 1 || calls > 0);  // the user data reaches the comparison
  return Spec(v);
}

std::string IndexSort(const std::string &in) {
  IndexedItems c;
  // The guards already stand in key order, so a sort that ran into them might leave them in place.
  // The recorded lowest and highest index, expected at 2 and 1 + count, catch such an access even
  // then.
  c.items = Items("0x0y" + in + "9z");
  c.first = 2;
  TAMR_U32 count = static_cast<TAMR_U32>(in.size() / 2);
  tts_kx_wzstdlib_iqsort(c.first, count, &c, CompareItem, SwapItem, GetItem);
  if (count > 1) {
    EXPECT_EQ(2u, c.minIndex);
    EXPECT_EQ(1u + count, c.maxIndex);
  }
  std::string out = Spec(c.items);
  EXPECT_EQ("0x0y", out.substr(0, 4));
  EXPECT_EQ("9z", out.substr(out.size() - 2));
  // Takes off the four characters of the front guards and the two of the back guard, six in all.
  return out.substr(4, out.size() - 6);
}

// Expected orders traced by hand through each algorithm.
TEST(CstdlibSort, EqualElementsEndWhereEachAlgorithmPutsThem) {
  // The orders pin down the exact exchanges, not just a correct sort; a null means that the
  // algorithm is not checked for that row. In the first row the first maximum, 2a, changes places
  // with 1b, giving 1b1a2b2a; then 1b and 1a change places, giving 1a1b2b2a. A stable sort would
  // end in 2a2b.
  const struct {
    const char *in;
    const char *zmit;
    const char *wz;    // also the callback sort
    const char *ud;
  } cases[] = {
      // Up to eight elements: the three iterative sorts select the maximum.
      {"2a1a2b1b", "1a1b2b2a", "1a1b2b2a", "1a1b2b2a"},
      // Overlapping parts in the recursive sort: the left one is finished first.
      {"1a1b1c1d1e", "1d1e1b1c1a", nullptr, nullptr},
      {"3a1a3b2a1b3c", "1a1b2a3a3b3c", nullptr, nullptr},
      // A pivot that is the smallest key: the left part is empty.
      {"2a1b2c1d2e1f2g1h2i1j", nullptr, "1f1b1d1h1j2g2a2i2e2c", nullptr},
      // Both parts of the front-pivot partition; median of three with a
      // shared boundary element [lo, loguy] first.
      {"3a1b2c3d1e2f2g3h1i2j3k1l", nullptr, "1b1e1l1i2f2c2g2j3a3k3d3h", "1b1e1i1l2g2f2c2j3d3k3a3h"},
      // Median of three going on with [higuy, hi] first.
      {"1a3b1c1d2e1f2g1h3i1j2k3l", nullptr, nullptr, "1h1c1d1j1f1a2k2e2g3b3l3i"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    if (c.zmit != nullptr) {
      EXPECT_EQ(c.zmit, ZmitSort(c.in));
    }
    if (c.wz != nullptr) {
      EXPECT_EQ(c.wz, WzSort(c.in));
      // The callback sort has to make the same exchanges as the array sort, so both share one
      // expected text.
      EXPECT_EQ(c.wz, IndexSort(c.in));
    }
    if (c.ud != nullptr) {
      EXPECT_EQ(c.ud, UdSort(c.in));
    }
  }
}

// All four sorts against the C++ library on random data with many equal keys,
// including sizes where the partitions recurse many levels deep.
TEST(CstdlibSort, SortsArbitraryInput) {
  const unsigned seed = 20240611;
  std::mt19937 rng(seed);
  std::vector<size_t> sizes;
  // The gapless run from 0 to 40 covers the empty array, the single element and the change of
  // method above eight elements.
  for (size_t n = 0; n <= 40; ++n) sizes.push_back(n);
  sizes.insert(sizes.end(), {100, 1000, 5000});
  for (size_t n : sizes) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " n " << n << " pattern " << pattern);
      std::vector<Item> in(n);
      for (size_t i = 0; i < n; ++i) {
        int key = 0;
        switch (pattern) {
          case 0: key = static_cast<int>(rng() % 5); break;             // many duplicates
          case 1: key = static_cast<int>(rng() % 1000000); break;        // mostly distinct
          case 2: key = static_cast<int>(i); break;                       // sorted
          default: key = static_cast<int>(n - i); break;                  // reversed
        }
        in[i] = {key, static_cast<char>('a' + i % 26)};
      }
      std::vector<int> want;
      for (const auto &it : in) want.push_back(it.key);
      std::sort(want.begin(), want.end());
      // Just the keys are compared, since these sorts may put equal elements in any order.
      auto keys = [](const std::vector<Item> &v) {
        std::vector<int> k;
        for (const auto &it : v) k.push_back(it.key);
        return k;
      };

      auto a = in;
      tts_kx_zmit_qsort(a.data(), a.size(), sizeof(Item), CompareItem);
      EXPECT_EQ(want, keys(a));
      auto b = in;
      tts_kx_wzstdlib_qsort(b.data(), static_cast<TAMR_U32>(b.size()), sizeof(Item), CompareItem);
      EXPECT_EQ(want, keys(b));
      auto c = in;
      int calls = 0;
      tts_kx_wzstdlib_udqsort(c.data(), static_cast<TAMR_U32>(c.size()), sizeof(Item), &calls, CompareItemUd);
      EXPECT_EQ(want, keys(c));
      IndexedItems d;
      d.items = in;
      d.first = 0;
      tts_kx_wzstdlib_iqsort(0, static_cast<TAMR_U32>(n), &d, CompareItem, SwapItem, GetItem);
      EXPECT_EQ(want, keys(d.items));
    }
  }
}

// A comparison that is no order must not take a sort outside its array or
// into an endless loop.
uint32_t g_chaosState = 1;
int CompareChaos(const void *, const void *) {
  g_chaosState = g_chaosState * 1103515245u + 12345u;
  // The upper half of the state is used because the low bits of such a generator repeat after few
  // steps. The remainder from 0 to 2 is shifted to -1, 0 or 1: the first call gives 16838 % 3 = 2
  // and returns 1. The state is not reset, so results depend on the calls made before.
  return static_cast<int>((g_chaosState >> 16) % 3) - 1;
}
int CompareChaosUd(const void *a, const void *b, void *) { return CompareChaos(a, b); }
// Each element counts as less than any other, the pivot and itself included. A scan that waits for
// the comparison to stop it would leave the array; just a check of the bounds ends it.
int CompareAlwaysLess(const void *, const void *) { return -1; }
int CompareAlwaysLessUd(const void *, const void *, void *) { return -1; }

TEST(CstdlibSort, InconsistentComparisonsStayInBounds) {
  // The sizes lie on both sides of the limit of eight elements, so the simple method and the
  // partitioning one both meet the bad comparisons.
  for (size_t n : {2, 9, 10, 50, 1000}) {
    for (int which = 0; which < 2; ++which) {
      KxCompareFn cmp = which == 0 ? CompareChaos : CompareAlwaysLess;
      KxCompareUdFn cmpUd = which == 0 ? CompareChaosUd : CompareAlwaysLessUd;
      std::vector<int> v(n);
      std::iota(v.begin(), v.end(), 0);
      std::vector<int> a = v, b = v, c = v;
      tts_kx_zmit_qsort(a.data(), a.size(), sizeof(int), cmp);
      tts_kx_wzstdlib_qsort(b.data(), static_cast<TAMR_U32>(n), sizeof(int), cmp);
      tts_kx_wzstdlib_udqsort(c.data(), static_cast<TAMR_U32>(n), sizeof(int), nullptr, cmpUd);
      // The order is meaningless here, so each result is sorted properly and compared with the
      // input. An element lost, doubled or overwritten during an exchange makes them differ.
      for (auto *w : {&a, &b, &c}) {  // still a permutation
        std::sort(w->begin(), w->end());
        EXPECT_EQ(v, *w);
      }
    }
  }
}

TEST(CstdlibSort, ElementSizesThatAreNotWords) {
  // 3-byte elements: the exchange must move exactly the element's bytes.
  unsigned char data[] = {9, 9, 9, 1, 1, 1, 5, 5, 5, 0xEE};
  auto cmp = [](const void *a, const void *b) {
    return static_cast<int>(*static_cast<const unsigned char *>(a)) - *static_cast<const unsigned char *>(b);
  };
  // All three bytes of an element are equal, so a swap that moves too few leaves a mixed triple.
  // One that moves too many at the end of the array disturbs the guard 0xEE.
  tts_kx_wzstdlib_qsort(data, 3, 3, cmp);
  const unsigned char want[] = {1, 1, 1, 5, 5, 5, 9, 9, 9, 0xEE};
  EXPECT_EQ(0, std::memcmp(want, data, sizeof want));
  tts_kx_zmit_qsort(data, 3, 0, cmp);  // size 0: nothing to do
  tts_kx_wzstdlib_qsort(data, 3, 0, cmp);
  EXPECT_EQ(0, std::memcmp(want, data, sizeof want));
}

}  // namespace
