// Sentence phonology: the three sequences in turn, word boundaries that the
// rules weakened raised again and marked with "*", and the order of "*"
// and the stress marks.
#include <gtest/gtest.h>

#include <string>

#include "frontend/morphosyntax/mosyntsentpho.h"
#include "mosynt_fixture.h"
#include "mosynt_toylang.h"

namespace {

using kxtest::ToyKnowledge;
using kxtest::ToyLanguage;

// Runs sentence phonology on one phone string with the toy language that a test passes in. A test
// empties or replaces the three rule sequences, the constructor loads the result as knowledge, and
// Run returns the rewritten string. Run itself expects success unless the caller asks for the
// error code through rc.
struct Sent {
  explicit Sent(const ToyLanguage &lang) {
    EXPECT_EQ(t.Open(), 0u);
    lang.AddFiles(t.env.files);
    EXPECT_EQ(kb.Load(t.env.Handle()), 0u);
  }
  ~Sent() { kb.Unload(t.env.Handle()); }
  std::string Run(const std::string &phon, const std::string &stress = "", TAMR_ERROR *rc = nullptr) {
    char out[300];
    const TAMR_ERROR e = tts_kx_mosynt_SentPhono(t.Context(), kb.symtab, kb.fsts, phon.c_str(), stress.c_str(), out,
                                                 sizeof out);
    if (rc != nullptr) *rc = e;
    else EXPECT_EQ(e, 0u);
    return out;
  }
  mstest::Env t;
  ToyKnowledge kb;
};

ToyLanguage Empty() {
  ToyLanguage lang;
  for (auto &s : lang.sentPhono) s.clear();
  return lang;
}

TEST(MosyntSentPho, EmptySequencesWriteTheInputInOutputForm) {
  Sent s(Empty());
  EXPECT_EQ(s.Run("kat dOg"), "kat dOg");
  EXPECT_EQ(s.Run("'kat"), "'kat");
}

TEST(MosyntSentPho, AWordBoundaryTurnedIntoASyllableBoundaryComesBackWithAStar) {
  ToyLanguage lang = Empty();
  // The rules see a word boundary as "_". The first sequence weakens it to a syllable boundary and
  // the third turns g into k, so "kat dOg" shows both at work: "kat *dOk".
  lang.sentPhono[0] = {ToyLanguage::Rewrite({{"_", "."}})};
  lang.sentPhono[2] = {ToyLanguage::Rewrite({{"g", "k"}})};
  Sent s(lang);
  EXPECT_EQ(s.Run("kat dOg"), "kat *dOk");
  // The star goes in front of the stress mark of the boundary.
  EXPECT_EQ(s.Run("kat 'dOg"), "kat *'dOk");
  EXPECT_EQ(s.Run("kat '2dOg"), "kat *'2dOk");
  // Syllable boundaries the rules keep get no "*".
  EXPECT_EQ(s.Run("ka.tu"), "ka.tu");
}

TEST(MosyntSentPho, KeptWordBoundariesGetNoStar) {
  ToyLanguage lang = Empty();
  lang.sentPhono[1] = {ToyLanguage::Rewrite({{"a", "O"}})};
  Sent s(lang);
  EXPECT_EQ(s.Run("kat dOg"), "kOt dOg");
}

TEST(MosyntSentPho, StarsMoveInFrontOfTheStressMarks) {
  struct Case {
    const char *in, *out;
  };
  // A star passes the whole mark, digit included: "'2*'*" becomes "*'2*'".
  for (const Case &c : {Case{"ka'*t", "ka*'t"}, Case{"ka'2*t", "ka*'2t"}, Case{"*'a", "*'a"}, Case{"'*a", "*'a"},
                        Case{"a*", "a*"}, Case{"'2*'*", "*'2*'"}}) {
    // The marks are reordered in place, which needs a writable copy; the longest case has 6
    // characters.
    char text[20];
    snprintf(text, sizeof text, "%s", c.in);
    tts_kx_mosyntsentpho_ReorderStarMarks(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(MosyntSentPho, AMissingSequenceIsAnError) {
  ToyLanguage lang;
  Sent s(lang);
  // All three sequences are there.
  EXPECT_EQ(s.Run("kat"), "kat");
  mstest::Env t;
  ASSERT_EQ(t.Open(), 0u);
  lang.AddFiles(t.env.files);
  // Sequence 0 is the only one in this file. Loading still succeeds, so the missing sequences show
  // up only when the phonology needs them.
  t.env.files.Add("mosynt_fsts_enu", kxtools::BuildFstsFile({{0, {lang.analysis}}}));
  ToyKnowledge kb;
  ASSERT_EQ(kb.Load(t.env.Handle()), 0u);
  char out[50];
  EXPECT_NE(tts_kx_mosynt_SentPhono(t.Context(), kb.symtab, kb.fsts, "kat", "", out, sizeof out), 0u);
  kb.Unload(t.env.Handle());
}

}  // namespace
