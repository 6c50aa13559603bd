// Sentence-property models: the composed data names of the document-class
// and named-entity models, missing and unreadable models, the document
// class of a piece with legacy and full models, entity tags per word, and
// labelling without a model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/tagging/sprop.h"
#include "tools/source_text.h"
#include "sprop_fixture.h"
#include "test_heap.h"

namespace {

using kxtest::TestHeap;
using sproptest::Pieces;

// The surroundings of the models: parameters, broker over the test files.
struct ModelEnv {
  // The checks here are EXPECT_ ones because gtest's fatal ASSERT_ macros cannot be used in a
  // constructor, so a failed setup is reported but the test goes on. voice and fecfg must be set
  // before a load, which builds the model's data name from them. Log level 9 lets the tests look
  // for the trace texts.
  explicit ModelEnv(TestHeap &heap, const std::string &voice = sproptest::kVoice) : env(heap, 9) {
    env.log.SetLevel(9);
    EXPECT_EQ(env.Open(), 0u);
    EXPECT_EQ(env.SetParam("voice", voice), 0u);
    EXPECT_EQ(env.SetParam("fecfg", sproptest::kCfg), 0u);
  }
  RsrcRecord *R() const { return env.Record(); }
  kxtest::PpEnv env;
};

// Puts the piece into `in` as the labelling calls take it: the text, and the markers as raw
// MarkerT bytes. The markers are appended, so `in` has to start out empty. The caller frees it
// with tts_kx_sprop_input_dealloc. A failing ASSERT_ leaves only this function, not the test that
// called it.
void Fill(ModelEnv &m, SpropInput *in, const sproptest::Piece &p) {
  ASSERT_EQ(tts_kx_sprop_str_copy(m.R(), &in->text, p.text.c_str(), 0), 0u);
  ASSERT_EQ(tts_kx_sprop_str_cat(m.R(), &in->markers, reinterpret_cast<const char *>(p.markers.data()),
                                 (TAMR_U32)(p.markers.size() * sizeof(MarkerT))),
            0u);
}

// The first voice appears as a segment of both names, while for "myuni2" that segment is left out
// and the configuration follows the language directly. Each voice runs with both values of
// WriteCrf's flag, on a fresh heap and environment.
TEST(SpropModels, LoadFromComposedNames) {
  struct Case {
    const char *voice;
    const char *dcme;
    const char *ne;
  } cases[] = {
      {"tvoice", "crf/dcls/enu/tvoice/tcfg/default", "crf/ne/enu/tvoice/tcfg/ne"},
      {"myuni2", "crf/dcls/enu/tcfg/default", "crf/ne/enu/tcfg/ne"},
  };
  for (const Case &c : cases) {
    for (bool fast : {false, true}) {
      TestHeap heap;
      ModelEnv m(heap, c.voice);
      const std::vector<uint8_t> dcme = kxtools::WriteCrf(sproptest::ClassModel(), fast);
      const std::vector<uint8_t> ne = kxtools::WriteCrf(sproptest::EntityModel(), fast);
      // The models are stored only under the expected names, so a load that composed any other
      // name would find nothing and leave bLoaded at 0.
      m.env.files.Add(c.dcme, dcme.data(), dcme.size());
      m.env.files.Add(c.ne, ne.data(), ne.size());
      SpropDcme d{};
      SpropNe n{};
      ASSERT_EQ(tts_kx_sprop_dcme_load(m.env.Handle(), m.R(), &d), 0u);
      ASSERT_EQ(tts_kx_sprop_ne_load(m.env.Handle(), m.R(), &n), 0u);
      EXPECT_EQ(d.bLoaded, 1u) << c.voice;
      EXPECT_EQ(n.bLoaded, 1u) << c.voice;
      EXPECT_STREQ(d.brokerString, c.dcme);
      EXPECT_STREQ(n.brokerString, c.ne);
      EXPECT_TRUE(m.env.log.HasText(std::string("broker string = ") + c.dcme));
      EXPECT_TRUE(m.env.log.HasText(std::string("loaded ") + c.ne));
      // The PARA items: "features" as a list, "threshold" as it is.
      EXPECT_EQ(std::string(d.features.data, d.features.byteLength), std::string("NUMERAL=0\0NUMERAL=1", 19));
      // The features value checked above is 19 bytes: two entries of 9 bytes with a zero byte
      // between them. That inner zero is why the comparison gives an explicit length, where a
      // plain C string would stop after the first entry.
      EXPECT_STREQ(d.threshold.data, "0.5");
      // The dump shows the features with the blank between them again, although the loaded list
      // holds a zero byte there.
      EXPECT_TRUE(m.env.log.HasText("_dcme_dump_params: param[0].value = NUMERAL=0 NUMERAL=1"));
      tts_kx_sprop_dcme_unload(m.R(), &d);
      tts_kx_sprop_ne_unload(m.R(), &n);
      EXPECT_EQ(d.brokerString, nullptr);
      EXPECT_EQ(d.bLoaded, 0u);
    }
  }
}

TEST(SpropModels, MissingOrUnreadableModelIsNoError) {
  TestHeap heap;
  ModelEnv m(heap);
  SpropDcme d{};
  SpropNe n{};
  // Both loads return 0 although no file was added. The return code alone therefore does not tell
  // whether there is a model; bLoaded does.
  ASSERT_EQ(tts_kx_sprop_dcme_load(m.env.Handle(), m.R(), &d), 0u);
  ASSERT_EQ(tts_kx_sprop_ne_load(m.env.Handle(), m.R(), &n), 0u);
  EXPECT_EQ(d.bLoaded, 0u);
  EXPECT_EQ(n.bLoaded, 0u);
  EXPECT_TRUE(m.env.log.HasText("no maxent doc class model (DCME)"));
  EXPECT_TRUE(m.env.log.HasText("no named entity model (NE)"));
  // Checked before the unreadable data is added below, so it speaks for missing models only.
  EXPECT_TRUE(m.env.log.Publics().empty());
  // A "CRPH" form without weights cannot be read.
  kxtools::CrfChunks chunks = kxtools::CrfTextChunks(sproptest::EntityModel());
  chunks.pop_back();
  const std::vector<uint8_t> broken = kxtools::WriteCrfForm(chunks);
  m.env.files.Add(sproptest::kNeName, broken.data(), broken.size());
  // The explicit 12 keeps the zero bytes in the string. The RIFF size field is 4, little-endian,
  // which covers just the form type "CRPH", so the form holds no chunks at all.
  m.env.files.Add(sproptest::kDcmeName, std::string("RIFF\x04\0\0\0CRPH", 12));
  ASSERT_EQ(tts_kx_sprop_ne_load(m.env.Handle(), m.R(), &n), 0u);
  ASSERT_EQ(tts_kx_sprop_dcme_load(m.env.Handle(), m.R(), &d), 0u);
  EXPECT_EQ(n.bLoaded, 0u);
  EXPECT_EQ(d.bLoaded, 0u);
  EXPECT_TRUE(m.env.log.HasText("error reading named entity model (NE): "));
  // Without a model, labelling fails with its own code and trace.
  SpropInput in{};
  SpropStr cls{};
  SpropStrSet tags{}, ref{};
  EXPECT_EQ(tts_kx_sprop_dcme_label(m.R(), &d, &in, &cls, nullptr), KX_SPROP_ERR_NOT_LOADED);
  EXPECT_EQ(tts_kx_sprop_ne_label(m.R(), &n, &in, &tags, &ref), KX_SPROP_ERR_NOT_LOADED);
  EXPECT_EQ(KX_SPROP_ERR_NOT_LOADED, 0x8fa02002u);
  EXPECT_TRUE(m.env.log.HasText("sprop_dcme_label: called while model not loaded"));
  EXPECT_TRUE(m.env.log.HasText("sprop_ne_label: called while model not loaded"));
  tts_kx_sprop_dcme_unload(m.R(), &d);
  tts_kx_sprop_ne_unload(m.R(), &n);
}

// Unlike an absent model file, an absent parameter is an error of the load itself, since fecfg is
// part of the name to be composed. Unload is still called after the failed load.
TEST(SpropModels, MissingParameterFailsTheLoad) {
  TestHeap heap;
  ModelEnv m(heap);
  ASSERT_EQ(m.env.RemoveParam("fecfg"), 0u);
  SpropDcme d{};
  EXPECT_NE(tts_kx_sprop_dcme_load(m.env.Handle(), m.R(), &d), 0u);
  EXPECT_EQ(d.bLoaded, 0u);
  tts_kx_sprop_dcme_unload(m.R(), &d);
}

struct Labelled {
  std::string cls;
  TAMR_ERROR code = 0;
};

// Labels one text and returns the class as a std::string, copied before the SpropStr is freed. A
// class without data comes back as "", so callers that expect success check `code` or compare with
// a class name. Without a reference the label call gets an empty string, not a null pointer.
Labelled LabelClass(ModelEnv &m, SpropDcme *d, const std::string &text, const std::string &reference = "") {
  Pieces pieces;
  SpropInput in{};
  Fill(m, &in, pieces.Make(text));
  SpropStr cls{}, ref{};
  EXPECT_EQ(tts_kx_sprop_str_copy(m.R(), &ref, reference.c_str(), 0), 0u);
  Labelled out;
  out.code = tts_kx_sprop_dcme_label(m.R(), d, &in, &cls, &ref);
  out.cls = cls.data != nullptr ? cls.data : "";
  tts_kx_sprop_str_dealloc(m.R(), &cls);
  tts_kx_sprop_str_dealloc(m.R(), &ref);
  tts_kx_sprop_input_dealloc(m.R(), &in);
  return out;
}

TEST(SpropModels, DocumentClassWithFullAndLegacyModels) {
  TestHeap heap;
  ModelEnv m(heap);
  const std::vector<uint8_t> full = kxtools::WriteCrf(sproptest::ClassModel(true), true);
  m.env.files.Add(sproptest::kDcmeName, full.data(), full.size());
  SpropDcme d{};
  ASSERT_EQ(tts_kx_sprop_dcme_load(m.env.Handle(), m.R(), &d), 0u);
  // No digit gives the feature nm0, whose observation unm0 carries weight 1.0 for "news". The
  // reference "sport" differs on purpose: it shows up in the trace before the colon but does not
  // change the prediction.
  Labelled l = LabelClass(m, &d, "We met John today.", "sport");
  EXPECT_EQ(l.code, 0u);
  EXPECT_EQ(l.cls, "news");
  EXPECT_TRUE(m.env.log.HasText("sprop_dcme_label: features = nm0"));
  EXPECT_TRUE(m.env.log.HasText("sprop_dcme_label: pred[0] = news"));
  EXPECT_TRUE(m.env.log.HasText("traceFeatureVector dcls : intc nm0 sport : news"));
  // The digits of 911 select unm1 instead, which is weighted for the label "1".
  EXPECT_EQ(LabelClass(m, &d, "Call 911 now.").cls, "1");
  tts_kx_sprop_dcme_unload(m.R(), &d);

}

TEST(SpropModels, LegacyDocumentClassLineEndsAtTheLastCharacterTag) {
  // The line ends at " lc", whose value the model never sees (its "lc"
  // weight decides "1" over the sentence-length weight).
  TestHeap heap;
  ModelEnv m(heap);
  const std::vector<uint8_t> legacy = kxtools::WriteCrf(sproptest::ClassModel(false), false);
  m.env.files.Add(sproptest::kDcmeName, legacy.data(), legacy.size());
  SpropDcme d{};
  ASSERT_EQ(tts_kx_sprop_dcme_load(m.env.Handle(), m.R(), &d), 0u);
  EXPECT_TRUE(m.env.log.HasText("_dcme_dump_params: no params loaded"));
  // The line has sl1, so the weight on usl0 does not apply, and ulc with 2.0 gives "1". For the
  // text "a" further down there is no lc feature, and the 1.0 on usl0 gives "news".
  Labelled l = LabelClass(m, &d, "Yes. Sir", "x");
  EXPECT_EQ(l.code, 0u);
  EXPECT_EQ(l.cls, "1");

  // The full line would be "sl1 wl3 cc2 pc1 1wyes lcr sc0".
  bool seen = false;
  // The rest of the trace is compared whole because a search for a part would also accept the
  // uncut line: "lcr sc0" begins with the same "lc". The `seen` flag keeps the loop from passing
  // when no such trace was written.
  for (const auto &t : m.env.log.Texts())
    if (t.text.find("sprop_dcme_label: features = ") != std::string::npos) {
      EXPECT_EQ(t.text.substr(t.text.find('=') + 2), "sl1 wl3 cc2 pc1 1wyes lc");
      seen = true;
    }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(m.env.log.HasText("traceFeatureVector dcls : sl1 wl3 cc2 pc1 1wyes lc x : 1"));
  // A one-word piece of one byte: no last-character tag to cut at.
  EXPECT_EQ(LabelClass(m, &d, "a").cls, "news");
  tts_kx_sprop_dcme_unload(m.R(), &d);
}

TEST(SpropModels, EntityTagsPerWordWithTheirTrace) {
  TestHeap heap;
  ModelEnv m(heap);
  const std::vector<uint8_t> ne = kxtools::WriteCrf(sproptest::EntityModel(), true);
  m.env.files.Add(sproptest::kNeName, ne.data(), ne.size());
  SpropNe n{};
  ASSERT_EQ(tts_kx_sprop_ne_load(m.env.Handle(), m.R(), &n), 0u);
  Pieces pieces;
  SpropInput in{};
  Fill(m, &in, pieces.Make("We met John in NY today."));
  SpropStrSet tags{}, ref{};
  // One reference tag for each of the six words. The third is "B-PER" while the model predicts
  // "I-PER", so the trace checks below can tell the two apart: reference before the last colon,
  // prediction after it.
  for (const char *t : {"O", "O", "B-PER", "O", "B-LOC", "O"})
    ASSERT_EQ(tts_kx_sprop_str_set_add(m.R(), &ref, nullptr, t, 0), 0u);
  ASSERT_EQ(tts_kx_sprop_ne_label(m.R(), &n, &in, &tags, &ref), 0u);
  std::vector<std::string> got;
  for (TAMR_U32 i = 0; i < tags.count; ++i) got.push_back(tags.items[i].data);
  // The pattern joins columns 2 and 3, token class and first-word flag. "John" gives ic/0 and so
  // I-PER, "NY" gives ac/0 and so B-LOC, and "We" gives ic/1, which has no weight and stays O. The
  // I-PER comes back unrepaired at this level.
  EXPECT_EQ(got, (std::vector<std::string>{"O", "O", "I-PER", "O", "B-LOC", "O"}));
  EXPECT_TRUE(m.env.log.HasText("traceFeatureVector ne : John john ic 0 B-PER : I-PER"));
  EXPECT_TRUE(m.env.log.HasText("traceFeatureVector ne : We we ic 1 O : O"));
  EXPECT_TRUE(m.env.log.HasText("traceFeatureVector ne : END_OF_SEQUENCE : "));
  // No words: no tags, no failure.
  tts_kx_sprop_str_set_clear(&ref);
  // `in` still holds the piece of the first call; only the reference set has been emptied. `tags`
  // still has its six entries, so the call must also reset its output.
  ASSERT_EQ(tts_kx_sprop_ne_label(m.R(), &n, &in, &tags, &ref), 0u);
  EXPECT_EQ(tags.count, 0u);
  tts_kx_sprop_str_set_dealloc(m.R(), &tags);
  tts_kx_sprop_str_set_dealloc(m.R(), &ref);
  tts_kx_sprop_input_dealloc(m.R(), &in);
  tts_kx_sprop_ne_unload(m.R(), &n);
}

// The model images are built once outside the lambda, so only loading and labelling run on the
// swept heap. Each step is skipped once `e` is set, and the structs start zeroed so that the
// cleanup can run whichever step failed.
TEST(SpropModels, FaultSweepOfLoadingAndLabelling) {
  const std::vector<uint8_t> dcme = kxtools::WriteCrf(sproptest::ClassModel(true), false);
  const std::vector<uint8_t> ne = kxtools::WriteCrf(sproptest::EntityModel(), true);
  kxtest::FaultSweep(
      [&](TestHeap &heap) -> TAMR_ERROR {
        kxtest::PpEnv env(heap, 0);
        env.files.Add(sproptest::kDcmeName, dcme.data(), dcme.size());
        env.files.Add(sproptest::kNeName, ne.data(), ne.size());
        TAMR_ERROR e = env.Open();
        if (e == 0) e = env.SetParam("voice", sproptest::kVoice);
        if (e == 0) e = env.SetParam("fecfg", sproptest::kCfg);
        if (e != 0) return e;
        RsrcRecord *r = env.Record();
        SpropDcme d{};
        SpropNe n{};
        SpropInput in{};
        SpropStr cls{};
        SpropStrSet tags{}, ref{};
        Pieces pieces;
        const sproptest::Piece p = pieces.Make("We met John.");
        e = tts_kx_sprop_dcme_load(env.Handle(), r, &d);
        if (e == 0) e = tts_kx_sprop_ne_load(env.Handle(), r, &n);
        if (e == 0) e = tts_kx_sprop_str_copy(r, &in.text, p.text.c_str(), 0);
        if (e == 0)
          e = tts_kx_sprop_str_cat(r, &in.markers, reinterpret_cast<const char *>(p.markers.data()),
                                   (TAMR_U32)(p.markers.size() * sizeof(MarkerT)));
        for (int k = 0; e == 0 && k < 3; ++k) e = tts_kx_sprop_str_set_add(r, &ref, nullptr, "O", 0);
        // A load can return 0 and still have read nothing, so bLoaded is tested before each
        // labelling call. Otherwise the run would end with KX_SPROP_ERR_NOT_LOADED in place of the
        // memory error set below.
        if (e == 0 && d.bLoaded) e = tts_kx_sprop_dcme_label(r, &d, &in, &cls, nullptr);
        if (e == 0 && n.bLoaded) e = tts_kx_sprop_ne_label(r, &n, &in, &tags, &ref);
        // A model that could not be read for memory's sake is a failure.
        if (e == 0 && (d.bLoaded == 0 || n.bLoaded == 0)) e = KX_SPROP_ERR_NO_MEMORY;
        tts_kx_sprop_str_set_dealloc(r, &tags);
        tts_kx_sprop_str_set_dealloc(r, &ref);
        tts_kx_sprop_str_dealloc(r, &cls);
        tts_kx_sprop_input_dealloc(r, &in);
        tts_kx_sprop_dcme_unload(r, &d);
        tts_kx_sprop_ne_unload(r, &n);
        const TAMR_ERROR c = env.Close();
        // The first error wins; the code from Close counts only when everything before it
        // succeeded.
        return e != 0 ? e : c;
      },
      100000, true);
}

}  // namespace

namespace {

// The demo's entity model, compiled from its source as the build does.
TEST(SpropModels, DemoEntityModelTagsNamesAfterTheFirstWord) {
  std::string source, image, error;
  ASSERT_TRUE(kxtools::ReadWholeFile(std::string(KX_DEMO_SOURCE_DIR) + "/lang/enu/ne.txt", &source));
  ASSERT_TRUE(kxtools::CompileCrfSource(source, &image, &error)) << error;
  TestHeap heap;
  ModelEnv m(heap, "demovox");
  // Replaces the "tcfg" set by ModelEnv. It has to come before the load, which looks for the name
  // used in the next line.
  ASSERT_EQ(m.env.SetParam("fecfg", "demo"), 0u);
  m.env.files.Add("crf/ne/enu/demovox/demo/ne", image);
  SpropNe n{};
  ASSERT_EQ(tts_kx_sprop_ne_load(m.env.Handle(), m.R(), &n), 0u);
  ASSERT_EQ(n.bLoaded, 1u);
  struct Case {
    const char *text;
    std::vector<std::string> tags;
  } cases[] = {
      {"We met John today.", {"O", "O", "B-PER", "O"}},
      {"John met Mary there", {"O", "O", "B-PER", "O"}},
      {"we met NASA", {"O", "O", "O"}},
  };
  for (const Case &c : cases) {
    Pieces pieces;
    SpropInput in{};
    Fill(m, &in, pieces.Make(c.text));
    SpropStrSet tags{}, ref{};
    // The reference is "O" for every word, one entry per word, even where "B-PER" is expected. The
    // expected tags thus have to come from the model and not from the reference.
    for (size_t k = 0; k < c.tags.size(); ++k) ASSERT_EQ(tts_kx_sprop_str_set_add(m.R(), &ref, nullptr, "O", 0), 0u);
    ASSERT_EQ(tts_kx_sprop_ne_label(m.R(), &n, &in, &tags, &ref), 0u);
    std::vector<std::string> got;
    for (TAMR_U32 i = 0; i < tags.count; ++i) got.push_back(tags.items[i].data);
    EXPECT_EQ(got, c.tags) << c.text;
    tts_kx_sprop_str_set_dealloc(m.R(), &tags);
    tts_kx_sprop_str_set_dealloc(m.R(), &ref);
    tts_kx_sprop_input_dealloc(m.R(), &in);
  }
  tts_kx_sprop_ne_unload(m.R(), &n);
}

// The first source covers the statements and must compile to the same bytes as a spec filled by
// hand; the table then covers the errors. "\s" in a parameter stands for a blank, and the
// observation "x" is introduced by its weight line alone.
TEST(CrfSource, StatementsAndErrors) {
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileCrfSource("labels A B\nautounigrams\nparam features a\\sb\nweight x B 0.5\nform text\n",
                                        &image, &error))
      << error;
  kxtools::CrfSpec want;
  want.labels = {"A", "B"};
  want.autoUnigrams = true;
  want.params = {"features", "a b"};
  want.observations = {"x"};
  // 0.5 becomes 0x8000, since 1.0 is 0x10000. CrfUnigram is given the spec with observation 0 and
  // label 1, "x" and "B", so both lists are filled before this line.
  want.weights = {{kxtools::CrfUnigram(want, 0, 1), 0x8000}};
  const std::vector<uint8_t> bytes = kxtools::WriteCrf(want, false);
  EXPECT_EQ(image, std::string(bytes.begin(), bytes.end()));
  struct Case {
    const char *source;
    const char *error;
  } cases[] = {
      {"", "no labels"},
      {"labels A\nfrobnicate 1\n", "line 2: unknown line \"frobnicate 1\""},
      {"labels A\nweight x B 1\n", "line 2: unknown label \"B\""},
      {"labels A\nweight x A one\n", "line 2: bad weight \"one\""},
      {"labels A\ncolumns -1\n", "line 2: unknown line \"columns -1\""},
      {"labels A\\q\n", "line 1: "},
  };
  for (const Case &c : cases) {
    // Cleared so that a message left by the previous case cannot satisfy the check.
    error.clear();
    EXPECT_FALSE(kxtools::CompileCrfSource(c.source, &image, &error)) << c.source;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.source << " gave " << error;
  }
}

}  // namespace
