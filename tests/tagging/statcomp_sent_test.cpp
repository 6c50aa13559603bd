// The compound sentence data: the entries built from the lingdb words,
// user compound markup, compound values and their write-back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statcomp_fixture.h"

namespace {

using kxtest::FeWord;
using tagtest::CompoundRig;
using tagtest::CWord;
using tagtest::CWords;

// A rule set just large enough to load. The tests here build, mark and write back sentence data
// without calling the compound search, so the rule is never applied.
constexpr const char *kNoRules = "crule COMPOUND_A\nctypes 0 0\n";

TEST(StatCompSentence, ShortTextsDuplicatesAndSubsumedWords) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  ASSERT_EQ(r.OpenAndLoad(kNoRules), 0u);
  ASSERT_EQ(r.Build("a", {CWord(0, 1)}), 0u);
  EXPECT_EQ(r.model.numWords, 1u);
  // The same model is built again below, so the data of each sentence is freed before the next
  // one.
  ASSERT_EQ(tts_kx_statcomp_freeSentenceData(&r.model), 0u);
  // Alternatives over one span, a word inside an earlier one, an empty word.
  ASSERT_EQ(r.Build("icecream x", {CWord(0, 8, "NN", "a"), CWord(0, 8, "VB"), CWord(0, 3), CWord(9, 9), CWord(9, 10)}),
            0u);
  // Five records leave two entries. The second reading of 0,8 adds none, 0,3 lies inside word 0,
  // and 9,9 is empty. The first reading of a span is the one kept, hence NN and "a" and not VB.
  ASSERT_EQ(r.model.numWords, 2u);
  EXPECT_STREQ(r.model.words[0].pos, "NN");
  EXPECT_STREQ(r.model.words[0].phon, "a");
  EXPECT_EQ(r.model.words[1].from, 9u);
  EXPECT_TRUE(r.env.log.HasText("skip subsumed word 0,3 (subsumed by word 0)"));
  EXPECT_TRUE(r.env.log.HasText("IGNORE EMPTY WORD lingdb position 9,9"));
  ASSERT_EQ(tts_kx_statcomp_freeSentenceData(&r.model), 0u);
  // A word whose start lies behind its end.
  EXPECT_EQ(r.Build("ab", {CWord(2, 1)}), 0x89e03eb1u);
}

TEST(StatCompSentence, GroupsPunctuationAndTokens) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  ASSERT_EQ(r.OpenAndLoad(kNoRules), 0u);
  std::vector<FeWord> words = CWords("ab_cd_ef gh, 12 34");
  FeWord token;
  token.type = WORD_INT_TN;
  token.from = 13;
  token.to = 18;
  token.tntag = "number";
  token.hasTag = true;
  words.push_back(token);
  ASSERT_EQ(r.Build("ab_cd_ef gh, 12 34", words), 0u);
  // Seven records give six entries: the token record only sets the inToken flag of the two words
  // it covers.
  ASSERT_EQ(r.model.numWords, 6u);
  // The underscore flags mark only the edges of a group: "ab" has after, "ef" has before, and "cd"
  // in the middle has neither and is known by its group flag alone.
  struct Flags {
    TAMR_U32 after, before, group, punct, token;
  } want[] = {{1, 0, 1, 0, 0}, {0, 0, 1, 0, 0}, {0, 1, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}};
  for (TAMR_U16 i = 0; i < 6; ++i) {
    const StatCompWord &w = r.model.words[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(w.underscoreAfter, want[i].after);
    EXPECT_EQ(w.underscoreBefore, want[i].before);
    EXPECT_EQ(w.inHyphenGroup, want[i].group);
    EXPECT_EQ(w.endsInPunct, want[i].punct);
    EXPECT_EQ(w.inToken, want[i].token);
  }
  // Each underscore has become one blank, so the text keeps its length and the word positions
  // still fit.
  EXPECT_STREQ(r.model.text, "ab cd ef gh, 12 34");
}

TEST(StatCompSentence, UserMarkupMakesACompound) {
  // A markup value is a prominence and a part of speech joined by "+". Start and end must carry
  // the same value; otherwise no word of the span is marked.
  struct Case {
    const char *start, *end;
    const char *comps;
    // Text expected in the log. In the first case it reports the accepted compound, in the others
    // the reason for refusing it.
    const char *warning;
  } cases[] = {
      {"LS+NN", "LS+NN", "B-LS I-LS I-LS", "VALID USER COMPOUND WORD ADD from 0 to 2"},
      {"LS+NN", "SL+NN", "- - -", "fields differ"},
      {"LS", "LS", "- - -", "invalid fields in \"LS\""},
      {nullptr, "LS+NN", "- - -", "E_COMP(LS+NN) found without starting S_COMP"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.comps);
    kxtest::TestHeap heap;
    CompoundRig r(heap);
    ASSERT_EQ(r.OpenAndLoad(kNoRules, "", {{"statcompwidescope", "0"}}), 0u);
    std::vector<FeWord> words = CWords("ab cd ef");
    if (c.start != nullptr) words[0].nlu += std::string(";S_COMP:") + c.start;
    words[2].nlu += std::string(";E_COMP:") + c.end;
    ASSERT_EQ(r.Build("ab cd ef", words), 0u);
    EXPECT_EQ(r.Comps(), c.comps);
    EXPECT_TRUE(r.env.log.HasText(c.warning));
    if (c.comps[0] == 'B') {
      // The middle word had no markup of its own; it receives its values from the two ends.
      EXPECT_STREQ(r.model.words[1].compPos, "I-NN");
      EXPECT_EQ(r.model.words[0].compStart, 1u);
      EXPECT_EQ(r.model.words[2].compEnd, 1u);
    }
  }
}

TEST(StatCompSentence, WideScopeMarkupIsSplitBeforeTheSentenceIsBuilt) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  ASSERT_EQ(r.OpenAndLoad(kNoRules), 0u);
  std::vector<FeWord> words = CWords("ab cd ef");
  words[0].nlu += ";S_COMP:LS+NN";
  words[1].nlu += ";I_COMP:LS";
  words[2].nlu += ";E_COMP:LS+NN";
  // Only the lingdb is filled here, and the markup step is called directly on it. It moves the
  // part after "+" into an item of its own, while "I_COMP:LS", which has no such part, stays
  // unchanged.
  ASSERT_EQ(r.Sentence("ab cd ef", words), 0u);
  ASSERT_EQ(tts_kx_statcomp_processUserMarkup(r.env.Ld(), r.env.Db(), &r.model), 0u);
  const std::vector<std::string> nlu = r.Nlus();
  EXPECT_EQ(nlu[0], "POS:NN;S_COMP:LS;S_COMPPOS:NN");
  EXPECT_EQ(nlu[1], "POS:NN;I_COMP:LS");
  EXPECT_EQ(nlu[2], "POS:NN;E_COMP:LS;E_COMPPOS:NN");
}

TEST(StatCompSentence, WriteBackWithAndWithoutWideScopeSharesTheTranscription) {
  for (const char *wide : {"0", "1"}) {
    SCOPED_TRACE(wide);
    kxtest::TestHeap heap;
    CompoundRig r(heap);
    ASSERT_EQ(r.OpenAndLoad(kNoRules, "", {{"statcompwidescope", wide}}), 0u);
    // The second word has no part of speech, so its written items must stand alone, without a
    // leading separator.
    std::vector<FeWord> words = {CWord(0, 2, "NN", "a"), CWord(3, 5, "", "b"), CWord(6, 8, "NN", "c"),
                                 CWord(9, 11, "NN", "d")};
    ASSERT_EQ(r.Build("ab cd ef gh", words), 0u);
    // The transcription has two parts for three words. The first word takes "x.y", the second
    // takes "z", and the third shares "z" because no part is left. The fourth word lies outside
    // the range and keeps its "d".
    ASSERT_EQ(setCOMPValues(&r.model, 0, 2, 0, nullptr, "NN", "LS", "x.y z", "LEX", "OPEN"), 0u);
    ASSERT_EQ(tts_kx_statcomp_saveCompoundsToLingdb(r.env.Ld(), r.env.Db(), &r.model), 0u);
    const std::vector<FeWord> out = r.env.Words();
    // Without wide scope the position is a prefix of the value, B- or I-. With it the position is
    // in the item name, S_, I_ or E_, so the last word can be told from an inner one.
    if (wide[0] == '0') {
      EXPECT_EQ(out[0].nlu, "POS:NN;COMP:B-LS;COMPPOS:B-NN");
      EXPECT_EQ(out[1].nlu, "COMP:I-LS;COMPPOS:I-NN");
      EXPECT_EQ(out[2].nlu, "POS:NN;COMP:I-LS;COMPPOS:I-NN");
    } else {
      EXPECT_EQ(out[0].nlu, "POS:NN;S_COMP:LS;S_COMPPOS:NN");
      EXPECT_EQ(out[1].nlu, "I_COMP:LS;I_COMPPOS:NN");
      EXPECT_EQ(out[2].nlu, "POS:NN;E_COMP:LS;E_COMPPOS:NN");
    }
    EXPECT_EQ(out[3].nlu, "POS:NN");
    EXPECT_EQ(out[0].phon, "x.y");
    EXPECT_EQ(out[1].phon, "z");
    EXPECT_EQ(out[2].phon, "z");
    EXPECT_EQ(out[3].phon, "d");
  }
}

TEST(StatCompSentence, SourceTraceAndUserCompoundsInTheWriteBack) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  ASSERT_EQ(r.OpenAndLoad(kNoRules, "", {{"statcompwidescope", "0"}, {"statcompsrctrace", "1"}}), 0u);
  std::vector<FeWord> words = CWords("ab cd ef gh");
  words[0].nlu += ";S_COMP:SL+JJ";
  words[1].nlu += ";E_COMP:SL+JJ";
  ASSERT_EQ(r.Build("ab cd ef gh", words), 0u);
  EXPECT_EQ(r.Comps(), "B-SL+USER+MARKUP I-SL+USER+MARKUP - -");
  ASSERT_EQ(setCOMPValues(&r.model, 2, 3, 1, "ALGO_INLEXICON", "NN", "LS", nullptr, "LEX", "OPEN"), 0u);
  // With the source trace on, the sources follow the prominence, the last argument first: OPEN,
  // LEX, then the algorithm.
  EXPECT_STREQ(r.model.words[3].comp, "I-LS+OPEN+LEX+ALGO_INLEXICON");
  ASSERT_EQ(tts_kx_statcomp_saveCompoundsToLingdb(r.env.Ld(), r.env.Db(), &r.model), 0u);
  const std::vector<std::string> nlu = r.Nlus();
  // The user's own items stay as they were written.
  EXPECT_EQ(nlu[0], "POS:NN;S_COMP:SL+JJ");
  EXPECT_EQ(nlu[1], "POS:NN;E_COMP:SL+JJ");
  EXPECT_EQ(nlu[2], "POS:NN;COMP:B-LS+OPEN+LEX+ALGO_INLEXICON;COMPPOS:B-NN");
}

// The count is not simply the dots plus one: "a.b.c" gives 3, but a lone "." gives 0, as do an
// empty string and null.
TEST(StatCompSentence, SyllableCount) {
  struct Case {
    const char *phon;
    TAMR_U32 n;
  } cases[] = {{nullptr, 0}, {"", 0}, {".", 0}, {"ab", 1}, {"a.b.c", 3}};
  for (const Case &c : cases) EXPECT_EQ(tts_kx_statcomp_getSyllCount(c.phon), c.n) << (c.phon ? c.phon : "null");
}

}  // namespace
