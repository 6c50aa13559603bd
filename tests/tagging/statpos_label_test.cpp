// Statistical POS labelling: the feature catalogue over sentence words,
// value lists of a tree, the CRF observation line; the CRF labeller with
// allowed tags and points of interest; the KNOWN/OOV tree labeller; the
// models through "fe/fe_pos".
#include <cstring>

#include "frontend/tagging/pos.h"
#include "frontend/tagging/pos_local.h"
#include "statpos_fixture.h"
#include "tagging_fixture.h"
#include "tools/crf_writer.h"
#include "tools/igtree_writer.h"

namespace {

using kxtest::FeWord;
using tagtest::LoadedRules;
using tagtest::RuleImage;
using tagtest::Word;

// Settings shared by the tests here. Comma and semicolon count only as PUNCT_CHAR, the question
// mark only as TERMPUNCT_CHAR, the period as both. POITOPOS_nr ties the point of interest "city"
// to the tag nr, and the lisp line lists the tags the labellers below hand out.
const char *kRules =
    "set POSsep /\n"
    "set PUNCT_CHAR ,.;\n"
    "set TERMPUNCT_CHAR .?\n"
    "set POITOPOS_nr ,city,\n"
    "lisp NN VB DT JJ nr\n";

std::string Crf(const std::string &source) {
  std::string image, error;
  EXPECT_TRUE(kxtools::CompileCrfSource(source, &image, &error)) << error;
  return image;
}
std::string Tree(const std::string &source) {
  std::string image, error;
  EXPECT_TRUE(kxtools::CompileIgtreeSource(source, &image, &error)) << error;
  return image;
}

// The words of a text split at blanks with the given POS of each.
TAMR_ERROR Build(LoadedRules &r, const std::string &text, std::vector<FeWord> words) {
  // The dictionary handles go into the model before tts_kx_statpos_getSentenceData runs. Text and
  // word records are written to the environment first, and the model's table is then read from
  // there; the first error ends the chain. A model that already holds a sentence needs
  // tts_kx_statpos_freeSentenceData before the next call.
  r.model.sent.hDct = r.env.DctHandle();
  r.model.sent.dct = r.env.Dct();
  TAMR_ERROR e = r.env.NewSentence(text);
  if (e == 0) e = r.env.AddWords(words);
  return e != 0 ? e : tts_kx_statpos_getSentenceData(r.env.Ld(), r.env.Db(), &r.model);
}

// Gives word w a predicted tag as if the labeller had reached it. The tag is copied into the
// record's heap, with one byte for the terminator, so the sentence does not point at a string
// literal. A pointer already in predictedPOS is overwritten without being freed, so use this only
// on a word with no prediction yet.
void Predict(LoadedRules &r, int w, const char *tag) {
  KxHeap *h = r.env.Record()->pHeap;
  char *p = static_cast<char *>(tts_kx_heap_Alloc(h, strlen(tag) + 1));
  strcpy(p, tag);
  r.model.sent.words[w].predictedPOS = p;
}

// Computes a single feature by name through a vector with one slot. The optional model supplies
// the value lists of a tree. The work buffer stays with the sentence, so the first call allocates
// it and later ones reuse it. The result is copied out before the vector that holds it is
// released.
std::string Feature(LoadedRules &r, int word, const char *name, const IgtreeModel *model = nullptr) {
  RsrcRecord *owner = r.env.Record();
  StatPosFeatureVector fv{};
  EXPECT_EQ(tts_kx_statpos_fv_new(owner, 1, &fv), 0u);
  if (r.model.sent.featureBuf == nullptr)
    r.model.sent.featureBuf = static_cast<char *>(tts_kx_heap_Calloc(owner->pHeap, 1, STATPOS_FEATURE_BUF_SIZE));
  const char *names[1] = {name};
  EXPECT_EQ(tts_kx_statpos_get_features(owner, &r.model.sent, &r.model.rules, (TAMR_U16)word, names, 1, &fv, model),
            0u);
  const std::string out = fv.slots[0].value;
  tts_kx_statpos_fv_dealloc(owner, &fv);
  return out;
}

std::vector<std::string> Predicted(const LoadedRules &r) {
  std::vector<std::string> out;
  for (TAMR_U16 k = 0; k < r.model.sent.numWords; ++k)
    out.push_back(r.model.sent.words[k].predictedPOS != nullptr ? r.model.sent.words[k].predictedPOS : "-");
  return out;
}

TEST(StatPosFeatures, CatalogueOverATableOfWords) {
  kxtest::TestHeap heap;
  LoadedRules r(heap);
  ASSERT_EQ(r.OpenAndLoad(RuleImage(kRules)), 0u);
  //                        0   4   8 10         21    27     34  38
  const std::string text = "The dog a well-known CAT's \xC3\x89mile x9. \xCE\xA9\xD0\x96";
  // Ranges are byte offsets with the end exclusive. The accented capital takes two bytes, so word
  // 5 covers the six bytes from 27 to 33 yet has a WORDLEN of 5, and the range of word 6 takes in
  // the period after x9. The backslash in the tags of word 1 separates two candidates, which
  // THIS_WORD_POSSIBLE_TAGS returns joined by the POSsep of the rule file, as NN/VB.
  ASSERT_EQ(Build(r, text,
                  {Word(0, 3, "DT"), Word(4, 7, "NN\\VB"), Word(8, 9, "DT"), Word(10, 20, "JJ"), Word(21, 26, "NN"),
                   Word(27, 33, "NN"), Word(34, 37, ""), Word(38, 42, "NN")}),
            0u);
  ASSERT_EQ(r.model.sent.numWords, 8);
  // Only word 0 gets a prediction, so PREVPOS is DT for word 1 and the placeholder "=" for word 2.
  // Before the sentence, the position next to word 0 reads as SB and the one before that as "=".
  Predict(r, 0, "DT");
  struct Case {
    int word;
    const char *name, *value;
  } cases[] = {
      {0, "PREVPOS", "SB"},
      {0, "PREVPOSPOS", "="},
      {1, "PREVPOS", "DT"},
      {1, "PREVPOSPOS", "SB"},
      {2, "PREVPOS", "="},  // word 1 has no predicted tag yet
      {1, "THIS_WORD_POSSIBLE_TAGS", "NN/VB"},
      {6, "THIS_WORD_POSSIBLE_TAGS", "="},
      {7, "NEXT_WORD_POSSIBLE_TAGS", "="},
      {0, "LEXMINUS1", "="},
      {1, "LEXMINUS1", "The"},
      {1, "LEXPLUS2", "well-known"},
      {6, "LEXPLUS2", "="},
      {1, "CANONICALWORD", "dog"},
      {4, "ENDSINAPOSS", "1"},
      {1, "ENDSINAPOSS", "0"},
      {5, "WORDLEN", "5"},  // characters, not bytes
      {0, "WORDLENMINUS1", "="},
      {3, "WORDLENPLUS2", "5"},
      {1, "s3", "="},
      {1, "p3", "="},
      {1, "s2", "do"},
      {1, "p2", "og"},
      {5, "s1", "\xC3\xA9"},  // of the canonical text
      {3, "p4", "nown"},
      {6, "FOLLOWEDBYPUNCT", "1"},
      {6, "FOLLOWEDBYTERMPUNCT", "1"},
      {2, "FOLLOWEDBYPUNCT", "0"},
      {3, "HASHYPHEN", "1"},
      {1, "HASHYPHEN", "0"},
      {7, "ALLUPPER", "1"},  // Greek and Cyrillic capitals
      {4, "ALLUPPER", "0"},
      {0, "LEADINGCAP", "0"},  // the first word
      {4, "LEADINGCAP", "1"},
      {5, "LEADINGCAP", "1"},  // Latin-1 capital
      {1, "LEADINGCAP", "0"},
      {2, "SINGLECHAR", "1"},
      {6, "CONTAINSDIGIT", "1"},
      {5, "CONTAINSDIGIT", "0"},
      {3, "FIRSTOFHYPENWORD", "well"},
      {3, "LASTOFHYPENWORD", "known"},
      {1, "FIRSTOFHYPENWORD", "="},
      {1, "LASTOFHYPENWORD", "="},
      {1, "CHARPLUS1", "a"},
      {1, "CHARPLUS2", "w"},  // across the one-character word
      {3, "CHARMINUS1", "a"},
      {3, "CHARMINUS2", "g"},
      {0, "CHARMINUS1", "="},
      {7, "CHARPLUS1", "="},
      {6, "CHARPLUS1", "\xCE\xA9"},
      {1, "PREVp1", "T"},
      {3, "PREVp1", "="},  // "a" is too short
      {1, "NEXTNEXTp2", "we"},
      {1, "PREVs1", "e"},
      {4, "NEXTs2", "le"},
      {0, "PREVPREVs2", "="},
      {1, "NOSUCHFEATURE", "="},
      {0, "TOK", "="},
  };
  for (const Case &c : cases) EXPECT_EQ(Feature(r, c.word, c.name), c.value) << c.word << " " << c.name;
}

TEST(StatPosFeatures, ValueListsOfATreeAndTheObservationLine) {
  kxtest::TestHeap heap;
  LoadedRules r(heap);
  ASSERT_EQ(r.OpenAndLoad(RuleImage(kRules)), 0u);
  ASSERT_EQ(Build(r, "the dog runs", tagtest::Words("the dog runs", {"DT", "NN", "VB"})), 0u);
  // The entry for a feature is found by its name with "values" appended, and its value is a list
  // of words separated by blanks. Both are writable arrays, since the list is cut short in place
  // below.
  char key[] = "WORDvalues", list[] = " the dog cat ";
  IgtreeParam params[1] = {{key, list}};
  IgtreeModel model{};
  model.params = params;
  model.paramCount = 1;
  EXPECT_EQ(Feature(r, 1, "WORD", &model), "dog");
  EXPECT_EQ(Feature(r, 2, "WORD", &model), "=");       // not listed
  list[5] = 0;                                          // " the " : "dog" is gone
  EXPECT_EQ(Feature(r, 1, "WORD", &model), "=");
  char contained[] = "dogs th";                         // contains, or is contained in, the value
  params[0].value = contained;
  EXPECT_EQ(Feature(r, 1, "WORD", &model), "=");
  EXPECT_EQ(Feature(r, 0, "WORD", &model), "=");
  EXPECT_EQ(Feature(r, 1, "LEXPLUS1", &model), "runs");  // no entry for this feature

  RsrcRecord *owner = r.env.Record();
  StatPosFeatureVector fv{};
  ASSERT_EQ(tts_kx_statpos_fv_new(owner, 3, &fv), 0u);
  const char *names[3] = {"WORD", "PREVPOS", "WORDLEN"};
  ASSERT_EQ(tts_kx_statpos_get_features(owner, &r.model.sent, &r.model.rules, 1, names, 3, &fv, nullptr), 0u);
  char *line = nullptr;
  ASSERT_EQ(tts_kx__crfpos_concat_strings(owner, &fv, &line), 0u);
  // One value per slot in the order of the names, joined by blanks: the word dog, "=" because word
  // 0 has no predicted tag, and the length 3.
  EXPECT_STREQ(line, "dog = 3");
  tts_kx_heap_Free(owner->pHeap, line);
  // A long value grows its slot and its entry of the value array.
  const std::string longValue(100, 'x');
  ASSERT_EQ(tts_kx_statpos_fv_add(owner, &fv, 2, longValue.c_str(), "WORD", nullptr), 0u);
  char **values = nullptr;
  ASSERT_EQ(tts_kx_initFeatureVector(owner, &values, 3), 0u);
  ASSERT_EQ(tts_kx_statpos_get_features_for_igtree(owner, &fv, values, 3), 0u);
  EXPECT_EQ(values[2], longValue);
  tts_kx_statpos_fv_clear(&fv);
  tts_kx_clearFeatureVector(values, 3);
  EXPECT_STREQ(fv.slots[2].value, "=");
  EXPECT_STREQ(values[2], "=");
  EXPECT_EQ(tts_kx_statpos_fv_add(owner, &fv, 3, "x", nullptr, nullptr), 0x89e02007u);
  tts_kx_freeFeatureVector(owner, &values, 3);
  tts_kx_statpos_fv_dealloc(owner, &fv);
}

// A CRF over the word and its candidate tags: "live" leans to VB unless
// its tags say otherwise.
const char *kCrfSource =
    "labels NN VB DT JJ nr\n"
    "columns 2\n"
    "param features WORD\\sTHIS_WORD_POSSIBLE_TAGS\n"
    "pattern u:w=%x[0,0]\n"
    "weight u:w=live VB 2\n"
    "weight u:w=live JJ 1\n"
    "weight u:w=the DT 2\n"
    "weight u:w=paris NN 1\n"
    "form fast\n";

// Owns a loaded CRF next to the rule set. The destructor body runs before the members are
// destroyed, and these go in reverse order of declaration, so the CRF is unloaded while r still
// provides the record, and the heap goes last.
struct CrfRig {
  kxtest::TestHeap heap;
  LoadedRules r{heap};
  StatPosCrf crf{};
  ~CrfRig() { EXPECT_EQ(tts_kx_statpos_crf_unload(r.env.Record(), &crf), 0u); }
  TAMR_ERROR Load(const std::string &source) {
    TAMR_ERROR e = r.OpenAndLoad(RuleImage(kRules), {{"fecfg", "demo"}});
    if (e != 0) return e;
    // The file name carries the fecfg value demo set above, so the name and the parameter must
    // change together.
    r.env.files.Add("crfpos_enu_demo", Crf(source));
    return tts_kx_statpos_crf_load(r.env.Handle(), r.env.Record(), &crf);
  }
  // Lends the CRF to the model for one call. The model is reset before the error is returned, so
  // after a failure too it keeps no second copy of what ~CrfRig unloads.
  TAMR_ERROR Label() {
    r.model.crf = crf;
    const TAMR_ERROR e = tts_kx_statpos_disambiguatePOSTags(&r.model);
    r.model.crf = StatPosCrf{};
    return e;
  }
};

TEST(StatPosCrf, AllowedTagsFreeWordsAndPointsOfInterest) {
  CrfRig g;
  ASSERT_EQ(g.Load(kCrfSource), 0u);
  ASSERT_EQ(g.crf.bLoaded, 1u);
  ASSERT_EQ(g.crf.numFeatureNames, 2);
  EXPECT_STREQ(g.crf.featureNames[1], "THIS_WORD_POSSIBLE_TAGS");
  // No tag records anywhere: free labelling.
  ASSERT_EQ(Build(g.r, "the live", {Word(0, 3), Word(4, 8)}), 0u);
  ASSERT_EQ(g.Label(), 0u);
  // The weights decide: "the" has 2 for DT, and "live" has 2 for VB against 1 for JJ.
  EXPECT_EQ(Predicted(g.r), (std::vector<std::string>{"DT", "VB"}));
  EXPECT_TRUE(g.r.env.log.HasText("features: live ="));
  EXPECT_TRUE(g.r.env.log.HasText("predicted label: _VB"));
  ASSERT_EQ(tts_kx_statpos_freeSentenceData(&g.r.model), 0u);
  // Tag records on some words: those are held to them, the others free.
  ASSERT_EQ(Build(g.r, "the live", {Word(0, 3), Word(4, 8, "JJ\\NN")}), 0u);
  ASSERT_EQ(g.Label(), 0u);
  // The allowed tags are JJ and NN, so VB is out despite its weight of 2, and JJ with 1 beats NN,
  // for which "live" has no weight.
  EXPECT_EQ(Predicted(g.r), (std::vector<std::string>{"DT", "JJ"}));
  EXPECT_TRUE(g.r.env.log.HasText("allowed tags: JJ  NN  "));
  ASSERT_EQ(tts_kx_statpos_freeSentenceData(&g.r.model), 0u);
  // A point of interest whose value is listed for nr takes only nr.
  FeWord city = Word(4, 9, "NN");
  city.nlu = "S_POI:city;E_POI:city";
  ASSERT_EQ(Build(g.r, "the paris", {Word(0, 3, "DT"), city}), 0u);
  ASSERT_EQ(g.Label(), 0u);
  // The only weight of "paris", 1, is on NN, and NN is also its recorded tag; the list ,city, of
  // POITOPOS_nr overrides both.
  EXPECT_EQ(Predicted(g.r), (std::vector<std::string>{"DT", "nr"}));
}

TEST(StatPosCrf, AFeatureListOfMoreThan255NamesIsRefused) {
  std::string names;
  for (int i = 0; i < 256; ++i) names += (i ? "\\s" : "") + std::string("WORD");
  CrfRig g;
  EXPECT_EQ(g.Load("labels NN\ncolumns 1\nparam features " + names + "\npattern u:w=%x[0,0]\nform fast\n"),
            0x89e02000u);
  EXPECT_EQ(g.crf.bLoaded, 0u);
  EXPECT_EQ(g.crf.featureNames, nullptr);
  EXPECT_TRUE(g.r.env.log.HasText("256 feature names: at most 255 are read"));
  CrfRig ok;
  // A separator of two characters plus "WORD" makes six, so this removes exactly the last of the
  // 256 names.
  names.resize(names.size() - 6);  // 255 names
  ASSERT_EQ(ok.Load("labels NN\ncolumns 1\nparam features " + names + "\npattern u:w=%x[0,0]\nform fast\n"), 0u);
  EXPECT_EQ(ok.crf.numFeatureNames, 255);
}

// Trees over the previous tag and the word: KNOWN knows "live" after DT
// (JJ) and otherwise (VB), a first word is DT; OOV calls every unknown word NN.
const char *kKnown =
    "names PREVPOS WORD class\n"
    "test 0 1\n"
    "default VB\n"
    "rule DT live JJ\n"
    "rule DT * DT\n"
    "rule SB * DT\n"
    "rule * * VB\n";
const char *kOov =
    "names WORD class\n"
    "test 0\n"
    "default NN\n"
    "rule * NN\n";

struct TreeRig {
  kxtest::TestHeap heap;
  LoadedRules r{heap};
  StatPosIgtrees trees{};
  ~TreeRig() { EXPECT_EQ(tts_kx_statpos_igtrees_unload(r.env.Record(), &trees), 0u); }
  TAMR_ERROR Load(const char *known, const char *oov, const std::string &extra = "") {
    return LoadImage(known != nullptr ? Tree(known) : "", oov, extra);
  }
  // Takes the KNOWN tree as a finished image, so a tree can come from the writer as well as from
  // source text. An empty image or a null oov adds no file, which is how the tests leave a tree
  // out. The text in extra follows the shared rules and must consist of whole lines ending in a
  // newline.
  TAMR_ERROR LoadImage(const std::string &known, const char *oov, const std::string &extra = "") {
    TAMR_ERROR e = r.OpenAndLoad(RuleImage(std::string(kRules) + extra));
    if (e != 0) return e;
    // The surroundings compose data names in lower case.
    if (!known.empty()) r.env.files.Add("knownigtree", known);
    if (oov != nullptr) r.env.files.Add("oovigtree", Tree(oov));
    return tts_kx_statpos_igtrees_load(r.env.Handle(), r.env.Record(), &trees);
  }
  TAMR_ERROR Label() {
    r.model.igtrees = trees;
    const TAMR_ERROR e = tts_kx_statpos_disambiguatePOSTags(&r.model);
    r.model.igtrees = StatPosIgtrees{};
    return e;
  }
};

TEST(StatPosIgtrees, KnownAndOutOfVocabularyWordsFromLeftToRight) {
  struct Case {
    const char *name;
    const char *oov;
    std::string extra;
    std::vector<std::string> want;
    const char *trace;
  } cases[] = {
      // "the" is known and unambiguous; "live" is ambiguous after DT; "blick" unknown.
      {"both trees", kOov, "", {"DT", "JJ", "NN"}, "Disambiguate OOV Word[2] blick  -> NN"},
      {"no OOV tree", nullptr, "", {"DT", "JJ", "VB"}, "Disambiguate Word[2] blick  -> VB"},
      {"re-estimate each word", kOov, "set ReEstimateEachWord 1\n", {"DT", "JJ", "NN"},
       "Disambiguate OOV Word[0] the DT -> DT"},
  };
  for (const Case &c : cases) {
    TreeRig g;
    ASSERT_EQ(g.Load(kKnown, c.oov, c.extra), 0u) << c.name;
    EXPECT_EQ(g.trees.bNoOOVTree, c.oov == nullptr ? 1u : 0u) << c.name;
    // Word 2 is a user word without tags, which makes it the unknown one. With no OOV tree it goes
    // through the KNOWN tree: the tag before it is JJ, which fits neither DT nor SB, so the rule
    // "* *" gives VB instead of NN.
    ASSERT_EQ(Build(g.r, "the live blick", {Word(0, 3, "DT"), Word(4, 8, "JJ\\VB"), Word(9, 14, "", "", -1, WORD_USER)}),
              0u);
    g.r.model.sent.bDetailTrace = 1;
    ASSERT_EQ(g.Label(), 0u) << c.name;
    EXPECT_EQ(Predicted(g.r), c.want) << c.name;
    EXPECT_TRUE(g.r.env.log.HasText(c.trace)) << c.name;
    const bool reEstimate = !c.extra.empty();
    EXPECT_EQ(g.r.env.log.HasText("Skip disambiguation on Word[0] the DT"), !reEstimate) << c.name;
    // The feature trace of a classified word, only without re-estimation.
    EXPECT_EQ(g.r.env.log.HasText("KNOWNWORD live DT live REF=JJ PRED=JJ "), !reEstimate) << c.name;
  }
}

TEST(StatPosIgtrees, MissingKnownTreeAndAKnownWordWithoutTags) {
  {
    TreeRig g;
    EXPECT_EQ(g.Load(nullptr, kOov), 0x89e02000u);
    const auto *p = g.r.env.log.FindPublic(63000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g.trees.knownTree, nullptr);
  }
  TreeRig g;
  ASSERT_EQ(g.Load(kKnown, kOov), 0u);
  ASSERT_EQ(Build(g.r, "the x", {Word(0, 3, "DT"), Word(4, 5, "")}), 0u);
  // "x" has no tags and is not marked as a user word, so labelling stops with an error. In the
  // test above, "blick" has no tags either, but it is marked WORD_USER and gets classified.
  EXPECT_EQ(g.Label(), 0x89e02000u);
  EXPECT_NE(g.r.env.log.FindPublic(35008), nullptr);
}

// A tree testing a feature past its names is refused at load.
TEST(StatPosIgtrees, ATreeTestingPastItsNamesIsRefused) {
  kxtools::IgtreeWriter w;
  w.Names({"WORD", "class"});
  // The tree has two names, with indices 0 and 1, so a test on 3 points past them.
  w.Features({3});
  w.Node(0, {kxtools::IgtreeEntry::Any(w.Leaf(1, "NN"))}, "NN");
  const std::vector<uint8_t> image = w.Write();
  TreeRig g;
  EXPECT_EQ(g.LoadImage(std::string(image.begin(), image.end()), nullptr), KX_IGTREE_ERR_DATA);
  EXPECT_EQ(g.trees.knownTree, nullptr);
}

// ---- through "fe/fe_pos" ----

struct PosRig {
  kxtest::TestHeap heap;
  tagtest::Component c{heap, &tts_kx_fe_pos_GetInterface};
  // The files and the log level have to be in place before c.Open(), because the component looks
  // for its models and logs the outcome while opening.
  TAMR_ERROR Open(const std::string &extraRules, bool oovTree) {
    c.env.files.Add("enu/statpos", RuleImage(std::string(kRules) + extraRules));
    // The component's surroundings compose data names in lower case.
    c.env.files.Add("knownigtree", Tree(kKnown));
    if (oovTree) c.env.files.Add("oovigtree", Tree(kOov));
    c.env.log.SetLevel(5);
    return c.Open();
  }
  FePosObject *O() { return c.Record<FePosObject>(); }
};

TEST(StatPosComponent, ProbesLoadsTagsAndDeletesTheLosingReadings) {
  PosRig g;
  ASSERT_EQ(g.Open("", true), 0u);
  EXPECT_EQ(g.O()->statPosActive, 1u);
  EXPECT_EQ(g.O()->statPos.igtreeFound, 1u);
  EXPECT_EQ(g.O()->statPos.crfFound, 0u);
  EXPECT_TRUE(g.c.env.log.HasText("CRF not found"));
  // "live" comes in as two word records over the same range 4 to 8, one per reading. After DT the
  // KNOWN tree picks JJ, so the record with VB is removed.
  ASSERT_EQ(g.c.Run("the live", {Word(0, 3, "DT"), Word(4, 8, "JJ"), Word(4, 8, "VB")}), 0u);
  const std::vector<FeWord> out = g.c.env.Words();
  std::vector<std::string> pos;
  for (const FeWord &w : out)
    if (pos_loc_TakesPart(w.type)) pos.push_back(w.pos);
  EXPECT_EQ(pos, (std::vector<std::string>{"DT", "JJ"}));  // the VB reading is gone
  ASSERT_EQ(g.c.t->pfObjReopen(g.c.h), 0u);
  EXPECT_EQ(g.O()->statPosActive, 1u);
}

TEST(StatPosComponent, AnOovModelMismatchLeavesTheTaggerOff) {
  struct Case {
    const char *name;
    std::string rules;
    bool oovTree;
    TAMR_U32 active;
  } cases[] = {
      {"no OOV tree, rules want one", "", false, 0},
      {"no OOV tree, rules say none", "set NOOOVMODEL 1\n", false, 1},
      {"OOV tree, rules say none", "set NOOOVMODEL 1\n", true, 0},
  };
  for (const Case &c : cases) {
    PosRig g;
    // A mismatch is no error of Open: the component opens with the tagger off. The tagger is on
    // when exactly one of two things holds: an OOV tree is there, or the rules set NOOOVMODEL to
    // 1. The key counts as 0 when it is not set.
    ASSERT_EQ(g.Open(c.rules, c.oovTree), 0u) << c.name;
    EXPECT_EQ(g.O()->statPosActive, c.active) << c.name;
    EXPECT_EQ(g.c.env.log.HasText("set UseStatPOS to FALSE; OOV model differs"), c.active == 0) << c.name;
  }
}

TEST(StatPosComponent, OpenAndSentenceSurviveEveryAllocationFailure) {
  const std::vector<FeWord> words{Word(0, 3, "DT"), Word(4, 8, "JJ"), Word(4, 8, "VB"),
                                  Word(9, 14, "", "", -1, WORD_USER)};
  bool done = false;
  for (long n = 1; !done; ++n) {
    ASSERT_LT(n, 5000);
    PosRig g;
    g.c.env.files.Add("enu/statpos", RuleImage(kRules));
    g.c.env.files.Add("knownigtree", Tree(kKnown));
    g.c.env.files.Add("oovigtree", Tree(kOov));
    ASSERT_EQ(g.c.OpenEnvironment(), 0u);
    ASSERT_EQ(g.c.Sentence("the live blick", words), 0u);
    // Armed only once the environment and the sentence stand, so the forced failure falls in
    // opening the component or in processing. The loop ends with the first n that no allocation
    // reaches.
    g.heap.FailAt(n);
    TAMR_ERROR e = g.c.OpenComponent();
    TAMR_U32 result = 0;
    if (e == 0) e = g.c.t->pfProcess(g.c.h, g.c.env.Db(), &result);
    // Read before the heap is disarmed, which in turn happens before the rig is torn down. The
    // result e is checked only in the run without a failure; in the others the calls have to
    // return and the rig has to close.
    const bool failed = g.heap.Failed();
    g.heap.FailAt(0);
    if (!failed) {
      ASSERT_EQ(e, 0u);
      done = true;
    }
  }
}

}  // namespace
