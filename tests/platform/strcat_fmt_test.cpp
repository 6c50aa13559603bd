// Tests of the bounded one-value formatters: output, padding, refusals, and
// that nothing is written past the end given.
#include "platform/strcat_fmt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/errcodes.h"

namespace {

// A buffer of `room` writable bytes followed by guard bytes; the formatter
// gets end = start + room.
struct Guarded {
  // Fills the whole array, not just the room, so that any byte written shows up as something other
  // than '#'. The room must stay below 96 for guard bytes to remain; a room of 64 leaves 32 of
  // them.
  explicit Guarded(size_t room) : room(room) { std::memset(bytes, '#', sizeof bytes); }
  char *pos() { return bytes; }
  const char *end() const { return bytes + room; }
  // The length search stops at the room, so a missing terminator gives a text of full room length
  // instead of a read into the guard.
  std::string text() const { return std::string(bytes, strnlen(bytes, room)); }
  // Covers the room and the guard, so it holds only if the formatter wrote nothing at all.
  bool untouched() const {
    for (char c : bytes)
      if (c != '#') return false;
    return true;
  }
  bool guardIntact() const {
    for (size_t i = room; i < sizeof bytes; ++i)
      if (bytes[i] != '#') return false;
    return true;
  }
  size_t room;
  char bytes[96];
};

TEST(SprCat, SignedNumbers) {
  // The width includes the sign: for -42, "5d" puts blanks before the sign and "05d" puts zeros
  // after it, giving -0042. Hexadecimal and character output show sign and magnitude, so -255
  // becomes -FF and -65 becomes -A. A width that is too small never cuts digits: "2d" still prints
  // all of 12345. The LONG_MIN and LONG_MAX rows hold where long has 64 bits.
  struct {
    const char *spec;
    long value;
    int result;
    const char *want;
  } cases[] = {
      {"5d", -42, 5, "  -42"},
      {"05d", -42, 5, "-0042"},
      {"x", 255, 2, "ff"},
      {"X", -255, 3, "-FF"},
      {"c", 65, 1, "A"},
      {"c", -65, 2, "-A"},
      {"d", 0, 1, "0"},
      {"2d", 12345, 5, "12345"},
      {" 4x", 10, 4, "   a"},
      {"010X", 0xBEEF, 10, "000000BEEF"},
      {"d", LONG_MIN, 20, "-9223372036854775808"},
      {"x", LONG_MAX, 16, "7fffffffffffffff"},
  };
  // The result is the number of characters without the terminator, so it equals the length of the
  // expected text.
  for (auto &c : cases) {
    Guarded g(64);
    EXPECT_EQ(tts_kx_spr_lcat(g.pos(), g.end(), c.spec, c.value), c.result) << c.spec << " " << c.value;
    EXPECT_EQ(g.text(), c.want) << c.spec << " " << c.value;
    EXPECT_TRUE(g.guardIntact());
  }
}

TEST(SprCat, UnsignedNumbers) {
  // One buffer serves all calls. Each starts again at the first byte and ends its text, so text()
  // shows just the latest output.
  Guarded g(64);
  EXPECT_EQ(tts_kx_spr_ulcat(g.pos(), g.end(), "d", ULONG_MAX), 20);
  EXPECT_EQ(g.text(), "18446744073709551615");
  EXPECT_EQ(tts_kx_spr_ulcat(g.pos(), g.end(), "08x", 0xabcu), 8);
  EXPECT_EQ(g.text(), "00000abc");
  EXPECT_EQ(tts_kx_spr_ulcat(g.pos(), g.end(), "c", 'z'), 1);
  EXPECT_EQ(g.text(), "z");
  EXPECT_EQ(tts_kx_spr_ulcat(g.pos(), g.end(), "c", 200), KX_SPR_BAD_CHAR);
}

TEST(SprCat, RefusedSpecifiersWriteNothing) {
  // The rows cover unsupported flags, an empty specifier, a stray percent sign, 14 characters
  // where 12 are allowed, an unknown letter, and "s" and "p", which only the pcat functions take.
  const char *bad[] = {"-5d", "+d", "#x", "", "5%d", "1234567890123d", "5q", "s", "p"};
  for (const char *spec : bad) {
    Guarded g(32);
    EXPECT_EQ(tts_kx_spr_lcat(g.pos(), g.end(), spec, 1), KX_SPR_BAD_SPECIFIER) << spec;
    EXPECT_TRUE(g.untouched()) << spec;
  }
  Guarded g(32);
  EXPECT_EQ(tts_kx_spr_lcat(g.pos(), g.end(), nullptr, 1), KX_SPR_BAD_SPECIFIER);
  EXPECT_EQ(tts_kx_spr_lcat(g.pos(), g.end(), "c", 200), KX_SPR_BAD_CHAR);
  EXPECT_EQ(tts_kx_spr_lcat(g.pos(), g.end(), "c", -129), KX_SPR_BAD_CHAR);
  // The refusal works the other way too: the text and pointer formatter takes no number
  // conversion, and no minus flag either.
  EXPECT_EQ(tts_kx_spr_pcat(g.pos(), g.end(), "d", "x"), KX_SPR_BAD_SPECIFIER);
  EXPECT_EQ(tts_kx_spr_pcat(g.pos(), g.end(), "-6s", "x"), KX_SPR_BAD_SPECIFIER);
  EXPECT_TRUE(g.untouched());
  // Twelve characters is the longest specifier.
  EXPECT_EQ(tts_kx_spr_lcat(nullptr, nullptr, "00000000012d", 1), 12);
}

// With a null position the call returns the length the field would have, sign and padding
// included, so -1234 counts as 5. The room test below uses this to learn what a field needs.
TEST(SprCat, NullPositionCountsOnly) {
  EXPECT_EQ(tts_kx_spr_lcat(nullptr, nullptr, "5d", 7), 5);
  EXPECT_EQ(tts_kx_spr_lcat(nullptr, nullptr, "d", -1234), 5);
  EXPECT_EQ(tts_kx_spr_pcat(nullptr, nullptr, "s", "hello"), 5);
  EXPECT_EQ(tts_kx_spr_pcat(nullptr, nullptr, "9s", "hello"), 9);
  // A width that no buffer could hold is still only counted.
  EXPECT_EQ(tts_kx_spr_lcat(nullptr, nullptr, "99999999d", 1), 99999999);
}

// Every field size against every room: exactly fitting fields are written,
// one byte short is refused untouched, and no byte past end is ever written.
TEST(SprCat, NeverWritesPastTheEnd) {
  for (size_t room = 0; room <= 12; ++room) {
    for (long value : {0L, 7L, -7L, 12345L, -12345L}) {
      for (const char *spec : {"d", "6d", "06d", "x"}) {
        Guarded g(room);
        // A counting call first finds the length, so the expected outcome follows from the room
        // and needs no table.
        int need = tts_kx_spr_lcat(nullptr, nullptr, spec, value);
        int r = tts_kx_spr_lcat(g.pos(), g.end(), spec, value);
        EXPECT_TRUE(g.guardIntact()) << spec << " " << value << " room " << room;
        // The terminator needs a byte of its own. For "6d" with 7 the length is 6, so a room of 6
        // is refused and 7 is the first that fits.
        if ((size_t)need + 1 <= room) {
          EXPECT_EQ(r, need);
          EXPECT_EQ(g.bytes[need], '\0');
        } else {
          EXPECT_EQ(r, KX_SPR_NO_ROOM);
          EXPECT_TRUE(g.untouched());
        }
      }
    }
    Guarded g(room);
    int r = tts_kx_spr_pcat(g.pos(), g.end(), "8s", "abc");
    // Padding brings "abc" to 8 characters, and the terminator makes it 9 bytes.
    EXPECT_EQ(r, room >= 9 ? 8 : KX_SPR_NO_ROOM);
    EXPECT_TRUE(g.guardIntact());
  }
  // An end before the position is no room at all.
  Guarded g(8);
  // The end lies four bytes before the position, so a size computed from the two must not turn
  // into a huge unsigned number.
  EXPECT_EQ(tts_kx_spr_lcat(g.pos() + 4, g.pos(), "d", 1), KX_SPR_NO_ROOM);
  EXPECT_TRUE(g.untouched());
}

TEST(SprCat, FullBufferVariants) {
  // The five digits of 12345 would fit, but their terminator would not, so each of these calls
  // fails by a single byte.
  Guarded g(5);
  int error = -7;
  EXPECT_EQ(tts_kx_spr_lcat(g.pos(), g.end(), "d", 12345), KX_SPR_NO_ROOM);
  // The noerr form turns a full buffer into 0, so a caller can add the result to its position
  // unchecked in that case. Other refusals keep their codes, as shown further down.
  EXPECT_EQ(tts_kx_spr_lcat_noerr(g.pos(), g.end(), "d", 12345), 0);
  EXPECT_EQ(tts_kx_spr_lcat_err(g.pos(), g.end(), "d", 12345, &error), KX_SPR_NO_ROOM);
  EXPECT_EQ(error, KX_OOC_INTERNAL);
  EXPECT_EQ(tts_kx_spr_ulcat_err(g.pos(), g.end(), "d", 99999ul, &error), KX_SPR_NO_ROOM);
  EXPECT_EQ(error, KX_OOC_INTERNAL);
  EXPECT_EQ(tts_kx_spr_pcat_err(g.pos(), g.end(), "s", "12345", &error), KX_SPR_NO_ROOM);
  EXPECT_EQ(error, KX_OOC_INTERNAL);
  EXPECT_EQ(tts_kx_spr_ulcat_noerr(g.pos(), g.end(), "d", 99999ul), 0);
  EXPECT_EQ(tts_kx_spr_pcat_noerr(g.pos(), g.end(), "s", "12345"), 0);
  EXPECT_TRUE(g.untouched());

  // Other results pass through both variants; a success clears the error.
  EXPECT_EQ(tts_kx_spr_lcat_noerr(g.pos(), g.end(), "-d", 1), KX_SPR_BAD_SPECIFIER);
  EXPECT_EQ(tts_kx_spr_lcat_noerr(g.pos(), g.end(), "c", 300), KX_SPR_BAD_CHAR);
  // A bad specifier is reported through the result alone; the error variable is set to 0, because
  // only a full buffer counts as an error there.
  EXPECT_EQ(tts_kx_spr_lcat_err(g.pos(), g.end(), "-d", 1, &error), KX_SPR_BAD_SPECIFIER);
  EXPECT_EQ(error, 0);
  error = -7;
  // Four digits and the terminator fill the five bytes exactly.
  EXPECT_EQ(tts_kx_spr_lcat_err(g.pos(), g.end(), "d", 1234, &error), 4);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(g.text(), "1234");
  // The error pointer may be null.
  EXPECT_EQ(tts_kx_spr_lcat_err(g.pos(), g.end(), "d", 1, nullptr), 1);
}

TEST(SprCat, PointersAndTexts) {
  Guarded g(64);
  EXPECT_EQ(tts_kx_spr_pcat(g.pos(), g.end(), "s", "text"), 4);
  EXPECT_EQ(g.text(), "text");
  EXPECT_EQ(tts_kx_spr_pcat(g.pos(), g.end(), "6s", "ab"), 6);
  EXPECT_EQ(g.text(), "    ab");
  // The zero flag pads texts as well as numbers.
  EXPECT_EQ(tts_kx_spr_pcat(g.pos(), g.end(), "06s", "ab"), 6);
  EXPECT_EQ(g.text(), "0000ab");
  // A null text is formatted as an empty one, with result 0 and a terminator written.
  EXPECT_EQ(tts_kx_spr_pcat(g.pos(), g.end(), "s", nullptr), 0);
  EXPECT_EQ(g.text(), "");

  // Pointers: upper-case hexadecimal, at least 8 digits; flag and width unused.
  EXPECT_EQ(tts_kx_spr_pcat(g.pos(), g.end(), "p", (const void *)0xabc), 8);
  EXPECT_EQ(g.text(), "00000ABC");
  EXPECT_EQ(tts_kx_spr_pcat(g.pos(), g.end(), "20p", nullptr), 8);
  EXPECT_EQ(g.text(), "00000000");
  int local = 0;
  char want[32];
  // The address differs from run to run and may have more than eight digits, so the C library
  // supplies the expected text and its length.
  std::snprintf(want, sizeof want, "%08lX", (unsigned long)(uintptr_t)&local);
  EXPECT_EQ(tts_kx_spr_pcat(g.pos(), g.end(), "p", &local), (int)std::strlen(want));
  EXPECT_EQ(g.text(), want);
}

TEST(SprCat, SpecifierCutFromAFormat) {
  Guarded g(32);
  const char *fmt = "%05dabc";
  TAMR_S32 v = -42;
  // The specifier is the range from fmt + 1 up to but not including fmt + 4, that is "05d"; the
  // "abc" behind it plays no part. Numbers are passed by address.
  EXPECT_EQ(tts_kx_spr_cat_noerr(g.pos(), g.end(), fmt + 1, fmt + 4, &v), 5);
  EXPECT_EQ(g.text(), "-0042");
  const char *fmtX = "X";
  TAMR_S32 big = 0xBEEF;
  EXPECT_EQ(tts_kx_spr_cat_noerr(g.pos(), g.end(), fmtX, fmtX + 1, &big), 4);
  EXPECT_EQ(g.text(), "BEEF");
  const char *fmtS = "4s";
  // For "s" the argument is the text itself, not the address of a pointer to it.
  EXPECT_EQ(tts_kx_spr_cat_noerr(g.pos(), g.end(), fmtS, fmtS + 2, "ab"), 4);
  EXPECT_EQ(g.text(), "  ab");

  const char *twelve = "00000000001d";
  EXPECT_EQ(tts_kx_spr_cat_noerr(g.pos(), g.end(), twelve, twelve + 12, &v), 0);  // 11 at most
  // Dropping one leading zero leaves 11 characters, which is accepted. The width is then 1, so -42
  // prints in its natural 3 characters.
  EXPECT_EQ(tts_kx_spr_cat_noerr(g.pos(), g.end(), twelve + 1, twelve + 12, &v), 3);
  // An empty range, an unknown letter, a null argument and a full buffer all give 0 here, so the
  // result does not tell them apart.
  EXPECT_EQ(tts_kx_spr_cat_noerr(g.pos(), g.end(), fmt, fmt, &v), 0);
  const char *q = "5q";
  EXPECT_EQ(tts_kx_spr_cat_noerr(g.pos(), g.end(), q, q + 2, &v), 0);
  EXPECT_EQ(tts_kx_spr_cat_noerr(g.pos(), g.end(), fmt + 1, fmt + 4, nullptr), 0);
  Guarded small(3);
  EXPECT_EQ(tts_kx_spr_cat_noerr(small.pos(), small.end(), fmt + 1, fmt + 4, &v), 0);
  EXPECT_TRUE(small.untouched());
}

TEST(SprCat, ParseFormatSpecifier) {
  // The advance is the length of the specifier at the start of the text: "08x rest" gives 3, and a
  // leading blank counts, so " 5s" gives 3 too. Twelve characters are still accepted, while
  // thirteen leave the pointer where it was.
  struct {
    const char *text;
    long advance;  // 0: the argument itself comes back
  } cases[] = {
      {"08x rest", 3},      {"q", 0},   {"0", 0},  {"d", 1},   {" 5s", 3},
      {"123p", 4},          {"-5d", 0}, {"5z", 0}, {"00x", 3}, {"00000000001X", 12},
      {"000000000001X", 0},
  };
  for (auto &c : cases) {
    EXPECT_EQ(tts_kx_spr_parse_formatspecifier(c.text), c.text + c.advance) << c.text;
  }
  // Null and empty input give null, unlike unparsable text, which gives back the argument.
  EXPECT_EQ(tts_kx_spr_parse_formatspecifier(nullptr), nullptr);
  EXPECT_EQ(tts_kx_spr_parse_formatspecifier(""), nullptr);
}

}  // namespace
