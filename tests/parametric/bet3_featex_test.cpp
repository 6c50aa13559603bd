// The feature wrapper of select/bet3: layers by kind and their length, the
// state layer, generic features onto layers, the marker list and its pause
// and audio reordering, the wait factor on the final pause, the layer fixes
// and the phoneme map, and the optional spell-check and segment input.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/parametric/bet3featex.h"
#include "backend/parametric/bet3select.h"
#include "bet3_select_fixture.h"
#include "platform/objc.h"
#include "test_install.h"
#include "tools/usel_builder.h"

namespace {

using kxtest::LdSentence;
using kxtest::Word;

class FeatEx : public ::testing::Test {
 protected:
  kxtest::TestHeap heap;
  kxtest::FeatureEnv env{heap};
  Bet3Voice *voice = nullptr;
  Bet3FeatureExtract *fx = nullptr;
  UselVoice feat{};  // a copy of the voice's description that tests may edit
  UsFeatureContext ctx{};
  MarkerT *list = nullptr;
  TAMR_U32 count = 0;
  TAMR_U32 eos = 0;
  TAMR_S32 wait = 0;

  void SetUp() override { ASSERT_EQ(env.Open(), 0u); }
  void Load(const kxtools::Fix3VoiceSpec &spec) {
    ASSERT_EQ(bet3test::NameVoice(env, kxtools::BuildFix3(spec)), 0u);
    ASSERT_EQ(select_bet3_VoiceGet(env.env.Registry(), bet3test::kVoiceName, env.Record(), &voice), 0u);
    feat = *voice->pFeat;
    ASSERT_EQ(tts_kx_select_bet3_FeatureExtractObjOpen(env.Record(), env.ss, env.ld, &fx), 0u);
  }
  void TearDown() override {
    End();
    EXPECT_EQ(tts_kx_select_bet3_FeatureExtractObjClose(fx), 0u);
    if (voice != nullptr) {
      EXPECT_EQ(select_bet3_VoiceRelease(env.env.Registry(), bet3test::kVoiceName), 0u);
    }
  }
  void End() {
    EXPECT_EQ(tts_kx_select_bet3_FeatureExtractProcessEnd(fx, &ctx), 0u);
    tts_kx_heap_Free(env.Record()->pHeap, list);
    list = nullptr;
    count = 0;
  }
  TAMR_ERROR Run(const LdSentence &s, KX_HSAFE sptchk = KX_HSAFE{}, KX_HSAFE sgt = KX_HSAFE{}) {
    TAMR_ERROR e = env.Fill(s);
    if (e == 0) e = tts_kx_select_bet3_FeatureExtractProcessStart(fx, &feat, env.db, &ctx, &eos);
    if (e == 0)
      e = tts_kx_select_bet3_FeatureExtractProcess(fx, &voice->param, env.db, sptchk, sgt, &wait, &ctx, &list, &count);
    return e;
  }
  std::vector<TAMR_U32> Types() const {
    std::vector<TAMR_U32> out;
    for (TAMR_U32 i = 0; i < count; ++i) out.push_back(list[i].type);
    return out;
  }
  size_t Publics(TAMR_U32 id) const {
    size_t n = 0;
    for (const auto &p : env.env.log.Publics()) n += p.id == id;
    return n;
  }
};

LdSentence Sentence(std::vector<kxtest::LdWord> words, std::vector<kxtest::LdMarker> markers = {}) {
  LdSentence s;
  s.words = std::move(words);
  s.markers = std::move(markers);
  return s;
}

TEST_F(FeatEx, LayersFollowTheirKinds) {
  Load(bet3test::CountingVoice());
  feat.au8FeatureNeed[100] = 0;
  feat.au8FeatureNeed[101] = 1;
  feat.au8FeatureNeed[102] = 2;
  feat.au8FeatureNeed[24] = 8;
  feat.au8FeatureNeed[46] = 9;
  feat.au8FeatureNeed[55] = 7;  // a special kind no special layer takes
  ASSERT_EQ(Run(Sentence({Word("ae")})), 0u);
  const TAMR_S32 n = ctx.s16Positions;
  EXPECT_EQ(n, 4);  // pause, a, e, pause
  EXPECT_EQ(ctx.s32Capacity, n);  // no segment input: as long as the sentence
  EXPECT_EQ(ctx.apu8Layers[100], nullptr);
  EXPECT_EQ(ctx.apu16Layers[100], nullptr);
  EXPECT_NE(ctx.apu8Layers[101], nullptr);
  EXPECT_EQ(ctx.apu16Layers[101], nullptr);
  EXPECT_NE(ctx.apu16Layers[102], nullptr);
  EXPECT_EQ(ctx.apu8Layers[102], nullptr);
  EXPECT_NE(ctx.ps16SylTrans, nullptr);
  EXPECT_NE(ctx.pu8SylChunk, nullptr);
  EXPECT_EQ(ctx.apu8Layers[55], nullptr);
  const auto *bad = env.env.log.FindPublic(KX_BET3_MSG_BAD_STORAGE);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->Value("feature"), "55");
  // The voice has no preselection or transition entries: no such layers.
  EXPECT_EQ(ctx.ps32PreselWeights, nullptr);
  EXPECT_EQ(ctx.ps32TransWeights1, nullptr);
  // One state per phoneme, all free.
  ASSERT_NE(ctx.ps32Units, nullptr);
  for (TAMR_S32 i = 0; i < n; ++i) EXPECT_EQ(ctx.ps32Units[i], US_UNIT_FREE);
  End();
  EXPECT_EQ(Publics(KX_BET3_MSG_BAD_STORAGE_FREE), 1u);
  EXPECT_EQ(ctx.pVoice, nullptr);
}

// Preselection weights and fuzzy tables scale with the preselection count,
// the transition weights with the transition count; none without them.
TEST_F(FeatEx, WeightLayersScaleWithTheirCounts) {
  Load(bet3test::CountingVoice());
  std::vector<UselPreselFeat> presel(3);
  feat.PreselFeats = presel.data();
  feat.u32PreselCount = 2;
  feat.u32TransCount = 3;
  ASSERT_EQ(Run(Sentence({Word("ae")})), 0u);
  EXPECT_NE(ctx.ps32PreselWeights, nullptr);
  EXPECT_NE(ctx.pu8FuzzyTables, nullptr);
  EXPECT_NE(ctx.ps32TransWeights1, nullptr);
  EXPECT_NE(ctx.ps32TransWeights2, nullptr);
  EXPECT_EQ(ctx.u32PreselStride, 2u);
  EXPECT_EQ(ctx.u32TransStride, 3u);
  const size_t before = heap.LiveBlocks();
  End();
  EXPECT_LT(heap.LiveBlocks(), before);
}

TEST_F(FeatEx, MoreThanThreeStatesPerPhonemeIsRefused) {
  Load(bet3test::CountingVoice());
  feat.u32UnitsPerPhoneme = 4;
  EXPECT_EQ(Run(Sentence({Word("a")})), KX_BET3_ERR_OUT_OF_RANGE);
  const auto *p = env.env.log.FindPublic(KX_BET3_MSG_NO_MEMORY);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Value("text"), "Invalid number of states per phoneme");
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
}

std::string Genf(const std::vector<kxtools::UselGenericSpec> &features) {
  std::string d = kxtools::UselU16(static_cast<uint16_t>(features.size()));
  for (const auto &g : features) {
    d += kxtools::UselZ(g.name) + kxtools::UselU16(static_cast<uint16_t>(g.values.size()));
    for (const auto &v : g.values) d += kxtools::UselZ(v.first);
    for (const auto &v : g.values) d.push_back(static_cast<char>(v.second));
  }
  return d;
}

TEST_F(FeatEx, GenericFeaturesBecomeLayers) {
  kxtools::Fix3VoiceSpec spec = bet3test::CountingVoice();
  spec.genf = Genf({{"INNO_15", {{"x", 1}}},
                    {"INNO_16", {{"x", 1}}},
                    {"INNO_-79", {{"x", 1}}},
                    {"EMPH", {{"yes", 1}, {"FEATIDX", 120}}},
                    {"POS", {{"noun", 1}}},
                    {"PHR", {{"final", 1}}},
                    {"OTHER", {{"x", 1}}}});
  Load(spec);
  ASSERT_EQ(Run(Sentence({Word("ae")})), 0u);
  ASSERT_EQ(ctx.u16GenericCount, 7u);
  uint8_t **g = ctx.ppu8Generic;
  EXPECT_EQ(ctx.apu8Layers[94], g[0]);
  EXPECT_EQ(ctx.apu8Layers[0], g[2]);
  EXPECT_EQ(ctx.apu8Layers[120], g[3]);
  EXPECT_EQ(ctx.pu8PosLayer, g[4]);
  EXPECT_EQ(ctx.pu8PhraseLayer, g[5]);
  for (unsigned f = 0; f < US_FEATURE_COUNT; ++f)
    if (f != 94 && f != 0 && f != 120) {
      EXPECT_NE(ctx.apu8Layers[f], g[1]) << f;
      EXPECT_NE(ctx.apu8Layers[f], g[6]) << f;
    }
}

// The list in text order: each position's markers before its PHONEME entry;
// a pause or audio marker before the first phoneme, or after a SYNC, moves
// behind the next phoneme.
TEST(Bet3MarkerList, MergeAndMove) {
  const TAMR_U32 P = MARKER_PHONEME, S = MARKER_SYNC, A = MARKER_INSERT_AUDIO, Z = MARKER_INSERT_PAUSE,
                 B = MARKER_INSERT_BOOKMARK;
  struct Case {
    std::vector<TAMR_U32> in, out;
  };
  const std::vector<Case> cases = {
      {{Z, A, P}, {P, Z, A}},
      {{P, Z, P}, {P, Z, P}},
      {{P, S, B, Z, A, P, P}, {P, S, B, P, Z, A, P}},
      {{Z, S, A, P}, {S, P, Z, A}},
      {{P, S, Z, P, Z}, {P, S, P, Z, Z}},
      // Movable markers after the last phoneme are kept once, at the end.
      {{P, S, Z, B, A}, {P, S, B, Z, A}},
      {{P, B, P}, {P, B, P}},
  };
  for (const Case &c : cases) {
    std::vector<MarkerT> list(c.in.size());
    for (size_t i = 0; i < c.in.size(); ++i) {
      list[i].type = c.in[i];
      list[i].refPos = static_cast<TAMR_U32>(i);
    }
    tts_kx_select_bet3_MovePauseMarkers(list.data(), static_cast<TAMR_U32>(list.size()));
    std::vector<TAMR_U32> got;
    std::vector<bool> seen(list.size());
    for (const MarkerT &m : list) {
      got.push_back(m.type);
      seen[m.refPos] = true;
    }
    EXPECT_EQ(got, c.out);
    for (bool s : seen) EXPECT_TRUE(s);
  }
  // Three positions with 2, 0 and 1 markers, and one marker left over.
  MarkerT markers[4] = {};
  for (TAMR_U32 i = 0; i < 4; ++i) markers[i].type = B, markers[i].refPos = i;
  const uint8_t phon[3] = {'#', 'a', '#'};
  TAMR_U16 pending[3] = {2, 0, 1};
  MarkerT out[7];
  tts_kx_select_bet3_MergeMarkers(markers, 4, phon, pending, 3, out);
  const TAMR_U32 want[7] = {B, B, P, P, B, P, B};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i].type, want[i]) << i;
  EXPECT_EQ(out[2].arg.number, static_cast<uint64_t>('#'));
  EXPECT_EQ(out[3].arg.number, static_cast<uint64_t>('a'));
  EXPECT_EQ(out[6].refPos, 3u);
}

TEST_F(FeatEx, MarkerListHasOnePhonemeEntryPerPosition) {
  Load(bet3test::CountingVoice());
  ASSERT_EQ(Run(Sentence({Word("ae", 0), Word("o", 3)},
                         {kxtest::TextMarker(MARKER_INSERT_BOOKMARK, 0, "one"),
                          kxtest::TextMarker(MARKER_INSERT_BOOKMARK, 3, "two")})),
            0u);
  const TAMR_S32 n = ctx.s16Positions;
  ASSERT_EQ(count, ctx.u32MarkerCount + (TAMR_U32)n);
  TAMR_U32 phonemes = 0;
  for (TAMR_U32 i = 0; i < count; ++i) phonemes += list[i].type == MARKER_PHONEME;
  EXPECT_EQ(phonemes, (TAMR_U32)n);
  // Each bookmark stands before the phoneme entry of its position.
  std::vector<TAMR_U32> want;
  for (TAMR_S32 p = 0; p < n; ++p) {
    for (TAMR_U32 k = 0; k < tts_kx_usextract_Get(&ctx, US_F_MARKERS, p); ++k) want.push_back(MARKER_INSERT_BOOKMARK);
    want.push_back(MARKER_PHONEME);
  }
  EXPECT_EQ(Types(), want);
  EXPECT_EQ(list[count - 1].arg.number, static_cast<uint64_t>('#'));
}

TEST_F(FeatEx, WaitFactorLengthensTheFinalPause) {
  Load(bet3test::CountingVoice());
  wait = 2;
  ASSERT_EQ(Run(Sentence({Word("a")})), 0u);
  const TAMR_S32 n = ctx.s16Positions;
  // The final pause of a sentence without pause markers has no length of
  // its own.
  EXPECT_EQ(ctx.apu16Layers[US_F_PAUSE][n - 1], 400u);
  End();
  wait = 0;
  ASSERT_EQ(Run(Sentence({Word("a")})), 0u);
  EXPECT_EQ(ctx.apu16Layers[US_F_PAUSE][n - 1], 1u);
  End();
  // SET_WAIT_FACTOR sets the factor and the parameter; the sum is capped.
  ASSERT_EQ(Run(Sentence({Word("a")}, {kxtest::NumberMarker(MARKER_SET_WAIT_FACTOR, 0, 400)})), 0u);
  EXPECT_EQ(wait, 400);
  EXPECT_EQ(env.env.Param("waitfactor"), "400");
  EXPECT_EQ(ctx.apu16Layers[US_F_PAUSE][n - 1], 0xFFFFu);
}

TEST_F(FeatEx, ANegativeSumLeavesOneMillisecond) {
  Load(bet3test::CountingVoice());
  wait = -1000;
  ASSERT_EQ(Run(Sentence({Word("a")})), 0u);
  EXPECT_EQ(ctx.apu16Layers[US_F_PAUSE][ctx.s16Positions - 1], 1u);
}

TEST_F(FeatEx, LayerFixesAndThePhonemeMap) {
  kxtools::Fix3VoiceSpec spec = bet3test::CountingVoice();
  spec.phonemeMap['#'] = 1;
  spec.phonemeMap['a'] = 2;
  spec.phonemeMap['e'] = 3;
  Load(spec);
  ASSERT_EQ(Run(Sentence({Word("ae")})), 0u);
  const TAMR_S32 n = ctx.s16Positions;
  ASSERT_EQ(n, 4);
  const std::vector<uint8_t> phon(ctx.apu8Layers[US_F_PHONEME], ctx.apu8Layers[US_F_PHONEME] + n);
  EXPECT_EQ(phon, (std::vector<uint8_t>{1, 2, 3, 1}));
  for (TAMR_S32 p = 0; p < n; ++p) EXPECT_NE(ctx.apu8Layers[BET3_FEATURE_NONZERO][p], 0) << p;
  // The pauses restart the pattern; a phoneme shifts it on.
  EXPECT_EQ(ctx.apu8Layers[BET3_FEATURE_PAUSE_DISTANCE][0], 1);
  EXPECT_EQ(ctx.apu8Layers[BET3_FEATURE_PAUSE_DISTANCE][3], 1);
  // The PHONEME entries carry the codes before the map.
  EXPECT_EQ(list[count - 1].arg.number, static_cast<uint64_t>('#'));
}

// The optional spell-check and segment input: with segment data the layers
// grow by four positions per prompt word; both inputs are consumed.
TEST_F(FeatEx, SpellCheckAndSegmentInput) {
  Load(bet3test::CountingVoice());
  const LdSentence s = Sentence({Word("a", 0, WORD_BEG_PROMPT), Word("e", 2)});
  TAMR_S32 plain = 0;
  for (bool segments : {false, true}) {
    SCOPED_TRACE(segments);
    ASSERT_EQ(env.StartSet(), 0u);
    KX_HSAFE w1{}, w2{}, r1{}, r2{};
    const ISynthStream *ss = env.ss;
    ASSERT_EQ(ss->StreamOpen(env.set, 1, KX_CONTENT_TYPE_CSPP_SPTCHK, nullptr, KX_SYNTHSTREAM_WRITE, &w1), 0u);
    ASSERT_EQ(ss->StreamOpen(env.set, 1, KX_CONTENT_TYPE_CSPP_SGT, nullptr, KX_SYNTHSTREAM_WRITE, &w2), 0u);
    ASSERT_EQ(ss->SetPipelinePos(env.set, 2), 0u);
    ASSERT_EQ(ss->StreamOpen(env.set, 1, KX_CONTENT_TYPE_CSPP_SPTCHK, nullptr, KX_SYNTHSTREAM_READ, &r1), 0u);
    ASSERT_EQ(ss->StreamOpen(env.set, 1, KX_CONTENT_TYPE_CSPP_SGT, nullptr, KX_SYNTHSTREAM_READ, &r2), 0u);
    ASSERT_EQ(ss->Write(w1, "ok\0", 3), 0u);
    const TAMR_U32 sgt[2] = {1, 2};
    if (segments) {
      ASSERT_EQ(ss->Write(w2, sgt, sizeof sgt), 0u);
    }
    ASSERT_EQ(Run(s, r1, r2), 0u);
    EXPECT_STREQ(ctx.pszCsppSptchk, "ok");
    if (segments) {
      EXPECT_EQ(ctx.u32CsppSgtWords, 2u);
      EXPECT_EQ(ctx.s32Capacity, plain + 4);
    } else {
      EXPECT_EQ(ctx.pu32CsppSgt, nullptr);
      plain = ctx.s32Capacity;
    }
    for (KX_HSAFE h : {r1, r2}) {
      TAMR_U32 rem = 99, eos = 0;
      EXPECT_EQ(ss->GetRemaining(h, &rem, &eos), 0u);
      EXPECT_EQ(rem, 0u);
    }
    End();
    for (KX_HSAFE h : {w1, w2, r1, r2}) EXPECT_EQ(ss->StreamClose(h), 0u);
    env.EndSet();
  }
}

// Above the module's level 5 the layers are traced in the unit streams'
// forms: the phonemes in three records, then pauses, plosives, markers.
TEST_F(FeatEx, LayersAreTracedAboveLevelFive) {
  Load(bet3test::CountingVoice());
  const auto traced = [this]() {
    std::vector<std::string> seen;
    for (const kxtest::TestLog::Binary &b : env.env.log.Binaries())
      if (b.text2.find("/x-maltovine-us") != std::string::npos) seen.push_back(b.text2 + " " + std::to_string(b.data.size()));
    return seen;
  };
  env.SetLogLevel(7);
  ASSERT_EQ(Run(Sentence({Word("a")})), 0u);
  EXPECT_TRUE(traced().empty());
  End();
  env.SetLogLevel(8);
  ASSERT_EQ(Run(Sentence({Word("a")})), 0u);
  const std::vector<std::string> want = {
      "text/x-maltovine-usphonemes;charset=tts 1", "text/x-maltovine-usphonemes;charset=tts 3",
      "text/x-maltovine-usphonemes;charset=tts 1", "application/x-maltovine-usdurs;version=4.0 6",
      "application/x-maltovine-usplosives;version=4.0 3", "application/x-maltovine-usmarkers-u16;version=4.0 6"};
  EXPECT_EQ(traced(), want);
}

}  // namespace
