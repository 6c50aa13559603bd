// The PandP method after the sentence is built: tokens (tags, POS,
// widening to chunks, token nodes), the prosodic structure and its
// boundary loop, prominence and the write-back into the database.
#include "frontend/prosody/pandp_phrasing.h"
#include "frontend/prosody/phrasing.h"
#include "pandp_fixture.h"

namespace {

using kxtest::FeWord;
using kxtools::PandPFile;
using kxtools::TwoPart;
using pandptest::LoadedPandP;

FeWord W(TAMR_U16 from, TAMR_U16 to, const std::string &pos, const std::string &phr = "",
         const std::string &phon = "") {
  FeWord w;
  w.type = WORD_DCT;
  w.from = from;
  w.to = to;
  w.pos = pos;
  w.hasPos = !pos.empty();
  if (!phr.empty()) {
    w.nlu = "POS:" + pos + ";PHR:" + phr;
    w.hasNlu = true;
  }
  w.phon = phon;
  w.hasPhon = !phon.empty();
  return w;
}

FeWord Token(TAMR_U16 from, TAMR_U16 to, const std::string &tag) {
  FeWord w;
  w.type = WORD_INT_TN;
  w.from = from;
  w.to = to;
  w.tntag = tag;
  w.hasTag = true;
  return w;
}

// A file with named patterns; Regex returns the pattern's index.
struct File {
  PandPFile f;
  uint16_t regexes = 0;
  uint16_t Regex(const std::string &name, const std::string &pattern) {
    std::string error;
    EXPECT_TRUE(f.builder.Regex(name, pattern, &error)) << error;
    return regexes++;
  }
  kxtools::RuleSpec Rule(const std::string &text) {
    kxtools::RuleSpec r;
    std::string error;
    EXPECT_TRUE(f.Rule(text, &r, &error)) << error;
    return r;
  }
  void Tagged(const std::string &list, const std::string &text) {
    std::string error;
    EXPECT_TRUE(f.builder.Rule(list, text, &error)) << error;
  }
  kxtools::PandPNumRuleSpec Num(const std::string &text, TwoPart value, uint16_t op = 0) {
    kxtools::PandPNumRuleSpec n;
    n.rule = Rule(text);
    n.value = value;
    n.op = op;
    return n;
  }
};

std::string Level(const ProsodicLevel &l) {
  std::string out;
  for (TAMR_U16 i = 0; i < l.count; ++i) {
    const ProsodicNode &n = l.nodes[i];
    out += (n.nodeType == PANDP_NODE_TOKEN ? "T" : "S") + std::to_string(n.fromWordIdx) + "-" +
           std::to_string(n.endWordIdx) + " p" + std::to_string(n.phraseWeight.intPart) + "." +
           std::to_string(n.phraseWeight.fracPart) + " b" + std::to_string(n.bndWeight.intPart) + "." +
           std::to_string(n.bndWeight.fracPart) + " t" + std::to_string(n.bndType) + ";";
  }
  return out;
}

const char *Tok(const LoadedPandP &r, TAMR_U16 w) { return r.Word(w).defStrings[r.rules.defTok]; }
const PandPSpan &Tokt(const LoadedPandP &r, TAMR_U16 w) { return r.Word(w).spans[r.rules.defTokt]; }

TEST(PandPTokens, TagsPosWideningTypesAndNodes) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  File x;
  const uint16_t digits = x.Regex("digits", "^[0-9]+$");
  x.Regex("time", "^TIME$");
  x.Regex("cdx", "^CDX$");
  x.Regex("pm", "^pm$");
  const uint16_t ort = x.f.Def("ORT");
  x.f.pandp.tdef = {{1, {ort, digits, 0}, 0, x.f.builder.String("NUM")},
                    {0, {}, x.f.builder.String("pm"), x.f.builder.String("AMPM")}};
  x.Tagged("TPOS", "CDX | | ORT=digits | ");
  x.Tagged("TPOS", "UNK | | ORT=pm | ");
  x.f.pandp.hasTokr = true;
  x.f.pandp.tokenEndWordWeight = 4;
  kxtools::PandPTokenSetSpec set;
  set.selection = x.Rule(" | TOKT=time | ");
  set.tokenRules = {x.Num(" | ORT=digits | ", {3, 0})};
  set.wordWeights = {x.Num(" | POS=cdx | ", {0, 5}, 1)};
  x.f.pandp.tokr = {set};
  ASSERT_EQ(r.OpenAndLoad(x.f.Write()), 0u);
  //                 0         1
  //                 0123456789012345678
  ASSERT_EQ(r.env.NewSentence("call me at 5 pm today"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 4, "VB", "B-VP"), W(5, 7, "PRP", "I-VP"), W(8, 10, "IN", "B-PP", "a"),
                            W(11, 12, "CD", "I-PP", "f.a.v"), W(13, 15, "NN", "I-PP", "p.m"),
                            W(16, 21, "NN", "I-PP", "t.d.e"), Token(11, 15, "<TIME>")}),
            0u);
  ASSERT_EQ(r.Build(), 0u);
  // The chunk's only token, inside it, widens to the whole chunk.
  EXPECT_STREQ(r.SpanLabel(2, r.rules.defTokt), "TIME");
  EXPECT_EQ(Tokt(r, 2).toWordIdx, 5);
  EXPECT_EQ(Tokt(r, 2).bExt, 1u);
  EXPECT_EQ(Tokt(r, 3).bStart, 0u);
  EXPECT_EQ(Tokt(r, 4).bEnd, 0u);
  EXPECT_EQ(Tokt(r, 5).bEnd, 1u);
  EXPECT_TRUE(r.env.log.HasText("Extend token at 3 to Left and Right"));
  EXPECT_EQ(r.Word(1).tokenType, nullptr);
  for (TAMR_U16 w = 2; w < 6; ++w) EXPECT_STREQ(r.Word(w).tokenType, "TIME") << w;
  // Tags: a regex rule, a string rule, else "UNK" with the POS kept.
  EXPECT_STREQ(Tok(r, 2), "UNK");
  EXPECT_STREQ(r.Word(2).retag, "IN");
  EXPECT_STREQ(Tok(r, 3), "NUM");
  EXPECT_STREQ(Tok(r, 4), "AMPM");
  EXPECT_STREQ(Tok(r, 5), "UNK");
  EXPECT_TRUE(r.env.log.HasText("regex rule 0 FIRED \"5\" -> \"NUM\""));
  EXPECT_TRUE(r.env.log.HasText("normal rule FIRED \"pm\" -> \"AMPM\""));
  // Token POS; "UNK" keeps the POS before it in retag.
  EXPECT_STREQ(r.Pos(3), "CDX");
  EXPECT_EQ(r.Word(3).retag, nullptr);
  EXPECT_STREQ(r.Pos(4), "UNK");
  EXPECT_STREQ(r.Word(4).retag, "NN");
  EXPECT_EQ(Tok(r, 1), nullptr);

  // Token nodes: "5" carries a token rule (3.0), the last word
  // TOKENENDWORDBNDWEIGHT; running weights are syllables plus word weights.
  ProsodicLevel level{};
  ASSERT_EQ(tts_kx_getPhrasingForToken(&r.data, &level, 2), 0u);
  EXPECT_EQ(Level(level), "T2-4 p4.5 b3.0 t1;T4-6 p5.0 b4.0 t1;");
  tts_kx_freeLevel(r.env.Record(), &level);
  EXPECT_TRUE(r.env.log.HasText("    END token word; set TOKENENDWORDBNDWEIGHT bndWeight=4.0"));
  // A token start that no rule set selects.
  ASSERT_EQ(tts_kx_getProsodicStructure(&r.data), 0u);
  tts_kx_freeProsodicStructure(&r.data);
  ASSERT_EQ(r.env.NewSentence("at 5 pm"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 2, "IN", "B-PP"), W(3, 4, "CD", "I-PP"), W(5, 7, "NN", "I-PP"),
                            Token(3, 7, "<DATE>")}),
            0u);
  ASSERT_EQ(r.Build(), 0u);
  ProsodicLevel none{};
  EXPECT_EQ(tts_kx_getPhrasingForToken(&r.data, &none, 0), 0x8a002000u);
  EXPECT_TRUE(r.env.log.HasText("  no rules match for token type =DATE"));
  EXPECT_EQ(tts_kx_getProsodicStructure(&r.data), 0x8a002000u);
  tts_kx_freeProsodicStructure(&r.data);
}

// Widening with two tokens in a chunk (only the last goes right) and a
// token that ends on its chunk's last word (it goes left only).
TEST(PandPTokens, TwoTokensInAChunkAndLeftOnly) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  File x;
  ASSERT_EQ(r.OpenAndLoad(x.f.Write()), 0u);
  //                 0         1         2
  //                 0123456789012345678901234
  ASSERT_EQ(r.env.NewSentence("5 pm and 6 am now we go home"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 1, "CD", "B-NP"), W(2, 4, "NN", "I-NP"), W(5, 8, "CC", "I-NP"),
                            W(9, 10, "CD", "I-NP"), W(11, 13, "NN", "I-NP"), W(14, 17, "RB", "I-NP"),
                            W(18, 20, "PRP", "B-VP"), W(21, 23, "VB", "I-VP"), W(24, 28, "NN", "I-VP"),
                            Token(0, 4, "<T1>"), Token(9, 13, "<T2>"), Token(21, 28, "<T3>")}),
            0u);
  ASSERT_EQ(r.Build(), 0u);
  const TAMR_U16 tokt = r.rules.defTokt;
  EXPECT_STREQ(r.SpanLabel(0, tokt), "T1");
  EXPECT_EQ(Tokt(r, 0).toWordIdx, 1);
  EXPECT_EQ(Tokt(r, 0).bExt, 0u);
  EXPECT_STREQ(r.SpanLabel(3, tokt), "T2");
  EXPECT_EQ(Tokt(r, 3).toWordIdx, 5);
  EXPECT_EQ(Tokt(r, 3).bExt, 1u);
  EXPECT_EQ(Tokt(r, 4).bEnd, 0u);
  EXPECT_EQ(Tokt(r, 5).fromWordIdx, 3);
  EXPECT_TRUE(r.env.log.HasText("Extend token at 3 to Right"));
  EXPECT_STREQ(r.SpanLabel(6, tokt), "T3");
  EXPECT_EQ(Tokt(r, 6).toWordIdx, 8);
  EXPECT_EQ(Tokt(r, 7).bStart, 0u);
  EXPECT_EQ(Tokt(r, 8).fromWordIdx, 6);
  EXPECT_TRUE(r.env.log.HasText("Extend token at 7 to Left"));
  EXPECT_EQ(r.Word(2).tokenType, nullptr);
  EXPECT_STREQ(r.Word(5).tokenType, "T2");
}

}  // namespace
