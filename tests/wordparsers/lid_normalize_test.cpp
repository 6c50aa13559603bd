// The normalised copy that language identification scores: punctuation
// kept or dropped by its place in a token, word counts and the offsets of
// words that look like acronyms, numbers or punctuation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/wordparsers/lid.h"

namespace {

struct Normalised {
  std::string text;
  unsigned words = 0, alpha = 0;
  std::vector<unsigned> flagged;
};

Normalised Normalise(const std::string &in) {
  std::string out(in.size() * 4 + 1, '#');
  LidSegmentStats stats{};
  const TAMR_U32 n = tts_kx_lid_Normalize(in.data(), static_cast<TAMR_U32>(in.size()), out.data(), &stats);
  EXPECT_EQ(out[n], '\0');
  Normalised r{out.substr(0, n), stats.u16Words, stats.u16AlphaWords, {}};
  for (unsigned i = 0; i < stats.u16FlaggedCount; ++i) r.flagged.push_back(stats.au16Flagged[i]);
  return r;
}

TEST(LidNormalize, GoldenTable) {
  struct Row {
    const char *in, *out;
    unsigned words, alpha;
    std::vector<unsigned> flagged;
  } rows[] = {
      // Leading and trailing punctuation of a word goes.
      {"Hello, world.", "hello world", 2, 2, {}},
      {"(quoted) \"text\" (b)", "quoted text b", 3, 3, {}},
      // Two marks at the very end: the pair rule keeps the first.
      {"(quoted) \"text\"!", "quoted text\"", 2, 2, {}},
      // Inner apostrophes, hyphens and decimal points stay.
      {"don't well-known 3.5", "don't well-known 3.5", 3, 2, {17}},
      {"e.g. U.S.A.", "e.g u.s.a", 2, 2, {4}},
      // A punctuation token standing alone keeps its first character.
      {"a , b", "a , b", 3, 2, {2}},
      {"so ?! yes", "so ? yes", 3, 2, {3}},
      {"-", "-", 1, 0, {0}},
      {"end ...", "end .", 2, 1, {4}},
      // Capitals of two to four letters, digits: flagged.
      {"USA and NATO", "usa and nato", 3, 3, {0, 8}},
      {"A ABCDE Ok", "a abcde ok", 3, 3, {}},
      {"room 42", "room 42", 2, 1, {5}},
      // Digits with small letters: neither capitals nor a number.
      {"42b", "42b", 1, 0, {}},
      {"R2D2", "r2d2", 1, 0, {0}},
      // Separators become blanks; a run of them ends one word.
      {"foo_bar\nbaz\r\x1b" "qux", "foo bar baz  qux", 4, 4, {}},
      // Leading separators close an empty first word, which counts.
      {"  hello", "  hello", 2, 1, {}},
      {"", "", 1, 0, {}},
      // Multi-byte letters are lower-cased; capitals count by their bytes.
      {"\xc3\x84rger \xc3\x9c\xc3\x96", "\xc3\xa4rger \xc3\xbc\xc3\xb6", 2, 2, {7}},
      // Guillemets (single bytes here) are punctuation but not of the
      // pair rule's set.
      {"\xab" "x", "x", 1, 1, {}},
  };
  for (const Row &r : rows) {
    const Normalised n = Normalise(r.in);
    EXPECT_EQ(n.text, r.out) << r.in;
    EXPECT_EQ(n.words, r.words) << r.in;
    EXPECT_EQ(n.alpha, r.alpha) << r.in;
    EXPECT_EQ(n.flagged, r.flagged) << r.in;
  }
}

TEST(LidNormalize, AtMostTenFlaggedOffsets) {
  const Normalised n = Normalise("1 2 3 4 5 6 7 8 9 10 11 12");
  EXPECT_EQ(n.words, 12u);
  EXPECT_EQ(n.flagged, (std::vector<unsigned>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}));
}

TEST(LidNormalize, CharacterCutByTheSpanEndIsOneByteLetter) {
  // The segment ends inside a two-byte character: nothing past it is read.
  const std::string in = "ab\xc3";
  std::string out(in.size() * 4 + 1, '#');
  LidSegmentStats stats{};
  const TAMR_U32 n = tts_kx_lid_Normalize(in.data(), 3, out.data(), &stats);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(stats.u16Words, 1u);
}

}  // namespace
