// Frame preparation of the harmonic vocoder's PCM stage: F0 normalisation,
// frame sizes by speaking rate, the harmonic and noise grid with jitter and
// auxiliary noise, mixing gains, energy, guards, the list at the previous
// frame size, refusals, buzz reduction and its settings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "backend/parametric/mrcctables.h"
#include "mrcc_stage_fixture.h"

namespace {

class FramePrep : public mrcctest::Stages {
 protected:
  void SetUp() override {
    Stages::SetUp();
    // A fixed 80-sample frame unless a test asks for the variable scheme.
    block[MRCC_FRAME_SIZE_INC_NUM] = 0;
    block[MRCC_FRAME_SIZE_DEC_NUM] = 0;
  }
  const HarmList &Cur() const { return pcm->cur; }
  std::vector<TAMR_S32> Frames() const {
    std::vector<TAMR_S32> f;
    for (TAMR_S32 i = 0; i < pcm->s32ConfigCount; ++i) f.push_back(pcm->pConfigs[i].s32Frame);
    return f;
  }
  TAMR_S32 Pos(TAMR_S32 k, TAMR_S32 normF0) const {  // harmonic k at FFT 512, 16 kHz
    return (TAMR_S32)((2 * 16000 + (int64_t)k * normF0 * 420) / (4 * 16000));
  }
  std::vector<const HarmRecord *> Harmonics() const {
    std::vector<const HarmRecord *> h;
    for (TAMR_S32 i = 0; i < Cur().s32Count; ++i)
      if (Cur().pRec[i].s32Voiced) h.push_back(&Cur().pRec[i]);
    return h;
  }
  double Norm(const HarmList &list) const {
    double sum = 0;
    for (TAMR_S32 i = 0; i < list.s32Count; ++i) sum += std::pow(mrcctest::RealAmp(list, list.pRec[i]), 2);
    return std::sqrt(sum);
  }
};

TEST_F(FramePrep, F0Normalisation) {
  const struct {
    TAMR_S32 f0, norm;
  } rows[] = {{0, 0},          {6400, 4291} /* 50 Hz takes 55 Hz */, {7039, 4291},
              {7040, 4291},    {12800, 7802},                         {53760, 32768},
              {64000, 32768} /* 500 Hz */};
  for (const auto &r : rows) EXPECT_EQ(tts_kx_Rr2Pcm_NormaliseF0(r.f0), r.norm) << r.f0;
}

TEST_F(FramePrep, FrameSizeFollowsTheRateFactor) {
  block[MRCC_SAMPLE_RATE] = 22050;
  block[MRCC_FRAME_SIZE_INC_NUM] = -1;
  block[MRCC_FRAME_SIZE_DEC_NUM] = -1;
  BuildOk();
  const std::vector<TAMR_S32> want = {27,  31,  35,  39,  44,  48,  52,  56,  60,  64,  69,  73,  77,  81,  85, 89,
                                      93,  98,  102, 106, 110, 121, 132, 143, 154, 165, 176, 187, 198, 209, 220};
  EXPECT_EQ(Frames(), want);
  const struct {
    TAMR_S32 h, frame, fft;
  } rows[] = {{1024, 110, 256}, {1536, 165, 512}, {2048, 220, 512}, {4096, 220, 512}, {512, 56, 256}, {0, 27, 256}};
  for (const auto &r : rows) {
    const TAMR_S32 c = tts_kx_Rr2Pcm_SelectFrameSize(pcm, r.h);
    ASSERT_GE(c, 0);
    EXPECT_EQ(pcm->pConfigs[c].s32Frame, r.frame) << r.h;
    EXPECT_EQ(pcm->pConfigs[c].s32Fft, r.fft) << r.h;
  }
  // A frame takes the size its input's rate factor asks for.
  Input(0, 257, {1.0});
  rr.s32RateFactor_Q10 = 1536;
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  EXPECT_EQ(tts_kx_Rr2Pcm_Geometry(pcm, pcm->s32Config)->s32Frame, 165);
  EXPECT_EQ(Cur().s32Count, 255);
  // 16 kHz with one smaller and one larger size.
  block[MRCC_SAMPLE_RATE] = 16000;
  block[MRCC_MIN_FRAME_SIZE] = 40;
  block[MRCC_MAX_FRAME_SIZE] = 160;
  block[MRCC_FRAME_SIZE_INC_NUM] = 1;
  block[MRCC_FRAME_SIZE_DEC_NUM] = 1;
  BuildOk();
  EXPECT_EQ(Frames(), (std::vector<TAMR_S32>{40, 80, 160}));
  EXPECT_EQ(tts_kx_Rr2Pcm_SelectFrameSize(pcm, 1024), 1);
  // Fixed frames: no configurations.
  block[MRCC_FRAME_SIZE_INC_NUM] = 0;
  block[MRCC_FRAME_SIZE_DEC_NUM] = 0;
  BuildOk();
  EXPECT_EQ(pcm->s32ConfigCount, 0);
  EXPECT_EQ(tts_kx_Rr2Pcm_SelectFrameSize(pcm, 2048), -1);
}

TEST_F(FramePrep, HarmonicPositionsAreComputedAfreshForEachHarmonic) {
  block[MRCC_SYN_FREQNOISE_USE] = 0;
  block[MRCC_SYN_AUXNOISE_USE] = 0;
  BuildOk();
  Input(17536, 60, {0.0});  // 137 Hz
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  const TAMR_S32 p = pcm->s32NormF0;
  const std::vector<const HarmRecord *> h = Harmonics();
  ASSERT_EQ((TAMR_S32)h.size(), Cur().s32Count);
  bool accumulationWouldDrift = false;
  for (size_t i = 0; i < h.size(); ++i) {
    const TAMR_S32 k = (TAMR_S32)i + 1;
    EXPECT_EQ(h[i]->s32Pos, Pos(k, p)) << k;
    EXPECT_EQ(h[i]->s32Bin, (Pos(k, p) + 8) >> 4) << k;
    EXPECT_EQ(h[i]->s32Row, Pos(k, p) - 16 * h[i]->s32Bin + 8) << k;
    accumulationWouldDrift |= k * Pos(1, p) != Pos(k, p);
  }
  EXPECT_TRUE(accumulationWouldDrift);
  // Placed while the bin is below FFT / 2 - 1.
  EXPECT_LT(h.back()->s32Bin, 255);
  EXPECT_GE((Pos((TAMR_S32)h.size() + 1, p) + 8) >> 4, 255);
}

TEST_F(FramePrep, HarmonicsTakeAmplitudesAndPhasesOfTheirNumber) {
  block[MRCC_SYN_FREQNOISE_USE] = 0;
  block[MRCC_SYN_AUXNOISE_USE] = 0;
  BuildOk();
  // 20 evaluated frequencies (0 Hz and harmonics 1 .. 19) of 100 Hz.
  Input(12800, 20, {-3.0, 1.0, 0.25, -0.5, 2.0}, true);
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  EXPECT_EQ(pcm->s32Exp, 17);  // (77824 - 2·4096) / 4096
  const std::vector<const HarmRecord *> h = Harmonics();
  ASSERT_GT(h.size(), 20u);
  const double peak = mrcctest::RealAmp(Cur(), *h[3]);  // harmonic 4: log2 2
  for (size_t i = 0; i < h.size(); ++i) {
    const TAMR_S32 k = (TAMR_S32)i + 1;
    if (k >= 20) {
      EXPECT_EQ(h[i]->s32Amp, 0) << k;
      continue;
    }
    EXPECT_EQ(h[i]->s32LogAmp, 17 * 4096 + rr.ps32LogAmps[k]) << k;
    EXPECT_EQ(h[i]->s32Phase, rr.ps32Phases[k]) << k;
    const double a = mrcctest::RealAmp(Cur(), *h[i]);
    EXPECT_NEAR(a / peak, std::pow(2.0, rr.ps32LogAmps[k] / 4096.0 - 2), 0.002) << k;
    const double angle = 2 * mrcctest::kPi * h[i]->s32Phase / 512;
    EXPECT_NEAR(h[i]->s32Re, h[i]->s32Amp * std::cos(angle), 1.5) << k;
    EXPECT_NEAR(h[i]->s32Im, h[i]->s32Amp * std::sin(angle), 1.5) << k;
  }
  // Without phases each harmonic is (amplitude, 0).
  Input(12800, 20, {-3.0, 1.0}, false);
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  for (const HarmRecord *r : Harmonics()) {
    EXPECT_EQ(r->s32Re, r->s32Amp);
    EXPECT_EQ(r->s32Im, 0);
  }
}

TEST_F(FramePrep, FrequencyJitterIsClampedTo501) {
  block[MRCC_SYN_AUXNOISE_USE] = 0;
  block[MRCC_SYN_FREQNOISE_LO] = 30000;  // so large that most draws clamp
  block[MRCC_SYN_FREQNOISE_HI] = 30000;
  BuildOk();
  Input(12800, 80, {0.0});
  rr.s32MaxVoicedHz = 0;  // the jitter starts at 0 Hz
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  const TAMR_S32 p = pcm->s32NormF0, s = Pos(1, p);
  TAMR_U32 seed = 12345;
  int clamped = 0;
  const std::vector<const HarmRecord *> h = Harmonics();
  ASSERT_GT(h.size(), 10u);
  EXPECT_EQ(h[0]->s32Pos, s);
  for (size_t i = 1; i < h.size(); ++i) {
    const TAMR_S32 n = tts_kx_RandNorm(&seed);
    const long long raw = (30000LL * n) >> 14;
    const long long j = raw > 501 ? 501 : raw < -501 ? -501 : raw;
    clamped += j != raw;
    EXPECT_EQ(h[i]->s32Pos, Pos((TAMR_S32)i + 1, p) + (TAMR_S32)(s * j / 1024)) << i;
  }
  EXPECT_GT(clamped, 0);
  // The last draw moved the harmonic that no longer fits.
  tts_kx_RandNorm(&seed);
  EXPECT_EQ(pcm->u32Seed, seed);
}

TEST_F(FramePrep, AuxiliaryNoiseUniformAndRestarting) {
  block[MRCC_SYN_FREQNOISE_USE] = 0;
  block[MRCC_SYN_AUXNOISE_RES_LO] = 50;  // 50 Hz everywhere
  block[MRCC_SYN_AUXNOISE_RES_HI] = 50;
  const TAMR_S32 h32 = 1600, bins = (512 << 20) / 512000;
  for (TAMR_S32 uniform : {1, 0}) {
    block[MRCC_SYN_AUXNOISE_UNIFORM] = uniform;
    BuildOk();
    Input(23040, 44, {0.0});  // 180 Hz: 5760 Hz·32 between harmonics
    rr.s32MaxVoicedHz = 1000;
    ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
    std::vector<TAMR_S32> noise, before;  // noise positions, harmonics preceding them
    TAMR_S32 lastHarmonic = 0, k = 0;
    for (TAMR_S32 i = 0; i < Cur().s32Count; ++i) {
      const HarmRecord &r = Cur().pRec[i];
      if (r.s32Voiced) {
        lastHarmonic = ++k;
        // Nothing between harmonics below the noise start (1000 Hz).
        continue;
      }
      EXPECT_EQ(r.s32Row, 8);
      EXPECT_EQ(r.s32Bin, (r.s32Pos + 8) >> 4);
      noise.push_back(r.s32Pos);
      before.push_back(lastHarmonic);
    }
    ASSERT_FALSE(noise.empty());
    EXPECT_GE(before.front(), 6);  // 6 · 180 Hz is the first harmonic above 1000 Hz
    if (uniform) {
      // One grid of 50 Hz steps across the harmonics.
      for (size_t i = 1; i < noise.size(); ++i) {
        const long long step = (long long)h32 * bins >> 16;
        EXPECT_NEAR(noise[i] - noise[i - 1], step, 1) << i;
      }
    } else {
      // Each interval starts afresh at F + H and keeps 7/8 H from the next
      // harmonic: two components in 180 Hz.
      std::vector<int> perInterval(k + 1, 0);
      for (size_t i = 0; i < noise.size(); ++i) ++perInterval[before[i]];
      for (TAMR_S32 j = before.front(); j < k; ++j) EXPECT_EQ(perInterval[j], 2) << j;
      const TAMR_S32 f = (TAMR_S32)((int64_t)before.front() * 5760);
      EXPECT_EQ(noise.front(), (TAMR_S32)(((int64_t)(f + h32) * bins) >> 16));
    }
  }
}

TEST_F(FramePrep, MixingGainsAreInterpolatedBetweenStartAndThreshold) {
  BuildOk();
  const Rr2PcmSettings *s = pcm->pSettings;
  const TAMR_S32 start = 2000 * 32, top = 4200 * 32, mid = (start + top) / 2;
  const struct {
    TAMR_S32 f, voiced, noise, spacing;
  } rows[] = {{start, 819, 1024, 4800}, {mid, 614, 1024, 3200}, {top, 409, 1024, 1600}, {top + 1000, 409, 1024, 1600}};
  for (const auto &r : rows) {
    EXPECT_EQ(tts_kx_GetVoicedAmpAttenuation(s, start, r.f), r.voiced) << r.f;
    EXPECT_EQ(tts_kx_GetNoiseAttenuation(s, start, r.f), r.noise) << r.f;
    EXPECT_EQ(tts_kx_GetAuxUvHarmResolution(s, start, r.f), r.spacing) << r.f;
  }
  EXPECT_EQ(tts_kx_GetAuxUvHarmResolution(s, start, start - 1), 0);
  // Harmonics above the noise start lose their share; the noise between
  // them takes it.
  block[MRCC_SYN_FREQNOISE_USE] = 0;
  BuildOk();
  Input(12800, 80, {0.0});
  rr.s32MaxVoicedHz = 2000;
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  double below = 0, above = 0, noise = 0;
  for (TAMR_S32 i = 0; i < Cur().s32Count; ++i) {
    const HarmRecord &r = Cur().pRec[i];
    const double a = mrcctest::RealAmp(Cur(), r);
    const TAMR_S32 hz = r.s32Pos * 1000 / 16 / 32;
    if (!r.s32Voiced)
      noise = std::max(noise, a);
    else if (hz > 500 && hz < 1900)
      below = a;
    else if (hz > 4300 && hz < 7500)
      above = a;
  }
  EXPECT_NEAR(above / below, 409 / 1024.0, 0.01);
  EXPECT_GT(noise, 0.0);
}

TEST_F(FramePrep, EnergyMeetsTheTarget) {
  block[MRCC_SYN_DC_GUARD_UNVOICED] = 0;  // guards off, so every component counts
  block[MRCC_SYN_DC_GUARD_VOICED] = 0;
  block[MRCC_SYN_NYQUIST_GUARD] = 0;
  BuildOk();
  for (TAMR_S32 target : {1, 300, 5000, 30000}) {
    Input(12800, 80, {-1.0, 2.5, 0.5, -3.0}, true, target);
    ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
    EXPECT_NEAR(Norm(Cur()), target, target * 0.01) << target;
  }
  // Unvoiced: the target times the amplitude factor 16000·512·10 / (512·474).
  Input(0, 257, {-1.0, 2.5, 0.5}, false, 300);
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  EXPECT_NEAR(Norm(Cur()), 300.0 * 337, 300.0 * 337 * 0.01);
  // Without a target only the factor applies: bin k keeps 2^log2 · 337.
  Input(0, 257, {-1.0, 2.5, 0.5}, false, -1);
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  for (TAMR_S32 k : {1, 2, 3, 100}) {
    const double want = std::pow(2.0, rr.ps32LogAmps[k] / 4096.0) * 337;
    EXPECT_NEAR(mrcctest::RealAmp(Cur(), Cur().pRec[k - 1]), want, want * 0.01) << k;
  }
  // Every amplitude ends in the 16-bit range, complex values with it.
  for (TAMR_S32 i = 0; i < Cur().s32Count; ++i) {
    EXPECT_LE(std::abs(Cur().pRec[i].s32Amp), 32767);
    EXPECT_LE(std::abs(Cur().pRec[i].s32Re), 32767);
  }
}

TEST_F(FramePrep, GuardsClearDcAndNyquist) {
  BuildOk();
  Input(0, 257, {1.0});
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  ASSERT_EQ(Cur().s32Count, 255);
  EXPECT_EQ(Cur().s32Harmonics, 0);
  for (TAMR_S32 i = 0; i < Cur().s32Count; ++i) {
    const HarmRecord &r = Cur().pRec[i];
    EXPECT_EQ(r.s32Bin, i + 1);
    const bool cleared = r.s32Bin <= 9 || r.s32Bin >= 253;
    EXPECT_EQ(r.s32Amp == 0 && r.s32LogAmp == 0 && r.s32Re == 0 && r.s32Im == 0, cleared) << r.s32Bin;
  }
  // Voiced frames keep the 40 Hz guard (1 bin): a 30 Hz harmonic is cleared.
  Input(3840, 200, {1.0});
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  for (const HarmRecord *h : Harmonics()) EXPECT_EQ(h->s32Amp == 0, h->s32Bin <= 1 || h->s32Bin >= 253);
}

TEST_F(FramePrep, SecondListAtThePreviousFrameSize) {
  block[MRCC_SAMPLE_RATE] = 22050;
  block[MRCC_FRAME_SIZE_INC_NUM] = -1;
  block[MRCC_FRAME_SIZE_DEC_NUM] = -1;
  BuildOk();
  // First frame: no previous one, no second list.
  Input(0, 257, {1.0, 0.0, -1.0});
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  EXPECT_EQ(tts_kx_Rr2Pcm_PrepareSecondList(pcm), 0);
  // FFT 256 (frame 110) to FFT 512 (frame 220), unvoiced: bin k of the
  // smaller grid takes bin 2k of the larger.
  rr.s32RateFactor_Q10 = 2048;
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareSecondList(pcm), 1);
  const HarmList &sec = pcm->second;
  ASSERT_EQ(Cur().s32Count, 255);
  ASSERT_EQ(sec.s32Count, 127);
  for (TAMR_S32 k = 0; k < sec.s32Count; ++k) {
    EXPECT_EQ(sec.pRec[k].s32Bin, k + 1);
    EXPECT_EQ(sec.pRec[k].s32Amp, Cur().pRec[2 * k + 1].s32Amp) << k;
    EXPECT_EQ(sec.pRec[k].s32Re, Cur().pRec[2 * k + 1].s32Re) << k;
  }
  EXPECT_EQ(sec.s32Down, Cur().s32Down);
  EXPECT_EQ(sec.s32Up, Cur().s32Up);
  // Back to FFT 256 from 512, voiced: harmonic to harmonic.
  Input(12800, 80, {0.0, -2.0}, true);
  rr.s32RateFactor_Q10 = 1024;
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareSecondList(pcm), 1);
  std::vector<const HarmRecord *> now = Harmonics(), prev;
  for (TAMR_S32 i = 0; i < sec.s32Count; ++i)
    if (sec.pRec[i].s32Voiced) prev.push_back(&sec.pRec[i]);
  ASSERT_GE(prev.size(), now.size());
  for (size_t k = 0; k < prev.size(); ++k) {
    if (k < now.size()) {
      EXPECT_EQ(prev[k]->s32Amp, now[k]->s32Amp) << k;
      EXPECT_EQ(prev[k]->s32Phase, now[k]->s32Phase) << k;
    } else {
      EXPECT_EQ(prev[k]->s32Amp, 0) << k;
    }
    EXPECT_EQ(prev[k]->s32Bin, (prev[k]->s32Pos + 8) >> 4);
  }
  // Same FFT size: a copy.
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareSecondList(pcm), 1);
  ASSERT_EQ(sec.s32Count, Cur().s32Count);
  for (TAMR_S32 i = 0; i < sec.s32Count; ++i) EXPECT_EQ(sec.pRec[i].s32Pos, Cur().pRec[i].s32Pos);
}

TEST_F(FramePrep, FramesThatFailAndTheSilentOne) {
  BuildOk();
  // Voiced without amplitudes.
  Input(12800, 80, {0.0});
  rr.s32AmpsPresent = 0;
  EXPECT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 1);
  // Voiced without a normalised F0.
  Input(12800, 80, {0.0});
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  pcm->s32NormF0 = 0;
  EXPECT_EQ(tts_kx_Rr2Pcm_SetHarmonicInfo(pcm, &rr), 1);
  // Unvoiced with phases, or without amplitudes.
  Input(0, 257, {0.0}, true);
  EXPECT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 1);
  Input(0, 257, {0.0});
  rr.s32Evaluated = 0;
  EXPECT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 1);
  // USE_LOG2 off: voiced frames fail, unvoiced ones are silent.
  block[MRCC_USE_LOG2] = 0;
  BuildOk();
  Input(12800, 80, {0.0});
  EXPECT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 1);
  Input(0, 257, {3.0}, false, 500);
  ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
  for (TAMR_S32 i = 0; i < Cur().s32Count; ++i) EXPECT_EQ(Cur().pRec[i].s32Amp, 0);
}

// The buzz reduction over voiced frames of 80 harmonics (41 below the 4200
// Hz threshold) whose upper band is `ratio` (Q10) of the lower one.
class BuzzReduction : public FramePrep {
 protected:
  void SetUp() override {
    FramePrep::SetUp();
    block[MRCC_SYN_DEBUZZ_PROCESS_MVF] = 1;
    block[MRCC_EN_MEAN] = 1000;
  }
  TAMR_S32 Mvf(TAMR_S32 v, double ratio, TAMR_S32 target = 2000) {
    std::vector<double> log2(81, 0.0);
    const double high = ratio <= 0 ? -40.0 : std::log2(ratio / 1024.0 * 41.0 / 39.0);
    for (size_t i = 42; i < 81; ++i) log2[i] = high;
    Input(12800, 81, log2, false, target);
    rr.s32MaxVoicedHz = v;
    EXPECT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
    return pcm->s32Mvf;
  }
};

TEST_F(BuzzReduction, BandRatioAndLowEnergyRules) {
  BuildOk();
  ASSERT_EQ(tts_kx_Rr2Pcm_ProcessMvf_SetProperty(env.Record(), pcm->pSettings, "SYN_DEBUZZ_PROCESS_MVF_SMOOTH_WIN",
                                                 "0"),
            0);
  EXPECT_EQ(Mvf(3000, 512), 1934);  // x = 704: 800 + 3200 · ((704 · 768 · 704) >> 20) / 1024
  EXPECT_EQ(Mvf(3000, 200), 3000);  // a ratio of 0.2 is no buzz
  EXPECT_EQ(Mvf(800, 512), 800);    // outside 800 .. 4000: unchanged
  EXPECT_EQ(Mvf(4000, 512), 4000);
  // Quiet frames (target·1024 below 819·EN_MEAN): below 2369 Hz at once 800.
  EXPECT_EQ(Mvf(2000, 512, 100), 800);
  // Above it the fade: x = 396, energy 512 → 800 + 76 · 3200 / 1024.
  EXPECT_EQ(Mvf(3000, 0, 500), 1037);
  EXPECT_EQ(Mvf(3000, 512, 500), 1037);  // the smaller of both rules
  // Off: the voiced frequency, capped at the noise threshold.
  block[MRCC_SYN_DEBUZZ_PROCESS_MVF] = 0;
  BuildOk();
  EXPECT_EQ(Mvf(3000, 512), 3000);
  EXPECT_EQ(Mvf(5000, 512), 4200);
}

TEST_F(BuzzReduction, RatiosAreSmoothedOverARingOfThree) {
  BuildOk();
  ASSERT_EQ(pcm->pSettings->s32SmoothWindow, 3);
  // Stored: 1000, then 100s. Means 1000, 550, 400, 325 (ring full), then
  // 1000 has left the ring: 100.
  const TAMR_S32 want[] = {1934, 1934, 1934, 1934, 3000};
  const double ratios[] = {1000, 100, 100, 100, 100};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Mvf(3000, ratios[i]), want[i]) << i;
  // Without the history a ratio of 0.1 alone is no buzz.
  ASSERT_EQ(tts_kx_Rr2Pcm_ProcessMvf_SetProperty(env.Record(), pcm->pSettings, "SYN_DEBUZZ_PROCESS_MVF_SMOOTH_WIN",
                                                 "0"),
            0);
  EXPECT_EQ(Mvf(3000, 1000), 1934);
  EXPECT_EQ(Mvf(3000, 100), 3000);
}

TEST(BuzzSettings, String2FixedAndSetProperty) {
  const struct {
    const char *text;
    TAMR_S32 result, value;
  } rows[] = {{"0.3", 0, 307},   {"1", 0, 1024},     {"  2.5 rest", 0, 2560}, {"3.", 0, 3072},
              {".5", 0, 512},    {"0.00001", 0, 0},  {"0.80000000001", 0, 819}, {"1e3", 1, -7},
              {"1E3", 1, -7},    {"", 1, -7},        {"   ", 1, -7},         {"-1", 1, -7},
              {".", 1, -7},      {"12a", 1, -7},     {"99999999999", 1, -7}};
  for (const auto &r : rows) {
    TAMR_S32 v = -7;
    EXPECT_EQ(tts_kx_string2fixed(nullptr, r.text, 1024, &v), r.result) << r.text;
    EXPECT_EQ(v, r.value) << r.text;
  }
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  Rr2PcmSettings s{};
  tts_kx_Rr2Pcm_initProcessMvf(&s);
  RsrcRecord *rsrc = env.Record();
  EXPECT_EQ(tts_kx_Rr2Pcm_ProcessMvf_SetProperty(rsrc, &s, "SYN_DEBUZZ_PROCESS_MVF_SMOOTH_WIN", "5"), 0);
  EXPECT_EQ(s.s32SmoothWindow, 5);
  EXPECT_EQ(tts_kx_Rr2Pcm_ProcessMvf_SetProperty(rsrc, &s, "SYN_DEBUZZ_PROCESS_MVF_LOW_EN_THR", "0.5"), 0);
  EXPECT_EQ(s.s32DebuzzLowEnThreshold_Q10, 512);
  EXPECT_EQ(tts_kx_Rr2Pcm_ProcessMvf_SetProperty(rsrc, &s, "SYN_DEBUZZ_PROCESS_MVF_RATIO_EN_THR", "2e1"), 1);
  EXPECT_EQ(tts_kx_Rr2Pcm_ProcessMvf_SetProperty(rsrc, &s, "SYN_DEBUZZ_PROCESS_MVF_LOW_EN_MVF_THR", "2500"), 0);
  EXPECT_EQ(s.s32DebuzzLowEnMvfHz, 2500);
  EXPECT_EQ(tts_kx_Rr2Pcm_ProcessMvf_SetProperty(rsrc, &s, "SYN_DEBUZZ_PROCESS_MVF_BY_RATIO_EN", "7"), 0);
  EXPECT_EQ(s.s32DebuzzByRatio, 1);
  EXPECT_EQ(tts_kx_Rr2Pcm_ProcessMvf_SetProperty(rsrc, &s, "SYN_DEBUZZ_PROCESS_MVF_BY_LOW_EN", "0"), 0);
  EXPECT_EQ(s.s32DebuzzByLowEn, 0);
  EXPECT_EQ(tts_kx_Rr2Pcm_ProcessMvf_SetProperty(rsrc, &s, "SYN_DEBUZZ_OTHER", "1"), 1);
  // No memory for the history: 2, and no history left behind.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_Rr2Pcm_ProcessMvf_SetProperty(rsrc, &s, "SYN_DEBUZZ_PROCESS_MVF_SMOOTH_WIN", "4"), 2);
  heap.FailAt(0);
  EXPECT_EQ(s.s32SmoothWindow, 0);
  EXPECT_EQ(s.ps32SmoothHistory, nullptr);
  EXPECT_EQ(tts_kx_Rr2Pcm_ProcessMvf_SetProperty(rsrc, &s, "SYN_DEBUZZ_PROCESS_MVF_SMOOTH_WIN", "3"), 0);
  tts_kx_Rr2Pcm_clearProcessMvf(rsrc, &s);
}

TEST(NormalNoise, LeadingEntriesAndSpread) {
  const TAMR_S32 lead[] = {12044, -6639, -10455, 14109, 835, -6570, -10247, 10139};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(tts_kx_mrcc_NormNoise[i], lead[i]) << i;
  double sum = 0, squares = 0;
  for (int i = 0; i < 256; ++i) {
    sum += tts_kx_mrcc_NormNoise[i];
    squares += (double)tts_kx_mrcc_NormNoise[i] * tts_kx_mrcc_NormNoise[i];
    EXPECT_LT(std::abs(tts_kx_mrcc_NormNoise[i]), 8192 * 4) << i;
  }
  EXPECT_NEAR(sum / 256, 0, 8192 * 0.2);
  EXPECT_NEAR(std::sqrt(squares / 256), 8192, 8192 * 0.15);
  // A draw advances the shared seed by the LCG and picks (s + (s >> 11)) & 255.
  TAMR_U32 seed = 12345;
  const TAMR_U32 next = 12345u * 1664525u + 1013904223u;
  EXPECT_EQ(tts_kx_RandNorm(&seed), tts_kx_mrcc_NormNoise[(next + (next >> 11)) & 255]);
  EXPECT_EQ(seed, next);
}

TEST_F(FramePrep, EveryFailedAllocationIsReportedAndLeaksNothing) {
  const size_t live = heap.LiveBlocks();
  for (long n = 1;; ++n) {
    const long before = heap.FailedCount();
    heap.FailAt(n);
    Rr2Pcm *stage = tts_kx_Rr2Pcm_AllocateAndInit(env.Record(), block.data(), 0);
    tts_kx_Rr2Pcm_Deallocate(stage);
    const bool failed = heap.FailedCount() > before;
    heap.FailAt(0);
    EXPECT_EQ(heap.LiveBlocks(), live) << n << heap.LeakReport();
    if (!failed) {
      EXPECT_NE(stage, nullptr);
      break;
    }
    EXPECT_EQ(stage, nullptr) << n;
    ASSERT_LT(n, 50);
  }
}

}  // namespace
