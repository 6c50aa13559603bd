// The PandP method after the sentence is built: tokens (tags, POS,
// widening to chunks, token nodes), the prosodic structure and its
// boundary loop, prominence and the write-back into the database.
#include "frontend/prosody/pandp_phrasing.h"
#include "frontend/prosody/phrasing.h"
#include "pandp_fixture.h"

#include <cstring>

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

// Chunks NP VP PP NP VP of "the dog ran to town big park today"; general
// rules give NP 3.0 and VP 1.0, none fires on PP.
struct Chunks {
  explicit Chunks(kxtest::TestHeap &heap) : r(heap) {}
  void Load(bool average = false, bool weightRules = false) {
    x.Regex("np", "^NP");
    x.Regex("vp", "^VP");
    x.Regex("nn", "^NN");
    x.f.pandp.genr = {x.Num(" | PHR=np | ", {3, 0}), x.Num(" | PHR=vp | ", {1, 0})};
    if (average) x.f.builder.Setting("PHRASE_WEIGHT_ALG", "AVERAGE");
    if (weightRules) {
      x.f.pandp.hasPwgt = true;
      x.f.pandp.posFactor = {2, 0};
      x.f.pandp.syllFactor = {0, 5};
      x.f.pandp.posWeights = {{{x.f.Def("POS"), 2, 0}, {1, 0}}};
      x.f.pandp.syllWeights = {{{2, 0}, {1, 0}, 1}};
      x.f.pandp.groups = {{0, {3, 0}, 0, 1}};
      x.f.pandp.weightRules = {x.Num(" | PHR=np | ", {0, 5})};
    }
    x.f.pandp.promPos = {x.f.builder.String("NN"), x.f.builder.String("JJ"), x.f.builder.String("NN")};
    ASSERT_EQ(r.OpenAndLoad(x.f.Write()), 0u);
    Build();
  }
  void Build() {
    //                   0         1         2         3
    //                   0123456789012345678901234567890123
    ASSERT_EQ(r.env.NewSentence("the dog ran to town big park today"), 0u);
    ASSERT_EQ(r.env.AddWords({W(0, 3, "DT", "B-NP", "d"), W(4, 7, "NN", "I-NP", "d"), W(8, 11, "VB", "B-VP", "r"),
                              W(12, 14, "TO", "B-PP", "t"), W(15, 19, "NN", "I-PP", "t"),
                              W(20, 23, "JJ", "B-NP", "b"), W(24, 28, "NN", "I-NP", "p"),
                              W(29, 34, "NN", "B-VP", "t.d")}),
              0u);
    ASSERT_EQ(r.Build(), 0u);
  }
  // Thresholds weak_bnd, bnd_val_weak, bnd_val_strong, weak_frag.
  void Thresholds(TAMR_U16 weakBnd, TAMR_U16 valWeak, TAMR_U16 valStrong, TAMR_U16 weakFrag) {
    r.rules.thresholds[PANDP_THRESHOLD_WEAK_BND] = {weakBnd, 0};
    r.rules.thresholds[PANDP_THRESHOLD_BND_VAL_WEAK] = {valWeak, 0};
    r.rules.thresholds[PANDP_THRESHOLD_BND_VAL_STRONG] = {valStrong, 0};
    r.rules.thresholds[PANDP_THRESHOLD_WEAK_FRAG] = {weakFrag, 0};
  }
  std::string Bnds() const {
    std::string out;
    for (TAMR_U16 w = 0; w < r.data.sent.numWords; ++w) out += std::to_string(r.Word(w).bndType);
    return out;
  }
  std::string Prm() const {
    std::string out;
    for (TAMR_U16 w = 0; w < r.data.sent.numWords; ++w) out += std::to_string(r.Word(w).prm);
    return out;
  }
  LoadedPandP r;
  File x;
};

TEST(PandPStructure, LevelsWeightsAndTheBoundaryLoop) {
  kxtest::TestHeap heap;
  Chunks c(heap);
  c.Load();
  c.Thresholds(10, 15, 20, 0);
  PandPData *d = &c.r.data;
  ASSERT_EQ(tts_kx_getProsodicStructure(d), 0u);
  EXPECT_EQ(Level(d->structure.level[0]),
            "S0-2 p0.0 b0.0 t0;S2-3 p0.0 b0.0 t0;S3-5 p0.0 b0.0 t0;S5-7 p0.0 b0.0 t0;S7-8 p0.0 b0.0 t0;");
  // PP fired no rule: it joins the NP after it. The last chunk is inside
  // the end node (50.0), made strong by the final pass. Node 1 (lowest)
  // gives (1 + 4 + 2 * 1) / 4 * 10 = 17.5: weak; nodes 0 and 2 tie at 3.0
  // and go in order: 22.5 and 30: strong.
  EXPECT_EQ(Level(d->structure.level[1]),
            "S0-2 p2.0 b3.0 t4;S2-3 p1.0 b1.0 t3;S3-7 p4.0 b3.0 t4;S7-8 p2.0 b50.0 t4;");
  EXPECT_EQ(c.Bnds(), "04300044");
  EXPECT_TRUE(c.r.env.log.HasText("  weighted mean bndVal = 17.50 (thisphraseWeight=1.0 thisBndWeight=1.0 "
                                  "nextphraseWeight=4.0)"));
  EXPECT_TRUE(c.r.env.log.HasText("LOOP[1] lowestBnd : node 0 (bndWeight=3.0)"));
  tts_kx_freeProsodicStructure(d);

  // A light phrase merges into the next; the end node taken by the loop
  // (weak_bnd above 50) is only marked, and keeps bndType 1.
  c.Build();
  c.Thresholds(60, 15, 20, 2);
  ASSERT_EQ(tts_kx_getProsodicStructure(d), 0u);
  EXPECT_EQ(Level(d->structure.level[1]), "S0-2 p2.0 b3.0 t4;S2-7 p5.0 b3.0 t4;S7-8 p2.0 b50.0 t1;");
  EXPECT_EQ(d->structure.level[1].nodes[2].bProcessed, 1u);
  EXPECT_EQ(c.Bnds(), "04000041");
  EXPECT_TRUE(c.r.env.log.HasText("  NO CHANGE - marked node as processed"));
  tts_kx_freeProsodicStructure(d);

  // Minimal phrase size (bnd_val_weak and weak_frag 0): nothing merges.
  c.Build();
  c.Thresholds(10, 0, 25, 0);
  ASSERT_EQ(tts_kx_getProsodicStructure(d), 0u);
  EXPECT_EQ(Level(d->structure.level[1]),
            "S0-2 p2.0 b3.0 t3;S2-3 p1.0 b1.0 t3;S3-7 p4.0 b3.0 t4;S7-8 p2.0 b50.0 t4;");
  tts_kx_freeProsodicStructure(d);

  // A weight equal to weak_bnd is neither looped over nor made strong.
  c.Build();
  c.Thresholds(3, 15, 20, 0);
  ASSERT_EQ(tts_kx_getProsodicStructure(d), 0u);
  EXPECT_EQ(c.Bnds(), "01300014");
  tts_kx_freeProsodicStructure(d);
}

// PHRASE_WEIGHT_ALG AVERAGE scales the POS (2), syllable (0.5) and general
// weight (3) sums; without it they add up unscaled.
TEST(PandPStructure, PhraseWeightsWithAndWithoutAverage) {
  for (bool average : {false, true}) {
    SCOPED_TRACE(average);
    kxtest::TestHeap heap;
    Chunks c(heap);
    c.Load(average, true);
    PandPData *d = &c.r.data;
    ASSERT_EQ(tts_kx_getProsodicStructure(d), 0u);
    // Node 0 "the dog": POS 1 (one NN), syllables 2 -> 3 by the syllable
    // rule, general weight 0.5 (NP).
    const ProsodicNode &n = d->structure.level[1].nodes[0];
    if (average) {
      EXPECT_EQ(n.phraseWeight.intPart, 5);  // 1 * 2 + 3 * 0.5 + 0.5 * 3
      EXPECT_EQ(n.phraseWeight.fracPart, 0);
    } else {
      EXPECT_EQ(n.phraseWeight.intPart, 4);
      EXPECT_EQ(n.phraseWeight.fracPart, 5);
    }
    tts_kx_freeProsodicStructure(d);
  }
}

TEST(PandPStructure, Level0TokensGapsAndWarnings) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  File x;
  x.Regex("any", ".");
  x.f.pandp.hasTokr = true;
  x.f.pandp.tokenEndWordWeight = 5;
  kxtools::PandPTokenSetSpec set;
  set.selection = x.Rule(" | TOKT=any | ");
  x.Regex("at", "^at$");
  set.tokenRules = {x.Num(" | ORT=at | ", {2, 0})};
  x.f.pandp.tokr = {set};
  ASSERT_EQ(r.OpenAndLoad(x.f.Write()), 0u);
  //                 0         1
  //                 01234567890123456
  ASSERT_EQ(r.env.NewSentence("well the dog at 5"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 4, "RB"), W(5, 8, "DT", "B-NP"), W(9, 12, "NN", "I-NP"), W(13, 15, "IN", "B-PP"),
                            W(16, 17, "CD", "I-PP"), Token(16, 17, "<NUM>")}),
            0u);
  ASSERT_EQ(r.Build(), 0u);
  PandPData *d = &r.data;
  // The token, widened to its chunk, starts with it: the token wins.
  ASSERT_EQ(tts_kx_createLevel0ProsodicStructure(d), 0u);
  const std::string level0 = Level(d->structure.level[0]);
  EXPECT_NE(level0.find("S1-3 p0.0 b0.0 t0;T3-4 p0.0 b2.0 t1;T4-5 p0.0 b5.0 t1;"), std::string::npos) << level0;
  EXPECT_EQ(tts_kx_checkStructure(d, &d->structure.level[0]), 0u);
  // A gap fails; a syntactic node off a chunk start is only a warning.
  ProsodicLevel gap{};
  ASSERT_EQ(tts_kx_addNode(d->rsrc, &gap, 1, 3, PANDP_NODE_SYNTACTIC, 2), 0u);
  ASSERT_EQ(tts_kx_addNode(d->rsrc, &gap, 4, 5, PANDP_NODE_SYNTACTIC, 2), 0u);
  EXPECT_EQ(tts_kx_checkStructure(d, &gap), 0x8a002000u);
  EXPECT_TRUE(r.env.log.HasText("nodeindex=0 and 1 do not follow in sequence"));
  gap.count = 0;
  ASSERT_EQ(tts_kx_addNode(d->rsrc, &gap, 2, 4, PANDP_NODE_SYNTACTIC, 2), 0u);
  ASSERT_EQ(tts_kx_addNode(d->rsrc, &gap, 4, 5, PANDP_NODE_SYNTACTIC, 2), 0u);
  EXPECT_EQ(tts_kx_checkStructure(d, &gap), 0u);
  EXPECT_TRUE(r.env.log.HasText("WARNING : wordindex=2 starts node 0 but syntactic phrase doesnt start here"));
  // Growth past the first allocation by tens.
  for (TAMR_U16 i = 0; i < 25; ++i) ASSERT_EQ(tts_kx_addNode(d->rsrc, &gap, i, i, PANDP_NODE_SYNTACTIC, 2), 0u);
  EXPECT_EQ(gap.count, 27);
  EXPECT_GE(gap.capacity, 27);
  tts_kx_freeLevel(d->rsrc, &gap);
  tts_kx_freeProsodicStructure(d);
  // A token whose last word gets no token node, before another node: a gap.
  r.rules.tokenEndWordBndWeight = 0;
  ASSERT_EQ(r.env.NewSentence("at 5 the dog"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 2, "IN", "B-PP"), W(3, 4, "CD", "I-PP"), W(5, 8, "DT", "B-NP"),
                            W(9, 12, "NN", "I-NP"), Token(3, 4, "<NUM>")}),
            0u);
  ASSERT_EQ(r.Build(), 0u);
  EXPECT_EQ(tts_kx_getProsodicStructure(d), 0x8a002000u);
  tts_kx_freeProsodicStructure(d);
}

TEST(PandPProminence, PhraseAccentsStressShiftAndNoStructure) {
  kxtest::TestHeap heap;
  Chunks c(heap);
  c.x.f.pandp.hasProm = true;
  // Shift the main accent off "park" when an adjective precedes it.
  c.x.Regex("jj", "^JJ$");
  c.x.Regex("park", "^park$");
  c.x.f.pandp.promRules = {c.x.Rule("POS=jj | ORT=park | ")};
  c.Load();
  c.Thresholds(10, 15, 20, 0);
  PandPData *d = &c.r.data;
  // No structure (the boundary-model path): no prominence.
  ASSERT_EQ(tts_kx_getProminence(d), 0u);
  EXPECT_EQ(c.Prm(), "00000000");
  ASSERT_EQ(tts_kx_getProsodicStructure(d), 0u);
  ASSERT_EQ(tts_kx_setPhraseProminences(d), 0u);
  // NN is listed twice: "dog" is still the main accent of its phrase.
  // Phrase "to town big park": park 2, big and town 1; "ran" none.
  EXPECT_EQ(c.Prm(), "02001122");
  ASSERT_EQ(tts_kx_setCompoundProminences(d), 0u);
  EXPECT_EQ(c.Prm(), "02001212");
  EXPECT_TRUE(c.r.env.log.HasText("  stress shift rule 0 FIRED"));
  tts_kx_freeProsodicStructure(d);
}

// Real words and phrase records as read back: "|" tag priority "/" pause
// for a phrase, else the word's text ":" pause "[" PRM "]" "{" NLU "}".
std::string Shown(const LoadedPandP &r) {
  std::string out;
  const std::string text = r.env.Text();
  for (const FeWord &w : r.env.Words()) {
    if (w.type == WORD_PHRASE) {
      out += "|" + w.tntag + std::to_string(w.priority) + "/" + std::to_string(w.silDur) + " ";
    } else if (w.type == WORD_DCT) {
      out += text.substr(w.from, w.to - w.from) + ":" + std::to_string(w.silDur) + "[" + w.prm + "]{" + w.nlu + "} ";
    }
  }
  return out;
}

void Set(LoadedPandP &r, char **slot, const char *text) { ASSERT_EQ(tts_kx_doMapStr(r.env.Record(), slot, text), 0u); }

TEST(PandPWriteBack, PhraseRecordsPausesPrmAndNluItems) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    kxtest::TestHeap heap;
    Chunks c(heap);
    c.x.f.pandp.paud = {{c.x.f.builder.String("normal"), {150, 0}}};
    c.x.f.pandp.hasProm = true;
    c.Load();
    c.Thresholds(10, 15, 20, 0);
    LoadedPandP &r = c.r;
    PandPData *d = &r.data;
    // The first chunk split at a comma ("NP-P"), the PP outside ("O-P").
    Set(r, &d->sent.words[0].spans[r.rules.defPhr].label, "NP-P");
    Set(r, &d->sent.words[3].spans[r.rules.defPhr].label, "O-P");
    Set(r, &d->sent.words[4].compoundTag, "C1");
    Set(r, &d->sent.words[5].bndShape, "rise");
    r.rules.compoundWideScope = wide ? 1 : 0;
    ASSERT_EQ(tts_kx_getProsodicStructure(d), 0u);
    ASSERT_EQ(tts_kx_getProminence(d), 0u);
    TAMR_U32 written = 0;
    ASSERT_EQ(tts_kx_updateLingdb(r.env.Ld(), r.env.Db(), d, &written), 0u);
    EXPECT_EQ(written, 1u);
    // Strong after "dog" and "park", weak after "ran"; the last word keeps no pause.
    EXPECT_EQ(Shown(r),
              std::string("|P0/200 the:0[0]{POS:DT;PHR:B-NP} dog:150[2]{POS:NN;PHR:I-NP} |P1/150 ran:0[0]{POS:VB;PHR:B-VP} "
                          "|P2/0 to:0[0]{POS:TO;PHR:O} town:0[1]{POS:NN;PHR:O") +
                  (wide ? "" : ";COMP:C1") +
                  "} big:0[1]{POS:JJ;PHR:B-NP;BNDSHAPE:rise} park:150[2]{POS:NN;PHR:I-NP} "
                  "|T1/150 today:0[2]{POS:NN;PHR:B-VP} ");
    tts_kx_freeProsodicStructure(d);
  }
}

TEST(PandPWriteBack, ParameterPauseExternalSildurAndQuestionMark) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  File x;
  x.f.pandp.paud = {{x.f.builder.String("normal"), {150, 0}}};
  ASSERT_EQ(r.Open("", {{"tnpausedurnormal", "250"}}), 0u);
  ASSERT_EQ(r.Load(x.f.Write()), 0u);
  struct Case {
    const char *text, *phraseType, *want;
  } cases[] = {{"go home now ok?", nullptr, "go home now ok."},
               {"go home now ok ?", nullptr, "go home now ok ?"},
               {"go home now ok?", "Y", "go home now ok?"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    ASSERT_EQ(r.env.NewSentence(k.text), 0u);
    FeWord external = W(8, 11, "RB");
    external.silDur = 40;
    external.silType = "external";
    ASSERT_EQ(r.env.AddWords({W(0, 2, "VB"), W(3, 7, "NN"), external, W(12, (TAMR_U16)strlen(k.text), "UH")}), 0u);
    ASSERT_EQ(r.Build(), 0u);
    if (k.phraseType != nullptr) Set(r, &r.data.sent.phraseType, k.phraseType);
    for (TAMR_U16 w : {1, 2}) r.data.sent.words[w].bndType = PANDP_BND_STRONG;
    ASSERT_EQ(tts_kx_updateLingdb(r.env.Ld(), r.env.Db(), &r.data), 0u);
    EXPECT_EQ(r.env.Text(), k.want);
    const std::vector<FeWord> words = r.env.Words();
    ASSERT_EQ(words.size(), 7u);
    EXPECT_EQ(words[2].silDur, 250);  // "tnpausedurnormal" over the rule file's 150
    EXPECT_EQ(words[3].priority, 1);
    EXPECT_EQ(words[3].silDur, 250);
    EXPECT_EQ(words[4].silDur, 40);  // external: kept
    EXPECT_EQ(words[5].silDur, 250);  // the phrase record has the rule pause
    EXPECT_EQ(words[5].tntag, k.phraseType != nullptr ? k.phraseType : "T");
  }
}

TEST(PandPWriteBack, CrfPausesAndTheCustomisedFrontEnd) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  ASSERT_EQ(r.OpenAndLoad(PandPFile().Write()), 0u);
  //                 0         1         2
  //                 0123456789012345678901234
  ASSERT_EQ(r.env.NewSentence("go home, now stop. ok yes"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 2, "VB"), W(3, 8, "NN"), W(9, 12, "RB"), W(13, 18, "VB"), W(19, 21, "UH"),
                            W(22, 25, "UH")}),
            0u);
  ASSERT_EQ(r.Build(), 0u);
  for (TAMR_U16 w : {1, 3, 4}) r.data.sent.words[w].bndType = PANDP_BND_STRONG;
  ASSERT_EQ(tts_kx_updateLingdbCrfPhrasing(r.env.Ld(), r.env.Db(), &r.data), 0u);
  std::string pauses;
  for (const FeWord &w : r.env.Words())
    if (w.type == WORD_PHRASE) pauses += std::to_string(w.silDur) + " ";
  EXPECT_EQ(pauses, "200 300 600 100 ");
  EXPECT_EQ(tts_kx_doesCustermizedFE(r.env.Record(), r.env.Ld(), r.env.Db(), &r.data), 0u);
  for (const auto &[text, want] : std::vector<std::pair<std::string, TAMR_U32>>{
           {"a\xc2\xa7 b\xc2\xa7\xc2\xa7", 1}, {"a\xc2\xa7 b\xc2\xa7 cc", 0}}) {
    ASSERT_EQ(r.env.NewSentence(text), 0u);
    ASSERT_EQ(r.env.AddWords({W(0, 3, "NN"), W(4, (TAMR_U16)text.size(), "NN")}), 0u);
    EXPECT_EQ(tts_kx_doesCustermizedFE(r.env.Record(), r.env.Ld(), r.env.Db(), nullptr), want) << text;
  }
  EXPECT_EQ(tts_kx_doesCustermizedFE(nullptr, r.env.Ld(), r.env.Db(), nullptr), 0u);
}

// The text source of a PandP rule file: what it writes loads back; a bad
// line is refused with its number.
TEST(PandPSource, CompilesAndRefusesBadLines) {
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileRuleFileSource("# rules\nform PANP\nregex and ^and\nregex any .\nparse x\n", &image,
                                             &error) == false);
  EXPECT_EQ(error, "line 5: unknown directive parse");
  for (const char *bad : {"form PANP\npaud normal x\n", "form PANP\nnums nothing 1\n", "form PANP\ngenr x | | |\n",
                          "form PANP\nrule RTA X | | |\n"})
    EXPECT_FALSE(kxtools::CompileRuleFileSource(bad, &image, &error)) << bad;
  ASSERT_TRUE(kxtools::CompileRuleFileSource(
      "form PANP\nregex and ^and\nregex any .\nset PHRASE_WEIGHT_ALG AVERAGE\npaud normal 200\n"
      "nums threshold_weak_bnd 10.5\ngenr 6 | | ORT=and\nposw 1 POS=any\nposfactor 2\nprom X Y\n"
      "rule RTAG X | | ORT=any |\nphrt T\n",
      &image, &error))
      << error;
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  ASSERT_EQ(r.OpenAndLoad(image), 0u);
  EXPECT_EQ(r.rules.numPausingDefs, 1);
  EXPECT_EQ(r.rules.pausingDefs[0].value.intPart, 200);
  EXPECT_EQ(r.rules.thresholds[PANDP_THRESHOLD_WEAK_BND].intPart, 10);
  EXPECT_EQ(r.rules.thresholds[PANDP_THRESHOLD_WEAK_BND].fracPart, 5);
  EXPECT_EQ(r.rules.numGeneralRules, 1);
  EXPECT_EQ(r.rules.generalRules[0].value.intPart, 6);
  EXPECT_EQ(r.rules.numPosWeightRules, 1);
  EXPECT_EQ(r.rules.posWeightFactor.intPart, 2);
  EXPECT_EQ(r.rules.numPromPos, 2);
  EXPECT_EQ(r.rules.numRetagRules, 1);
  EXPECT_EQ(r.rules.numPhraseTypes, 1);
  EXPECT_EQ(tts_kx_isStrSetting(&r.rules, "PHRASE_WEIGHT_ALG", "AVERAGE"), 1u);
}

}  // namespace
