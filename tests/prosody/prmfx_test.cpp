// The prominence component "fe/fe_prmfx": its interface and model loading,
// the 23 word features over sentences with phrase, normalisation and NLU
// records, the prediction with the NLU PRM override, the consistency
// modes, and a fault sweep from ClassOpen to ClassClose.
#include "frontend/prosody/fe_prmfx.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fe_env.h"
#include "platform/paramc.h"
#include "test_heap.h"
#include "tools/igtree_build.h"

namespace {

using kxtest::FeWord;

// A model over `features` (then the class "prm") testing them in order.
std::string Model(const std::vector<std::string> &features, const std::vector<std::vector<std::string>> &rows,
                  const std::vector<std::pair<std::string, std::string>> &params = {},
                  const std::string &version = "5.0.0") {
  // The class column "prm" goes last in the names but gets no entry in the test order. With two
  // features the order is {0, 1} and column 2 stays the class to predict.
  kxtools::IgtreeRows in;
  in.names = features;
  in.names.push_back("prm");
  for (uint16_t i = 0; i < features.size(); ++i) in.order.push_back(i);
  in.rows = rows;
  in.params = params;
  in.version = version;
  std::vector<uint8_t> image;
  std::string error;
  // A failed build is recorded without stopping, because gtest's ASSERT macros return without a
  // value and cannot be used in a function that returns a string.
  EXPECT_TRUE(kxtools::BuildIgtree(in, &image, &error)) << error;
  return std::string(image.begin(), image.end());
}

// The part of speech "P<n>" predicts n.
std::string ByPos(const std::vector<std::pair<std::string, std::string>> &params = {}) {
  return Model({"pos_current_word"}, {{"P0", "0"}, {"P1", "1"}, {"P2", "2"}, {"P3", "3"}, {"X", "1"}}, params);
}

// An empty `nlu` or `phon` also clears its has-flag, so "" means that the word lacks the field.
// The part of speech "N" and the prominence "1" are set regardless, and a test that needs them
// absent or different must change them afterwards.
FeWord Word(TAMR_U16 from, TAMR_U16 to, const std::string &nlu, const std::string &phon = "a") {
  FeWord w;
  w.type = WORD_DCT;
  w.from = from;
  w.to = to;
  w.nlu = nlu;
  w.hasNlu = !nlu.empty();
  w.phon = phon;
  w.hasPhon = !phon.empty();
  w.pos = "N";
  w.hasPos = true;
  w.prm = "1";
  return w;
}
// The tag carries whatever the record type needs: the phrase type for a phrase, the domain or tag
// for a normalisation record. Such a record takes its place in the word list just before the word
// it applies to.
FeWord Record(TAMR_U32 type, TAMR_U16 from, TAMR_U16 to, const std::string &tag, int priority = -1) {
  FeWord w;
  w.type = type;
  w.from = from;
  w.to = to;
  w.tntag = tag;
  w.hasTag = true;
  w.priority = priority;
  return w;
}
FeWord Phrase(TAMR_U16 from, TAMR_U16 to, const std::string &type = "P", int priority = 1) {
  return Record(WORD_PHRASE, from, to, type, priority);
}

// Owns one environment, one class and one object, opened in that order by Open and closed in
// reverse. The heap belongs to the caller and must outlive this struct.
struct Prm {
  explicit Prm(kxtest::TestHeap &heap) : env(heap, 5) {}
  ~Prm() { Close(); }
  // Each step runs only if the one before gave 0, so the first error is returned and the later
  // handles stay empty. Close relies on that to tell what was opened, which lets a test fail at
  // any step here without its own cleanup.
  TAMR_ERROR Open(const std::string &model, const kxtest::FrontEndEnv::Params &params = {{"prmigactive", "1"}}) {
    // An empty model adds no file at all, which is how a test asks for a component without model
    // data.
    if (!model.empty()) env.files.Add("igtree", model);
    TAMR_ERROR e = env.OpenStandard("", params);
    if (e == 0) e = tts_kx_fe_prmfx_GetInterface(1, reinterpret_cast<const void **>(&table));
    if (e == 0) e = table->pfClassOpen(env.Handle(), &cls);
    if (e == 0) e = table->pfObjOpen(cls, env.Handle(), &obj);
    return e;
  }
  // Closes the object before the class it was opened from. A null table means that Open failed
  // before the interface was fetched, so there is nothing to close. A handle without data is
  // skipped for the same reason.
  void Close() {
    if (table == nullptr) return;
    if (obj.pHandleData != nullptr) {
      EXPECT_EQ(table->pfObjClose(obj), 0u);
    }
    if (cls.pHandleData != nullptr) {
      EXPECT_EQ(table->pfClassClose(cls), 0u);
    }
    // Clearing both handles makes a second call harmless, for instance when the destructor runs
    // after an explicit Close.
    obj = cls = KX_HSAFE{};
  }
  PrmFxObject *Object() const { return static_cast<PrmFxObject *>(obj.pHandleData); }
  // Puts one sentence through the component. The words must be in the database before Process
  // runs, since Process reads them from there and writes the prominences back for Prms to collect.
  TAMR_ERROR Run(const std::string &text, const std::vector<FeWord> &words) {
    TAMR_ERROR e = env.NewSentence(text);
    if (e == 0) e = env.AddWords(words);
    if (e == 0) e = table->pfProcessStart(obj, KX_HSAFE{});
    TAMR_U32 result = 0;
    if (e == 0) e = table->pfProcess(obj, env.Db(), &result);
    if (e == 0) {
      // The result is checked only after a successful Process; on an error it still holds the 0
      // set above.
      EXPECT_EQ(result, KX_RESULTS_FULL);
    }
    return e;
  }
  // The prominence of every real word.
  std::string Prms() const {
    // A word without a prominence shows as "-", so "1-" means two words of which the second has
    // none. Phrase and normalisation records are left out.
    std::string out;
    for (const FeWord &w : env.Words())
      if (tokenTypeIsWordType(w.type)) out += w.prm.empty() ? "-" : w.prm;
    return out;
  }
  // A failed lookup and a null value both give "(none)", so a std::string is never built from a
  // null pointer and a missing parameter differs from "0".
  std::string Param(const char *name) const {
    const char *v = nullptr;
    return tts_kx_paramc_ParamGetStr(env.Record()->pParamc, name, &v) == 0 && v != nullptr ? v : "(none)";
  }
  // The environment outlives the handles: the destructor's body calls Close before any member is
  // destroyed, so the environment is still there while the object and the class are closed.
  kxtest::FrontEndEnv env;
  const IPrmFx *table = nullptr;
  KX_HSAFE cls{}, obj{};
};

TEST(PrmFxInterface, VersionsSlotsAndHandles) {
  const void *t = nullptr;
  // Version 0 is accepted here as well as the 1 that Open asks for, while 2 is refused below.
  EXPECT_EQ(tts_kx_fe_prmfx_GetInterface(0, &t), 0u);
  // The table is copied out of `t` because the refused request for version 2 sets `t` to null, and
  // the checks after it still need the table.
  const IPrmFx *table = static_cast<const IPrmFx *>(t);
  ASSERT_NE(table, nullptr);
  EXPECT_NE(table->pfClassOpen, nullptr);
  EXPECT_NE(table->pfProcess, nullptr);
  EXPECT_EQ(table->pfResourceLoad, nullptr);
  EXPECT_EQ(tts_kx_fe_prmfx_GetInterface(2, &t), 0x8e002001u);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(tts_kx_fe_prmfx_GetInterface(1, nullptr), 0x8e002007u);
  // Both arguments are unusable, and the code expected is the one for a null output pointer, not
  // the one for a bad handle.
  EXPECT_EQ(table->pfClassOpen(KX_HRESOURCE{}, nullptr), 0x8e002007u);
  EXPECT_EQ(table->pfObjClose(KX_HSAFE{}), 0x8e002008u);
  EXPECT_EQ(table->pfProcessEnd(KX_HSAFE{nullptr, 449}), 0x8e002008u);
  kxtest::TestHeap heap;
  Prm p(heap);
  ASSERT_EQ(p.Open(ByPos()), 0u);
  KX_HSAFE obj{};
  // The data pointer is a live object but the handle's second field is 12, so a non-null pointer
  // alone does not make a handle valid. The output must stay empty after the refusal.
  EXPECT_EQ(table->pfObjOpen(KX_HSAFE{p.Object(), 12}, p.env.Handle(), &obj), 0x8e002008u);
  EXPECT_EQ(obj.pHandleData, nullptr);
  EXPECT_EQ(table->pfObjOpen(p.cls, p.env.Handle(), nullptr), 0x8e002007u);
}

// The model loads only while "prmigactive" is 1 and its data (of version
// 5.0.0 at most) opens; "prmigexists" says so. Reopen follows the switch.
TEST(PrmFxOpen, ModelParametersAndPrmigexists) {
  // `model` empty means no model file, and `loaded` is the expected state of both the object's
  // model pointer and the "prmigexists" parameter.
  struct Case {
    const char *what;
    std::string model;
    kxtest::FrontEndEnv::Params params;
    bool loaded;
  };
  const Case cases[] = {
      {"active with a model", ByPos(), {{"prmigactive", "1"}}, true},
      {"not active", ByPos(), {{"prmigactive", "0"}}, false},
      {"no data", "", {{"prmigactive", "1"}}, false},
      {"a 6.3.2 model is too new", Model({"pos_current_word"}, {{"X", "1"}}, {}, "6.3.2"), {{"prmigactive", "1"}},
       false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    kxtest::TestHeap heap;
    Prm p(heap);
    // Opening must succeed in every case, including the missing and the too new model: a model
    // that cannot be used leaves the component open without one.
    ASSERT_EQ(p.Open(k.model, k.params), 0u);
    EXPECT_EQ(p.Object()->model != nullptr, k.loaded);
    EXPECT_EQ(p.Param("prmigexists"), k.loaded ? "1" : "0");
  }
  kxtest::TestHeap heap;
  Prm p(heap);
  // These settings travel inside the model, not in the environment's parameters, so they are
  // available only when the model loads. The blanks around the lists are kept as they stand.
  ASSERT_EQ(p.Open(ByPos({{"accentable_pos", " P1 P2 "}, {"orth_top200", " dog cat "},
                          {"consistency_check", "byprm3"}})),
            0u);
  PrmFxObject *o = p.Object();
  EXPECT_STREQ(o->model->apos, " P1 P2 ");
  EXPECT_STREQ(o->orthList, " dog cat ");
  // The mode is the character '3', not the number 3, so code that compares it must use a
  // character.
  EXPECT_EQ(o->consistencyMode, '3');
  // With the switch unchanged the model must be there again after the reopen, along with the mode
  // read from it.
  ASSERT_EQ(p.table->pfObjReopen(p.obj), 0u);
  EXPECT_NE(o->model, nullptr);
  EXPECT_EQ(o->consistencyMode, '3');
  // The new value is followed by a reopen before the model is expected to be gone; the object is
  // not checked in between.
  ASSERT_EQ(p.env.SetParam("prmigactive", "0"), 0u);
  ASSERT_EQ(p.table->pfObjReopen(p.obj), 0u);
  EXPECT_EQ(o->model, nullptr);
  EXPECT_EQ(p.Param("prmigexists"), "0");
}

// The features of every word of one sentence of two phrases with
// normalisation records, read through AllocateResults and CommonProcess.
TEST(PrmFxFeatures, OverPhrasesTnAndNluRecords) {
  kxtest::TestHeap heap;
  Prm p(heap);
  // No model is needed here, because the test calls the feature functions directly and reads their
  // values without a prediction.
  ASSERT_EQ(p.Open(""), 0u);
  //                         0         1         2         3
  //                         0123456789012345678901234567890123456
  ASSERT_EQ(p.env.NewSentence("Yes. The big dog, at 5 pm, ran far."), 0u);
  // The span 0 to 4 includes the full stop, which the orthography feature has to drop. Three dots
  // in the transcription separate four syllables.
  FeWord yes = Word(0, 4, "POS:UH;PHR:B-INTJ;S_NE:greet", "y.e.s.x");  // 4 syllables
  FeWord the = Word(5, 8, "POS:DT;PHR:B-NP;S_COMP:big+dog;S_CLASS:news;I_PUNC:a;S_PUNC:b;E_PUNC:c");
  FeWord big = Word(9, 12, "POS:JJ;PHR:I-NP;E_COMP:x;I_NE:org", "b.i.g.b.i");  // 5 syllables
  big.lng = "enu";
  big.hasLng = true;
  // The empty transcription gives this word no syllables, which must yield length "0" and not
  // "null".
  FeWord dog = Word(13, 17, "POS:NN;PHR:I-NP;COMP:dog", "");
  FeWord at = Word(18, 20, "POS:IN;PHR:B-PP");
  FeWord five = Word(21, 22, "POS:CD;PHR:I-PP");
  FeWord pm = Word(23, 26, "POS:NN;PHR:I-PP");
  FeWord ran = Word(27, 30, "POS:VB;PHR:B-VP");
  FeWord far = Word(31, 35, "POS:RB;PHR:I-VP");
  // The order of the list matters: each phrase or normalisation record stands directly before the
  // word where it begins. Of the thirteen records four are not words, which leaves the nine
  // counted below.
  ASSERT_EQ(p.env.AddWords({Phrase(0, 4, "Q", 0), yes, Phrase(5, 35, "T", 1), the, big, dog, at,
                            Record(WORD_USER_TN, 21, 26, "time"), five, Record(WORD_INT_TN, 23, 26, "ampm"), pm, ran,
                            far}),
            0u);
  PrmFxResults r{};
  RsrcRecord *rsrc = p.env.Record();
  ASSERT_EQ(tts_kx_prmfx_AllocateResults(rsrc, "PRMFX", p.env.Ld(), p.env.Db(), &r), 0u);
  ASSERT_EQ(r.count, 9);
  EXPECT_EQ(r.words[0].phraseEnd, 1u);  // the phrase record of priority 1 after "Yes."
  EXPECT_EQ(r.words[1].phraseEnd, 0u);
  // The first list holds the accentable parts of speech and the second the words whose orthography
  // is kept, each entry between blanks. UH is not in the first list, so "Yes" is not accentable.
  // The final 1 turns on wide scope.
  ASSERT_EQ(tts_kx_prmfx_CommonProcess(rsrc, "PRMFX", p.env.Ld(), p.env.Db(), " DT JJ NN VB RB ", " dog Yes ", &r, 1),
            0u);
  // Numeric features are coarse classes. In the eight-word phrase of words 1 to 8 the position is
  // "0" for the first word, "1" for word 4, "2" for word 7 and "3" for the last; a phrase of one
  // word counts as its end and gets "3".
  struct Row {
    int word;
    const char *feature, *value;
  };
  const Row rows[] = {
      {0, "pos_previous_word", "null"},
      {0, "pos_current_word", "UH"},
      {0, "pos_next_word", "DT"},
      {1, "pos_previous_word", "UH"},
      {8, "pos_next_word", "null"},
      {1, "phr_current_word", "B-NP"},
      {2, "phr_previous_word", "B-NP"},
      {0, "phrase_type", "Q"},
      {1, "phrase_type", "T"},
      {2, "language_tag", "en"},
      {0, "language_tag", "null"},
      {0, "word_length", "2"},  // four syllables
      {2, "word_length", "2"},  // five
      {1, "word_length", "0"},  // one
      {3, "word_length", "0"},  // none
      {0, "phrase_length", "0"},  // a one-word phrase
      {0, "position", "3"},
      {1, "phrase_length", "2"},  // eight words
      {1, "position", "0"},
      {4, "position", "1"},
      {7, "position", "2"},
      {8, "position", "3"},
      {5, "domain", "time"},  // the record follows the word it starts on
      {6, "domain", "time"},
      {7, "domain", "null"},
      {6, "tn", "ampm"},
      {5, "tn", "null"},
      {0, "accentable", "F"},
      {1, "accentable", "A"},
      {7, "accentable", "A"},
      {8, "accentable", "L"},  // the last accentable word of the phrase
      {1, "compound", "B-big+dog"},
      {2, "compound", "I-x"},
      {3, "compound", "null"},  // COMP counts only without wide scope
      {1, "doc_class", "news"},
      {1, "doc_punc", "S_PUNC:b;I_PUNC:a;E_PUNC:c"},
      {0, "doc_punc", "null"},
      {0, "ne_current_word", "greet"},
      {1, "ne_previous_word", "greet"},
      {1, "ne_next_word", "org"},
      {0, "orth", "Yes"},  // the full stop is dropped
      {3, "orth", "dog"},
      {2, "orth", "null"},
      {0, "prm_previous_word", "null"},
      {0, "prm", "null"},
  };
  for (const Row &row : rows) {
    // The values lie in one flat array with KX_PRMFX_FEATURE_COUNT entries for each word, so word
    // 2 starts at twice that count. The lookup by name works within the block it is given.
    const char *v = tts_kx_prmfx_getFeature(row.feature, &r.featureValues[row.word * KX_PRMFX_FEATURE_COUNT]);
    ASSERT_NE(v, nullptr) << row.feature;
    EXPECT_STREQ(v, row.value) << row.feature << " of word " << row.word;
  }
  // An unknown name gives a null pointer, whereas a known feature without a value gives the string
  // "null". Callers must keep the two apart.
  EXPECT_EQ(tts_kx_prmfx_getFeature("stress", r.featureValues), nullptr);
  // Setting an empty value stores "null", so a feature never reads as an empty string. Index 22
  // below is the slot of "orth", the last of the 23.
  tts_kx_prmfx_setFeature("orth", r.featureValues, "");
  EXPECT_STREQ(r.featureValues[22], "null");
  // The results are freed before `r` is filled again, since the next allocation overwrites its
  // pointers.
  tts_kx_prmfx_FreeResults(rsrc, "PRMFX", &r);
  // Without wide scope COMP is the compound; offline the words' own PRM.
  ASSERT_EQ(tts_kx_prmfx_AllocateResults(rsrc, "PRMFX", p.env.Ld(), p.env.Db(), &r), 0u);
  // Without a list of parts of speech no word is accentable: "the", an "A" in the first pass,
  // becomes "F" here.
  ASSERT_EQ(tts_kx_prmfx_CommonProcess(rsrc, "PRMFX", p.env.Ld(), p.env.Db(), nullptr, nullptr, &r, 0), 0u);
  EXPECT_STREQ(tts_kx_prmfx_getFeature("compound", &r.featureValues[3 * KX_PRMFX_FEATURE_COUNT]), "dog");
  EXPECT_STREQ(tts_kx_prmfx_getFeature("accentable", &r.featureValues[1 * KX_PRMFX_FEATURE_COUNT]), "F");
  tts_kx_prmfx_FreeResults(rsrc, "PRMFX", &r);
  ASSERT_EQ(tts_kx_prmfx_AllocateResults(rsrc, "PRMFX", p.env.Ld(), p.env.Db(), &r), 0u);
  // The offline pass fills "prm" from the word records, where Word set "1"; the pass before gave
  // "null" for it. Without an orthography list "dog" reads as "null", although it was kept in the
  // first pass.
  ASSERT_EQ(tts_kx_prmfx_OfflineProcess(rsrc, "PRMFX", p.env.Ld(), p.env.Db(), nullptr, &r), 0u);
  EXPECT_STREQ(tts_kx_prmfx_getFeature("prm", &r.featureValues[2 * KX_PRMFX_FEATURE_COUNT]), "1");
  EXPECT_STREQ(tts_kx_prmfx_getFeature("prm_previous_word", &r.featureValues[3 * KX_PRMFX_FEATURE_COUNT]), "1");
  EXPECT_STREQ(tts_kx_prmfx_getFeature("orth", &r.featureValues[3 * KX_PRMFX_FEATURE_COUNT]), "null");
  tts_kx_prmfx_FreeResults(rsrc, "PRMFX", &r);
}

// Values from outside the NLU string (orthography, phrase type, domain,
// normalisation tag, language) much longer than the NLU text still fit:
// each word's block is sized from what it holds.
TEST(PrmFxFeatures, LongValuesBesideAShortNluString) {
  kxtest::TestHeap heap;
  Prm p(heap);
  const std::string longWord(200, 'w');
  // The long word is in the model's own orthography list, between blanks, so the feature keeps its
  // 200 characters instead of turning into "null".
  ASSERT_EQ(p.Open(Model({"orth", "phrase_type"}, {{"*", "*", "1"}}, {{"orth_top200", " " + longWord + " "}})),
            0u);
  const std::string text = longWord + " b";
  ASSERT_EQ(p.env.NewSentence(text), 0u);
  // The NLU string has three characters, so a block sized from it alone would be far too small.
  // The 300 dots make 301 syllables, and the length is half the count rounded down: 301 / 2 = 150,
  // just as 5 gives 2 and 1 gives 0.
  FeWord w = Word(0, 200, "P:1", std::string(300, '.'));
  w.lng = std::string(100, 'l');
  w.hasLng = true;
  const std::string tag(150, 't');
  ASSERT_EQ(p.env.AddWords({Phrase(0, 202, tag, 1), Record(WORD_USER_TN, 0, 202, tag), w, Word(201, 202, "")}), 0u);
  PrmFxResults r{};
  RsrcRecord *rsrc = p.env.Record();
  ASSERT_EQ(tts_kx_prmfx_AllocateResults(rsrc, "PRMFX", p.env.Ld(), p.env.Db(), &r), 0u);
  ASSERT_EQ(tts_kx_prmfx_CommonProcess(rsrc, "PRMFX", p.env.Ld(), p.env.Db(), nullptr, p.Object()->orthList, &r, 1),
            0u);
  EXPECT_EQ(tts_kx_prmfx_getFeature("orth", r.featureValues), longWord);
  EXPECT_EQ(tts_kx_prmfx_getFeature("phrase_type", r.featureValues), tag);
  EXPECT_STREQ(tts_kx_prmfx_getFeature("word_length", r.featureValues), "150");
  // Just the first two characters of the language are kept, so a hundred of them become "ll" as
  // "enu" becomes "en".
  EXPECT_STREQ(tts_kx_prmfx_getFeature("language_tag", r.featureValues), "ll");
  tts_kx_prmfx_FreeResults(rsrc, "PRMFX", &r);
}

// "P<n>" predicts n; a NLU PRM overrides; consistency modes over phrases
// and boundary-shape regions.
TEST(PrmFxProcess, PredictionOverrideAndConsistency) {
  struct Case {
    const char *what;
    const char *mode;  // consistency_check, or null
    std::vector<std::string> nlu;
    std::vector<int> phraseBefore;  // words a phrase record of priority 1 precedes
    const char *prms;
  };
  // In the first mode 3 case the raw 3,0,3,0,1 splits after the fourth word. The first part
  // becomes 2,0,3,0, and the lone 1 after the shape is the highest of its part and rises to 3. In
  // the last case "%" does not split, so only the 2 rises; a split would have raised the 1 as
  // well.
  const Case cases[] = {
      {"plain prediction", nullptr, {"POS:P0", "POS:P1", "POS:P2", "POS:P3"}, {0}, "0123"},
      {"PRM:2 overrides", nullptr, {"POS:P0;PRM:2", "POS:P1;PRM:03"}, {0}, "20"},
      // Mode 2: the last of the highest in each phrase becomes "2".
      {"mode 2 over 0,1,1,0", "prm2", {"POS:P0", "POS:P1", "POS:P1", "POS:P0"}, {0}, "0120"},
      {"mode 2 per phrase", "prm2", {"POS:P1", "POS:P0", "POS:P1", "POS:P1"}, {0, 2}, "2012"},
      // Mode 3: a second "3" demotes the first to "2"; a shape closes.
      {"mode 3 two 3s before a shape", "prm3",
       {"POS:P3", "POS:P0", "POS:P3", "POS:P0;BNDSHAPE:H", "POS:P1"}, {0}, "20303"},
      {"mode 3: % closes nothing", "prm3", {"POS:P1", "POS:P0;BNDSHAPE:%", "POS:P2", "POS:P0"}, {0}, "1030"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    kxtest::TestHeap heap;
    Prm p(heap);
    std::vector<std::pair<std::string, std::string>> params;
    if (k.mode != nullptr) params.emplace_back("consistency_check", k.mode);
    ASSERT_EQ(p.Open(ByPos(params)), 0u);
    std::string text;
    std::vector<FeWord> words;
    for (size_t i = 0; i < k.nlu.size(); ++i) {
      // Every word is "ab" and a blank, so word i covers 3i to 3i + 2; word 2 lies at 6 to 8.
      const TAMR_U16 from = (TAMR_U16)(i * 3);
      // The phrase record is pushed before its word and spans that word alone. The phrase still
      // reaches to the next phrase record: with {0, 2} the words 0 and 1 are levelled together,
      // then 2 and 3.
      for (int b : k.phraseBefore)
        if (b == (int)i) words.push_back(Phrase(from, from + 2));
      words.push_back(Word(from, from + 2, k.nlu[i]));
      text += "ab ";
    }
    ASSERT_EQ(p.Run(text, words), 0u);
    EXPECT_EQ(p.Prms(), k.prms);
    if (std::string(k.what) == "plain prediction") {
      EXPECT_TRUE(p.env.log.HasText("traceFeatureVector igtree [02] ab               |  P2"));
    }
    // Of "03" the first character is kept, so the second word gets "0" in place of its predicted
    // 1, and the log reports the cut.
    if (std::string(k.what) == "PRM:2 overrides") {
      EXPECT_TRUE(p.env.log.HasText("PRMFX: reference PRM 03 truncated"));
    }
  }
}

// Process does nothing with "basicclcprosody" yes (not even the repair);
// without a model or activity only the repair; an unknown feature fails.
TEST(PrmFxProcess, SwitchesRepairAndUnknownFeature) {
  const std::string sentence = "ab cd";
  // The first word would be predicted "2" but arrives with "1", so the result shows whether the
  // model ran. The second has neither NLU nor prominence, which shows whether the repair ran.
  auto words = [] {
    FeWord a = Word(0, 2, "POS:P2");
    FeWord b = Word(3, 5, "");
    b.prm.clear();
    b.pos = "V";
    return std::vector<FeWord>{a, b};
  };
  {
    kxtest::TestHeap heap;
    Prm p(heap);
    ASSERT_EQ(p.Open(ByPos(), {{"prmigactive", "1"}, {"basicclcprosody", "yes"}}), 0u);
    ASSERT_EQ(p.Run(sentence, words()), 0u);
    EXPECT_EQ(p.Prms(), "1-");
    EXPECT_TRUE(p.env.log.HasText("<basicclcprosody> disables voice-dependent igtree"));
  }
  // The model is missing for a different reason in each round: with "0" it is present but switched
  // off, with "1" it is switched on but has no data.
  for (const char *active : {"0", "1"}) {
    kxtest::TestHeap heap;
    Prm p(heap);
    ASSERT_EQ(p.Open(*active == '1' ? "" : ByPos(), {{"prmigactive", active}}), 0u);
    ASSERT_EQ(p.Run(sentence, words()), 0u);
    // The first word keeps its own "1", as no prediction took place, and the second has its
    // missing prominence filled with "1". The repair also builds its NLU string from its part of
    // speech "V".
    EXPECT_EQ(p.Prms(), "11");
    EXPECT_EQ(p.env.Words()[1].nlu, "POS:V");
  }
  {
    kxtest::TestHeap heap;
    Prm p(heap);
    // "stress" is not one of the features, yet the model opens without an error; the failure
    // appears only when Process needs the value.
    ASSERT_EQ(p.Open(Model({"pos_current_word", "stress"}, {{"P2", "x", "2"}})), 0u);
    EXPECT_EQ(p.Run(sentence, words()), 0x8e002019u);
  }
}

TEST(PrmFxFaults, ClassOpenToClassClose) {
  // The model is built once outside the sweep and shared by its runs, so each run covers the
  // component's work and not the model builder's.
  const std::string model = ByPos({{"accentable_pos", " P1 "}, {"consistency_check", "prm2"}});
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        // A fresh fixture per run lets its destructor close whatever was opened before the
        // failure, and the closes themselves are expected to return 0.
        Prm p(heap);
        TAMR_ERROR e = p.Open(model);
        // The sentence mixes a phrase record, a PRM override, a normalisation record and mode 2,
        // so that the sweep passes through those paths too. The reopen after it loads the model a
        // second time.
        if (e == 0) e = p.Run("ab cd ef", {Phrase(0, 8), Word(0, 2, "POS:P1"), Word(3, 5, "POS:P0;PRM:2"),
                                            Record(WORD_INT_TN, 6, 8, "x"), Word(6, 8, "POS:P3")});
        if (e == 0) e = p.table->pfObjReopen(p.obj);
        if (e == 0) e = p.table->pfProcessEnd(p.obj);
        return e;
      },
      100000, true);  // the surroundings' log drops what it cannot allocate
}

}  // namespace
