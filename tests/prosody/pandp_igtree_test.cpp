// Boundary models of the PandP method: where they are looked for, the
// boundary features over a sentence, the one, two and three passes with
// input NLU boundaries, token pairs left to the node weights, and the
// phrasing component phrasing with a model.
#include "frontend/prosody/pandp_igtree.h"
#include "frontend/prosody/pandp_phrasing.h"
#include "pandp_fixture.h"
#include "phrasing_fixture.h"
#include "tools/igtree_build.h"

#include <cstring>

namespace {

using kxtest::FeWord;
using pandptest::LoadedPandP;

const kxtest::FrontEndEnv::Params kFecfg = {{"fecfg", "std"}};

// A model over `features` (then the class "bnd") testing them in order.
std::string Model(const std::vector<std::string> &features, const std::vector<std::vector<std::string>> &rows,
                  const std::vector<std::pair<std::string, std::string>> &params = {}) {
  kxtools::IgtreeRows in;
  in.names = features;
  in.names.push_back("bnd");
  for (uint16_t i = 0; i < features.size(); ++i) in.order.push_back(i);
  in.rows = rows;
  in.params = params;
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(kxtools::BuildIgtree(in, &image, &error)) << error;
  return std::string(image.begin(), image.end());
}
// A model that answers `label` everywhere.
std::string Always(const std::string &label) { return Model({"dummy"}, {{"?", label}}); }

std::string VoiceName(const std::string &model) { return "igtree/bnd/enu/anna/std/" + model; }
std::string CommonName(const std::string &model) { return "igtree/bnd/enu/std/" + model; }

// A word with its NLU items after POS and PHR.
FeWord W(TAMR_U16 from, TAMR_U16 to, const std::string &pos, const std::string &phr, const std::string &more = "") {
  FeWord w;
  w.type = WORD_DCT;
  w.from = from;
  w.to = to;
  w.nlu = "POS:" + pos + ";PHR:" + phr + more;
  w.hasNlu = true;
  w.phon = "a";
  w.hasPhon = true;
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

// A rule set and its boundary models, built like the phrasing component
// builds them (models first, so the sentence builder sees them).
struct Models {
  explicit Models(kxtest::TestHeap &heap, const kxtest::FrontEndEnv::Params &params = kFecfg, bool sweep = false)
      : r(heap) {
    opened = r.Open("", params);
    if (!sweep) {
      EXPECT_EQ(opened, 0u);
    }
  }
  ~Models() {
    if (r.env.Record() != nullptr) tts_kx_pandpIgtreeDeinit(r.env.Record(), &r.data.igtrees);
  }
  void Add(const std::string &name, const std::string &image) { r.env.files.Add(name, image); }
  TAMR_ERROR Init() { return tts_kx_pandpIgtreeInit(r.env.Handle(), r.env.Record(), &r.data.igtrees); }
  TAMR_ERROR Load(const std::string &rules = kxtools::PandPFile().Write()) {
    const TAMR_ERROR e = Init();
    return e != 0 ? e : r.Load(rules, pandptest::kLanguageFile);
  }
  std::string Bnds() const {
    std::string out;
    for (TAMR_U16 w = 0; w < r.data.sent.numWords; ++w) out += std::to_string(r.Word(w).bndType);
    return out;
  }
  std::string Shapes() const {
    std::string out;
    for (TAMR_U16 w = 0; w < r.data.sent.numWords; ++w)
      out += std::string(r.Word(w).bndShape != nullptr ? r.Word(w).bndShape : "-") + " ";
    return out;
  }
  PandPIgtreeSet &Set() { return r.data.igtrees; }
  LoadedPandP r;
  TAMR_ERROR opened;
};

std::string Loaded(PandPIgtreeSet &s) {
  std::string out;
  for (const IgtreeContext *c : {&s.igtree1p, &s.igtree2ps, &s.igtree2pw, &s.igtreexsh})
    if (c->model != nullptr) out += std::string(c->name) + " ";
  return out;
}

// Which models load from where: the voice's first, the language's after;
// "igtree2pw" and "igtreexsh" only beside "igtree2ps", "igtree1p" only
// without it.
TEST(BoundaryModels, LookedForVoiceDependentThenVoiceIndependent) {
  struct Case {
    const char *what;
    std::vector<std::string> files;
    kxtest::FrontEndEnv::Params params;
    const char *loaded;
    std::vector<std::string> looked;  // composed names traced
  };
  const Case cases[] = {
      {"the language's single-pass model", {CommonName("igtree1p")}, {}, "igtree1p ",
       {VoiceName("igtree2ps"), CommonName("igtree2ps"), VoiceName("igtree1p"), CommonName("igtree1p")}},
      {"three passes, 1p not looked for",
       {VoiceName("igtree2ps"), CommonName("igtree2pw"), VoiceName("igtreexsh"), CommonName("igtree1p")},
       {},
       "igtree2ps igtree2pw igtreexsh ",
       {VoiceName("igtree2ps"), VoiceName("igtree2pw"), CommonName("igtree2pw"), VoiceName("igtreexsh")}},
      {"2pw and xsh without 2ps are not looked for", {VoiceName("igtree2pw"), CommonName("igtreexsh")}, {}, "", {}},
      {"basicclcprosody skips every voice model",
       {VoiceName("igtree2ps"), VoiceName("igtree1p")},
       {{"basicclcprosody", "yes"}},
       "",
       {CommonName("igtree2ps"), CommonName("igtree1p")}},
      {"basicclcprosody must read exactly yes", {VoiceName("igtree1p")}, {{"basicclcprosody", "YES"}}, "igtree1p ",
       {}},
      {"compatstrongbnd skips only the voice's strong model",
       {VoiceName("igtree2ps"), CommonName("igtree2ps"), VoiceName("igtree2pw")},
       {{"compatstrongbnd", "yes"}},
       "igtree2ps igtree2pw ",
       {CommonName("igtree2ps"), VoiceName("igtree2pw")}},
      {"a universal voice uses the language's name", {CommonName("igtree1p")}, {{"voice", "unianna"}}, "igtree1p ",
       {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    kxtest::TestHeap heap;
    Models m(heap);
    for (const auto &p : k.params) ASSERT_EQ(m.r.env.SetParam(p.first, p.second), 0u);
    for (const std::string &f : k.files) m.Add(f, Always("1"));
    ASSERT_EQ(m.Init(), 0u);
    EXPECT_EQ(Loaded(m.Set()), k.loaded);
    for (const std::string &name : k.looked)
      EXPECT_TRUE(m.r.env.log.HasText(" at " + name)) << name;
    if (m.Set().igtree2ps.model != nullptr) {
      EXPECT_FALSE(m.r.env.log.HasText("looking for IGtree phrasing model igtree1p"));
    } else {
      EXPECT_FALSE(m.r.env.log.HasText("looking for IGtree phrasing model igtree2pw"));
    }
    if (std::string(k.what).find("voice model") != std::string::npos) {
      EXPECT_TRUE(m.r.env.log.HasText("<basicclcprosody> disables voice-dependent igtree2ps"));
      EXPECT_FALSE(m.r.env.log.HasText(" at " + VoiceName("igtree1p")));
    }
    if (std::string(k.what).find("compat") != std::string::npos) {
      EXPECT_TRUE(m.r.env.log.HasText("<compatstrongbnd> disables voice-dependent strong BND model"));
      EXPECT_FALSE(m.r.env.log.HasText(" at " + VoiceName("igtree2ps")));
    }
    if (std::string(k.what).find("universal") != std::string::npos) {
      EXPECT_FALSE(m.r.env.log.HasText("unianna"));
    }
  }
}

TEST(BoundaryModels, ParametersUnknownFeaturesAndBadData) {
  // PARA keys; a bnd1_dist_min of 0 or below keeps 1.
  for (const char *min : {"3", "0", "-2"}) {
    kxtest::TestHeap heap;
    Models m(heap);
    m.Add(CommonName("igtree1p"),
          Model({"punct_current", "orth_uni200"}, {{"_", "?", "."}}, {{"orth_top200", " the a "}, {"bnd1_dist_min", min}}));
    ASSERT_EQ(m.Init(), 0u);
    const IgtreeContext &c = m.Set().igtree1p;
    ASSERT_NE(c.model, nullptr);
    EXPECT_STREQ(c.orthTop200, " the a ");
    EXPECT_EQ(c.bnd1DistMin, std::strcmp(min, "3") == 0 ? 3u : 1u) << min;
    EXPECT_EQ(c.numExtractors, 2u);
    EXPECT_EQ(m.r.env.log.HasText("readIgtreeParams: ignore invalid bnd1_dist_min value"),
              std::strcmp(min, "3") != 0);
    EXPECT_TRUE(m.r.env.log.HasText("traceFeatureMap igtree1p [1] => orth_uni200"));
  }
  // A feature the catalogue lacks fails the whole set with 37001.
  {
    kxtest::TestHeap heap;
    Models m(heap);
    m.Add(CommonName("igtree2ps"), Always("+"));
    m.Add(CommonName("igtree2pw"), Model({"pos_current", "pos_nextnext"}, {{"NN", "x", "+"}}));
    EXPECT_EQ(m.Init(), 0x8a002019u);
    EXPECT_EQ(Loaded(m.Set()), "");
    ASSERT_FALSE(m.r.env.log.Publics().empty());
    const auto &p = m.r.env.log.Publics().back();
    EXPECT_EQ(p.id, 37001u);
    EXPECT_EQ(p.Value("unimplemented feature"), "pos_nextnext");
    EXPECT_TRUE(m.r.env.log.HasText("no implementation for feature[1] => pos_nextnext"));
  }
  // Malformed data is traced and gone on without; no "fecfg" fails.
  {
    kxtest::TestHeap heap;
    Models m(heap);
    m.Add(CommonName("igtree1p"), "RIFF....IGTRjunk");
    EXPECT_EQ(m.Init(), 0u);
    EXPECT_EQ(Loaded(m.Set()), "");
  }
  {
    kxtest::TestHeap heap;
    Models m(heap, {});
    m.Add(CommonName("igtree1p"), Always("1"));
    const TAMR_ERROR e = m.Init();
    EXPECT_EQ(e & 0x8a002000u, 0x8a002000u) << std::hex << e;
    EXPECT_TRUE(m.r.env.log.HasText("Could not assemble broker string for IGtree phrasing model igtree2ps"));
  }
}

// The twenty features for the boundary after each word of one sentence,
// with boundaries set on some words before.
TEST(BoundaryFeatures, OverASentence) {
  kxtest::TestHeap heap;
  Models m(heap);
  m.Add(CommonName("igtree1p"), Always("."));
  ASSERT_EQ(m.Load(), 0u);
  LoadedPandP &r = m.r;
  //                   0         1         2         3
  //                   0123456789012345678901234567890123
  ASSERT_EQ(r.env.NewSentence("Abc, the big dog ran at 5 pm today"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 4, "NN", "B-NP-P", ";S_CLASS:news"), W(5, 8, "DT", "B-NP"), W(9, 12, "JJ", "I-NP"),
                            W(13, 16, "NN", "I-NP", ";I_PUNC:x;S_PUNC:y;E_PUNC:z"), W(17, 20, "VB", "B-VP",
                            ";S_PUNC:q"), W(21, 23, "IN", "O"), W(24, 25, "CD", "B-NP"), W(26, 28, "NN", "I-NP"),
                            W(29, 34, "NN", "B-NP"), Token(24, 28, "<TIME>")}),
            0u);
  ASSERT_EQ(r.Build(), 0u);
  EXPECT_TRUE(r.env.log.HasText("skip extending PHR containing token tags"));
  PandPSentence &s = r.data.sent;
  ASSERT_EQ(s.numWords, 9);
  s.words[1].bndType = PANDP_BND_STRONG;
  s.words[2].bndType = PANDP_BND_NOBND;
  s.words[3].bndType = PANDP_BND_WEAK;
  IgtreeContext c = r.data.igtrees.igtree1p;
  c.sentence = &s;
  c.rules = &r.rules;
  c.orthTop200 = " the dog abc, ";
  c.bnd1DistMin = 2;
  struct Row {
    const char *feature;
    TAMR_U16 w;
    const char *value;
  };
  const Row rows[] = {
      {"pos_current", 0, "NN"},
      {"pos_prev", 0, "%"},
      {"pos_prev", 7, "IN"},  // "pm" ends the token "5 pm": the word before "5"
      {"pos_prev", 8, "NN"},
      {"pos_next", 7, "NN"},
      {"pos_next", 8, "%"},
      {"syn_boundary_current", 0, "B-NP"},  // "-P" cut
      {"syn_boundary_current", 2, "I-NP"},
      {"syn_boundary_current", 5, "O"},
      {"syn_boundary_prev", 7, "O"},
      {"syn_boundary_next", 3, "B-VP"},
      {"syn_boundary_next", 8, "%"},
      {"orth_uni200", 0, "abc,"},
      {"orth_uni200", 1, "the"},
      {"orth_uni200", 2, "?"},
      {"orth_uni200_next", 2, "dog"},
      {"punct_current", 0, "_,"},
      {"punct_current", 1, "_"},
      {"trailpunct", 0, "_,"},
      {"trailpunct", 1, "_"},
      {"phr1_dist", 0, "1"},
      {"phr1_dist", 2, "1"},
      {"phr1_dist", 4, "2"},
      {"phr1_dist3", 4, "3"},
      {"phr1_dist3_fwd", 0, "1"},
      {"phr1_dist3_fwd", 5, "2"},  // "5 pm" counts once
      {"phr2_dist", 4, "1"},
      {"phr2_dist", 3, "2"},
      {"bnd1_dist_min_passed", 2, "-"},
      {"bnd1_dist_min_passed", 4, "+"},
      {"doc_class", 0, "news"},
      {"doc_class", 1, "%"},
      {"doc_punc", 3, "S_PUNC:q;I_PUNC:x;I_PUNC:y;E_PUNC:z"},
      {"doc_punc", 0, "%"},
      {"dummy", 0, "?"},
      {"dummy", 8, "?"},
      {"bnd_type", 1, "S"},
      {"bnd_type", 2, "N"},
      {"bnd_type", 3, "W"},
      {"bnd_type", 4, "?"},
      {"phrase_type", 0, "%"},
  };
  char slot[KX_PANDP_FEATURE_SLOT];
  for (const Row &row : rows) {
    ASSERT_TRUE(tts_kx_pandpBndFeature(&c, row.feature, row.w, slot, sizeof slot)) << row.feature;
    EXPECT_STREQ(slot, row.value) << row.feature << " after word " << row.w;
  }
  EXPECT_FALSE(tts_kx_pandpBndFeature(&c, "pos_nextnext", 0, slot, sizeof slot));
  // Distances jump over token spans: from "today" to the strong "the".
  EXPECT_EQ(bnd_dist(&c, 8, PANDP_BND_STRONG), 6u);
  EXPECT_EQ(bnd_dist(&c, 0, PANDP_BND_STRONG), 1u);
  // Without an orth list every word is "?"; a slot cuts a value.
  c.orthTop200 = "";
  ASSERT_TRUE(tts_kx_pandpBndFeature(&c, "orth_uni200", 1, slot, sizeof slot));
  EXPECT_STREQ(slot, "?");
  char small[4];
  ASSERT_TRUE(tts_kx_pandpBndFeature(&c, "doc_punc", 3, small, sizeof small));
  EXPECT_STREQ(small, "%");  // no item fits
  s.phraseType = tts_kx_pandp_Dup(r.env.Record(), "Q", 1);
  ASSERT_TRUE(tts_kx_pandpBndFeature(&c, "phrase_type", 0, slot, sizeof slot));
  EXPECT_STREQ(slot, "Q");
  ASSERT_TRUE(tts_kx_pandpBndFeature(&c, "phrase_type", 9, slot, sizeof slot));
  EXPECT_STREQ(slot, "%");
}

// "one, two three; four five six": one chunk per word; "four" carries the
// input boundary S, "five" W, "four" also the shape X.
void SixWords(LoadedPandP &r) {
  //                   0         1         2
  //                   0123456789012345678901234567
  ASSERT_EQ(r.env.NewSentence("one, two three; four five six"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 4, "CD", "B-NP"), W(5, 8, "CD", "B-NP"), W(9, 15, "CD", "B-NP"),
                            W(16, 20, "CD", "B-NP", ";BND:S;BNDSHAPE:X"), W(21, 25, "CD", "B-NP", ";BND:W"),
                            W(26, 29, "CD", "B-NP")}),
            0u);
  ASSERT_EQ(r.Build(), 0u);
}

const std::vector<std::vector<std::string>> kByPunct(const std::string &comma, const std::string &semicolon,
                                                     const std::string &none) {
  return {{"_,", comma}, {"_;", semicolon}, {"_", none}};
}

TEST(BoundaryPasses, OneTwoAndThreePassesWithInputBoundaries) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> models;
    const char *bnds;
    const char *shapes;
  };
  const Case cases[] = {
      // "1" strong, "2" weak, "." none; S and W come from the input.
      {"single pass", {{"igtree1p", Model({"punct_current"}, kByPunct("1", "2", "."))}}, "423430", "- - - - - - "},
      // Pass 1 strong or not; pass 2 weak or not where not strong; the
      // weak model's "+" on the comma keeps it strong.
      {"two passes",
       {{"igtree2ps", Model({"punct_current"}, kByPunct("+", "-", "-"))},
        {"igtree2pw", Model({"punct_current"}, kByPunct("+", "+", "-"))}},
       "423430",
       "- - - - - - "},
      {"strong pass only", {{"igtree2ps", Model({"punct_current"}, kByPunct("+", "-", "-"))}}, "422420",
       "- - - - - - "},
      // Shapes on weak and strong words and the last one; the input's X wins.
      {"three passes",
       {{"igtree2ps", Model({"punct_current"}, kByPunct("+", "-", "-"))},
        {"igtree2pw", Model({"punct_current"}, kByPunct("+", "+", "-"))},
        {"igtreexsh", Model({"punct_current"}, kByPunct("H", "L", "M"))}},
       "423430",
       "H - L X M M "},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    kxtest::TestHeap heap;
    Models m(heap, {{"fecfg", "std"}, {"pandpdetailtrace", "1"}});
    for (const auto &model : k.models) m.Add(CommonName(model.first), model.second);
    ASSERT_EQ(m.Load(), 0u);
    SixWords(m.r);
    ASSERT_EQ(tts_kx_getProsodicStructure(&m.r.data), 0u);
    EXPECT_EQ(m.r.data.structure.level[1].count, 0);
    EXPECT_EQ(m.Bnds(), k.bnds);
    EXPECT_EQ(m.Shapes(), k.shapes);
    // The input S is never reclassified by the weak pass.
    EXPECT_FALSE(m.r.env.log.HasText("traceFeatureVector igtree2pw [03]"));
    if (m.Set().igtree2pw.model != nullptr) {
      EXPECT_TRUE(m.r.env.log.HasText("traceFeatureVector igtree2pw [04]"));
    }
    // No level 1: prominence sets nothing.
    ASSERT_EQ(tts_kx_getProminence(&m.r.data), 0u);
    for (TAMR_U16 w = 0; w < 6; ++w) EXPECT_EQ(m.r.Word(w).prm, 0) << w;
    tts_kx_freeProsodicStructure(&m.r.data);
  }
  // One node: only the third pass does anything, a shape on its word.
  for (bool three : {false, true}) {
    kxtest::TestHeap heap;
    Models m(heap);
    m.Add(CommonName("igtree2ps"), Always("+"));
    if (three) m.Add(CommonName("igtreexsh"), Always("H"));
    ASSERT_EQ(m.Load(), 0u);
    ASSERT_EQ(m.r.env.NewSentence("hello"), 0u);
    ASSERT_EQ(m.r.env.AddWords({W(0, 5, "UH", "B-INTJ")}), 0u);
    ASSERT_EQ(m.r.Build(), 0u);
    ASSERT_EQ(tts_kx_getProsodicStructure(&m.r.data), 0u);
    EXPECT_EQ(m.Bnds(), "0");
    EXPECT_EQ(m.Shapes(), three ? "H " : "- ");
    tts_kx_freeProsodicStructure(&m.r.data);
  }
}

// Two adjacent token nodes ("5" and "pm" of one token): the node weights
// decide, the model says strong everywhere else.
TEST(BoundaryPasses, TokenPairsAreLeftToTheNodeWeights) {
  for (TAMR_U16 weak : {5, 50}) {
    SCOPED_TRACE(weak);
    kxtest::TestHeap heap;
    Models m(heap);
    m.Add(CommonName("igtree1p"), Always("1"));
    kxtools::PandPFile f;
    std::string error;
    ASSERT_TRUE(f.builder.Regex("any", ".", &error)) << error;
    ASSERT_TRUE(f.builder.Regex("digits", "^[0-9]+$", &error)) << error;
    f.pandp.hasTokr = true;
    f.pandp.tokenEndWordWeight = 4;
    kxtools::PandPTokenSetSpec set;
    ASSERT_TRUE(f.Rule(" | TOKT=any | ", &set.selection, &error)) << error;
    kxtools::PandPNumRuleSpec digits;
    ASSERT_TRUE(f.Rule(" | ORT=digits | ", &digits.rule, &error)) << error;
    digits.value = {3, 0};
    set.tokenRules = {digits};
    f.pandp.tokr = {set};
    ASSERT_EQ(m.Load(f.Write()), 0u);
    PandPRules &rules = m.r.rules;
    rules.thresholds[PANDP_THRESHOLD_BND_VAL_WEAK] = {weak, 0};
    rules.thresholds[PANDP_THRESHOLD_BND_VAL_STRONG] = {20, 0};
    rules.thresholds[PANDP_PREV_FACTOR] = {1, 0};
    rules.thresholds[PANDP_NEXT_FACTOR] = {1, 0};
    rules.thresholds[PANDP_BND_FACTOR] = {1, 0};
    //                     0         1
    //                     0123456789012
    ASSERT_EQ(m.r.env.NewSentence("call at 5 pm"), 0u);
    ASSERT_EQ(m.r.env.AddWords({W(0, 4, "VB", "B-VP"), W(5, 7, "IN", "B-PP"), W(8, 9, "CD", "B-NP"),
                                W(10, 12, "NN", "I-NP"), Token(8, 12, "<TIME>")}),
              0u);
    ASSERT_EQ(m.r.Build(), 0u);
    ASSERT_EQ(tts_kx_getProsodicStructure(&m.r.data), 0u);
    // Token nodes of phrase weight 1.0 (one word each), "5" of boundary
    // weight 3.0: 10 * (1 + 1 + 3) / 3 = 16.66, weak under 20, none under 50.
    EXPECT_EQ(m.Bnds(), weak == 5 ? "4430" : "4420");
    EXPECT_TRUE(m.r.env.log.HasText("bndVal[2] = 16."));
    EXPECT_FALSE(m.r.env.log.HasText("traceFeatureVector igtree1p [02]"));
    tts_kx_freeProsodicStructure(&m.r.data);
  }
}

// The phrasing component with the rules of two NP chunks, strong by the
// rule weights: a single-pass model answering "weak" decides instead.
const char *kDogText = "the dog ran home";
std::vector<FeWord> DogWords() {
  return {W(0, 3, "DT", "B-NP"), W(4, 7, "NN", "I-NP"), W(8, 11, "VB", "B-VP"), W(12, 16, "NN", "I-VP")};
}
std::string NpRules() {
  kxtools::PandPFile f;
  std::string error;
  EXPECT_TRUE(f.builder.Regex("np", "^NP", &error)) << error;
  kxtools::PandPNumRuleSpec np;
  EXPECT_TRUE(f.Rule(" | PHR=np | ", &np.rule, &error)) << error;
  np.value = {3, 0};
  f.pandp.genr = {np};
  return f.Write();
}

TEST(BoundaryPasses, ThePhrasingComponentPhrasesByTheModel) {
  for (bool model : {false, true}) {
    SCOPED_TRACE(model);
    kxtest::TestHeap heap;
    phrtest::Component c(heap);
    c.env.files.Add("pandp/enu", NpRules());
    if (model) c.env.files.Add(VoiceName("igtree1p"), Always("2"));
    ASSERT_EQ(c.Open(), 0u);
    ASSERT_EQ(c.Run(kDogText, DogWords()), 0u);
    EXPECT_EQ(c.Shown(), model ? "|P0/0(0-8) the dog |T2/0(8-16) ran home"
                               : "|P0/0(0-8) the dog:200 |T1/200(8-16) ran home");
  }
}

TEST(BoundaryFaults, OpenAndPhraseWithModels) {
  const std::string rules = NpRules();
  const std::string strong = Model({"pos_current"}, {{"NN", "+"}, {"DT", "-"}, {"VB", "-"}});
  const std::string weak = Always("+"), shape = Always("H");
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    phrtest::Component c(heap);
    c.env.files.Add("pandp/enu", rules);
    c.env.files.Add(VoiceName("igtree2ps"), strong);
    c.env.files.Add(CommonName("igtree2pw"), weak);
    c.env.files.Add(CommonName("igtreexsh"), shape);
    TAMR_ERROR e = c.Open();
    if (e == 0) e = c.Run(kDogText, DogWords());
    size_t phrases = 0;
    for (const kxtest::FeWord &w : c.env.Words()) phrases += w.type == WORD_PHRASE;
    EXPECT_LE(phrases, 2u) << c.Shown();
    return e;
  }, 100000, true);  // PandP failing on the sentence falls back to DEPES
}

// Loading alone: every failure releases what was loaded. (A read that
// fails for lack of memory in the data layer reads as missing data, so a
// success may come with fewer models; each missing one is traced.)
TEST(BoundaryFaults, LoadingFailsForLackOfMemory) {
  const std::string strong = Model({"pos_current"}, {{"NN", "+"}, {"DT", "-"}, {"VB", "-"}});
  const std::string weak = Always("+"), shape = Always("H");
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    Models m(heap, kFecfg, true);
    if (m.opened != 0) return m.opened;
    m.Add(VoiceName("igtree2ps"), strong);
    m.Add(CommonName("igtree2pw"), weak);
    m.Add(CommonName("igtreexsh"), shape);
    const TAMR_ERROR e = m.Init();
    if (e == 0 && Loaded(m.Set()) != "igtree2ps igtree2pw igtreexsh ") {
      EXPECT_TRUE(m.r.env.log.HasText("going on without"));
    }
    if (e != 0) {
      EXPECT_EQ(Loaded(m.Set()), "");
    }
    return e;
  }, 100000, true);  // the surroundings' log drops a message it cannot allocate
}

}  // namespace
