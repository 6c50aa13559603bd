// The harmonic frame synthesiser RccSyn: creation by rate and frame keys,
// block lengths across rate changes, frame failures that leave it usable,
// reset and release, a fixed output, and allocation failures at creation.
#include "backend/parametric/rccsyn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bet3_fixture.h"
#include "test_heap.h"
#include "voice_env.h"

namespace {

// Drives the complete synthesiser, from cepstral coefficients to PCM, through its create, frame,
// reset and release calls. Make builds it from the settings block, and Frame fills the input
// record and asks for one block of samples. Between frames the synthesiser keeps overlap, phase,
// noise seed and block configuration, so the results depend on the order of the calls. Several
// tests therefore check what survives a failed frame, a reset or a new creation. The last test
// works without the fixture and repeats creation with failing allocations.
class Synth : public bet3test::VoiceTest {
 protected:
  std::vector<TAMR_S32> block = std::vector<TAMR_S32>(MRCC_SLOTS, -1);
  std::vector<TAMR_S32> coefs = std::vector<TAMR_S32>(25);
  // Starts zeroed because Make releases the object before its first creation, and TearDown may
  // meet one that was never created.
  RccSyn syn{};
  bool made = false;

  void SetUp() override {
    VoiceTest::SetUp();
    block[MRCC_SAMPLE_RATE] = 22050;
    block[MRCC_AMPPAR_SIZE] = 25;
  }
  void TearDown() override {
    tts_kx_RccSyn__deinit_Synthesis(&syn);
    VoiceTest::TearDown();
  }
  TAMR_ERROR Make() {
    tts_kx_RccSyn__deinit_Synthesis(&syn);
    const TAMR_ERROR e = tts_kx_RccSyn__init_Synthesis(env.Record(), &syn, block.data());
    made = e == 0;
    return e;
  }
  // One frame of a smooth envelope at energy c0 (log2 units), F0 in Hz·128.
  TAMR_ERROR Frame(TAMR_S32 f0, TAMR_S32 rateFactor = 1024, TAMR_S32 count = 25, double c0 = 12) {
    // The vector keeps its 25 entries even when a smaller count is announced, so the count alone
    // is wrong in such a frame.
    coefs.assign(25, 0);
    coefs[0] = (TAMR_S32)std::lround(c0 * (1 << 24));
    for (int j = 1; j < 25; ++j)
      coefs[j] = (TAMR_S32)std::lround(0.3 * std::pow(-0.55, j - 1) / j * (1 << 24));
    syn.in.ps32Coefs = coefs.data();
    syn.in.s32Count = count;
    syn.in.s32Capacity = 25;
    syn.in.s32F0 = f0;
    syn.in.s32PeriodFlag = 0;
    syn.in.s32MaxVoicedHz = 4000;
    syn.in.s32RateFactor_Q10 = rateFactor;
    // Set to values no good frame returns, so a test can see that a failed frame wrote neither
    // output.
    n = -1;
    pcm = nullptr;
    return tts_kx_RccSyn__SynthesisOneFrame(&syn, &n, &pcm);
  }
  TAMR_S32 n = -1;
  const TAMR_S16 *pcm = nullptr;
};

TEST_F(Synth, CreationAt16kHzNeedsFrameKeysWithWindows) {
  block[MRCC_SAMPLE_RATE] = 16000;
  // Default variable frames ask for 30, 32, ... below the normal 80.
  EXPECT_EQ(Make(), 0x81002006u);
  // A failed creation leaves no stage behind, so the pointers must be null again.
  EXPECT_EQ(syn.pPcm, nullptr);
  EXPECT_EQ(syn.pCep, nullptr);
  // One step down and one up from 80 give 40 and 160. With both step counts at 0 there are no
  // variable configurations at all, and blocks still come out at the normal 80.
  const struct {
    TAMR_S32 minFrame, maxFrame, dec, inc;
    std::vector<TAMR_S32> frames;
  } rows[] = {{40, 160, 1, 1, {40, 80, 160}}, {-1, -1, 0, 0, {}}};
  for (const auto &r : rows) {
    block[MRCC_MIN_FRAME_SIZE] = r.minFrame;
    block[MRCC_MAX_FRAME_SIZE] = r.maxFrame;
    block[MRCC_FRAME_SIZE_DEC_NUM] = r.dec;
    block[MRCC_FRAME_SIZE_INC_NUM] = r.inc;
    ASSERT_EQ(Make(), 0u);
    std::vector<TAMR_S32> frames;
    for (TAMR_S32 i = 0; i < syn.pPcm->s32ConfigCount; ++i) frames.push_back(syn.pPcm->pConfigs[i].s32Frame);
    EXPECT_EQ(frames, r.frames);
    // F0 is in 1/128 Hz: 150 Hz, no pitch, 200 Hz.
    for (TAMR_S32 f0 : {19200, 0, 25600}) {
      ASSERT_EQ(Frame(f0), 0u);
      EXPECT_EQ(n, 80);
    }
  }
}

TEST_F(Synth, BlocksAt22050HzAcrossRateChanges) {
  ASSERT_EQ(Make(), 0u);
  ASSERT_EQ(syn.pPcm->s32ConfigCount, 31);
  for (TAMR_S32 i = 0; i < syn.pPcm->s32ConfigCount; ++i) {
    EXPECT_NE(syn.pPcm->pConfigs[i].ps16Window, nullptr);
    EXPECT_NE(syn.pPcm->pConfigs[i].ps16Trans, nullptr);
  }
  EXPECT_GE(syn.pcm.s32Capacity, 220);
  // The block follows the rate factor in Q10: 110 · 1536 / 1024 = 165. A change that also switches
  // the FFT size gives one more block of the old length, while 1536 to 2048 keeps the FFT and
  // takes effect at once.
  const struct {
    TAMR_S32 h, f0, block;
  } rows[] = {
      {1024, 19200, 110}, {1024, 19200, 110}, {1536, 19200, 110} /* FFT 256 -> 512 */, {1536, 0, 165},
      {2048, 0, 220},     {2048, 20000, 220}, {1024, 20000, 220} /* FFT 512 -> 256 */, {1024, 0, 110}};
  for (const auto &r : rows) {
    ASSERT_EQ(Frame(r.f0, r.h), 0u);
    EXPECT_EQ(n, r.block) << r.h;
    ASSERT_NE(pcm, nullptr);
  }
}

TEST_F(Synth, FailedFramesGiveNoSamplesAndTheNextFrameWorks) {
  ASSERT_EQ(Make(), 0u);
  ASSERT_EQ(Frame(19200), 0u);
  EXPECT_EQ(tts_kx_RccSyn__GetEnergy(&syn), 64);  // 2^(12 / 2)
  // The code tells where the frame failed: 7 when the coefficients do not match, 10 below when the
  // PCM stage refuses.
  EXPECT_EQ(Frame(19200, 1024, 20), 7u);          // 20 coefficients against 25
  EXPECT_EQ(n, -1);
  EXPECT_EQ(pcm, nullptr);
  ASSERT_EQ(Frame(19200), 0u);
  EXPECT_EQ(n, 110);
  // The PCM stage refuses a voiced frame without log2 amplitudes.
  syn.pPcm->pSettings->s32Log2 = 0;
  EXPECT_EQ(Frame(19200), 10u);
  EXPECT_EQ(n, -1);
  syn.pPcm->pSettings->s32Log2 = 1;
  ASSERT_EQ(Frame(19200), 0u);
  // A missing out parameter.
  EXPECT_EQ(tts_kx_RccSyn__SynthesisOneFrame(&syn, nullptr, &pcm), 0x81002006u);
}

TEST_F(Synth, ResetKeepsOverlapSeedAndBuzzHistory) {
  block[MRCC_SYN_DEBUZZ_PROCESS_MVF] = 1;
  ASSERT_EQ(Make(), 0u);
  // The frame without pitch and the rising F0 afterwards give the state something to lose before
  // it is copied.
  for (TAMR_S32 f0 : {0, 19200, 19600, 20000}) ASSERT_EQ(Frame(f0), 0u);
  Rr2Pcm &s = *syn.pPcm;
  ASSERT_NE(s.pSettings->ps32SmoothHistory, nullptr);
  const std::vector<TAMR_S32> overlap(s.ps32Overlap, s.ps32Overlap + s.s32OverlapLength);
  const std::vector<TAMR_S32> history(s.pSettings->ps32SmoothHistory,
                                      s.pSettings->ps32SmoothHistory + s.pSettings->s32SmoothWindow);
  const TAMR_U32 seed = s.u32Seed;
  const TAMR_S32 config = s.s32Config;
  // Without this check the later test for 0 could pass on a phase that had never moved.
  ASSERT_NE(s.prev.s32LinPhase, 0);
  // De-emphasis is off in this block, so a value is planted by hand to show that the reset clears
  // it.
  s.prev.s32Deemp = 5;
  tts_kx_RccSyn__reset_Synthesis(&syn);
  EXPECT_EQ(std::vector<TAMR_S32>(s.ps32Overlap, s.ps32Overlap + s.s32OverlapLength), overlap);
  EXPECT_EQ(std::vector<TAMR_S32>(s.pSettings->ps32SmoothHistory,
                                  s.pSettings->ps32SmoothHistory + s.pSettings->s32SmoothWindow),
            history);
  EXPECT_EQ(s.u32Seed, seed);
  EXPECT_EQ(s.s32Config, config);
  EXPECT_EQ(s.prev.s32LinPhase, 0);
  EXPECT_EQ(s.s32LinPhase, 0);
  EXPECT_EQ(s.prev.s32CollCount, 0);
  EXPECT_EQ(s.prev.s32Deemp, 0);
  EXPECT_EQ(s.prev.s32RatFirst, 1);
  EXPECT_EQ(s.s32RatSecond, 1);
  // Re-creation starts afresh.
  ASSERT_EQ(Make(), 0u);
  // Unlike a reset, a new creation restarts the noise seed and empties the overlap.
  EXPECT_EQ(syn.pPcm->u32Seed, 12345u);
  EXPECT_EQ(syn.pPcm->s32OverlapLength, 0);
}

TEST_F(Synth, DeinitReleasesOnce) {
  ASSERT_EQ(Make(), 0u);
  ASSERT_EQ(Frame(19200), 0u);
  tts_kx_RccSyn__deinit_Synthesis(&syn);
  const long frees = heap.FreeCalls();
  tts_kx_RccSyn__deinit_Synthesis(&syn);
  EXPECT_EQ(heap.FreeCalls(), frees);
  block[MRCC_SAMPLE_RATE] = 12345;
  // The failed creation must have cleaned up after itself: two more releases may not free
  // anything.
  EXPECT_EQ(Make(), 0x81002006u);
  const long after = heap.FreeCalls();
  tts_kx_RccSyn__deinit_Synthesis(&syn);
  tts_kx_RccSyn__deinit_Synthesis(&syn);
  EXPECT_EQ(heap.FreeCalls(), after);
  // A frame on a released object is refused with an error code instead of reaching for its stages.
  EXPECT_EQ(Frame(19200), 0x81002006u);
}

// Out-of-range frame values give a block or a frame failure, never more.
TEST_F(Synth, ExtremeFrameValuesStayInBounds) {
  // Both options are switched on so that the extreme values pass through these steps too.
  block[MRCC_SYN_DEBUZZ_PROCESS_MVF] = 1;
  block[MRCC_SYN_APPLY_DEEMP] = 1;
  ASSERT_EQ(Make(), 0u);
  const TAMR_S32 big = 0x7FFFFFFF;
  const struct {
    TAMR_S32 f0, rate;
    double c0;
  } rows[] = {{-5, 1024, 12},     {1, 1024, 12},    {big, 1024, 12},   {19200, 0, 12},
              {19200, -1, 12},    {19200, big, 12}, {19200, 1024, 60}, {0, 1024, 60},
              {19200, 1024, -60}, {0, 1024, -60},   {6400, 2048, 40},  {64000, 512, 40}};
  for (const auto &r : rows) {
    const TAMR_ERROR e = Frame(r.f0, r.rate, 25, r.c0);
    EXPECT_TRUE(e == 0 || e == 7 || e == 10) << r.f0 << " " << r.rate << " " << r.c0;
    // The length is checked only on success, since a failed frame leaves n at -1. The limit of 220
    // is twice the normal 110.
    if (e == 0) {
      EXPECT_TRUE(n > 0 && n <= 220);
    }
  }
  // Coefficients at the ends of their range.
  for (TAMR_S32 v : {big, -big}) {
    // Called to fill the input record. The coefficients are then overwritten in place, which works
    // because the record points into the same vector.
    Frame(19200);
    for (int j = 0; j < 25; ++j) coefs[j] = j % 2 ? v : -v;
    const TAMR_ERROR e = tts_kx_RccSyn__SynthesisOneFrame(&syn, &n, &pcm);
    EXPECT_TRUE(e == 0 || e == 7 || e == 10);
  }
  syn.in.s32PeriodFlag = 1;
  // With the period flag set this field is a period, so a tiny number means a very high pitch,
  // about 341 kHz here.
  syn.in.s32F0 = 3;  // a period of 3/1024 ms
  const TAMR_ERROR e = tts_kx_RccSyn__SynthesisOneFrame(&syn, &n, &pcm);
  EXPECT_TRUE(e == 0 || e == 7 || e == 10);
  // After all this an ordinary frame has to succeed, so no extreme value may leave lasting damage
  // in the state.
  ASSERT_EQ(Frame(19200), 0u);
}

// FNV-1a over the samples of a fixed sequence of frames.
TAMR_U32 Hash(const std::vector<TAMR_S16> &x) {
  TAMR_U32 h = 2166136261u;
  for (TAMR_S16 v : x) {
    // Takes the low byte first by shifting, so the hash does not depend on the byte order of the
    // machine.
    for (int b = 0; b < 2; ++b) {
      h ^= (TAMR_U32)(((TAMR_U16)v >> (8 * b)) & 0xFF);
      h *= 16777619u;
    }
  }
  return h;
}

TEST_F(Synth, FixedInputGivesFixedSamples) {
  std::vector<TAMR_U32> runs;
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Make(), 0u);
    std::vector<TAMR_S16> all;
    for (int k = 0; k < 24; ++k) {
      // Six frames rise from 120 to 140 Hz in steps of 4, then two have no pitch; the rate factor
      // changes halfway through.
      const TAMR_S32 f0 = k % 8 < 6 ? 15360 + 512 * (k % 8) : 0;
      ASSERT_EQ(Frame(f0, k < 12 ? 1024 : 1300), 0u);
      all.insert(all.end(), pcm, pcm + n);
    }
    runs.push_back(Hash(all));
    double energy = 0;
    for (TAMR_S16 v : all) energy += (double)v * v;
    // Guards against a hash that merely agrees on silence.
    EXPECT_GT(energy / (double)all.size(), 1e3);
  }
  EXPECT_EQ(runs[0], runs[1]);
  // Equal runs show that creation resets the whole state; the constant pins the exact samples, so
  // any change in the arithmetic shows up here.
  EXPECT_EQ(runs[0], 0x0d9b22edu) << std::hex << runs[0];
}

TEST(RccSynFaults, EveryFailedAllocationAtCreationIsReported) {
  std::vector<TAMR_S32> block(MRCC_SLOTS, -1);
  block[MRCC_SAMPLE_RATE] = 22050;
  block[MRCC_AMPPAR_SIZE] = 25;
  block[MRCC_SYN_DEBUZZ_PROCESS_MVF] = 1;
  const long runs = kxtest::FaultSweep(
      [&](kxtest::TestHeap &h) -> TAMR_ERROR {
        kxtest::VoiceEnv env(h);
        TAMR_ERROR e = env.Open();
        if (e != 0) return e;
        RccSyn syn{};
        e = tts_kx_RccSyn__init_Synthesis(env.Record(), &syn, block.data());
        // An environment that fails to open has already returned above, so this concerns the
        // synthesiser alone. The release below runs after a failed creation as well.
        if (e != 0) {
          EXPECT_EQ(e, 0x81002006u);
        }
        tts_kx_RccSyn__deinit_Synthesis(&syn);
        return e;
      },
      100000, true);
  // Ensures that the sweep really went through many allocations and did not end at once.
  EXPECT_GT(runs, 20);
}

}  // namespace
