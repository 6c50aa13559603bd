// The morpho-syntactic accent phrasing method over the accent phrasing
// that stands in for the morpho-syntax (its results hung on the call
// context): what is entered, prominences and phrase records, and the word
// edits "{DEL}", "{LPC}" and relatives and "{SEP" digit "}" applied to
// text, markers and word positions.
#include "frontend/morphosyntax/mosynt_accphr_least.h"
#include "phrasing_fixture.h"

namespace {

using kxtest::FeWord;
using phrtest::Component;
using phrtest::Domain;
using phrtest::Pause;
using phrtest::Start;
using phrtest::Word;

FeWord Phon(TAMR_U16 from, TAMR_U16 to, const std::string &phon, const std::string &nlu = "") {
  FeWord w = Word(from, to);
  w.phon = phon;
  w.hasPhon = true;
  if (!nlu.empty()) {
    w.nlu = nlu;
    w.hasNlu = true;
  }
  return w;
}

// The text, then each real word as its text, "=" phone string, and "/" NLU
// string when it has one.
std::string Edited(const Component &c) {
  const std::string text = c.env.Text();
  std::string out = text + " |";
  for (const FeWord &w : c.env.Words()) {
    if (!phrasing_loc_IsRealWord(w.type)) continue;
    out += " " + (w.from <= w.to && w.to <= text.size() ? text.substr(w.from, w.to - w.from) : "?") + "=" + w.phon;
    if (w.hasNlu) out += "/" + w.nlu;
  }
  return out;
}

struct Mosynt : testing::Test {
  kxtest::TestHeap heap;
  Component c{heap};
  char trail[2000] = "";
  MosyntLeastAccPhr results{};
  void SetUp() override {
    ASSERT_EQ(c.Open("mosynt_usemosynt\tyes\n"), 0u);
    results.trail = trail;
    results.trailSize = sizeof trail;
    c.Record()->context->pReserved[1] = &results;
  }
  void TearDown() override { c.Record()->context->pReserved[1] = nullptr; }
};

// Words by position with their phone strings, punctuation after them, a
// comma for a pause from outside, a full stop at the end; prominences and
// the phrase records the accent phrasing gives.
TEST_F(Mosynt, FeedingProminencesAndPhraseRecords) {
  const MosyntLeastProminence prominences[] = {{0, 2}, {3, 1}};
  const MosyntLeastPhrase phrases[] = {{0, 3, "S"}, {2, 2, "A"}, {3, 1, "B"}, {5, 2, "W"}};
  results.prominences = prominences;
  results.prominenceCount = 2;
  results.phrases = phrases;
  results.phraseCount = 4;
  ASSERT_EQ(c.Run("a, b c", {Phon(0, 2, "A"), Phon(3, 4, "B"), Phon(5, 6, "C")}, {Start(), Pause(5, 250)}), 0u);
  EXPECT_STREQ(trail, "w0-3:A p3, w3-5:B p5, w5-7:C p7. do:");
  std::vector<std::string> prm;
  for (const FeWord &w : c.env.Words())
    if (phrasing_loc_IsRealWord(w.type)) prm.push_back(w.prm);
  EXPECT_EQ(prm, (std::vector<std::string>{"2", "1", "0"}));
  // The second word's type is the last of positions 2 and 3, its
  // priority the smaller strength; the silences around the method give
  // the word before a phrase of priority 1 the domain pause.
  EXPECT_EQ(c.Shown(), "|S3/0(0-3) a,:200 |B1/200(3-5) b:250x |W2/250(5-6) c");
}

TEST_F(Mosynt, SyntaxTreeAndNoResults) {
  results.phrases = nullptr;
  ASSERT_EQ(c.Sentence("Go home", {Phon(0, 2, "G"), Phon(3, 7, "H")}), 0u);
  const std::string tree = "S[go<0,2>,home<3,7>]";
  TAMR_U16 n = 0;
  ASSERT_EQ(c.env.Ld()->LD_writeField(c.env.Db(), 1, LD_SE_SYNTAX, (TAMR_U16)tree.size(), tree.data(), &n), 0u);
  TAMR_U32 result = 0;
  ASSERT_EQ(c.t->pfProcess(c.h, c.env.Db(), &result), 0u);
  EXPECT_STREQ(trail, "w0-3:G w3-8:H p8. do:S[go<0,2>,home<3,7>]");
  EXPECT_EQ(c.Shown(), "Go home");
}

// The edits, each on a small sentence: text and words afterwards.
TEST_F(Mosynt, WordEdits) {
  struct Case {
    const char *what, *text;
    std::vector<FeWord> words;
    const char *edited;
  } cases[] = {
      {"{DEL} between blanks", "a b c", {Phon(0, 1, "A"), Phon(2, 3, "{DEL}"), Phon(4, 5, "C")}, "a c | a=A c=C"},
      {"{DEL} at the end", "a b", {Phon(0, 1, "A"), Phon(2, 3, "B{DEL}")}, "a | a=A"},
      {"{DEL} in a prompt", "a b",
       {Domain(0, 3, "prompt"), Phon(0, 1, "A"), Phon(2, 3, "B{DEL}")}, "a b | a=A b=B"},
      {"{LPC} joins", "a b", {Phon(0, 1, "A", "POS:D"), Phon(2, 3, "B{LPC}", "POS:N")}, "ab | ab=AB/POS:N"},
      {"{RPC} joins the next word", "a b c", {Phon(0, 1, "A{RPC}"), Phon(2, 3, "B"), Phon(4, 5, "C")},
       "ab c | ab=AB c=C"},
      {"{LEC} keeps the first word's fields", "a b", {Phon(0, 1, "A", "POS:D"), Phon(2, 3, "B{LEC}", "POS:N")},
       "ab | ab=AB/POS:D"},
      {"{LPCC} after '_'", "a_b", {Phon(0, 1, "A"), Phon(2, 3, "B{LPCC}")}, "ab | ab=AB"},
      {"{LPCC} after a blank", "a b", {Phon(0, 1, "A"), Phon(2, 3, "B{LPCC}")}, "a b | a=A b=B{LPCC}"},
      {"{LPC} in a prompt", "a b", {Domain(0, 3, "prompt"), Phon(0, 1, "A"), Phon(2, 3, "B{LPC}")},
       "a b | a=A b=B"},
      {"{SEP2} of abcd", "abcd", {Phon(0, 4, "AB{SEP2}CD", "POS:N")}, "ab cd | ab=AB/POS:N cd=CD/POS:N"},
      {"{SEP2} of ab-cd", "ab-cd", {Phon(0, 5, "AB{SEP2}CD", "POS:N-V")}, "ab- cd | ab-=AB/POS:N-V cd=CD/POS:V"},
      {"{SEP0}", "abcd", {Phon(0, 4, "AB{SEP0}CD")}, "abcd | abcd=ABCD"},
      {"{SEP9}", "abcd", {Phon(0, 4, "AB{SEP9}CD")}, "abcd | abcd=ABCD"},
      {"a {SEP mark at the end", "abcd", {Phon(0, 4, "ABCD{SEP2}")}, "abcd | abcd=ABCD"},
      // A malformed mark goes, and only the mark.
      {"a malformed {SEP", "abcd", {Phon(0, 4, "AB{SEPxCD")}, "abcd | abcd=ABxCD"},
      {"{SEP2} in a prompt", "abcd", {Domain(0, 4, "prompt"), Phon(0, 4, "AB{SEP2}CD")}, "abcd | abcd=ABCD"},
      {"range items divided", "abcd",
       {Phon(0, 4, "AB{SEP2}CD", "POS:N;S_loc:x;E_loc:x;I_org;K:v")},
       "ab cd | ab=AB/POS:N;K:v;S_loc:x;I_org cd=CD/POS:N;K:v;E_loc:x;I_org"},
      {"range items: S only, E only", "abcd", {Phon(0, 4, "AB{SEP2}CD", "POS:N;S_a;E_b")},
       "ab cd | ab=AB/POS:N;S_a;I_b cd=CD/POS:N;I_a;E_b"},
      {"three edits", "x y ab-cd z",
       {Phon(0, 1, "X{DEL}"), Phon(2, 3, "Y"), Phon(4, 9, "AB{SEP2}CD"), Phon(10, 11, "Z{LPC}")},
       "y ab- cdz | y=Y ab-=AB cdz=CDZ"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    trail[0] = 0;
    ASSERT_EQ(c.Run(k.text, k.words), 0u);
    EXPECT_EQ(Edited(c), k.edited);
  }
}

TEST_F(Mosynt, SplitWithoutPosItemIsRefused) {
  EXPECT_EQ(c.Run("abcd", {Phon(0, 4, "AB{SEP2}CD", "K:v")}), 0x8a002000u);
}

// The edit mask moves the markers with the text; one beyond the old text
// goes to the new end.
TEST_F(Mosynt, MarkersFollowTheEdits) {
  std::vector<MarkerT> markers = {Start(), kxtest::FeMarker(MARKER_SYNC, 5), kxtest::FeMarker(MARKER_SYNC, 9),
                                  kxtest::FeMarker(MARKER_SYNC, 30)};
  for (MarkerT &m : markers) m.curPos += 100;
  ASSERT_EQ(c.Run("abcd x ef", {Phon(0, 4, "AB{SEP2}CD"), Phon(5, 6, "{DEL}"), Phon(7, 9, "EF")}, markers), 0u);
  EXPECT_EQ(c.env.Text(), "ab cd ef");
  std::vector<TAMR_U32> at;
  for (const MarkerT &m : c.env.Markers()) at.push_back(m.curPos);
  EXPECT_EQ(at, (std::vector<TAMR_U32>{100, 106, 108, 108}));
  EXPECT_EQ(c.env.Markers()[0].curLen, 8u);
}

// A last word opening a phrase of type "W" (or "AF") makes a question a
// statement; other types leave the '?'.
TEST_F(Mosynt, QuestionOfTypeWBecomesAStatement) {
  for (const char *type : {"W", "AF", "T"}) {
    SCOPED_TRACE(type);
    const MosyntLeastPhrase phrases[] = {{3, 1, type}};
    results.phrases = phrases;
    results.phraseCount = 1;
    ASSERT_EQ(c.Run("go on?", {Phon(0, 2, "G"), Phon(3, 6, "O")}), 0u);
    EXPECT_EQ(c.env.Text(), std::string(type) == "T" ? "go on?" : "go on.");
  }
}

TEST(MosyntFaults, ProcessOfASentence) {
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Component c(heap);
        TAMR_ERROR e = c.Open("mosynt_usemosynt\tyes\n");
        if (e != 0) return e;
        const MosyntLeastPhrase phrases[] = {{0, 1, "S"}, {4, 2, "W"}};
        MosyntLeastAccPhr results{};
        results.phrases = phrases;
        results.phraseCount = 2;
        c.Record()->context->pReserved[1] = &results;
        e = c.Run("x ab-cd y z?", {Phon(0, 1, "X{DEL}"), Phon(2, 7, "AB{SEP2}CD", "POS:N-V;S_a:1"),
                                   Phon(8, 9, "Y"), Phon(10, 11, "Z{LPC}")},
                  {Start(), Pause(8, 300)});
        c.Record()->context->pReserved[1] = nullptr;
        return e;
      },
      100000, true);
}

}  // namespace
