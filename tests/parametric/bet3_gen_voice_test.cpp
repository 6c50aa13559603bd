// Whole sentences through a loaded voice: models from the trees, durations
// by each alignment setting, the multi-space streams, every chunk of the
// continuous stream, and allocation failures at every step.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "backend/parametric/bet3gen.h"
#include "bet3_fixture.h"

namespace {

// Positions: a pause, four phonemes with a phrase boundary after the
// second, a pause.
struct VoiceSentence {
  std::vector<uint8_t> phoneme = {1, 2, 3, 4, 5, 1};
  std::vector<uint8_t> level = {0, 0, 3, 0, 0, 0};
  std::vector<TAMR_U16> ms = {100, 60, 45, 80, 55, 200};
  UsFeatureContext ctx{};
  explicit VoiceSentence(bool durations = true) {
    ctx.s16Positions = 6;
    ctx.s32Capacity = 6;
    ctx.apu8Layers[BET3_FEATURE_PHONEME] = phoneme.data();
    ctx.apu8Layers[BET3_FEATURE_BOUNDARY] = level.data();
    if (durations) ctx.apu16Layers[BET3_FEATURE_DURATION] = ms.data();
  }
};

class GenVoiceTest : public bet3test::VoiceTest {
 protected:
  Bet3Voice *voice = nullptr;
  size_t liveBefore = 0;
  void SetUp() override {
    VoiceTest::SetUp();
    // The minimal voice with model durations of 4 and 6 frames (codes × 0.5).
    kxtools::Fix3VoiceSpec spec = kxtools::MinimalFix3Voice();
    kxtools::Fix3DurModel dur;
    dur.states = 2;
    dur.offsetQ = 14;
    dur.quant.assign(4, kxtools::Fix3Quant{16, 0x8000, 0});
    dur.rows = {{8, 12, 0, 0}, {8, 12, 0, 0}};
    spec.streams[0].models[0].second = kxtools::EncodeDurModel(dur);
    ASSERT_EQ(Load(spec, &voice), 0u);
    liveBefore = heap.LiveBlocks();
  }
  size_t Count(TAMR_U32 id) const {
    size_t n = 0;
    for (const auto &p : env.log.Publics()) n += p.id == id;
    return n;
  }
  // Start, then every chunk; returns the frames the chunks covered.
  TAMR_S32 Run(VStream &vs, const VParam &param, TAMR_ERROR *status) {
    *status = tts_kx_ParamGenStart(&vs, &voice->data, &param);
    if (*status != 0) return 0;
    TAMR_S32 frames = 0, done = 0, calls = 0;
    while (done == 0 && *status == 0 && calls++ < 100) {
      *status = tts_kx_ParamGenFrames(&vs, &voice->data, &done);
      frames += vs.stream[1].out.s32T;
    }
    return frames;
  }
};

TEST_F(GenVoiceTest, ASentenceGeneratesEveryStream) {
  VStream vs;
  tts_kx_InitVStream(env.Record(), &vs);
  ASSERT_EQ(tts_kx_LoadVStream(&vs, &voice->data, &voice->param), 0u);
  VoiceSentence s;
  vs.pFeatures = &s.ctx;
  TAMR_ERROR e = 0;
  const TAMR_S32 frames = Run(vs, voice->param, &e);
  ASSERT_EQ(e, 0u);
  const UttModel &um = vs.utt;
  ASSERT_EQ(um.s32Models, 6);
  EXPECT_GT(um.s32TotalFrames, 0);
  EXPECT_EQ(frames, um.s32TotalFrames);
  // Model durations throughout: the pauses ask for 20 and 40 frames, but
  // two-state pause models have no inner state to stretch.
  for (TAMR_S32 i = 0; i < 6; ++i) {
    EXPECT_EQ(um.pModels[i].ps32Duration[0], 4) << i;
    EXPECT_EQ(um.pModels[i].ps32Duration[1], 6) << i;
  }
  EXPECT_EQ(um.s32TotalFrames, 60);
  // Each multi-space stream holds one row per frame of its kind's bit.
  for (TAMR_S32 st : {2, 3}) {
    const uint8_t bit = (uint8_t)(1u << vs.stream[st].s32Kind);
    TAMR_S32 voiced = 0;
    for (TAMR_S32 f = 0; f < um.s32TotalFrames; ++f) voiced += (vs.pu8FrameVoicing[f] & bit) != 0;
    EXPECT_EQ(vs.stream[st].out.s32T, voiced) << st;
    EXPECT_EQ(vs.stream[st].out.ppPar != nullptr, voiced > 0) << st;
    EXPECT_GT(voiced, 0) << st;
  }
  tts_kx_DeInitVStream(&vs);
  tts_kx_DeInitVStream(&vs);
  EXPECT_EQ(heap.LiveBlocks(), liveBefore) << heap.LeakReport();
}

TEST_F(GenVoiceTest, AlignmentSettingsChooseTheDurations) {
  struct Case {
    const char *name;
    TAMR_S32 states, phonemes;
    bool layer;
    bool zeroFrames;
    size_t messages;
  };
  const std::vector<Case> cases = {
      {"model_durations", 0, 0, true, false, 0},
      {"no_layer_ignores_alignment", 1, 1, false, false, 0},
      {"phoneme_alignment", 0, 1, true, false, 0},
      {"phoneme_alignment_wins_over_state", 1, 1, true, false, 0},
      {"state_alignment_unsupported", 1, 0, true, true, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VParam param = voice->param;  // shallow: the voice keeps what it owns
    param.s32AlignStates = c.states;
    param.s32AlignPhonemes = c.phonemes;
    VStream vs;
    tts_kx_InitVStream(env.Record(), &vs);
    ASSERT_EQ(tts_kx_LoadVStream(&vs, &voice->data, &param), 0u);
    VoiceSentence s(c.layer);
    vs.pFeatures = &s.ctx;
    const size_t before = Count(KX_BET3_MSG_STATE_ALIGN);
    TAMR_ERROR e = 0;
    const TAMR_S32 frames = Run(vs, param, &e);
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(Count(KX_BET3_MSG_STATE_ALIGN) - before, c.messages);
    EXPECT_EQ(vs.utt.s32TotalFrames == 0, c.zeroFrames);
    EXPECT_EQ(frames, vs.utt.s32TotalFrames);
    if (c.phonemes != 0 && c.layer) {
      // Aligned to the requested milliseconds: 540 ms of 5 ms frames,
      // less the half frame the carry starts with, rounded.
      EXPECT_NEAR(vs.utt.s32TotalFrames, 540 / voice->param.s32FrameSize, 1);
    }
    tts_kx_DeInitVStream(&vs);
  }
  EXPECT_EQ(heap.LiveBlocks(), liveBefore) << heap.LeakReport();
}

// The continuous stream's trees cover only the first state: generation
// refuses the voice rather than read vectors that were never found.
TEST_F(GenVoiceTest, AContinuousStateWithoutATreeIsRefused) {
  kxtools::Fix3VoiceSpec spec = kxtools::MinimalFix3Voice();
  spec.streams[1].tree = kxtools::OneNodeTrees(1);
  Bet3Voice *partial = nullptr;
  ASSERT_EQ(Load(spec, &partial), 0u);
  const size_t held = heap.LiveBlocks();  // the second voice stays until the test ends
  VStream vs;
  tts_kx_InitVStream(env.Record(), &vs);
  ASSERT_EQ(tts_kx_LoadVStream(&vs, &partial->data, &partial->param), 0u);
  VoiceSentence s;
  vs.pFeatures = &s.ctx;
  EXPECT_EQ(tts_kx_ParamGenStart(&vs, &partial->data, &partial->param), KX_BET3_ERR_DATA);
  tts_kx_DeInitVStream(&vs);
  EXPECT_EQ(heap.LiveBlocks(), held) << heap.LeakReport();
}

TEST_F(GenVoiceTest, AllocationFailuresAreReportedAndLeakNothing) {
  bool succeeded = false;
  long failures = 0;
  for (long n = 1; n < 200 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    VStream vs;
    tts_kx_InitVStream(env.Record(), &vs);
    heap.FailAt(n);
    TAMR_ERROR e = tts_kx_LoadVStream(&vs, &voice->data, &voice->param);
    VoiceSentence s;
    vs.pFeatures = &s.ctx;
    if (e == 0) Run(vs, voice->param, &e);
    heap.FailAt(0);
    if (e == 0) {
      succeeded = true;
    } else {
      EXPECT_EQ(e, KX_BET3_ERR_NO_MEMORY);
      ++failures;
    }
    tts_kx_DeInitVStream(&vs);
    EXPECT_EQ(heap.LiveBlocks(), liveBefore) << heap.LeakReport();
  }
  EXPECT_TRUE(succeeded);
  // Breakers, models, stores, grid, problems and chunks each allocate.
  EXPECT_GT(failures, 10);
}

}  // namespace
