// The harmonic vocoder's stage settings: defaults of each rate, the MRCC
// settings block applied over them, the derived values and conversions,
// and the results of stage creation.
#include <gtest/gtest.h>

#include <vector>

#include "backend/parametric/mrccprm.h"
#include "bet3_fixture.h"

namespace {

// Builds the settings objects of the cepstral and the waveform stage from one block of integer
// slots and checks the fields they end up with. A test fills slots, calls Create, then reads the
// two objects through M and P; some tests afterwards apply a second block to the live objects.
// Create destroys the previous pair first, so one test can go through several blocks. The result
// codes matter as much as the values, since they separate a bad rate, a refused setting, missing
// memory and a refusing validator.
class MrccSettings : public bet3test::VoiceTest {
 protected:
  // -1 marks a slot as not given, which leaves the stage's default in place.
  std::vector<TAMR_S32> block = std::vector<TAMR_S32>(MRCC_SLOTS, -1);
  void *stages[2] = {};
  const PrmblkCreateFn create[2] = {&tts_kx_Mrcc2Rr_CreateStage, &tts_kx_Rr2Pcm_CreateStage};
  // The stages go first, because destroying them still needs the environment's record.
  void TearDown() override {
    Free();
    VoiceTest::TearDown();
  }
  // The pointers are cleared so that Create and TearDown can both call this without destroying a
  // stage twice.
  void Free() {
    tts_kx_Mrcc2Rr_DestroyStage(env.Record(), stages[0]);
    tts_kx_Rr2Pcm_DestroyStage(env.Record(), stages[1]);
    stages[0] = stages[1] = nullptr;
  }
  TAMR_S32 Create(const PrmblkValidateFn *validate = nullptr, int tolerate = 1) {
    Free();
    return tts_kx_PRMBLK_CreateFromMRCC_Param(env.Record(), 2, stages, create, nullptr, validate,
                                              block.data(), tolerate);
  }
  // Usable only after Create has returned 0; index 0 is the cepstral stage because create lists it
  // first.
  Mrcc2RrSettings &M() { return *static_cast<Mrcc2RrSettings *>(stages[0]); }
  Rr2PcmSettings &P() { return *static_cast<Rr2PcmSettings *>(stages[1]); }
};

TEST_F(MrccSettings, DefaultsOfEachRate) {
  struct {
    TAMR_S32 given, rate, fft, frame, minFrame, maxFrame, minFft;
  } rows[] = {{8000, 8000, 256, 40, 27, 128, 256},
              {11025, 11000, 256, 55, 27, 128, 256},
              {11000, 11000, 256, 55, 27, 128, 256},
              {16000, 16000, 512, 80, 27, 220, 256},
              {22050, 22000, 512, 110, 27, 220, 256}};
  // Nominal rates are rounded, 11025 to 11000 and 22050 to 22000, and the frame is 5 ms of the
  // rounded rate: 22000 / 200 = 110.
  for (const auto &r : rows) {
    block[MRCC_SAMPLE_RATE] = r.given;
    ASSERT_EQ(Create(), 0) << r.given;
    EXPECT_EQ(M().s32Rate, r.rate) << r.given;
    EXPECT_EQ(M().s32FftSize, r.fft) << r.given;
    EXPECT_EQ(M().s32Bins, r.fft / 2 + 1) << r.given;
    EXPECT_EQ(P().s32Rate, r.rate) << r.given;
    EXPECT_EQ(P().s32FftSize, r.fft) << r.given;
    EXPECT_EQ(P().s32AnalFftSize, r.fft) << r.given;
    EXPECT_EQ(P().s32FrameSize, r.frame) << r.given;
    EXPECT_EQ(P().s32WindowSpan, 2 * r.frame) << r.given;
    EXPECT_EQ(P().s32MinFrameSize, r.minFrame) << r.given;
    EXPECT_EQ(P().s32MaxFrameSize, r.maxFrame) << r.given;
    EXPECT_EQ(P().s32MinFftSize, r.minFft) << r.given;
  }
}

TEST_F(MrccSettings, OnlyTheRateLeavesEveryDefault) {
  block[MRCC_SAMPLE_RATE] = 16000;
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(M().s32CoefCount, -1);  // the cepstral stage cannot start without it
  EXPECT_EQ(M().s32CoefBits, 24);
  EXPECT_EQ(M().s32LifterVoiced_Q15, 32768);
  EXPECT_EQ(M().s32Warping, 1);
  // The suffix gives the scale: 819 / 1024 is about 0.8, and 1600 in units of 1/32 Hz is 50 Hz.
  EXPECT_EQ(P().s32MixHarmLo_Q10, 819);
  EXPECT_EQ(P().s32AuxResHi_Hz32, 1600);
  EXPECT_EQ(P().s32SmoothWindow, 0);
  EXPECT_EQ(P().s32DeemphasisCoef_Q15, 0);
  EXPECT_EQ(P().s32EnMean, -1);
  // Derived at 16 kHz, FFT 512, frame 80.
  EXPECT_EQ(P().s32KernelClass, (512 * 440 + 160 * 128) / (160 * 256));
  // A bin is 16000 · 32 / 512 = 1000 units wide, or 31.25 Hz. The next field is its reciprocal in
  // Q20, cut to 1048.
  EXPECT_EQ(P().s32Hz32PerBin, 1000);
  EXPECT_EQ(P().s32BinsPerHz32_Q20, (512 << 20) / 512000);
  // Adding 16000, half the divisor, rounds to nearest: 2150.4 becomes 2150.
  EXPECT_EQ(P().s32PhaseConstant, (16000 + 80 * 860160) / 32000);
  EXPECT_EQ(P().s32Log2Fft, 9);
  EXPECT_EQ(P().s32NyquistGuardBins, 3);
  EXPECT_EQ(P().s32DcGuardVoicedBins, 1);
  EXPECT_EQ(P().s32DcGuardUnvoicedBins, 9);
  EXPECT_EQ(P().s32NoiseThresholdNorm, 4200 * 2048 / 16000);
}

TEST_F(MrccSettings, RefusedRatesAndCounts) {
  EXPECT_EQ(Create(), 4);  // no SAMPLE_RATE
  block[MRCC_SAMPLE_RATE] = 44100;
  EXPECT_EQ(Create(), 4);
  block[MRCC_SAMPLE_RATE] = 0;
  EXPECT_EQ(Create(), 4);
  block[MRCC_SAMPLE_RATE] = 16000;
  ASSERT_EQ(Create(), 0);
  // Everything else stays unset, so a refusal can come only from the slot filled in. An unknown
  // rate gives 1 when read into live stages, but 4 at creation.
  std::vector<TAMR_S32> other(MRCC_SLOTS, -1);
  other[MRCC_SAMPLE_RATE] = 44100;
  EXPECT_EQ(tts_kx_PRMBLK_ReadParameters(env.Record(), stages, 2, other.data()), 1);
  other[MRCC_SAMPLE_RATE] = 8000;
  other[MRCC_FFT_SIZE] = 300;
  EXPECT_EQ(tts_kx_PRMBLK_ReadParameters(env.Record(), stages, 2, other.data()), 1);
  // The reader insists on exactly two stages and answers 3 for more or fewer.
  EXPECT_EQ(tts_kx_PRMBLK_ReadParameters(env.Record(), stages, 3, block.data()), 3);
  EXPECT_EQ(tts_kx_PRMBLK_ReadParameters(env.Record(), stages, 1, block.data()), 3);
}

TEST_F(MrccSettings, BlockValuesAndConversions) {
  block[MRCC_SAMPLE_RATE] = 16000;
  block[MRCC_FRAME_SIZE_MRCC] = 60;
  block[MRCC_SYN_AUXNOISE_MIXHARM_LO] = 26;
  block[MRCC_SYN_AUXNOISE_RES_LO] = 100;
  block[MRCC_SYN_DC_GUARD_VOICED] = 1280;
  block[MRCC_SYN_NYQUIST_GUARD] = 6400;
  block[MRCC_FFTSZ] = 1024;  // no effect
  block[MRCC_FFT_SIZE] = 256;
  block[MRCC_AMPPAR_SIZE] = 40;
  block[MRCC_SYN_AUXNOISE_ATTENUATE] = 500;
  block[MRCC_SYN_AUXNOISE_ATTENUATE_HI] = 700;
  block[MRCC_SYN_APPLY_DEEMP] = 1;
  block[MRCC_SYN_NOISE_FREQ_TH] = 5000;
  block[MRCC_EN_MEAN] = 123;
  ASSERT_EQ(Create(), 0);
  // The rate's row resets the frame, FRAME_SIZE_MRCC then wins; the
  // minimum frame comes from creation.
  EXPECT_EQ(P().s32FrameSize, 60);
  EXPECT_EQ(P().s32MinFrameSize, 15);
  EXPECT_EQ(P().s32WindowSpan, 120);
  // The block uses coarser units than the field: 26 · 32 = 832, and likewise 100 Hz becomes 3200
  // below.
  EXPECT_EQ(P().s32MixHarmLo_Q10, 832);
  EXPECT_EQ(P().s32AuxResLo_Hz32, 3200);
  EXPECT_EQ(P().s32DcGuardVoicedBins, 1);  // 1280 · 512 / (16000 · 32)
  // 6400 · 512 / (16000 · 32) = 6.4, cut to 6.
  EXPECT_EQ(P().s32NyquistGuardBins, 6);
  EXPECT_EQ(P().s32AuxAttenuateLo_Q10, 500);
  EXPECT_EQ(P().s32AuxAttenuateHi_Q10, 700);
  // The slot is a switch, not a coefficient: 1 installs 31785 / 32768, about 0.97.
  EXPECT_EQ(P().s32DeemphasisCoef_Q15, 31785);
  EXPECT_EQ(P().s32NoiseThresholdNorm, 5000 * 2048 / 16000);
  EXPECT_EQ(P().s32EnMean, 123);
  // FFT_SIZE belongs to the cepstral stage alone.
  EXPECT_EQ(M().s32FftSize, 256);
  EXPECT_EQ(M().s32Bins, 129);
  EXPECT_EQ(P().s32FftSize, 512);
  EXPECT_EQ(M().s32CoefCount, 40);
}

TEST_F(MrccSettings, BuzzReductionSmoothingWindow) {
  for (TAMR_S32 given : {0, 12}) {
    block.assign(MRCC_SLOTS, -1);
    block[MRCC_SAMPLE_RATE] = 22050;
    block[MRCC_SYN_DEBUZZ_SMOOTH_WIN] = given;
    ASSERT_EQ(Create(), 0);
    // Windows of 0 and 12 are replaced by 3 without an error. The history holds one entry per
    // window position and starts at zero.
    EXPECT_EQ(P().s32SmoothWindow, 3) << given;
    ASSERT_NE(P().ps32SmoothHistory, nullptr);
    EXPECT_EQ(P().ps32SmoothHistory[2], 0);
  }
  // Switching the reduction on without a window installs one.
  block.assign(MRCC_SLOTS, -1);
  block[MRCC_SAMPLE_RATE] = 8000;
  block[MRCC_SYN_DEBUZZ_PROCESS_MVF] = 1;
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(P().s32Debuzz, 1);
  EXPECT_EQ(P().s32SmoothWindow, 3);
  // Without memory for the history: 2.
  block[MRCC_SYN_DEBUZZ_PROCESS_MVF] = -1;
  block[MRCC_SYN_DEBUZZ_SMOOTH_WIN] = 5;
  ASSERT_EQ(Create(), 0);
  // Armed after Create has succeeded, so the failure hits the reader's request for the history and
  // not the creation of the stages.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_PRMBLK_ReadParameters(env.Record(), stages, 2, block.data()), 2);
}

TAMR_S32 Refuse(void *, const TAMR_S32 *) { return 1; }
TAMR_S32 Accept(void *, const TAMR_S32 *) { return 0; }

TEST_F(MrccSettings, Validators) {
  block[MRCC_SAMPLE_RATE] = 16000;
  // A nonzero answer refuses. One refusing stage is enough, even when the other accepts.
  const PrmblkValidateFn ok[2] = {&Accept, &Accept}, bad[2] = {&Refuse, &Accept};
  EXPECT_EQ(Create(ok), 0);
  EXPECT_EQ(Create(bad, 1), 3);
  // The last argument makes no difference to a refusal by a validator.
  EXPECT_EQ(Create(bad, 0), 3);
}

}  // namespace
