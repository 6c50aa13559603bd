// The Arabic POS parser's part-of-speech choice: loading the POS
// dictionary check and the two classifiers, the 17 features, PARA value
// lists, the KNOWN choice among candidates, the OOV prediction that serves
// the trace only, feature-dump mode, and the class labels of words without
// candidates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/tagging/posparser_stages.h"
#include "posparser_fixture.h"
#include "tools/igtree_writer.h"

namespace {

using kxtest::TestHeap;
using pptest::Parser;

const std::string kParts = "araparsernumparts\t1\nnrpart_tn\t1\n";
// The broker strings composed from "diacritizerKNOWNPOS_igtree" and
// "diacritizerOOVPOS_igtree".
const char kKnownFile[] = "diacritizerknownpos_igtree";
const char kOovFile[] = "diacritizeroovpos_igtree";

// KNOWN: "ADJ" for the tags "ADJ/NOUN", else "NOUN".
std::vector<uint8_t> KnownTree() {
  kxtools::IgtreeWriter w;
  w.Names({"ARAPARSER_THIS_WORD_POSSIBLE_TAGS", "ARAPARSER_PREVPOS", "class"});
  w.Features({0});
  const uint32_t leaf = w.Leaf(1, "ADJ");
  w.Node(0, {{std::string("ADJ/NOUN"), leaf}}, "NOUN");
  return w.Write();
}

// OOV: "VERB" after a sentence start, else "OOVNOUN"; knows the first
// characters b and c only.
std::vector<uint8_t> OovTree() {
  kxtools::IgtreeWriter w;
  w.Names({"ARAPARSER_PREVPOS", "ARAPARSER_SUFFIX1_CHAR", "class"});
  w.Features({0});
  const uint32_t leaf = w.Leaf(1, "VERB");
  w.Node(0, {{std::string("SB"), leaf}}, "OOVNOUN");
  w.Param("ARAPARSER_SUFFIX1_CHAR_values", "b c");
  return w.Write();
}

struct Trees {
  explicit Trees(Parser &parser) : t(parser) {}
  ~Trees() { tts_kx_freePosparserIGTrees(t.env.Record(), &t.p->oovTree, &t.p->knownTree); }
  TAMR_ERROR Load() {
    return tts_kx_getPosparserIGTreesAndDict(t.env.Record(), t.env.Handle(), t.p->hDctLkp, t.p->pDctLkp,
                                             &t.p->posDictActive, &t.p->oovTree, &t.p->knownTree, &t.p->getFv,
                                             t.p->posDictName, &active);
  }
  Parser &t;
  TAMR_U32 active = 9;
};

// Opens with the classifiers among the files (unless left out).
TAMR_ERROR OpenWithTrees(Parser &t, const std::string &dict, bool known = true, bool oov = true) {
  const std::vector<uint8_t> k = KnownTree(), o = OovTree();
  if (known) t.env.files.Add(kKnownFile, k.data(), k.size());
  if (oov) t.env.files.Add(kOovFile, o.data(), o.size());
  TAMR_ERROR e = t.Open(kParts + dict);
  if (e == 0) e = t.Start();
  if (e == 0) e = tts_kx_posparser_SetPosDictName(t.p, "enu");
  return e;
}

TEST(PosParserClassifiers, LoadingByDictionaryAndMode) {
  struct Case {
    const char *name;
    std::string dict;
    bool known, oov;
    kxtest::FrontEndEnv::Params params;
    TAMR_ERROR result;
    TAMR_U32 posDict, active, getFv;
    bool trees;
  };
  const std::vector<Case> cases = {
      {"no POS dictionary", "", true, true, {}, 0, 0, 0, 0, false},
      {"no POS dictionary, mwspan", "araparsermwspan\t2\n", true, true, {}, 0, 0, 1, 0, false},
      {"POS dictionary", "[enupos]\nbb\tNOUN bab\n", true, true, {}, 0, 1, 1, 0, true},
      {"parted POS dictionary", "[enupos0]\nbb\tNOUN bab\n", true, true, {}, 0, 1, 1, 0, true},
      {"feature dump", "[enupos]\nbb\tNOUN bab\n", false, false, {{"araparsergetfv", "1"}}, 0, 1, 1, 1, false},
      {"no KNOWN tree", "[enupos]\nbb\tNOUN bab\n", false, true, {}, 0xa0302000, 1, 0, 0, false},
      {"no OOV tree", "[enupos]\nbb\tNOUN bab\n", true, false, {}, 0xa0302000, 1, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Parser t(heap);
    const std::vector<uint8_t> k = KnownTree(), o = OovTree();
    if (c.known) t.env.files.Add(kKnownFile, k.data(), k.size());
    if (c.oov) t.env.files.Add(kOovFile, o.data(), o.size());
    ASSERT_EQ(t.Open(kParts + c.dict, c.params), 0u);
    ASSERT_EQ(tts_kx_posparser_SetPosDictName(t.p, "enu"), 0u);
    Trees trees(t);
    EXPECT_EQ(trees.Load(), c.result);
    EXPECT_EQ(t.p->posDictActive, c.posDict);
    EXPECT_EQ(trees.active, c.active);
    EXPECT_EQ(t.p->getFv, c.getFv);
    EXPECT_EQ(t.p->knownTree != nullptr, c.trees);
    EXPECT_EQ(t.p->oovTree != nullptr, c.trees);
    if (c.result != 0) {
      const auto *pub = t.env.log.FindPublic(KX_POSPARSER_MSG_NO_CLASSIFIER);
      ASSERT_NE(pub, nullptr);
      EXPECT_EQ(pub->Value("treename:"), c.known ? kOovFile : kKnownFile);
    }
  }
}

TEST(PosParserChoice, KnownChoosesOovPredictsForTheTraceOnly) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(OpenWithTrees(t, "[enupos]\nbb\tNOUN bab ADJ bib\ncc\tNOUN cuc\n"), 0u);
  Trees trees(t);
  ASSERT_EQ(trees.Load(), 0u);
  ASSERT_EQ(t.Split("bb cc dd"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  // bb: ambiguous, the classifier says ADJ from the sorted tags.
  EXPECT_EQ(t.Traces("0 FEATUREVECTOR:KNOWN:2:bbADJ/NOUN SB  PREDICTED:ADJ"), 1u);
  EXPECT_STREQ(t.words[0].dictDia, "bib");
  EXPECT_STREQ(t.words[0].pos, "ADJ");
  // cc: one candidate, no classifier.
  EXPECT_EQ(t.Traces("KNOWN       : UNAMBIGUOUS : word[ 1]         cc : POS=NOUN DIA=cuc"), 1u);
  EXPECT_STREQ(t.words[1].dictDia, "cuc");
  // dd: predicted after NOUN; its first character is not in the PARA list.
  EXPECT_EQ(t.Traces("2 FEATUREVECTOR:OOV:2:ddNOUN =  PREDICTED:OOVNOUN"), 1u);
  EXPECT_EQ(t.Traces("Word[ 2] :              dd :                   OOVNOUN : OOV NON DICT WORD"), 1u);
  EXPECT_EQ(t.words[2].pos, nullptr);
  EXPECT_EQ(t.words[0].possibleTags, nullptr);
  EXPECT_EQ(t.words[0].text, nullptr);
  EXPECT_EQ(t.out, "bib cuc dd");
}

TEST(PosParserChoice, SingleCandidatesNeedNoClassifierAndClassesAreLabelled) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(OpenWithTrees(t, "araparsermwspan\t2\n[enupos]\nbb cc\tNOUN bcbc\n"), 0u);
  Trees trees(t);
  ASSERT_EQ(trees.Load(), 0u);
  ASSERT_EQ(t.Split("bb cc 12 ."), 0u);
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(t.Traces("FEATUREVECTOR:KNOWN"), 0u);
  EXPECT_EQ(t.Traces("FEATUREVECTOR:OOV"), 0u);
  EXPECT_STREQ(t.words[1].pos, "MULTIWORD");
  EXPECT_STREQ(t.words[2].pos, "NUM");
  EXPECT_STREQ(t.words[3].pos, "PUNCT");
  EXPECT_EQ(t.Traces("DIGITCLASS  :             : word[ 2]         12"), 1u);
  EXPECT_EQ(t.Traces("MULTIWORD   :             : word[ 1]         cc"), 1u);
  EXPECT_EQ(t.Traces("Word[ 2] :              12 :                       NUM : NON DICT WORD"), 1u);
  EXPECT_EQ(t.out, "bcbc 12 .");
}

TEST(PosParserChoice, FeatureDumpMode) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(OpenWithTrees(t, "[enupos]\nbb\tNOUN bab ADJ bib\ncc\tNOUN cuc\n", false, false), 0u);
  ASSERT_EQ(t.env.SetParam("araparsergetfv", "1"), 0u);
  Trees trees(t);
  ASSERT_EQ(trees.Load(), 0u);
  ASSERT_EQ(t.Split("bb cc"), 0u);
  ASSERT_EQ(t.Process(), 0u);
  EXPECT_EQ(t.Traces("1 FEATUREVECTOR:UNAMBIGUOUS:0:cc NOUN"), 1u);
  EXPECT_EQ(t.Traces("0 FEATUREVECTOR:KNOWN:17:bbARAPARSER_WORD bb ARAPARSER_PREVPOS SB ARAPARSER_PREVPOSPOS = "
                     "ARAPARSER_THIS_WORD_POSSIBLE_TAGS ADJ/NOUN ARAPARSER_NEXT_WORD_POSSIBLE_TAGS NOUN "
                     "ARAPARSER_LEXMINUS1 = ARAPARSER_LEXMINUS2 = ARAPARSER_LEXPLUS1 cc ARAPARSER_LEXPLUS2 = "
                     "ARAPARSER_SUFFIX1_CHAR b ARAPARSER_SUFFIX2_CHAR = ARAPARSER_SUFFIX3_CHAR = "
                     "ARAPARSER_SUFFIX4_CHAR = ARAPARSER_PREFIX1_CHAR b ARAPARSER_PREFIX2_CHAR = "
                     "ARAPARSER_PREFIX3_CHAR = ARAPARSER_PREFIX4_CHAR =  PREDICTED:DUMMY"),
            1u);
  // The first candidate without a prediction.
  EXPECT_STREQ(t.words[0].dictDia, "bab");
}

// Vectors in feature-dump mode for hand-made words.
TEST(PosParserFeatures, CatalogueValues) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(kParts), 0u);
  t.p->getFv = 1;
  char w0[] = "a", w1[] = "bcdef", w2[] = "gh", w3[] = "ij";
  char pA[] = "P0", pM[] = "MULTIWORD", pT[] = "T3";
  PosParserWord words[4] = {};
  words[0].text = w0, words[0].pos = pA;
  words[1].text = w1, words[1].pos = pM, words[1].isDiacritized = 1;
  words[2].text = w2, words[2].pos = pM;
  words[3].text = w3, words[3].possibleTags = pT;
  RsrcRecord *r = t.env.Record();
  char *v[KX_POSPARSER_NUM_FEATURES];
  ASSERT_EQ(tts_kx_posparser_initFeatureVector(r, v, KX_POSPARSER_NUM_FEATURES), 0u);
  auto row = [&](TAMR_U32 k) {
    EXPECT_EQ(tts_kx_setPosparserFeatureVector(t.p, "", nullptr, k, v, words, 4, KX_POSPARSER_NUM_FEATURES), 0u);
    std::string out;
    for (char *s : v) out += std::string(s) + " ";
    return out;
  };
  // word 0: one character, every character feature "="; LEXPLUS1 hidden (diacritised).
  EXPECT_EQ(row(0), "a SB = P0 MULTIWORD = = = gh = = = = = = = = ");
  // word 1: five characters, all eight set (first and last characters).
  EXPECT_EQ(row(1), "bcdef P0 SB MULTIWORD MULTIWORD a = gh ij b bc bcd bcde f ef def cdef ");
  // word 3: PREVPOS passes the MULTIWORD words back to P0; so does PREVPOSPOS.
  EXPECT_EQ(row(3), "ij P0 P0 T3 = gh = = = i = = = j = = = ");
  tts_kx_posparser_freeFeatureVector(r, v, KX_POSPARSER_NUM_FEATURES);
}

TEST(PosParserFeatures, ParaListsAndLongValues) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(kParts), 0u);
  IgtreeModel tree{};
  char n0[] = "ARAPARSER_WORD", n1[] = "class";
  char *names[] = {n0, n1};
  tree.featureNames = names;
  tree.featureNameCount = 2;
  char k0[] = "ARAPARSER_WORD_list", v0[] = "ab cd xef";
  IgtreeParam params[] = {{k0, v0}};
  tree.params = params;
  tree.paramCount = 1;
  RsrcRecord *r = t.env.Record();
  char *v[1];
  ASSERT_EQ(tts_kx_posparser_initFeatureVector(r, v, 1), 0u);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ab", "ab"}, {"cd", "cd"}, {"ef", "ef"},  // the list ends with it
      {"xef", "xef"}, {"b", "="}, {"a", "="}, {"abc", "="}, {"", "="}, {"c", "="},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(tts_kx_posparser_setFeature(&tree, r, 0, v, c.first.c_str(), 1, 0), 0u);
    EXPECT_STREQ(v[0], c.second.c_str()) << c.first;
  }
  // A feature the classifier does not name is not computed.
  TAMR_U32 slot = 7;
  EXPECT_EQ(tts_kx_posparser_isFeatureRequired(&tree, 1, &slot, 1, 0), 0u);
  EXPECT_EQ(tts_kx_posparser_isFeatureRequired(&tree, 1, &slot, 1, 1), 1u);
  EXPECT_EQ(slot, 1u);
  // A value longer than 64 bytes grows the slot (feature-dump mode keeps it).
  const std::string longValue(100, 'z');
  ASSERT_EQ(tts_kx_posparser_setFeature(&tree, r, 0, v, longValue.c_str(), 1, 1), 0u);
  EXPECT_EQ(std::string(v[0]), longValue);
  tts_kx_posparser_freeFeatureVector(r, v, 1);
}

}  // namespace
