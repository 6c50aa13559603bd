// Word records of a sentence: normalised tokens become words, the real
// tokenizer's raw tokens are merged in text order, and with a versioned
// dictionary the Latin stretches are marked for the tokenizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "oneword_fixture.h"
#include "platform/heap.h"

namespace {

using owtest::Component;
using owtest::Describe;
using owtest::FeToken;
using owtest::Span;

FeToken Token(TAMR_U32 type, TAMR_U16 from, TAMR_U16 to, const std::string &tag = "") {
  FeToken t;
  t.type = type;
  t.from = from;
  t.to = to;
  t.tag = tag;
  return t;
}

// Builds the word records of one sentence the way Process does before it
// transcribes anything.
struct WordRecords : ::testing::Test {
  // Runs oneword_BuildWordRecords on a fresh sentence and leaves the language markers in lang as
  // "type@position", with "=tag" added for SET_LANG. A base other than 0 adds a SYNC marker there,
  // so that marker positions can be told from text offsets.
  TAMR_ERROR Build(const std::string &text, const std::vector<FeToken> &tokens, TAMR_U32 base = 0) {
    std::vector<MarkerT> markers;
    if (base != 0) markers.push_back(kxtest::FeMarker(MARKER_SYNC, base, nullptr, (TAMR_U32)text.size()));
    TAMR_ERROR e = c.env.NewSentence(text, markers);
    if (e == 0) e = c.env.AddTokens(tokens);
    if (e != 0) return e;
    // The call takes a pointer into this copy, which must stay unchanged until the records are
    // built.
    text_ = text;
    OnewordCall call{};
    call.hDb = c.env.Db();
    call.sentence = 1;
    call.text = text_.data();
    call.base = base;
    std::strcpy(call.nativeTag, "normal");
    e = oneword_BuildWordRecords(c.Record(), &call);
    // Cleared before the early exits of a later row can matter, so that each successful build
    // shows its own markers only.
    lang.clear();
    for (TAMR_U16 i = 0; i < call.langCount; ++i) {
      const MarkerT &m = call.langMarkers[i];
      lang += (lang.empty() ? "" : " ") + std::to_string(m.type) + "@" + std::to_string(m.curPos);
      if (m.type == MARKER_SET_LANG) lang += "=" + std::string(m.arg.str);
    }
    // The caller owns the returned list. It is freed after its strings have been copied out, and
    // also when the call has failed, since the error is only returned below.
    tts_kx_heap_Free(c.env.Record()->pHeap, call.langMarkers);
    return e;
  }
  kxtest::TestHeap heap;
  Component c{heap};
  std::string text_, lang;
};

TEST_F(WordRecords, RawWordsMergeAroundNormalisedOnes) {
  ASSERT_EQ(c.Open(""), 0u);
  struct Row {
    const char *label;
    std::string text;
    std::vector<FeToken> tokens;
    const char *words;
    const char *tokensLeft;
  };
  FeToken intTn = Token(TOKEN_INT_TN, 3, 5, "normal");
  intTn.inputSpaceTag = "nospace";
  // The tokenizer cuts "ab cd" into 0-2, the blank 2-3 and 3-5, and the normalised words are
  // slotted in by start position. On a tie the type decides: a raw word goes before a type-5 word
  // but after a type-6 one, as at position 3 in the second row. In "ab 12." the raw types are 0
  // for letters, 3 for the blank, 1 for digits and 2 for the full stop.
  const Row rows[] = {
      // A raw word that starts where a type-5 word starts stands before it.
      {"one span", "ab cd", {Span(0, 5)}, "0 0-2; 5 0-5 tag=normal; 3 2-3; 0 3-5", ""},
      {"type-6 word inside", "ab cd", {Span(0, 5), intTn}, "0 0-2; 5 0-5 tag=normal; 3 2-3; 6 3-5 tag=normal space=nospace; 0 3-5", ""},
      {"two spans", "ab cd", {Span(0, 3), Span(3, 5, "spell")},
       "0 0-2; 5 0-3 tag=normal; 3 2-3; 0 3-5; 5 3-5 tag=spell", ""},
      // Text before the first word: its first token becomes the first word and stays a token.
      {"span after the start", "x ab", {Span(2, 4)}, "0 0-1; 3 1-2; 0 2-4; 5 2-4 tag=normal", "0 0-1"},
      {"no normalised token", "ab 12.", {}, "0 0-2; 3 2-3; 1 3-5; 2 5-6", ""},
      // Every old token goes, whatever its type.
      {"old raw tokens", "ab", {Token(TOKEN_ALPHA, 0, 2), Span(0, 2), Token(TOKEN_DCT, 0, 2)}, "0 0-2; 5 0-2 tag=normal", ""},
  };
  for (const Row &r : rows) {
    ASSERT_EQ(Build(r.text, r.tokens), 0u) << r.label;
    EXPECT_EQ(Describe(c.env.Words(), "tag space"), r.words) << r.label;
    std::string left;
    for (const FeToken &t : c.env.Tokens())
      left += (left.empty() ? "" : "; ") + std::to_string(t.type) + " " + std::to_string(t.from) + "-" +
              std::to_string(t.to);
    EXPECT_EQ(left, r.tokensLeft) << r.label;
  }
}

TEST_F(WordRecords, PhoneticSpansAndLanguageMapsCarryOver) {
  ASSERT_EQ(c.Open(""), 0u);
  FeToken phon = Span(0, 5, "phon");
  phon.norm = "h @ l o&U";
  FeToken mapped = Span(6, 8, "normal");
  mapped.langMap = "LL";
  ASSERT_EQ(Build("hello ab", {phon, mapped}), 0u);
  const auto words = c.env.Words();
  // Three raw words (hello, the blank, ab) and two spans, each span right after the raw word that
  // starts with it, which puts the spans at 1 and 4.
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[1].type, 5u);
  EXPECT_EQ(words[1].phon, "h @ l o&U");
  EXPECT_FALSE(words[1].hasLng);
  EXPECT_EQ(words[4].type, 5u);
  EXPECT_EQ(words[4].lng, "LL");
  EXPECT_FALSE(words[4].hasPhon);
}

TEST_F(WordRecords, VersionedDictionaryMarksLatinStretches) {
  ASSERT_EQ(c.Open("versioninfo\t5.0.0\nesctn\tname_latin|spell;\n"), 0u);
  struct Row {
    const char *label;
    std::vector<FeToken> tokens;
    const char *markers;
  };
  // Marker positions are base plus offset, so a switch at 7 is 36@107. An entry is added only
  // where the language changes: two Latin spans in a row give a single entry, and native tags such
  // as "spell" or "phon" add nothing after "normal".
  const Row rows[] = {
      {"latin at 7, then normal", {Span(0, 7), Span(7, 12, "latin"), Span(12, 18)},
       "16384@100 36@100=normal 36@107=latin 36@112=normal"},
      {"latin at the start changes the first entry", {Span(0, 7, "latin"), Span(7, 18, "latin")},
       "16384@100 36@100=latin"},
      {"listed tag with '_' is Latin", {Span(0, 7), Span(7, 18, "name_latin")},
       "16384@100 36@100=normal 36@107=latin"},
      {"listed tag without '_' is native", {Span(0, 7), Span(7, 18, "spell")}, "16384@100 36@100=normal"},
      {"tag not listed is Latin", {Span(0, 7), Span(7, 18, "other")}, "16384@100 36@100=normal 36@107=latin"},
      {"phon and prompt are native", {Span(0, 7, "phon"), Span(7, 18, "prompt")}, "16384@100 36@100=normal"},
  };
  for (const Row &r : rows) {
    ASSERT_EQ(Build("normal latin words", r.tokens, 100), 0u) << r.label;
    EXPECT_EQ(lang, r.markers) << r.label;
  }
  // Eleven switches outgrow the list's first ten entries.
  std::vector<FeToken> many;
  for (TAMR_U16 i = 0; i < 18; ++i) many.push_back(Span(i, i + 1, i % 2 ? "latin" : "normal"));
  ASSERT_EQ(Build("normal latin words", many, 100), 0u);
  // One-character spans alternate between the two languages, so each differs from the one before:
  // the entry at 100 and 17 switches make 18.
  EXPECT_EQ(std::count(lang.begin(), lang.end(), '='), 18);
}

TEST_F(WordRecords, VersionedTagNeedsTheEscapeList) {
  ASSERT_EQ(c.Open("versioninfo\t5.0.0\n"), 0u);
  // Telling whether "latin" is native takes the esctn list, so its absence is an error. "phon" is
  // settled without the list and passes.
  EXPECT_EQ(Build("ab cd", {Span(0, 2, "latin")}), 0x89d02006u);
  ASSERT_EQ(Build("ab cd", {Span(0, 2, "phon")}), 0u);
}

TEST_F(WordRecords, UnversionedDictionaryHandsTheSentenceMarkers) {
  ASSERT_EQ(c.Open("esctn\tx;\n"), 0u);
  ASSERT_EQ(Build("ab cd", {Span(0, 2, "latin")}, 100), 0u);
  // The escape list alone does not turn the marking on; without versioninfo the call succeeds and
  // returns no language markers, not even the one for the base.
  EXPECT_EQ(lang, "");
}

}  // namespace
