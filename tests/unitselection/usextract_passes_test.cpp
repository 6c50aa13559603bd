// The sentence-level passes: relative positions, stress and word-level
// counters, decision-tree and pitch-transition targets, the syllable chunk,
// and the generic context rules with their weight scaling.
#include <algorithm>
#include <string>
#include <vector>

#include "featext_fixture.h"

namespace featest {
namespace {

using Values = std::vector<TAMR_U32>;

class Passes : public Extraction {
 protected:
  void SetUp() override {
    Extraction::SetUp();
    UseVoice(kxtools::UselMinimalVoice());
  }
};

// Eleven syllables in one phrase: syllable k gets rel(k, 10).
TEST_F(Passes, RelativePositionsOfSyllablesInTheirPhrase) {
  Need({US_F_BOUNDARY_CLASS, 180});
  ASSERT_EQ(Run(Sentence({Word("a-a-a-a-a-a-a-a-a-a-a")})), 0u);
  ASSERT_EQ(N(), 13);
  //                     #  k=0 1  2  3  4  5  6  7  8  9 10  #
  EXPECT_EQ(Layer(16), (Values{4, 0, 1, 3, 5, 5, 5, 5, 5, 2, 6, 4, 4}));
  EXPECT_EQ(Layer(180), (Values{7, 0, 1, 3, 5, 5, 5, 5, 5, 2, 6, 4, 7}));
  EXPECT_EQ(Layer(14), (Values{11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 1}));  // syllables of the phrase
}

TEST_F(Passes, StressAndWordCounters) {
  Need({35, 36, 171, 172});
  struct Row {
    const char *name;
    LdSentence sentence;
    unsigned feature;
    Values values;
  } rows[] = {
      {"syllable index in the word", Sentence({Word("\"a-i"), Word("s-t-a", 4)}), 171, {0, 1, 2, 1, 2, 3, 0}},
      {"syllables to the end of the word", Sentence({Word("\"a-i"), Word("s-t-a", 4)}), 172, {0, 2, 1, 3, 2, 1, 0}},
      {"the same, unbounded", Sentence({Word("\"a-i"), Word("s-t-a", 4)}), 36, {1, 2, 1, 3, 2, 1, 1}},
      {"one stress mark", Sentence({Word("\"a-i"), Word("s-t-a", 4)}), 35, {1, 3, 3, 3, 3, 3, 3}},
      {"no stress mark", Sentence({Word("a-i"), Word("s-t-a", 4)}), 35, {1, 1, 1, 1, 1, 1, 3}},
      {"two stress marks", Sentence({Word("\"a-i"), Word("s-\"t-a", 4)}), 35, {1, 1, 2, 2, 3, 3, 3}},
      {"nuclear stress", Sentence({Silent(Word("\"a-i"), 100), Word("s-\"t", 5)}), 18, {0, 3, 0, 0, 0, 6, 0}},
      {"syllable class", Sentence({Silent(Word("\"a-i"), 100), Word("s-\"t", 5)}), 17, {3, 0, 1, 3, 0, 3, 3}},
      {"word in the phrase, coarse", Sentence({Silent(Word("a-i"), 100), Word("s-t", 4)}), 20, {4, 2, 2, 4, 4, 4, 4}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(Run(row.sentence), 0u);
    EXPECT_EQ(Layer(row.feature), row.values);
  }
}

// The rich voice's trees: pitch asks for a vowel on the left, then for
// stress; duration for a pause on the right, then for the special value
// (1 at a pause, else twice the phonemes of the syllable). Half of a leaf's
// spread is added to its value.
TEST_F(Passes, DecisionTreeTargets) {
  UseVoice(kxtools::UselRichVoice());
  ASSERT_EQ(Run(Sentence({Word("na")})), 0u);
  ASSERT_EQ(Phonemes(), "#na#");
  EXPECT_EQ(Layer(25), (Values{0, 104, 104, 0}));  // only voiced phones get a pitch target
  EXPECT_EQ(Layer(26), (Values{0, 8, 8, 0}));
  EXPECT_EQ(Layer(27), (Values{52, 56, 74, 73}));
  EXPECT_EQ(Layer(28), (Values{4, 4, 6, 6}));
  ASSERT_EQ(Run(Sentence({Word("i-'a")})), 0u);
  EXPECT_EQ(Layer(25), (Values{0, 104, 150, 0}));
  EXPECT_EQ(Layer(26), (Values{0, 8, 20, 0}));
}

// The rich voice has transition feature 4: syllable pitch transitions come
// from its 12-byte entries keyed by feature 31 of the previous and current
// reference vowels, within the entries of the sentence type.
TEST_F(Passes, SyllablePitchTransitions) {
  UseVoice(kxtools::UselRichVoice());
  ASSERT_EQ(Run(Sentence({Word("\\TM\\a-ni1")})), 0u);
  ASSERT_EQ(Phonemes(), "#ani#");
  ASSERT_NE(ctx.ps16SylTrans, nullptr);
  std::vector<std::vector<TAMR_S16>> got;
  for (TAMR_S32 i = 0; i < N(); ++i)
    got.push_back(std::vector<TAMR_S16>(ctx.ps16SylTrans + 4 * i, ctx.ps16SylTrans + 4 * i + 4));
  const std::vector<TAMR_S16> none{-200, -200, 200, 200};
  EXPECT_EQ(got, (std::vector<std::vector<TAMR_S16>>{none, none, none, {-60, -20, 20, 60}, none}));
  EXPECT_EQ(Layer(31), (Values{0, 0, 0, 1, 0}));
  // In a sentence type without entries every position keeps the default.
  ASSERT_EQ(Run(Sentence({Word("a-ni1")})), 0u);
  for (TAMR_S32 i = 0; i < N(); ++i) EXPECT_EQ(ctx.ps16SylTrans[4 * i + 3], 200) << i;
}

TEST_F(Passes, SyllableChunks) {
  UseVoice(kxtools::UselRichVoice());
  const auto chunks = [this]() {
    std::vector<std::string> out;
    for (TAMR_S32 i = 0; i < N(); ++i) {
      std::string c(reinterpret_cast<const char *>(ctx.pu8SylChunk) + 9 * i, 9);
      for (char &ch : c)
        if (ch == 0) ch = '.';
      out.push_back(c);
    }
    return out;
  };
  ASSERT_EQ(Run(Sentence({Word("ae-ni")})), 0u);
  //        bytes 0-4: the syllable, 5: before, 6: after, 7: first, 8: last
  EXPECT_EQ(chunks(), (std::vector<std::string>{"#....#a##", "ae...#nae", "ae...#nae", "ni...e#ni", "ni...e#ni",
                                                "#....i#.."}));
  ASSERT_EQ(Run(Sentence({Word("aeins")})), 0u);
  EXPECT_EQ(chunks()[1], "aeins##as");
  // Six phonemes or more: only what follows and the last phoneme.
  ASSERT_EQ(Run(Sentence({Word("aeinst")})), 0u);
  EXPECT_EQ(chunks()[1], "......#.t");
  EXPECT_EQ(chunks()[6], "......#.t");
  EXPECT_EQ(chunks()[7], "#....t#..");
}

// A rule whose one condition holds everywhere, acting on the first target
// preselection weight (default `weight`) with factor `factor`.
kxtools::UselVoiceSpec RuleVoice(int32_t weight, std::vector<kxtools::UselRuleSpec::Action> actions) {
  kxtools::UselVoiceSpec s = kxtools::UselMinimalVoice();
  s.pref[0].weight = weight;
  kxtools::UselRuleSpec rule;
  kxtools::UselRuleSpec::Condition always;
  always.kind = 0;
  always.feature = US_F_PHONEME;
  always.value = 0;
  always.set.fill(0xff);
  rule.conditions = {always};
  rule.actions = std::move(actions);
  s.rules = {rule};
  return s;
}

TEST_F(Passes, GenericRulesScaleTargetWeights) {
  struct Row {
    int32_t weight;
    int16_t factor;
    TAMR_S32 scaled;
  } rows[] = {
      {7, 10, 35},  // a factor of 10 counts five-fold
      {7, 15, 10},
      {7, 0, 0},
      {300000000, 15, 450000000},  // past 2^31 / factor: tenths first
      {300000001, 15, 450000000},
      {300000001, 20, 600000002},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.factor);
    UseVoice(RuleVoice(row.weight, {{1, 26, row.factor}}));
    ASSERT_EQ(Run(Sentence({Word("a")})), 0u);
    const TAMR_U32 stride = ctx.u32PreselStride;
    for (TAMR_S32 i = 0; i + 1 < N(); ++i) EXPECT_EQ(ctx.ps32PreselWeights[i * stride], row.scaled) << i;
    EXPECT_EQ(ctx.ps32PreselWeights[(N() - 1) * stride], row.weight);  // the last position is left alone
    EXPECT_EQ(ctx.ps32PreselWeights[1], 100);                          // another ordinal
  }
}

TEST_F(Passes, GenericRulesSetTransitionWeightsAndFuzzyTables) {
  UseVoice(RuleVoice(7, {{2, 1, 20}, {3, 1, 5}, {4, 27, 3}}));
  ASSERT_EQ(Run(Sentence({Word("a")})), 0u);
  EXPECT_EQ(ctx.ps32TransWeights1[0], 2000);
  EXPECT_EQ(ctx.ps32TransWeights2[0], 500);
  EXPECT_EQ(ctx.pu8FuzzyTables[1], 3);  // ordinal of type 27
  EXPECT_EQ(ctx.pu8FuzzyTables[0], 0);
  // The conditions look at neighbours; outside the sentence only the
  // phoneme layer holds, read as "#".
  kxtools::UselVoiceSpec s = RuleVoice(7, {{1, 26, 20}});
  kxtools::UselRuleSpec::Condition previous;
  previous.kind = 0;
  previous.feature = US_F_PHONEME;
  previous.value = 255;  // the position before
  previous.set['#' / 8] = 1 << ('#' % 8);
  s.rules[0].conditions = {previous};
  UseVoice(s);
  ASSERT_EQ(Run(Sentence({Word("ai")})), 0u);
  EXPECT_EQ(ctx.ps32PreselWeights[0], 14);  // before position 0: outside, "#"
  EXPECT_EQ(ctx.ps32PreselWeights[2], 14);  // after the pause
  EXPECT_EQ(ctx.ps32PreselWeights[4], 7);   // after "a"
}

TEST_F(Passes, AnUnknownRuleActionFailsTheSentence) {
  UseVoice(RuleVoice(7, {{1, 26, 15}}));
  voice->pRules->pActions->u8Type = 9;
  EXPECT_EQ(Run(Sentence({Word("a")})), KX_USEXT_ERR_NOT_SUPPORTED);
}

// Traces of every computed feature at log level 6.
TEST_F(Passes, FeatureTracesAtLevelSix) {
  env.SetLogLevel(6);
  Need({41}, US_STORE_U16);
  ASSERT_EQ(Run(Sentence({Word("ai")})), 0u);
  std::vector<std::string> types;
  for (const kxtest::TestLog::Binary &b : env.log.Binaries()) {
    EXPECT_EQ(b.text1, "78");
    types.push_back(std::to_string(b.id) + " " + b.text2 + " " + std::to_string(b.data.size()));
  }
  const auto has = [&types](const std::string &t) { return std::find(types.begin(), types.end(), t) != types.end(); };
  EXPECT_TRUE(has("99 application/x-maltovine-marker-counts;version=4.0 4"));
  EXPECT_TRUE(has("100 application/x-maltovine-u8-feat-7 4"));
  EXPECT_TRUE(has("100 application/x-maltovine-u16-feat-41 8"));
  EXPECT_TRUE(has("100 application/x-maltovine-u32-feat-52 32"));  // 4 positions × 2 ordinals
  EXPECT_TRUE(has("100 application/x-maltovine-u8-feat-56 8"));
  EXPECT_FALSE(has("100 application/x-maltovine-u8-feat-2 4"));
  EXPECT_FALSE(has("100 application/x-maltovine-u16-feat-3 8"));
}

}  // namespace
}  // namespace featest
