// The DEPES phrasing method with grammars compiled as tools/depes_builder
// does: normalisation regions and their aliases, the two aligned layers,
// the module chosen per domain, boundary marks and their pauses against
// "tnpausedur", the question turned statement, pause markers kept.
#include "phrasing_fixture.h"

namespace {

using kxtest::FeWord;
using phrtest::Component;
using phrtest::Domain;
using phrtest::Pause;
using phrtest::Start;
using phrtest::Word;

// "phrasing": a comma is a boundary of 300 ms right after the word before
// it; a '?' writes 'W' to the third layer. "phrasing_spell": every blank
// is a boundary without a pause of its own.
const char *const kGrammar = R"(layers 3
gram commapause
rule 5 "," | | | "#[300],"
gram question
layerrule 1 3
rule 5 "?" | | | "W"
module phrasing commapause question
gram blanks
rule 5 " " | | | "# "
module phrasing_spell blanks
)";

FeWord Tagged(TAMR_U16 from, TAMR_U16 to, const std::string &pos) {
  FeWord w = Word(from, to);
  w.pos = pos;
  return w;
}

// The level-5 lines "phrasing L1: ..." and the others, in order.
std::vector<std::string> LayerLines(const Component &c) {
  std::vector<std::string> out;
  for (const auto &t : c.env.log.Texts()) {
    if (t.text.rfind("phrasing ", 0) == 0) out.push_back(t.text.substr(9));
  }
  return out;
}

struct Depes : testing::Test {
  kxtest::TestHeap heap;
  Component c{heap, 5};
  TAMR_ERROR Open(const std::string &fecfg = "", const kxtest::FrontEndEnv::Params &params = {}) {
    TAMR_ERROR e = c.OpenEnvironment(fecfg, params);
    if (e == 0) e = c.UseGrammar(kGrammar);
    return e != 0 ? e : c.OpenComponent();
  }
};

TEST_F(Depes, CommaBoundaryAgainstTheDomainPause) {
  struct Case {
    const char *param;
    const char *shown;
  } cases[] = {
      {nullptr, "|P0/200(0-4) Yes,:300 |T1/300(5-12) we can."},
      {"150", "|P0/200(0-4) Yes,:150 |T1/150(5-12) we can."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.param ? k.param : "no tnpausedurnormal");
    kxtest::TestHeap h;
    Component one(h, 5);
    kxtest::FrontEndEnv::Params params;
    if (k.param != nullptr) params.push_back({"tnpausedurnormal", k.param});
    ASSERT_EQ(one.OpenEnvironment("", params), 0u);
    ASSERT_EQ(one.UseGrammar(kGrammar), 0u);
    ASSERT_EQ(one.OpenComponent(), 0u);
    ASSERT_EQ(one.Run("Yes, we can.", {Domain(0, 12, "normal"), Word(0, 4), Word(5, 7), Word(8, 12)}), 0u);
    EXPECT_EQ(one.Shown(), k.shown);
    EXPECT_EQ(LayerLines(one),
              (std::vector<std::string>{"L1: yes, we can.", "L2: ~~~~ ~~ ~~~~", "O1: yes#[300], we can.",
                                        "O3:     ~~~~~~        "}));
  }
}

// A pause marker's silence is external and stays, whatever the grammar
// says; words without a boundary end with 0.
TEST_F(Depes, ExternalPausesKept) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(c.Run("Yes, we can.", {Domain(0, 12, "normal"), Word(0, 4), Word(5, 7), Word(8, 12)},
                  {Start(), Pause(5, 250)}),
            0u);
  EXPECT_EQ(c.Shown(), "|P0/200(0-4) Yes,:250x |T1/250(5-12) we can.");
  for (const FeWord &w : c.env.Words()) {
    if (phrasing_loc_IsRealWord(w.type)) {
      EXPECT_EQ(w.silDur, w.from == 0 ? 250 : 0);
    }
  }
}

// Orthography and tags padded with '~' so that the layers stay aligned;
// a separator of several bytes is written whole.
TEST_F(Depes, LayersAlignedWithTildes) {
  ASSERT_EQ(Open(), 0u);
  const std::string text = "I saw cats\xe2\x80\x94" "all.";
  ASSERT_EQ(c.Run(text, {Domain(0, 18, "normal"), Tagged(0, 1, "PRON"), Tagged(2, 5, "V"), Tagged(6, 10, "N"),
                         Tagged(13, 17, "")}),
            0u);
  const std::vector<std::string> lines = LayerLines(c);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "L1: i~~~ saw cats\xe2\x80\x94" "all.");
  EXPECT_EQ(lines[1], "L2: PRON V~~ N~~~ ~~~~");
}

// Many separators of three bytes: the layer holds them all (the room kept
// for the canonical conversion is no part of their size).
TEST_F(Depes, LayerSizedFromTheBytesOfTheSeparators) {
  ASSERT_EQ(Open(), 0u);
  std::string text;
  std::vector<FeWord> words{Domain(0, 0, "normal")};
  for (int i = 0; i < 200; ++i) {
    if (i != 0) text += "\xe2\x80\x94";
    words.push_back(Word((TAMR_U16)text.size(), (TAMR_U16)(text.size() + 1)));
    text += "x";
  }
  words[0].to = (TAMR_U16)text.size();
  ASSERT_EQ(c.Run(text, words), 0u);
  const std::vector<std::string> lines = LayerLines(c);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "L1: " + text);
}

// Regions: a "date" region, without a module of its own, runs
// "phrasing", a "spell" region "phrasing_spell" (its boundaries take
// "tnpausedurspell"). "fecfg" "phrasing_date" naming "normal" merges the
// date region into the normal one before it; with "phrasing_spell" naming
// "normal" as well the spelled one joins too and the whole sentence is one
// normal region.
TEST(DepesRegions, ModulesPerDomainAndAliases) {
  const std::string text = "a b, c d, e f.";
  const std::vector<FeWord> words = {Domain(0, 4, "normal"), Word(0, 1),  Word(2, 4),  Domain(5, 9, "date"),
                                     Word(5, 6),             Word(7, 9),  Domain(10, 14, "spell"),
                                     Word(10, 11),           Word(12, 14)};
  const char *const separate = "|P0/200(0-4) a b,:300 |P1/300(5-9) c d,:300 |P1/300(10-11) e:120 |T1/120(12-14) f.";
  struct Case {
    const char *fecfg;
    std::vector<std::string> l1;
    const char *shown;
  } cases[] = {
      {"", {"a b,", "c d,", "e f."}, separate},
      {"phrasing_date\tnormal\n", {"a b, c d,", "e f."}, separate},
      {"phrasing_spell\tnormal\n", {"a b,", "c d,", "e f."}, separate},
      {"phrasing_date\tnormal\nphrasing_spell\tnormal\n", {"a b, c d, e f."},
       "|P0/200(0-4) a b,:300 |P1/300(5-9) c d,:300 |T1/300(10-14) e f."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.fecfg);
    kxtest::TestHeap heap;
    Component c(heap, 5);
    ASSERT_EQ(c.OpenEnvironment(k.fecfg, {{"tnpausedurspell", "120"}}), 0u);
    ASSERT_EQ(c.UseGrammar(kGrammar), 0u);
    ASSERT_EQ(c.OpenComponent(), 0u);
    ASSERT_EQ(c.Run(text, words), 0u);
    std::vector<std::string> l1;
    for (const std::string &line : LayerLines(c)) {
      if (line.rfind("L1: ", 0) == 0) l1.push_back(line.substr(4));
    }
    EXPECT_EQ(l1, k.l1);
    EXPECT_EQ(c.Shown(), k.shown);
  }
}

// A sentence without normalisation words runs no grammar: only the pause
// markers and the phrase records act.
TEST_F(Depes, NoRegionNoGrammar) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(c.Run("Yes, we can.", {Word(0, 4), Word(5, 7), Word(8, 12)}, {Start(), Pause(8, 400)}), 0u);
  EXPECT_TRUE(LayerLines(c).empty());
  EXPECT_EQ(c.Shown(), "|P0/200(0-7) Yes, we:400x |T1/400(8-12) can.");
}

// A region from the start whose third layer holds 'W' ends the sentence
// with '.' for its '?'; elsewhere the '?' stays.
TEST_F(Depes, QuestionTurnedStatement) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(c.Run("You go?", {Domain(0, 7, "normal"), Word(0, 3), Word(4, 7)}), 0u);
  EXPECT_EQ(c.env.Text(), "You go.");
  EXPECT_EQ(c.Shown(), "|T0/200(0-7) You go.");
  // The second region, of a domain without a module of its own, runs
  // "phrasing" too, but does not start the sentence.
  ASSERT_EQ(c.Run("You go?", {Domain(0, 3, "normal"), Word(0, 3), Domain(4, 7, "date"), Word(4, 7)}), 0u);
  EXPECT_EQ(c.env.Text(), "You go?");
}

}  // namespace

namespace {

TEST(DepesFaults, ProcessOfASentence) {
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Component c(heap);
        TAMR_ERROR e = c.OpenEnvironment("phrasing_date\tnormal\n");
        if (e == 0) e = c.UseGrammar(kGrammar);
        if (e == 0) e = c.OpenComponent();
        if (e != 0) return e;
        return c.Run("a b, c d, e f?", {Domain(0, 4, "normal"), Word(0, 1), Word(2, 4), Domain(5, 9, "date"),
                                        Word(5, 6), Word(7, 9), Domain(10, 14, "spell"), Word(10, 11),
                                        Word(12, 14)},
                     {Start(), Pause(7, 100)});
      },
      100000, true);
}

}  // namespace
