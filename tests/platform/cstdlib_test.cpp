// Tests of the engine's standard library layer: where it follows the C
// library, and the points where it deliberately does not.
#include "platform/cstdlib.h"

#include <gtest/gtest.h>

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
  std::mt19937 rng(1234);
  for (size_t off = 0; off < 8; ++off) {
    for (size_t n = 0; n <= 70; ++n) {
      SCOPED_TRACE(testing::Message() << "off " << off << " n " << n);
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
        other[n - 1] = static_cast<unsigned char>(other[n - 1] ^ 0x80);
        int expect = src[off + n - 1] - other[n - 1];
        EXPECT_EQ(expect, tts_kx_cstdlib_memcmp(src.data() + off, other.data(), n));
      }
    }
  }
}

TEST(CstdlibMemory, CompareReturnsByteDifference) {
  EXPECT_EQ(0, tts_kx_cstdlib_memcmp("a", "b", 0));
  EXPECT_EQ(0xC3 - 'a', tts_kx_cstdlib_memcmp("\xC3", "a", 1));
  EXPECT_EQ(-2, tts_kx_cstdlib_memcmp("12345678ab", "12345678ad", 10));
  EXPECT_EQ(0, tts_kx_cstdlib_memcmp("ab\0x", "ab\0y", 3));  // NUL is an ordinary byte
}

// Overlapping ranges: memmove keeps the source bytes; memcpy copies from
// the first byte to the last, so a destination just above the source
// repeats the first bytes.
TEST(CstdlibMemory, OverlappingCopies) {
  for (size_t shift = 1; shift <= 40; ++shift) {
    for (size_t n : {1, 7, 8, 9, 31, 40, 70}) {
      SCOPED_TRACE(testing::Message() << "shift " << shift << " n " << n);
      std::vector<unsigned char> base(128);
      std::iota(base.begin(), base.end(), 1);

      std::vector<unsigned char> up = base, down = base, cpy = base, model = base;
      tts_kx_cstdlib_memmove(up.data() + shift, up.data(), n);
      EXPECT_EQ(0, std::memcmp(up.data() + shift, base.data(), n));
      tts_kx_cstdlib_memmove(down.data(), down.data() + shift, n);
      EXPECT_EQ(0, std::memcmp(down.data(), base.data() + shift, n));

      tts_kx_cstdlib_memcpy(cpy.data() + shift, cpy.data(), n);
      for (size_t i = 0; i < n; ++i) model[shift + i] = model[i];
      EXPECT_EQ(model, cpy);
    }
  }
}

TEST(CstdlibMemory, Memchr) {
  const char text[] = "abc\0def";
  EXPECT_EQ(text + 5, tts_kx_cstdlib_memchr(text, 'e', sizeof text));
  EXPECT_EQ(text + 3, tts_kx_cstdlib_memchr(text, 0, sizeof text));
  EXPECT_EQ(nullptr, tts_kx_cstdlib_memchr(text, 'e', 5));
  EXPECT_EQ(text + 1, tts_kx_cstdlib_memchr(text, 0x100 + 'b', 3));  // low byte of c
}

// ---- Strings ----

TEST(CstdlibString, StrlenAtEveryAlignmentAndLength) {
  alignas(16) char buf[80];
  for (size_t off = 0; off < 16; ++off) {
    for (size_t len = 0; len < 40; ++len) {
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
  EXPECT_EQ(buf, tts_kx_cstdlib_strncat(buf, "fghij", 2));
  EXPECT_STREQ("abcdefg", buf);
  tts_kx_cstdlib_strncat(buf, "", 5);
  tts_kx_cstdlib_strncat(buf, "xyz", 0);
  EXPECT_STREQ("abcdefg", buf);
}

TEST(CstdlibString, StrncpyPadsButDoesNotTerminateALongSource) {
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(buf, tts_kx_cstdlib_strncpy(buf, "ab", 6));
  EXPECT_EQ(0, std::memcmp(buf, "ab\0\0\0\0ZZ", 8));

  std::memset(buf, 'Z', sizeof buf);
  tts_kx_cstdlib_strncpy(buf, "abcdef", 4);
  EXPECT_EQ(0, std::memcmp(buf, "abcdZZZZ", 8));
  tts_kx_cstdlib_strncpy(buf, "abcd", 4);  // exactly n bytes: no terminator either
  EXPECT_EQ(0, std::memcmp(buf, "abcdZZZZ", 8));
}

struct CompareCase {
  const char *a;
  const char *b;
  size_t n;
  int strcmpResult;   // only the sign, as -1, 0 or 1
  int strncmpResult;  // the byte difference
};

TEST(CstdlibString, StrcmpGivesOnlyTheSignStrncmpTheDifference) {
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
  EXPECT_EQ(0x80, tts_kx_cstdlib_isxdigit('a'));  // the bits themselves, not 1
  EXPECT_EQ(0x02, tts_kx_cstdlib_isalpha('a'));
  EXPECT_EQ(0x04, tts_kx_cstdlib_isalnum('7'));
  EXPECT_EQ(0x40, tts_kx_cstdlib_isprint(' '));
  EXPECT_EQ(0x48, _zmit_pctype[' ']);
}

TEST(CstdlibCtype, CaseMappingWorksOnTheWholeArgument) {
  EXPECT_EQ('a', tts_kx_cstdlib_tolower('A'));
  EXPECT_EQ('z', tts_kx_cstdlib_tolower('Z'));
  EXPECT_EQ('@', tts_kx_cstdlib_tolower('@'));
  EXPECT_EQ('[', tts_kx_cstdlib_tolower('['));
  EXPECT_EQ(0xC9, tts_kx_cstdlib_tolower(0xC9));        // no Latin-1 letters
  EXPECT_EQ(0x141 + 32, tts_kx_cstdlib_tolower(0x141));  // low byte 'A': the sum, not a byte
  EXPECT_EQ('A', tts_kx_cstdlib_toupper('a'));
  EXPECT_EQ('`', tts_kx_cstdlib_toupper('`'));
  EXPECT_EQ('{', tts_kx_cstdlib_toupper('{'));
  EXPECT_EQ(0x161 - 32, tts_kx_cstdlib_toupper(0x161));
  EXPECT_EQ(-1, tts_kx_cstdlib_tolower(-1));
}

}  // namespace
