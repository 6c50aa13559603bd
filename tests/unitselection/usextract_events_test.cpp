// The running state and its events: word starts and ends, syllable
// boundaries, stress marks, tags, inserted pauses, phrase records, generic
// features and boundary shapes from NLU strings, and the messages of wrong
// annotations.
#include <string>
#include <vector>

#include "featext_fixture.h"

namespace featest {
namespace {

using Values = std::vector<TAMR_U32>;

class Events : public Extraction {
 protected:
  void SetUp() override {
    Extraction::SetUp();
    UseVoice(kxtools::UselMinimalVoice());  // phones "#aist", no Diff, no tag alphabet
  }
  void Rich() { UseVoice(kxtools::UselRichVoice()); }  // phones "#aeinst", Diff "12'", tags TM TQ TS TW
};

// A word of three syllables with a strong stress on the second.
TEST_F(Events, SyllablesAndStressOfOneWord) {
  Need({US_F_BOUNDARY_CLASS, 34});
  ASSERT_EQ(Run(Sentence({Word("sa-\"ti-sa")})), 0u);
  ASSERT_EQ(Phonemes(), "#satisa#");
  struct Row {
    unsigned feature;
    Values values;
  } rows[] = {
      {9, {0, 0, 0, 3, 3, 0, 0, 0}},             // syllable stress
      {10, {3, 1, 1, 2, 2, 3, 3, 3}},            // syllable in the word: first, middle, last
      {21, {4, 0, 3, 1, 3, 1, 4, 4}},            // phone in the word: initial, syllable-final, ...
      {34, {1, 1, 1, 2, 2, 3, 3, 1}},            // before, in and after the stressed syllable
      {US_F_BOUNDARY, {0, 0, 1, 0, 1, 0, 3, 0}},
      {US_F_BOUNDARY_CLASS, {6, 0, 1, 0, 1, 0, 5, 6}},
      {US_F_SYL_FINAL, {1, 0, 1, 0, 1, 0, 1, 1}},
      {US_F_SYL_INITIAL, {1, 1, 0, 1, 0, 1, 0, 1}},
      {13, {1, 1, 1, 2, 2, 3, 3, 3}},            // syllable in the sentence
      {22, {1, 2, 2, 2, 2, 2, 2, 1}},            // phonemes of the syllable
  };
  for (const Row &row : rows) EXPECT_EQ(Layer(row.feature), row.values) << "feature " << row.feature;
}

TEST_F(Events, TagsSetTheSentenceType) {
  struct Row {
    const char *name;
    bool rich;
    std::string phon;
    Values types;
    size_t unknownTags;
  } rows[] = {
      // Without a tag alphabet the last type holds for every position.
      {"built-in TQ", false, "a\\TQ\\i", {1, 1, 1, 1}, 0},
      {"built-in unknown", false, "a-i\\XX\\s", {2, 2, 2, 2, 2}, 1},
      {"one one-syllable word", false, "ai", {0, 0, 0, 0}, 0},
      {"two syllables", false, "a-i", {2, 2, 2, 2}, 0},
      // With one, the positions after the tag take its index.
      {"alphabet TQ", true, "a\\TQ\\i", {2, 2, 1, 1}, 0},
      {"alphabet unknown", true, "a\\TW\\i\\XX\\e", {2, 2, 3, 2, 2}, 1},
      {"empty and closing tags", true, "a\\TM\\i\\\\e\\TQ\\n\\/TQ\\s", {2, 2, 0, 2, 1, 2, 2}, 0},
      {"without a closing backslash", true, "a\\TMi", {2, 2, 2, 2}, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    if (row.rich) Rich();
    env.log.Clear();
    ASSERT_EQ(Run(Sentence({Word(row.phon)})), 0u);
    EXPECT_EQ(Layer(29), row.types);
    EXPECT_EQ(Messages(KX_USEXT_MSG_UNKNOWN_TAG), row.unknownTags);
  }
}

TEST_F(Events, InsertedPausesEndTheirPhrase) {
  ASSERT_EQ(Run(Sentence({Silent(Word("a-i"), 100), Word("s-t", 4)})), 0u);
  ASSERT_EQ(Phonemes(), "#ai#st#");
  EXPECT_EQ(Layer(US_F_PAUSE), (Values{0, 0, 0, 100, 0, 0, 0}));
  EXPECT_EQ(Layer(US_F_BOUNDARY), (Values{0, 1, 3, 2, 1, 3, 0}));
  EXPECT_EQ(Layer(11), (Values{1, 4, 4, 3, 5, 5, 5}));  // word in the phrase: before a pause, after it, last
  EXPECT_EQ(Layer(13), (Values{1, 1, 2, 2, 2, 3, 3}));
  EXPECT_EQ(Layer(14), (Values{2, 2, 2, 2, 2, 2, 1}));  // syllables of each pause-delimited phrase
  EXPECT_EQ(Layer(15), (Values{1, 1, 1, 0, 0, 0, 0}));  // before the last inserted pause
  EXPECT_EQ(Layer(17), (Values{3, 0, 1, 3, 0, 3, 3}));  // syllable class
}

TEST_F(Events, PhraseRecordsOfEachLevel) {
  struct Row {
    const char *name;
    bool rich;  // with boundary shapes
    TAMR_U16 level;
    std::string tag;
    TAMR_U32 boundary, after76;
  } rows[] = {
      {"level 1", false, 1, "T", 4, 1},
      {"level 2", false, 2, "Y", 3, 2},
      {"level 2 with boundary shapes", true, 2, "P", 7, 0},
      // (An empty type would be repaired to "T" by the consistency check.)
      {"other levels", false, 3, "X", 5, 3},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    if (row.rich) Rich();
    Need({US_F_BOUNDARY_CLASS, 72, 74, 76});
    ASSERT_EQ(Run(Sentence({Word("a"), Phrase(row.level, row.tag), Word("i", 2)})), 0u);
    ASSERT_EQ(Phonemes(), "#ai#");
    EXPECT_EQ(At(US_F_BOUNDARY_CLASS, 1), row.boundary);
    EXPECT_EQ(At(72, 1), row.boundary);  // the syllable before the record
    EXPECT_EQ(At(74, 1), row.boundary);  // the word before it
    EXPECT_EQ(At(76, 2), row.after76);   // the phrase type of the record after it
  }
}

// Prominence, accent class and strength, and the last-accent updates at the
// end of the sentence.
TEST_F(Events, ProminenceDrivesTheAccents) {
  Need({65, 176, 67, 177});
  LdWord w = Word("\"a");
  w.prm = "3";
  ASSERT_EQ(Run(Sentence({w})), 0u);
  EXPECT_EQ(Layer(65), (Values{4, 3, 4}));
  EXPECT_EQ(Layer(176), (Values{100, 3, 100}));
  EXPECT_EQ(At(67, 1), 0u);  // prominence 3: accent class 0
  EXPECT_EQ(At(177, 1), 1u);  // strength 3, lowered to 1 as the sentence's last strong accent
}

TEST_F(Events, WrongAnnotationsAreReported) {
  struct Row {
    std::string phon;
    TAMR_U32 id;
  } rows[] = {
      {"a?i", KX_USEXT_MSG_BAD_PHONEME},      {"a\"i", KX_USEXT_MSG_STRESS_INSIDE},
      {"a'i", KX_USEXT_MSG_ACCENT_INSIDE},    {"a`i", KX_USEXT_MSG_WEAK_INSIDE},
      {"a-*i", KX_USEXT_MSG_STAR_AFTER_HYPHEN}, {"\\TQ\\", KX_USEXT_MSG_EMPTY_WORD},
      {"a\\XX\\i", KX_USEXT_MSG_UNKNOWN_TAG}, {"-ai", KX_USEXT_MSG_EMPTY_SYLLABLE},
      {"a-", KX_USEXT_MSG_STRESS_INSIDE},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.phon);
    env.log.Clear();
    ASSERT_EQ(Run(Sentence({Word(row.phon)})), 0u);
    ASSERT_EQ(env.log.Publics().size(), 1u);
    const kxtest::TestLog::Public &m = env.log.Publics()[0];
    EXPECT_EQ(m.id, row.id);
    if (row.id == KX_USEXT_MSG_BAD_PHONEME) {
      EXPECT_EQ(m.Value("phoneme"), "63");
      EXPECT_EQ(m.Value("word"), "a?i");
    }
    if (row.id == KX_USEXT_MSG_UNKNOWN_TAG) {
      EXPECT_EQ(m.Value("tag"), "XX");
    }
  }
  // Characters of the voice's Diff are passed over quietly.
  Rich();
  env.log.Clear();
  ASSERT_EQ(Run(Sentence({Word("a1i2")})), 0u);
  EXPECT_EQ(Phonemes(), "#ai#");
  EXPECT_TRUE(env.log.Publics().empty());
}

// A boundary shape survives only on the word that ends a phrase or the
// sentence, and such a word always has one.
TEST_F(Events, BoundaryShapesAreKeptOnlyBeforeBoundaries) {
  Rich();
  Need({173});
  std::vector<TAMR_U16> ids;
  LdWord first = Word("a");
  first.nlu = "BNDSHAPE:fall;EMPH:yes";
  LdWord second = Word("i", 2);
  second.nlu = "BNDSHAPE:rise";
  LdWord third = Word("e", 4);
  third.nlu = "EMPH:yes";
  ASSERT_EQ(Run(Sentence({first, second, Phrase(2), third}), &ids), 0u);
  EXPECT_EQ(kxtest::ReadTextField(env.ld, env.db, ids[0], LD_W_NLU), "EMPH:yes");
  EXPECT_EQ(kxtest::ReadTextField(env.ld, env.db, ids[1], LD_W_NLU), "BNDSHAPE:rise");
  EXPECT_EQ(kxtest::ReadTextField(env.ld, env.db, ids[2], LD_W_NLU), "<unset>");
  EXPECT_EQ(kxtest::ReadTextField(env.ld, env.db, ids[3], LD_W_NLU), "EMPH:yes;BNDSHAPE:L%");
  // The shape's index among the voice's names; "L%" is none of them.
  EXPECT_EQ(Layer(173), (Values{0, 0, 0, 0, 0}));
  ASSERT_EQ(Run(Sentence({Word("a"), second, Phrase(2), Word("e", 4)}), &ids), 0u);
  EXPECT_EQ(At(173, 2), 0u);  // "rise"
  second.nlu = "BNDSHAPE:fall";
  ASSERT_EQ(Run(Sentence({Word("a"), second, Phrase(2), Word("e", 4)})), 0u);
  EXPECT_EQ(At(173, 2), 1u);
  // The last word without an NLU string gets the default shape.
  ids.clear();
  ASSERT_EQ(Run(Sentence({Word("a")}), &ids), 0u);
  EXPECT_EQ(kxtest::ReadTextField(env.ld, env.db, ids[0], LD_W_NLU), "BNDSHAPE:L%");
}

TEST_F(Events, GenericFeaturesComeFromTheNluString) {
  Rich();
  env.SetLogLevel(3);
  struct Row {
    const char *nlu;
    Values shape, emphasis;  // generic layers 0 and 1 over "#ai#"
    size_t unknown, missing;
  } rows[] = {
      {"BNDSHAPE:rise;EMPH:yes", {0, 1, 1, 0}, {0, 1, 1, 0}, 0, 0},
      {" EMPH : yes ;\tBNDSHAPE:fall", {0, 2, 2, 0}, {0, 1, 1, 0}, 1, 0},  // and the default shape added
      {"S_EMPH:yes;BNDSHAPE:L%", {0, 0, 0, 0}, {0, 0, 0, 0}, 2, 0},
      {"COLOUR:red;EMPH:yes", {0, 0, 0, 0}, {0, 1, 1, 0}, 2, 0},
      {"EMPH:yes;BNDSHAPE;BNDSHAPE:rise", {0, 0, 0, 0}, {0, 1, 1, 0}, 0, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.nlu);
    env.log.Clear();
    LdWord w = Word("ai");
    w.nlu = row.nlu;
    ASSERT_EQ(Run(Sentence({w})), 0u);
    ASSERT_EQ(ctx.u16GenericCount, 2u);
    Values shape, emphasis;
    for (TAMR_S32 i = 0; i < N(); ++i) {
      shape.push_back(ctx.ppu8Generic[0][i]);
      emphasis.push_back(ctx.ppu8Generic[1][i]);
    }
    EXPECT_EQ(shape, row.shape);
    EXPECT_EQ(emphasis, row.emphasis);
    size_t unknown = 0;
    for (const kxtest::TestLog::Text &t : env.log.Texts()) unknown += t.text.find("unknown generic feature") == 0;
    EXPECT_EQ(unknown, row.unknown);
    EXPECT_EQ(Messages(KX_USEXT_MSG_MISSING_VALUE), row.missing);
  }
}

}  // namespace
}  // namespace featest
