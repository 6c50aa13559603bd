// Statistical phrase prediction over lingdb sentences: the feature vectors
// seen through the classifier's trace, the before-verb mark, IOB repair, a
// comma inside a word, compounds in both forms, one label per column; the
// model through "fe/fe_pos".
#include "frontend/tagging/pos.h"
#include "frontend/tagging/pos_local.h"
#include "frontend/tagging/statphr.h"
#include "statpos_fixture.h"
#include "tagging_fixture.h"
#include "tools/igtree_writer.h"

namespace {

using kxtest::FeWord;
using tagtest::Word;

// pos is tested first, then Lpos, then Lchunk (the values of a rule are
// in that order).
const char *kTree =
    "names Lpos pos Lchunk class\n"
    "test 1 0 2\n"
    "param orthtokeep \\sto\\sthe\\s\n"
    "param preppos \\sIN\\s\n"
    "param verbpos \\sVB\\s\n"
    "default O\n"
    "rule IN_BVB * * B-VP\n"
    "rule VB IN * I-VP\n"
    "rule DT * * B-NP\n"
    "rule NN DT * I-NP\n"
    "rule NN * * B-NP\n"
    "rule XX * * I-NP\n";

// EXPECT is used because ASSERT cannot stand in a function that returns a value. A faulty source
// still fails the test, with the message of the compiler.
std::string Tree(const std::string &source) {
  std::string image, error;
  EXPECT_TRUE(kxtools::CompileIgtreeSource(source, &image, &error)) << error;
  return image;
}

// The NLU string and the part of speech of the record are separate inputs: the labels come from
// the "POS:" item, while the record's own field matters for the compound endings tested below.
FeWord W(TAMR_U16 from, TAMR_U16 to, const std::string &nlu, const std::string &pos = "") {
  FeWord w = Word(from, to, pos);
  w.nlu = nlu;
  return w;
}

struct PhrRig {
  kxtest::TestHeap heap;
  // The environment uses the heap, so it is declared after it and destroyed before it.
  kxtest::FrontEndEnv env{heap, 5};
  StatPhrModel *model = nullptr;
  TAMR_U32 loaded = 0;
  // This runs before the members are destroyed, so the environment is still there for the release.
  // It must also succeed with a null model, which is what the tests without a usable tree leave
  // behind.
  ~PhrRig() { EXPECT_EQ(tts_kx_statphr_freeIGTree(env.Record(), &model), 0u); }
  TAMR_ERROR Open(const std::string &tree = kTree, const kxtest::FrontEndEnv::Params &params = {}) {
    // An empty source means that no model file is added at all, which is how the case without a
    // model is made.
    if (!tree.empty()) env.files.Add("statphr_igtree", Tree(tree));
    TAMR_ERROR e = env.OpenStandard("", params);
    return e != 0 ? e : tts_kx_statphr_readIGTree(env.Handle(), env.Record(), &model, &loaded);
  }
  TAMR_ERROR Run(const std::string &text, const std::vector<FeWord> &words, TAMR_U32 useStatComp = 0) {
    TAMR_ERROR e = env.NewSentence(text);
    if (e == 0) e = env.AddWords(words);
    return e != 0 ? e : tts_kx_statphr_Process(env.Record(), env.Ld(), env.Db(), model, useStatComp);
  }
  std::vector<std::string> Phr() {
    std::vector<std::string> out;
    for (const FeWord &w : env.Words()) {
      if (!pos_loc_TakesPart(w.type)) continue;
      // In "POS:NN;PHR:I-NP" the item starts at 7 and no ";" follows, so the length becomes huge
      // and substr stops at the end of the string: "I-NP". When another item follows, the ";"
      // after the label ends it.
      const size_t at = w.nlu.find("PHR:");
      out.push_back(at == std::string::npos ? "-" : w.nlu.substr(at + 4, w.nlu.find(';', at) - at - 4));
    }
    return out;
  }
  bool Logged(const std::string &text) { return env.log.HasText(text); }
};

TEST(StatPhr, LabelsTheColumnsWithTheBeforeVerbMark) {
  PhrRig g;
  ASSERT_EQ(g.Open(), 0u);
  ASSERT_EQ(g.loaded, 1u);
  //                  0   4  7  10
  ASSERT_EQ(g.Run("the dog to run", {W(0, 3, "POS:DT"), W(4, 7, "POS:NN"), W(8, 10, "POS:IN"), W(11, 14, "POS:VB")}),
            0u);
  // The tree leads "the" to B-NP and "dog" after DT to I-NP. "to" is an IN before a VB, so it is
  // tested as IN_BVB and gets B-VP. "run" finds the rule for VB after a plain IN and gets I-VP,
  // which works only because the mark was removed.
  EXPECT_EQ(g.Phr(), (std::vector<std::string>{"B-NP", "I-NP", "B-VP", "I-VP"}));
  // Label, then Lpos pos Rpos Lchunk orth RRpos.
  EXPECT_TRUE(g.Logged("B-NP _ DT NN _ the IN"));
  EXPECT_TRUE(g.Logged("B-VP NN IN_BVB VB I-NP to _"));
  // The mark is gone again where the pos serves as Lpos.
  EXPECT_TRUE(g.Logged("I-VP IN VB _ B-VP _ _"));
  EXPECT_TRUE(g.Logged("STATPHR : word=dog NLU=POS:NN;PHR:I-NP"));
}

TEST(StatPhr, ShortTextsWordsWithoutPosAndIobRepair) {
  // One word without a usable part of speech leaves the whole sentence unlabelled, including
  // "the", which would be B-NP by itself. In the repair cases the tree answers I-NP for each XX:
  // that becomes B-NP at the start or after O, and stays I-NP after B-NP. QQ has no rule and falls
  // to the default O.
  struct Case {
    const char *name, *text;
    std::vector<FeWord> words;
    std::vector<std::string> want;
  } cases[] = {
      {"no text", "", {}, {}},
      {"a word without NLU", "the dog", {W(0, 3, "POS:DT"), Word(4, 7)}, {"-", "-"}},
      {"a word without POS", "the dog", {W(0, 3, "POS:DT"), W(4, 7, "X:y")}, {"-", "-"}},
      // I for the first word, and I after a word whose NLU lacks "-NP".
      {"IOB repair", "x y", {W(0, 1, "POS:XX"), W(2, 3, "POS:XX")}, {"B-NP", "I-NP"}},
      {"IOB repair after O", "q x", {W(0, 1, "POS:QQ"), W(2, 3, "POS:XX")}, {"O", "B-NP"}},
  };
  for (const Case &c : cases) {
    PhrRig g;
    ASSERT_EQ(g.Open(), 0u);
    ASSERT_EQ(g.Run(c.text, c.words), 0u) << c.name;
    EXPECT_EQ(g.Phr(), c.want) << c.name;
  }
  PhrRig g;
  ASSERT_EQ(g.Open(), 0u);
  ASSERT_EQ(g.Run("the dog", {W(0, 3, "POS:DT"), W(4, 7, "X:y")}), 0u);
  EXPECT_TRUE(g.Logged("statPHR: internal ERROR - found a WordRecord"));
}

TEST(StatPhr, ACommaInsideAWordAndAllReadingsOfAColumn) {
  PhrRig g;
  ASSERT_EQ(g.Open(), 0u);
  //                0   4    9
  ASSERT_EQ(g.Run("the dog, cat dog",
                  {W(0, 3, "POS:DT"), W(4, 8, "POS:NN"), W(9, 12, "POS:NN"), W(9, 12, "POS:VB"), W(13, 16, "POS:NN")}),
            0u);
  // "dog," keeps its Rpos and the RRpos of "the" at "_"; "cat" has no Lpos;
  // the column after "cat" is seen again.
  EXPECT_TRUE(g.Logged("B-NP _ DT NN _ the _"));
  EXPECT_TRUE(g.Logged("I-NP DT NN _ B-NP _ NN"));
  EXPECT_TRUE(g.Logged("B-NP _ NN NN _ _ _"));
  // There is one label for each record, but it is decided once for each column: the NN and VB
  // readings of "cat" both carry the B-NP found with NN. The last "dog" follows an NN and not a
  // DT, so it opens a new chunk.
  EXPECT_EQ(g.Phr(), (std::vector<std::string>{"B-NP", "I-NP", "B-NP", "B-NP", "B-NP"}));
}

TEST(StatPhr, CompoundsStayInOneChunk) {
  // By the tree an NN after an NN is B-NP, so I-NP on the third word shows that the compound was
  // recognised. With useStatComp set, the NLU items tell this, in the form that the scope
  // parameter selects. Without it, the endings of the records' parts of speech are compared: COMP1
  // twice is one compound, COMP1 and COMP2 are not. After an O there is no chunk to continue, and
  // the second part starts one.
  struct Case {
    const char *name;
    std::vector<FeWord> words;
    TAMR_U32 useStatComp;
    kxtest::FrontEndEnv::Params params;
    std::vector<std::string> want;
  } cases[] = {
      {"wide scope", {W(0, 1, "POS:DT"), W(2, 3, "POS:NN;S_COMP:x"), W(4, 5, "POS:NN;E_COMP:x")}, 1, {},
       {"B-NP", "I-NP", "I-NP"}},
      {"wide scope after O", {W(0, 1, "POS:DT"), W(2, 3, "POS:QQ;S_COMP:x"), W(4, 5, "POS:NN;I_COMP:x")}, 1, {},
       {"B-NP", "O", "B-NP"}},
      {"COMP item", {W(0, 1, "POS:DT"), W(2, 3, "POS:NN;COMP:B"), W(4, 5, "POS:NN;COMP:I")}, 1,
       {{"statcompwidescope", "0"}}, {"B-NP", "I-NP", "I-NP"}},
      {"without compound detection",
       {W(0, 1, "POS:QQ"), W(2, 3, "POS:NN", "NN,COMP1"), W(4, 5, "POS:NN", "NN,COMP1")}, 0, {},
       {"O", "B-NP", "I-NP"}},
      {"without compound detection, other endings",
       {W(0, 1, "POS:QQ"), W(2, 3, "POS:NN", "NN,COMP1"), W(4, 5, "POS:NN", "NN,COMP2")}, 0, {},
       {"O", "B-NP", "B-NP"}},
  };
  for (const Case &c : cases) {
    PhrRig g;
    ASSERT_EQ(g.Open(kTree, c.params), 0u) << c.name;
    ASSERT_EQ(g.Run("a b c", c.words, c.useStatComp), 0u) << c.name;
    EXPECT_EQ(g.Phr(), c.want) << c.name;
  }
}

TEST(StatPhr, ModelDataAndFeatureVectors) {
  {
    PhrRig g;
    ASSERT_EQ(g.Open(""), 0u);  // no model: off, no failure
    EXPECT_EQ(g.loaded, 0u);
    EXPECT_EQ(g.model, nullptr);
  }
  {
    kxtools::IgtreeWriter w;  // a tree testing past its names
    w.Names({"pos", "class"});
    // There are two names, with the indexes 0 and 1, so a test on feature 2 points behind them.
    // Reading must fail with the data error and leave the model null.
    w.Features({2});
    w.Node(0, {kxtools::IgtreeEntry::Any(w.Leaf(1, "O"))}, "O");
    const std::vector<uint8_t> image = w.Write();
    PhrRig g;
    g.env.files.Add("statphr_igtree", std::string(image.begin(), image.end()));
    ASSERT_EQ(g.env.OpenStandard(), 0u);
    EXPECT_EQ(tts_kx_statphr_readIGTree(g.env.Handle(), g.env.Record(), &g.model, &g.loaded), KX_IGTREE_ERR_DATA);
    EXPECT_EQ(g.model, nullptr);
  }
  PhrRig g;
  ASSERT_EQ(g.Open(), 0u);
  RsrcRecord *owner = g.env.Record();
  char *v[STATPHR_NUM_FEATURES];
  char *block = nullptr;
  ASSERT_EQ(tts_kx_statphr_initFeatureVector(owner, v, STATPHR_NUM_FEATURES, &block), 0u);
  // A new vector holds "_", the sign for no value, and setting an empty string further down leads
  // back to it. An unknown feature name gives null instead.
  EXPECT_STREQ(tts_kx_statphr_getFeature("orth", v), "_");
  EXPECT_EQ(tts_kx_statphr_getFeature("nothing", v), nullptr);
  // A value of 100 characters must come back whole and not cut to some fixed size.
  const std::string longValue(100, 'a');
  ASSERT_EQ(tts_kx_statphr_setFeature(owner, "pos", v, longValue.c_str()), 0u);
  EXPECT_EQ(tts_kx_statphr_getFeature("pos", v), longValue);
  ASSERT_EQ(tts_kx_statphr_setFeature(owner, "pos", v, ""), 0u);
  EXPECT_STREQ(tts_kx_statphr_getFeature("pos", v), "_");
  // The last argument limits the length: only the first two characters of "NNS" are taken.
  ASSERT_EQ(tts_kx_statphr_setNFeature(owner, "Rpos", v, "NNS", 2), 0u);
  EXPECT_STREQ(tts_kx_statphr_getFeature("Rpos", v), "NN");
  tts_kx_statphr_freeFeatureVector(owner, v, STATPHR_NUM_FEATURES, block);
  // List membership needs a blank on both sides; the very start does not count.
  EXPECT_EQ(tts_kx_statphr_searchInIGTreeParamDefs(g.model, "orthtokeep", "to"), 1);
  // "t" does begin an entry of the list, but an "o" follows it and not a blank, so a part of an
  // entry does not count.
  EXPECT_EQ(tts_kx_statphr_searchInIGTreeParamDefs(g.model, "orthtokeep", "t"), 0);
  EXPECT_EQ(tts_kx_statphr_searchInIGTreeParamDefs(g.model, "nokey", "to"), 0);
}

TEST(StatPhr, EverySentenceAllocationFailureIsReported) {
  // PhrRig owns its heap, while the sweep passes in one whose allocations fail. The environment is
  // therefore built by hand here.
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        kxtest::FrontEndEnv env(heap, 3);
        env.files.Add("statphr_igtree", Tree(kTree));
        StatPhrModel *model = nullptr;
        TAMR_U32 loaded = 0;
        TAMR_ERROR e = env.OpenStandard();
        if (e == 0) e = env.NewSentence("the dog to run");
        if (e == 0)
          e = env.AddWords({W(0, 3, "POS:DT"), W(4, 7, "POS:NN"), W(8, 10, "POS:IN"), W(11, 14, "POS:VB")});
        if (e == 0) e = tts_kx_statphr_readIGTree(env.Handle(), env.Record(), &model, &loaded);
        if (e == 0) e = tts_kx_statphr_Process(env.Record(), env.Ld(), env.Db(), model, 1);
        // The model may be loaded although a later step failed, so it is released whatever the
        // error is, and while the environment still exists.
        if (model != nullptr) tts_kx_statphr_freeIGTree(env.Record(), &model);
        return e;
      },
      5000, true);
}

// The tagger and the phrase model through "fe/fe_pos".
TEST(StatPhr, TaggingThenChunkingInThePartOfSpeechComponent) {
  kxtest::TestHeap heap;
  tagtest::Component c{heap, &tts_kx_fe_pos_GetInterface};
  c.env.files.Add("enu/statpos", tagtest::RuleImage("set POSsep /\nset NOOOVMODEL 1\nlisp NN VB DT JJ\n"));
  // The tagger's tree for known words looks at the previous tag: after DT it chooses JJ, otherwise
  // VB.
  c.env.files.Add("knownigtree", Tree("names PREVPOS class\ntest 0\ndefault VB\nrule DT JJ\nrule * VB\n"));
  c.env.files.Add("statphr_igtree", Tree(kTree));
  ASSERT_EQ(c.Open(), 0u);
  FePosObject *o = c.Record<FePosObject>();
  ASSERT_EQ(o->statPosActive, 1u);
  ASSERT_EQ(o->statPhrLoaded, 1u);
  ASSERT_EQ(c.Run("the live", {Word(0, 3, "DT"), Word(4, 8, "JJ"), Word(4, 8, "VB")}), 0u);
  std::vector<std::string> nlu;
  for (const FeWord &w : c.env.Words())
    if (pos_loc_TakesPart(w.type)) nlu.push_back(w.nlu);
  // Three records went in and two remain: "live" after DT is tagged JJ and its VB reading is gone.
  // The phrase model then works on that result; it has no rule for JJ, so the label is its default
  // O.
  EXPECT_EQ(nlu, (std::vector<std::string>{"POS:DT;PHR:B-NP", "POS:JJ;PHR:O"}));
  ASSERT_EQ(c.t->pfObjReopen(c.h), 0u);
  // Reopening the component must leave the phrase model loaded.
  EXPECT_EQ(o->statPhrLoaded, 1u);
}

}  // namespace
