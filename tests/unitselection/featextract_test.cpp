// The feature-extraction component "be/featextract": its table and handles,
// the shared voice and its parameters, the target records byte for byte,
// the marker stream with the per-position counts, empty and marker-only
// sentences, the end of input, failures and traces.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend/unitselection/featextract.h"
#include "backend/unitselection/featvector.h"
#include "backend/unitselection/usextract.h"
#include "feature_env.h"
#include "platform/objc.h"
#include "test_install.h"
#include "tools/usel_builder.h"

namespace {

using kxtest::LdSentence;
using kxtest::Word;

const IPipelineModule *Table() {
  const void *t = nullptr;
  EXPECT_EQ(tts_kx_featextract_GetInterface(1, &t), 0u);
  return static_cast<const IPipelineModule *>(t);
}

LdSentence Sentence(std::vector<kxtest::LdWord> words, std::vector<kxtest::LdMarker> markers = {}) {
  LdSentence s;
  s.words = std::move(words);
  s.markers = std::move(markers);
  return s;
}

class FeatExtract : public ::testing::Test {
 protected:
  kxtest::TestHeap heap;
  kxtest::FeatureEnv env{heap};
  const IPipelineModule *t = Table();
  KX_HSAFE cls{}, obj{};
  TAMR_U32 result = 99;

  void SetUp() override {
    ASSERT_EQ(env.Open(), 0u);
    env.UseVoice("anna", kxtools::BuildUsel(kxtools::UselMinimalVoice()));
  }
  void TearDown() override { Close(); }

  TAMR_ERROR Open() {
    TAMR_ERROR e = t->pfClassOpen(env.Handle(), &cls);
    if (e == 0) e = t->pfObjOpen(cls, env.Handle(), &obj);
    return e;
  }
  void Close() {
    if (obj.pHandleData != nullptr) {
      EXPECT_EQ(t->pfProcessEnd(obj), 0u);
      env.EndSet();
      EXPECT_EQ(t->pfObjClose(obj), 0u);
    }
    obj = KX_HSAFE{};
    if (cls.pHandleData != nullptr) {
      EXPECT_EQ(t->pfClassClose(cls), 0u);
    }
    cls = KX_HSAFE{};
  }
  // A synthesis: the component's streams and the readers after it.
  TAMR_ERROR Begin() {
    TAMR_ERROR e = env.StartSet();
    if (e == 0) e = t->pfProcessStart(obj, env.set);
    if (e == 0) e = env.OpenReaders();
    return e;
  }
  TAMR_ERROR Sentence(const LdSentence &s) {
    TAMR_ERROR e = env.Fill(s);
    result = 99;
    return e != 0 ? e : t->pfProcess(obj, env.db, &result);
  }
  // The database holds no sentence any more.
  bool Cleared() { return env.ld->LD_reset(env.db) == 0 && env.ld->LD_clear(env.db) == 0; }
  UselVoice *SharedVoice(const std::string &key) {
    KxObjcEntry *entry = nullptr;
    if (tts_kx_objc_GetObject(env.Record()->pObjc, key.c_str(), &entry) != 0) return nullptr;
    UselVoice *v = tts_kx_uselect_EntryVoice(entry);
    EXPECT_EQ(tts_kx_objc_ReleaseObject(env.Record()->pObjc, key.c_str()), 0u);
    return v;
  }
};

TEST(FeatExtractTable, InterfaceVersionsAndSlots) {
  const void *table = nullptr;
  for (TAMR_U32 v : {0u, 1u, 0x101u}) {
    EXPECT_EQ(tts_kx_featextract_GetInterface(v, &table), 0u) << v;
    EXPECT_NE(table, nullptr);
  }
  for (TAMR_U32 v : {2u, 0x102u, 0xffu}) {
    EXPECT_EQ(tts_kx_featextract_GetInterface(v, &table), KX_FEATEXTRACT_ERR_NOT_SUPPORTED) << v;
    EXPECT_EQ(table, nullptr);
  }
  const IPipelineModule *t = Table();
  EXPECT_EQ(t->pfReserved1, nullptr);
  EXPECT_EQ(t->pfResourceTypes, nullptr);
  EXPECT_EQ(t->pfResourceLoad, nullptr);
  EXPECT_EQ(t->pfResourceUnload, nullptr);
  EXPECT_NE(t->pfClassOpen, nullptr);
  EXPECT_NE(t->pfObjReopen, nullptr);
  EXPECT_NE(t->pfProcessEnd, nullptr);
  EXPECT_EQ(t->pfClassOpen(KX_HRESOURCE{}, nullptr), KX_FEATEXTRACT_ERR_INVALID_ARG);
  // Every instance operation checks its handle.
  const KX_HSAFE bad{&table, 414};
  TAMR_U32 result = 0;
  EXPECT_EQ(t->pfObjClose(bad), KX_FEATEXTRACT_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfObjReopen(bad), KX_FEATEXTRACT_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfProcessStart(bad, KX_HSAFE{}), KX_FEATEXTRACT_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfProcess(bad, KX_HSAFE{}, &result), KX_FEATEXTRACT_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfProcessEnd(KX_HSAFE{}), KX_FEATEXTRACT_ERR_INVALID_HANDLE);
}

// The records of "#a#" over the minimal voice: every byte.
TEST_F(FeatExtract, RecordsAreLaidOutByteForByte) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Begin(), 0u);
  ASSERT_EQ(Sentence(::Sentence({Word("a")})), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  const std::vector<FeatVectorRecord> records = env.TakeRecords();
  ASSERT_EQ(records.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    FeatVectorRecord want{};
    want.u8Phoneme = i == 1 ? 'a' : '#';
    want.s32FirstUnit = want.s32LastUnit = -1;
    FeatVectorByte(want, FV_BYTE_PLOSIVE) = 'W';  // record mode 2
    FeatVectorByte(want, FV_BYTE_SYL_FINAL) = 1;
    FeatVectorByte(want, FV_BYTE_SYL_INITIAL) = 1;
    want.as32PreselWeights[0] = want.as32PreselWeights[1] = 100;  // the defaults of types 26 and 27
    want.as32TransWeights1[0] = want.as32TransWeights2[0] = 1000;
    EXPECT_EQ(std::memcmp(&records[i], &want, sizeof want), 0);
  }
  EXPECT_TRUE(env.TakeMarkers().empty());
  EXPECT_EQ(env.Ended(0), 0u);
  EXPECT_TRUE(Cleared());
}

// A voice without preselection types 30 to 44 leaves bytes 30 to 43 at 0
// even when the layers behind them hold values; without VBPARAM[15] the
// syllable chunk stays 0, without transition 4 or 5 the pitch transitions.
TEST_F(FeatExtract, BytesTheVoiceDoesNotSelectStayZero) {
  ASSERT_EQ(Open(), 0u);
  UselVoice *v = SharedVoice("uselect/anna/full");
  ASSERT_NE(v, nullptr);
  for (unsigned f : {65u, 66u, 67u, 68u, 69u, 70u, 72u, 73u, 74u, 75u, 76u, 77u, 171u, 172u}) v->au8FeatureNeed[f] = 1;
  ASSERT_EQ(Begin(), 0u);
  ASSERT_EQ(Sentence(::Sentence({Word("a-i")})), 0u);
  const std::vector<FeatVectorRecord> records = env.TakeRecords();
  ASSERT_EQ(records.size(), 4u);
  for (const FeatVectorRecord &r : records) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&r);
    for (unsigned b = 13; b <= 43; ++b)
      if (b != FV_BYTE_SYL_FINAL && b != FV_BYTE_SYL_INITIAL) {
        EXPECT_EQ(bytes[b], 0) << b;
      }
    for (unsigned b = 46; b <= 63; ++b) EXPECT_EQ(bytes[b], 0) << b;
  }
}

TEST_F(FeatExtract, ContextBytesOfTheRichVoice) {
  env.UseVoice("rich", kxtools::BuildUsel(kxtools::UselRichVoice()));
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Begin(), 0u);
  ASSERT_EQ(Sentence(::Sentence({Word("\\TQ\\na")})), 0u);
  const std::vector<FeatVectorRecord> records = env.TakeRecords();
  ASSERT_EQ(records.size(), 4u);
  const auto byte = [&records](int i, unsigned b) { return reinterpret_cast<const uint8_t *>(&records[i])[b]; };
  // Type 11: the sentence type; types 5 and 6: tree values and spreads.
  EXPECT_EQ(byte(1, 17), 1);
  EXPECT_EQ(byte(2, 17), 1);
  EXPECT_EQ(byte(1, 22), 104);
  EXPECT_EQ(byte(1, 23), 8);
  EXPECT_EQ(byte(1, 24), 56);
  EXPECT_EQ(byte(1, 25), 4);
  EXPECT_EQ(byte(2, 24), 74);
  // Type 36: feature 77, 6 at pauses.
  EXPECT_EQ(byte(0, 36), 6);
  EXPECT_EQ(byte(3, 36), 6);
  for (int i = 0; i < 4; ++i) {
    for (unsigned b : {30u, 31u, 32u, 33u, 34u, 35u, 37u, 38u, 39u, 41u, 42u, 43u}) EXPECT_EQ(byte(i, b), 0) << b;
    // Transition 4: the syllable pitch transitions (no reference vowel
    // before "a": the defaults).
    EXPECT_EQ(records[i].as16SylTrans[0], -200);
    EXPECT_EQ(records[i].as16SylTrans[3], 200);
    // VBPARAM[4] set: no target weights.
    EXPECT_EQ(records[i].as32PreselWeights[0], 0);
  }
  // VBPARAM[15] set: the syllable chunk.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(records[1].au8SylChunk), 9), std::string("na\0\0\0##na", 9));
  EXPECT_EQ(env.env.Param("uselectrawdataversion"), "2.1.0");
}

TEST_F(FeatExtract, MarkersAndTheirPositions) {
  using kxtest::AudioMarker;
  using kxtest::NumberMarker;
  using kxtest::PauseMarker;
  using kxtest::TextMarker;
  const auto bookmark = [](TAMR_U32 pos, const char *name) { return TextMarker(MARKER_INSERT_BOOKMARK, pos, name); };
  struct Row {
    const char *name;
    std::vector<kxtest::LdMarker> markers;
    std::vector<TAMR_U16> counts;  // per record
  } rows[] = {
      {"spread over the positions", {NumberMarker(MARKER_WORD, 0), bookmark(2, "b"), bookmark(7, "c")}, {1, 0, 1, 0, 1}},
      // Audio at the very start without a pause moves to the first phoneme.
      {"audio at the start", {NumberMarker(MARKER_WORD, 0), bookmark(0, "b"), AudioMarker(0, "x.wav"), bookmark(0, "c")},
       {2, 2, 0, 0, 0}},
      {"audio at the start after a pause",
       {PauseMarker(0, 50), AudioMarker(0, "x.wav"), bookmark(0, "c")}, {1, 2, 0, 0, 0}},
      {"audio at the start before a pause", {AudioMarker(0, "x.wav"), PauseMarker(0, 50)}, {2, 0, 0, 0, 0}},
  };
  ASSERT_EQ(Open(), 0u);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(Begin(), 0u);
    ASSERT_EQ(Sentence(::Sentence({Word("a"), Word("is", 2)}, row.markers)), 0u);
    std::vector<TAMR_U16> counts;
    for (const FeatVectorRecord &r : env.TakeRecords()) counts.push_back(r.u16Markers);
    EXPECT_EQ(counts, row.counts);
    // All markers, in their order, with their strings.
    const std::vector<kxtest::SeenMarker> seen = env.TakeMarkers();
    ASSERT_EQ(seen.size(), row.markers.size());
    for (size_t k = 0; k < seen.size(); ++k) {
      EXPECT_EQ(seen[k].type, row.markers[k].type);
      EXPECT_EQ(seen[k].curPos, row.markers[k].curPos);
      EXPECT_EQ(seen[k].text, row.markers[k].text);
    }
    EXPECT_EQ(t->pfProcessEnd(obj), 0u);
  }
}

TEST_F(FeatExtract, EmptyAndMarkerOnlySentences) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Begin(), 0u);
  // Only markers of the kinds that give a sentence its pauses: "#", "#".
  LdSentence markersOnly;
  markersOnly.text.reset();
  markersOnly.markers = {kxtest::PauseMarker(0, 300), kxtest::NumberMarker(MARKER_SET_RATE_100, 0, 120)};
  ASSERT_EQ(Sentence(markersOnly), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  std::vector<FeatVectorRecord> records = env.TakeRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].u8Phoneme, '#');
  EXPECT_EQ(records[1].u8Phoneme, '#');
  EXPECT_EQ(records[0].s16Pause, 300);
  EXPECT_EQ(records[0].u16Markers, 2);
  EXPECT_EQ(env.TakeMarkers().size(), 2u);
  EXPECT_TRUE(Cleared());
  // Nothing at all: more input is needed, nothing is written.
  LdSentence nothing;
  nothing.text.reset();
  ASSERT_EQ(Sentence(nothing), 0u);
  EXPECT_EQ(result, KX_RESULTS_NONE_NEED_MORE_INPUT);
  EXPECT_TRUE(env.TakeRecords().empty());
  EXPECT_EQ(env.Ended(0), 0u);
  EXPECT_TRUE(Cleared());
  // The same at the end of the input: its markers are written and the
  // streams end.
  nothing.markers = {kxtest::TextMarker(MARKER_SET_LANG, 0, "enu")};
  nothing.eos = 1;
  ASSERT_EQ(Sentence(nothing), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_TRUE(env.TakeRecords().empty());
  const std::vector<kxtest::SeenMarker> seen = env.TakeMarkers();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "enu");
  EXPECT_EQ(env.Ended(0), 1u);
  EXPECT_EQ(env.Ended(1), 1u);
}

TEST_F(FeatExtract, TheEndOfInputClosesTheStreams) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Begin(), 0u);
  ASSERT_EQ(Sentence(::Sentence({Word("ai")})), 0u);
  EXPECT_EQ(env.Ended(0), 0u);
  LdSentence last = ::Sentence({Word("st")});
  last.eos = 1;
  ASSERT_EQ(Sentence(last), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  const std::vector<FeatVectorRecord> records = env.TakeRecords();
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[5].u8Phoneme, 's');
  EXPECT_EQ(env.Ended(0), 1u);
  EXPECT_EQ(env.Ended(1), 1u);
  // A sentence after the end finds no streams and is not touched.
  ASSERT_EQ(Sentence(::Sentence({Word("a")})), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_FALSE(Cleared());
}

// The voice: shared under its broker string, its versions as parameters,
// the configuration-specific file preferred, released at close.
TEST_F(FeatExtract, TheSharedVoiceAndItsParameters) {
  env.env.AddVoice("uselect/anna/std/full", kxtools::BuildUsel(kxtools::UselRichVoice()));
  ASSERT_EQ(Open(), 0u);
  EXPECT_NE(SharedVoice("uselect/anna/std/full"), nullptr);
  EXPECT_EQ(env.env.Param("uselectrawdataversion"), "2.1.0");
  EXPECT_EQ(env.env.Param("uselectreductionversion"), "1.4");
  // Without a configuration the plain name is used.
  ASSERT_EQ(env.env.RemoveParam("fecfg"), 0u);
  ASSERT_EQ(t->pfObjReopen(obj), 0u);
  EXPECT_EQ(SharedVoice("uselect/anna/std/full"), nullptr);
  EXPECT_NE(SharedVoice("uselect/anna/full"), nullptr);
  EXPECT_EQ(env.env.Param("uselectrawdataversion"), "");
  // The same name again keeps the voice.
  UselVoice *held = SharedVoice("uselect/anna/full");
  ASSERT_EQ(t->pfObjReopen(obj), 0u);
  EXPECT_EQ(SharedVoice("uselect/anna/full"), held);
  EXPECT_EQ(t->pfObjClose(obj), 0u);
  obj = KX_HSAFE{};
  EXPECT_EQ(SharedVoice("uselect/anna/full"), nullptr);
  EXPECT_EQ(env.env.Param("uselectrawdataversion"), "");
  EXPECT_EQ(env.env.Param("uselectreductionversion"), "");
}

TEST_F(FeatExtract, FailuresAreReportedAndTheSentenceCleared) {
  // A voice of three units per phoneme is refused.
  env.UseVoice("odd", kxtools::BuildUsel(kxtools::UselMinimalVoice()));
  KxObjcEntry *entry = nullptr;
  ASSERT_EQ(tts_kx_objc_GetAddRefCountedObject(env.Record()->pObjc, "uselect/odd/full", &tts_kx_uselect_ObjcVoiceOpen,
                                               &tts_kx_uselect_ObjcVoiceClose, env.Record(), &entry),
            0u);
  tts_kx_uselect_EntryVoice(entry)->u32UnitsPerPhoneme = 3;
  EXPECT_EQ(Open(), KX_FEATEXTRACT_ERR_UNITS);
  EXPECT_EQ(obj.pHandleData, nullptr);
  // Taken on reopen, it leaves the instance without a voice.
  ASSERT_EQ(env.env.SetParam("voice", "anna"), 0u);
  ASSERT_EQ(t->pfObjOpen(cls, env.Handle(), &obj), 0u);
  ASSERT_EQ(env.env.SetParam("voice", "odd"), 0u);
  EXPECT_EQ(t->pfObjReopen(obj), KX_FEATEXTRACT_ERR_UNITS);
  ASSERT_EQ(Begin(), 0u);
  EXPECT_EQ(Sentence(::Sentence({Word("a")})), KX_FEATEXTRACT_ERR_NO_VOICE);
  EXPECT_TRUE(Cleared());
  EXPECT_TRUE(env.TakeRecords().empty());
  ASSERT_EQ(tts_kx_objc_ReleaseObject(env.Record()->pObjc, "uselect/odd/full"), 0u);
  ASSERT_EQ(env.env.SetParam("voice", "anna"), 0u);
  ASSERT_EQ(t->pfObjReopen(obj), 0u);
  // A database the extraction cannot read: message 55005.
  EXPECT_EQ(t->pfProcess(obj, KX_HSAFE{}, &result), LD_ERR_INVALID_HANDLE);
  const kxtest::TestLog::Public *m = env.log.FindPublic(KX_FEATEXTRACT_MSG_START);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("wzError"), "89202008");
}

TEST_F(FeatExtract, BinaryTracesAboveLevelSeven) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Begin(), 0u);
  // The phonemes, pause lengths and plosive classes in the forms of the
  // unit streams.
  const auto traced = [this]() {
    std::vector<std::string> seen;
    for (const kxtest::TestLog::Binary &b : env.log.Binaries())
      if (b.text2.find("/x-maltovine-us") != std::string::npos)
        seen.push_back(std::to_string(b.id) + " " + b.text1 + " " + b.text2 + " " + b.data);
    return seen;
  };
  env.SetLogLevel(7);
  ASSERT_EQ(Sentence(::Sentence({Word("a")})), 0u);
  EXPECT_TRUE(traced().empty());
  env.SetLogLevel(8);
  ASSERT_EQ(Sentence(::Sentence({Word("a")})), 0u);
  const std::vector<std::string> want = {
      "99 78 text/x-maltovine-usphonemes;charset=tts " + std::string("\x05#a#\0", 5),
      "99 78 application/x-maltovine-usdurs;version=4.0 " + std::string(6, '\0'),
      "99 78 application/x-maltovine-usplosives;version=4.0 WWW",
  };
  EXPECT_EQ(traced(), want);
}

// Whatever allocation fails during a sentence, the failure is returned, the
// layers and the marker copy are freed and the sentence is cleared.
TEST(FeatExtractFaults, ProcessFailuresFreeEverything) {
  const std::string voice = kxtools::BuildUsel(kxtools::UselRichVoice());
  std::unique_ptr<kxtest::FeatureEnv> env;
  const IPipelineModule *t = Table();
  KX_HSAFE obj{};
  bool writeFailed = false;
  const auto setup = [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    env = std::make_unique<kxtest::FeatureEnv>(heap);
    TAMR_ERROR e = env->Open();
    env->UseVoice("rich", voice);
    if (e == 0) e = t->pfObjOpen(KX_HSAFE{}, env->Handle(), &obj);
    if (e == 0) e = env->StartSet();
    if (e == 0) e = t->pfProcessStart(obj, env->set);
    if (e == 0) e = env->OpenReaders();
    LdSentence s = Sentence({Word("a-\"in"), kxtest::Phrase(1), Word("st'a", 4)},
                            {kxtest::TextMarker(MARKER_INSERT_BOOKMARK, 0, "first"), kxtest::PauseMarker(2, 80),
                             kxtest::TextMarker(MARKER_INSERT_BOOKMARK, 9, "last")});
    if (e == 0) e = env->Fill(s);
    return e;
  };
  const auto call = [&](kxtest::TestHeap &) -> TAMR_ERROR {
    TAMR_U32 result = 0;
    return t->pfProcess(obj, env->db, &result);
  };
  const auto teardown = [&](kxtest::TestHeap &) -> TAMR_ERROR {
    TAMR_ERROR e = env->ld->LD_reset(env->db);  // fails unless the sentence was cleared
    if (env->log.FindPublic(KX_FEATEXTRACT_MSG_WRITE) != nullptr) writeFailed = true;
    const TAMR_ERROR end = t->pfProcessEnd(obj);
    if (e == 0) e = end;
    env->EndSet();
    const TAMR_ERROR close = t->pfObjClose(obj);
    if (e == 0) e = close;
    obj = KX_HSAFE{};
    env.reset();
    return e;
  };
  EXPECT_GT(kxtest::CallFaultSweep(setup, call, teardown), 5);
  EXPECT_TRUE(writeFailed);
}

// Every allocation of the open may fail; the first one is the instance's.
TEST(FeatExtractFaults, OpenFailuresLeaveNothing) {
  const std::string voice = kxtools::BuildUsel(kxtools::UselMinimalVoice());
  std::unique_ptr<kxtest::FeatureEnv> env;
  const IPipelineModule *t = Table();
  KX_HSAFE obj{};
  long run = 0;
  const auto setup = [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    env = std::make_unique<kxtest::FeatureEnv>(heap);
    const TAMR_ERROR e = env->Open();
    env->UseVoice("anna", voice);
    return e;
  };
  const auto call = [&](kxtest::TestHeap &) -> TAMR_ERROR {
    const TAMR_ERROR e = t->pfObjOpen(KX_HSAFE{}, env->Handle(), &obj);
    if (++run == 1) {
      EXPECT_EQ(e, KX_FEATEXTRACT_ERR_NO_MEMORY);
      EXPECT_NE(env->log.FindPublic(KX_FEATEXTRACT_MSG_NO_MEMORY), nullptr);
    }
    if (e != 0) {
      EXPECT_EQ(obj.pHandleData, nullptr);
    }
    return e;
  };
  const auto teardown = [&](kxtest::TestHeap &) -> TAMR_ERROR {
    TAMR_ERROR e = obj.pHandleData != nullptr ? t->pfObjClose(obj) : 0;
    obj = KX_HSAFE{};
    env.reset();
    return e;
  };
  EXPECT_GT(kxtest::CallFaultSweep(setup, call, teardown), 2);
}

}  // namespace
