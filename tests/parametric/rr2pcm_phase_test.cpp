// Phase model of the harmonic vocoder's PCM stage: rational pitch factors
// and the phase advance, the waveform alignment with its polarity
// hysteresis and shift, linear and random phases, and the unvoiced reset.
#include <gtest/gtest.h>

#include <vector>

#include "mrcc_stage_fixture.h"

namespace {

class Phases : public mrcctest::Stages {
 protected:
  // A current frame of harmonics on bins 4, 8, ... with the given complex
  // values, following a voiced frame whose collected values are `prev`.
  void Frame(const std::vector<TAMR_S32> &re, const std::vector<std::pair<TAMR_S32, TAMR_S32>> &prev,
             int prevInverted) {
    HarmList &l = pcm->cur;
    l.s32Count = l.s32Harmonics = (TAMR_S32)re.size();
    for (size_t i = 0; i < re.size(); ++i) {
      HarmRecord &r = l.pRec[i];
      r = HarmRecord{};
      r.s32Voiced = 1;
      r.s32Bin = 4 * (TAMR_S32)(i + 1);
      r.s32Row = 8;
      r.s32Amp = re[i] < 0 ? -re[i] : re[i];
      r.s32Re = re[i];
      r.s32Phase = 10 * (TAMR_S32)(i + 1);
    }
    pcm->s32Voiced = 1;
    pcm->s32NormF0 = pcm->prev.s32NormF0 = 8000;
    pcm->prev.s32Voiced = 1;
    pcm->prev.bInverted = prevInverted;
    pcm->prev.s32RatFirst = pcm->s32RatSecond = 1;
    pcm->prev.s32CollCount = (TAMR_S32)prev.size();
    for (size_t i = 0; i < prev.size(); ++i) {
      pcm->prev.ps32Re[i] = prev[i].first;
      pcm->prev.ps32Im[i] = prev[i].second;
    }
  }
};

TEST_F(Phases, RationalFactorsMapThePreviousPitchOntoTheCurrent) {
  const struct {
    TAMR_S32 p, c, first, second;
  } rows[] = {{100, 200, 2, 1}, {200, 100, 1, 2}, {100, 100, 1, 1}, {150, 100, 2, 3},
              {100, 300, 3, 1}, {400, 300, 3, 4}, {101, 100, 1, 1}};
  for (const auto &r : rows) {
    TAMR_S32 first = 0, second = 0;
    // Normalised F0 of the frequencies in Hz.
    tts_kx_FindBestRationalFactor(r.p * 32768 / 420, r.c * 32768 / 420, &first, &second);
    EXPECT_EQ(first, r.first) << r.p << " -> " << r.c;
    EXPECT_EQ(second, r.second) << r.p << " -> " << r.c;
  }
}

TEST_F(Phases, PhaseAdvanceOverOneFrame) {
  BuildOk();
  const TAMR_S32 a = pcm->sBase.s32PhaseConstant;  // 80 samples at 16 kHz: 2150
  EXPECT_EQ(a, (16000 + 80 * 860160) / 32000);
  pcm->s32Voiced = pcm->prev.s32Voiced = 1;
  pcm->s32NormF0 = pcm->prev.s32NormF0 = 15604;  // 200 Hz
  tts_kx_ComparePitches(pcm);
  EXPECT_EQ(pcm->prev.s32RatFirst, 1);
  EXPECT_EQ(pcm->s32RatSecond, 1);
  EXPECT_EQ(pcm->s32Delta, ((512 + (int64_t)a * 2 * 15604) / 1024) & 0xFFFF);
  // 200 Hz over 5 ms is one whole cycle: the advance wraps to about 0.
  EXPECT_LT(pcm->s32Delta < 32768 ? pcm->s32Delta : 65536 - pcm->s32Delta, 64);
  // An octave up keeps the harmonic family: (2, 1).
  pcm->s32NormF0 = 31208;
  tts_kx_ComparePitches(pcm);
  EXPECT_EQ(pcm->prev.s32RatFirst, 2);
  EXPECT_EQ(pcm->s32RatSecond, 1);
  // After an unvoiced frame both factors are 1 and there is no advance.
  pcm->prev.s32Voiced = 0;
  tts_kx_ComparePitches(pcm);
  EXPECT_EQ(pcm->prev.s32RatFirst, 1);
  EXPECT_EQ(pcm->s32RatSecond, 1);
  EXPECT_EQ(pcm->s32Delta, 0);
}

TEST_F(Phases, AlignmentWithoutAPreviousVoicedFrameOrWithoutTerms) {
  BuildOk();
  Frame({20000, 9000}, {}, 1);
  pcm->prev.s32Voiced = 0;
  pcm->s32AlignShift = 77;
  EXPECT_EQ(tts_kx_findPhaseAlignment(pcm), 0);
  EXPECT_EQ(pcm->s32AlignShift, 0);
  EXPECT_EQ(pcm->bInverted, 0);
  // The collected harmonics are kept for the next frame.
  EXPECT_EQ(pcm->prev.s32CollCount, 2);
  EXPECT_EQ(pcm->prev.ps32Re[0], 20000);
  // A voiced previous frame without harmonics: nothing to correlate, found.
  Frame({20000, 9000}, {}, 1);
  EXPECT_EQ(tts_kx_findPhaseAlignment(pcm), 1);
  EXPECT_EQ(pcm->s32AlignShift, 0);
  EXPECT_EQ(pcm->bInverted, 0);
  // Fewer current harmonics than the factor second: no term either.
  Frame({20000}, {{32767, 0}, {32767, 0}}, 0);
  pcm->s32RatSecond = 2;
  EXPECT_EQ(tts_kx_findPhaseAlignment(pcm), 1);
  EXPECT_EQ(pcm->s32AlignShift, 0);
}

// Correlation 20000 cos x + b cos 2x over 32 lags: maximum 20000 + b at
// lag 0, minimum b - 20000 at lag 16.
TEST_F(Phases, PolarityDecisionWithHysteresis) {
  const struct {
    int prevInverted;
    TAMR_S32 b;
    int inverted;
  } rows[] = {
      {0, -4000, 1},  // minimum 50 % deeper: inverted
      {0, -50, 0},    // 0.5 % deeper stays below the ratio
      {1, 50, 1},     // maximum 0.5 % stronger: stays inverted
      {1, 4000, 0},   // 50 % stronger: back to normal
      {1, -50, 1},
  };
  for (TAMR_S32 rate : {16000, 8000}) {  // FFT 512 and 256
    block[MRCC_SAMPLE_RATE] = rate;
    BuildOk();
    for (const auto &r : rows) {
      Frame({20000, r.b}, {{32767, 0}, {32767, 0}}, r.prevInverted);
      ASSERT_EQ(tts_kx_findPhaseAlignment(pcm), 1);
      EXPECT_EQ(pcm->bInverted, r.inverted) << rate << " b " << r.b;
      // Lag 16 of 32 is half a cycle.
      EXPECT_EQ(pcm->s32AlignShift, r.inverted ? 32768 : 0) << rate << " b " << r.b;
      // Inversion: half a cycle on every harmonic, the stored values negated.
      EXPECT_EQ(pcm->cur.pRec[0].s32Phase, 10 + (r.inverted ? 256 : 0));
      EXPECT_EQ(pcm->cur.pRec[1].s32Phase, 20 + (r.inverted ? 256 : 0));
      EXPECT_EQ(pcm->prev.ps32Re[0], r.inverted ? -20000 : 20000);
    }
  }
}

// With de-emphasis on, each cross term is weighted by the response at its
// harmonic's bin (bins 4 and 8 here: about 0.28 and 0.09), which flattens a
// slightly deeper minimum below the ratio.
TEST_F(Phases, DeemphasisWeightsTheCrossSpectrum) {
  for (TAMR_S32 on : {0, 1}) {
    block[MRCC_SYN_APPLY_DEEMP] = on;
    BuildOk();
    Frame({20000, -150}, {{32767, 0}, {32767, 0}}, 0);
    ASSERT_EQ(tts_kx_findPhaseAlignment(pcm), 1);
    EXPECT_EQ(pcm->bInverted, on ? 0 : 1);
  }
}

TEST_F(Phases, ShiftIsAFractionOfTheCurrentFundamental) {
  BuildOk();
  // A pure delay: harmonic m turned by m/8 of a cycle against the previous
  // frame, so the correlation peaks at 1/8 of the period (lag 4 of 32).
  const double k = 2 * mrcctest::kPi / 8;
  std::vector<TAMR_S32> re;
  for (int m = 1; m <= 3; ++m) re.push_back((TAMR_S32)std::lround(20000 * std::cos(-k * m)));
  Frame(re, {{32767, 0}, {32767, 0}, {32767, 0}}, 0);
  for (int m = 0; m < 3; ++m) pcm->cur.pRec[m].s32Im = (TAMR_S32)std::lround(20000 * std::sin(-k * m - k));
  ASSERT_EQ(tts_kx_findPhaseAlignment(pcm), 1);
  const TAMR_S32 lag = pcm->s32AlignShift >> 11;
  EXPECT_TRUE(lag == 4 || lag == 28) << pcm->s32AlignShift;
  const TAMR_S32 one = pcm->s32AlignShift;
  // With second = 2 the same lag is half as far on the current fundamental;
  // a lag past the middle counts from one period on.
  Frame({re[0], re[0], re[1], re[1], re[2], re[2]}, {{32767, 0}, {32767, 0}, {32767, 0}}, 0);
  for (int m = 0; m < 6; ++m)
    pcm->cur.pRec[m].s32Im = (TAMR_S32)std::lround(20000 * std::sin(-k * (m / 2) - k));
  pcm->s32RatSecond = 2;
  ASSERT_EQ(tts_kx_findPhaseAlignment(pcm), 1);
  const TAMR_S32 t = 32, l = one >> 11;
  const TAMR_S32 want = l > t / 2 ? (65536 + (l << 11)) / 2 : (l << 11) / 2;
  EXPECT_EQ(pcm->s32AlignShift, want);
}

TEST_F(Phases, LinearAndRandomPhases) {
  BuildOk();
  HarmList &l = pcm->cur;
  l.s32Count = 5;
  l.s32Harmonics = 3;
  const int voiced[] = {1, 0, 1, 1, 0};
  for (int i = 0; i < 5; ++i) {
    l.pRec[i] = HarmRecord{};
    l.pRec[i].s32Voiced = voiced[i];
    l.pRec[i].s32Amp = 10000;
    l.pRec[i].s32Phase = 3;
  }
  // 0x4040: 128 steps of 1/512 cycle, rounded up by bit 6.
  tts_kx_AddLinearPhase(pcm, 0x4040);
  EXPECT_EQ(l.pRec[0].s32Phase, 3 + 129);
  EXPECT_EQ(l.pRec[2].s32Phase, 3 + 2 * 129);
  EXPECT_EQ(l.pRec[3].s32Phase, (3 + 3 * 129) & 511);
  EXPECT_EQ(l.pRec[1].s32Phase, 3);  // noise untouched
  TAMR_S32 sine = 0, cosine = 0;
  tts_kx_SinTableLookup(&pcm->sin, l.pRec[2].s32Phase, &sine, &cosine);
  EXPECT_EQ(l.pRec[2].s32Re, (10000 * cosine + 16384) >> 15);
  EXPECT_EQ(l.pRec[2].s32Im, (10000 * sine + 16384) >> 15);
  // Noise components draw from the shared seed.
  TAMR_U32 seed = pcm->u32Seed;
  tts_kx_AddRandomPhase(pcm, 0);
  for (int i : {1, 4}) {
    seed = seed * 1664525u + 1013904223u;
    EXPECT_EQ(l.pRec[i].s32Phase, (TAMR_S32)((seed + (seed >> 11)) & 511u));
  }
  EXPECT_EQ(pcm->u32Seed, seed);
  EXPECT_EQ(l.pRec[0].s32Phase, 3 + 129);
}

TEST_F(Phases, UnvoicedFrameResetsTheLinearPhaseWithoutAlignment) {
  BuildOk();
  Frame({20000, 9000}, {{32767, 0}}, 1);
  pcm->s32Voiced = 0;
  pcm->s32LinPhase = pcm->prev.s32LinPhase = 1234;
  pcm->s32SavedShift = 99;
  tts_kx_Rr2Pcm_ProcessPhases(pcm);
  EXPECT_EQ(pcm->s32LinPhase, 0);
  EXPECT_EQ(pcm->s32SavedShift, 0);
  // The alignment did not run: the previous values stand.
  EXPECT_EQ(pcm->prev.s32CollCount, 1);
  EXPECT_EQ(pcm->prev.ps32Re[0], 32767);
  // A voiced frame: previous linear phase + advance + shift.
  Frame({20000, 9000}, {{32767, 0}, {32767, 0}}, 0);
  pcm->prev.s32LinPhase = 1000;
  pcm->s32NormF0 = pcm->prev.s32NormF0 = 15604;
  tts_kx_Rr2Pcm_ProcessPhases(pcm);
  tts_kx_ComparePitches(pcm);
  EXPECT_EQ(pcm->s32LinPhase, (1000 + pcm->s32Delta + pcm->s32SavedShift) & 0xFFFF);
  EXPECT_EQ(pcm->s32AlignShift, 0);
}

}  // namespace
