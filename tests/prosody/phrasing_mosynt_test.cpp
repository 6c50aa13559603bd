// The morpho-syntactic accent phrasing method over a small accent-phrasing
// base (one scenario of the default domain, no rules: one accent per
// phrase, on its first word): what is entered, prominences and phrase
// records, and the word edits "{DEL}", "{LPC}" and relatives and "{SEP"
// digit "}" applied to text, markers and word positions.
#include "mosynt_env.h"
#include "phrasing_fixture.h"
#include "tools/acph_builder.h"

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

// Each real word's LD_W_PRM.
std::vector<std::string> Prominences(const Component &c) {
  std::vector<std::string> prm;
  for (const FeWord &w : c.env.Words())
    if (phrasing_loc_IsRealWord(w.type)) prm.push_back(w.prm);
  return prm;
}

// The morpho-syntax knowledge the component loads: single-letter phones,
// the constituents S, N and V (N and V carry one accent at most) and an
// accent-phrasing base whose default domain has one scenario without rules.
void AddKnowledge(kxtest::TestDataStreams &files) {
  kxtools::SymbolTables t;
  t.phones = {"A", "B", "C", "D", "G", "H", "O", "X", "Y", "Z", "#", "_"};
  t.constituents = {"S", "N", "V"};
  t.atoms = {"SG", "PL", "DEFAULT"};
  t.properties = {{":2:MAXACC", "1"}, {":3:MAXACC", "1"}};
  kxtest::AddMosyntKnowledge(files, t);
  kxtools::AcphBuilder b;
  b.Scenario("SC", 11, {});
  b.Domain("DEFAULT", 3, {{0, 11, 1}});
  files.Add("mosynt_accphr_enu", b.File());
}

TAMR_ERROR OpenWithKnowledge(Component &c) {
  TAMR_ERROR e = c.OpenEnvironment("mosynt_usemosynt\tyes\n");
  if (e != 0) return e;
  AddKnowledge(c.env.files);
  return c.OpenComponent();
}

// The sentence with its syntax tree, through Process.
TAMR_ERROR RunWithTree(Component &c, const std::string &text, const std::vector<FeWord> &words,
                       const std::string &tree, const std::vector<MarkerT> &markers = {}) {
  TAMR_ERROR e = c.Sentence(text, words, markers);
  if (e != 0) return e;
  TAMR_U16 n = 0;
  if (!tree.empty() &&
      (e = c.env.Ld()->LD_writeField(c.env.Db(), 1, LD_SE_SYNTAX, (TAMR_U16)tree.size(), tree.data(), &n)) != 0)
    return e;
  TAMR_U32 result = 0;
  return c.t->pfProcess(c.h, c.env.Db(), &result);
}

struct Mosynt : testing::Test {
  kxtest::TestHeap heap;
  Component c{heap};
  void SetUp() override { ASSERT_EQ(OpenWithKnowledge(c), 0u); }
};

// Words enter by position with their phone strings; the punctuation after
// a word, a pause from outside (as a comma) and the sentence end (a full
// stop) close phrases. Each phrase's first word gets the accent (2), the
// others 1; a phrase record opens each phrase with its type and the
// boundary's strength as priority.
TEST_F(Mosynt, ProminencesAndPhraseRecordsFromTheAccentPhrasing) {
  struct Case {
    const char *what, *text;
    std::vector<MarkerT> markers;
    std::vector<std::string> prm;
    const char *shown;
  } cases[] = {
      {"a comma", "a, b c", {}, {"2", "2", "1"}, "|P0/0(0-3) a,:200 |T1/200(3-6) b c"},
      {"a comma and a pause", "a, b c", {Start(), Pause(5, 250)}, {"2", "2", "2"},
       "|P0/0(0-3) a,:200 |P1/200(3-5) b:250x |T1/250(5-6) c"},
      // Phrase types are "P", "T" or "Y": the question keeps its mark.
      {"a question", "a, b c?", {}, {"2", "2", "1"}, "|P0/0(0-3) a,:200 |Y1/200(3-7) b c?"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const TAMR_U16 end = (TAMR_U16)std::string(k.text).size();
    const std::string tree = "S()[N()<0,3>,V()<3,5>,N()<5," + std::to_string(end + 1) + ">]";
    ASSERT_EQ(RunWithTree(c, k.text, {Phon(0, 2, "A"), Phon(3, 4, "B"), Phon(5, end, "C")}, tree, k.markers), 0u);
    EXPECT_EQ(Prominences(c), k.prm);
    EXPECT_EQ(c.Shown(), k.shown);
    EXPECT_EQ(c.env.Text(), k.text);
  }
}

// Without a syntax tree nothing is phrased: every prominence 0, no phrase
// record. A phone string that does not parse leaves its word out of the
// accent phrasing: no prominence for it, and the phrase it opened has no
// record; the next word is the phrase's second (1).
TEST_F(Mosynt, NoTreeOrAnUnreadablePhoneString) {
  ASSERT_EQ(RunWithTree(c, "Go home", {Phon(0, 2, "G"), Phon(3, 7, "HO")}, ""), 0u);
  EXPECT_EQ(Prominences(c), (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(c.Shown(), "Go home");
  ASSERT_EQ(RunWithTree(c, "Go home", {Phon(0, 2, "g!"), Phon(3, 7, "HO")}, "S()[V()<0,3>,N()<3,8>]"), 0u);
  EXPECT_EQ(Prominences(c), (std::vector<std::string>{"0", "1"}));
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

TEST(MosyntFaults, ProcessOfASentence) {
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Component c(heap);
        TAMR_ERROR e = OpenWithKnowledge(c);
        if (e != 0) return e;
        return RunWithTree(c, "x ab-cd y z?",
                           {Phon(0, 1, "X{DEL}"), Phon(2, 7, "AB{SEP2}CD", "POS:N-V;S_a:1"), Phon(8, 9, "Y"),
                            Phon(10, 11, "Z{LPC}")},
                           "S()[N()<0,2>,N()<2,8>,V()<8,10>,N()<10,12>]", {Start(), Pause(8, 300)});
      },
      100000, true);
}

}  // namespace
