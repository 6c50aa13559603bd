// The cepstral stage of the harmonic vocoder: frequencies of voiced and
// unvoiced frames, the F0 forms, energy modes and targets, refusals,
// lifter and edge attenuation, warping, and the accuracy of amplitudes and
// phases against a double-precision evaluation on the mel axis.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mrcc_stage_fixture.h"

namespace {

using mrcctest::kPi;

class CepstralStage : public mrcctest::Stages {};

// Frequencies count in units of rate / 32768, so 100 Hz at 16 kHz is 204.8, rounded to 205.
// Harmonics are multiples of the rounded value: the 79th is 16195, while the 80th would be 16400,
// past the Nyquist value of 16384. The count of 80 includes entry 0.
TEST_F(CepstralStage, VoicedFrameGetsItsHarmonicsInEitherF0Form) {
  BuildOk();
  // 100 Hz as Hz·128, and as a period of 10 ms in Q10.
  const struct {
    TAMR_S32 f0, periodFlag;
  } forms[] = {{12800, 0}, {10240, 1}};
  for (const auto &form : forms) {
    Frame(1.0, mrcctest::SmoothEnvelope(), form.f0);
    in.s32PeriodFlag = form.periodFlag;
    ASSERT_EQ(Run(), 0) << form.periodFlag;
    EXPECT_EQ(cep->pMrcc->ps32Freqs[1], 205) << form.periodFlag;
    EXPECT_EQ(cep->pMrcc->ps32Freqs[79], 79 * 205) << form.periodFlag;
    EXPECT_EQ(rr.s32Count, 80) << form.periodFlag;  // min(256, 16384 / 205 + 1)
    EXPECT_EQ(rr.s32PhasesPresent, 1) << form.periodFlag;
    EXPECT_EQ(rr.s32Evaluated, 1);
    // The caller's F0 and its form are passed on unconverted, so the next stage must read both
    // together.
    EXPECT_EQ(rr.s32F0, form.f0);
    EXPECT_EQ(rr.s32PeriodFlag, form.periodFlag);
  }
}

TEST_F(CepstralStage, UnvoicedFrameHasOneAmplitudePerBinAndNoPhases) {
  for (TAMR_S32 rate : {8000, 16000}) {
    // The block is read when the stages are built, so a changed parameter needs a new build.
    block[MRCC_SAMPLE_RATE] = rate;
    BuildOk();
    Frame(1.0, mrcctest::SmoothEnvelope(), 0);
    ASSERT_EQ(Run(), 0) << rate;
    EXPECT_EQ(rr.s32Count, rate == 8000 ? 129 : 257) << rate;
    EXPECT_EQ(rr.s32PhasesPresent, 0) << rate;
    // The 0 Hz bin carries the whole series: 2 Σ c_j.
    double dc = 0;
    // At 0 Hz every cosine is 1. The energy term given to Frame is not part of this sum.
    for (double c : mrcctest::SmoothEnvelope()) dc += 2 * c;
    EXPECT_NEAR(rr.ps32LogAmps[0] / 4096.0, dc, 1.0 / 256) << rate;
  }
}

// Modes 1 and 3 are accepted, with one and two energy terms ahead of the 24 coefficients. Modes 0
// and 2 are refused when the frame is processed, not when the stage is built.
TEST_F(CepstralStage, EnergyModes) {
  const struct {
    TAMR_S32 mode, result, energyTerms;
  } modes[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 1}, {3, 0, 2}};
  for (const auto &m : modes) {
    block[MRCC_AMPPAR_ENERGY] = m.mode;
    block[MRCC_AMPPAR_SIZE] = 24 + m.energyTerms;
    BuildOk();
    std::vector<double> c = mrcctest::SmoothEnvelope();
    Frame(6.0, c, 12800, m.energyTerms == 0 ? 1 : m.energyTerms);
    if (m.energyTerms == 0) {
      // The frame is built with one energy term, which is then removed, so pointer and count are
      // set again to match the shorter vector.
      coefs.erase(coefs.begin());
      in.ps32Coefs = coefs.data();
      in.s32Count = (TAMR_S32)coefs.size();
    }
    EXPECT_EQ(Run(), m.result) << m.mode;
    if (m.result == 0) {
      EXPECT_EQ(rr.s32EnergyTarget, 8) << m.mode;  // 2^(6 / 2)
    }
  }
}

TEST_F(CepstralStage, Refusals) {
  // AMPPAR_SIZE not positive: the evaluator cannot be set up.
  block[MRCC_AMPPAR_SIZE] = 0;
  EXPECT_EQ(Build().cepstral, 8);
  block[MRCC_AMPPAR_SIZE] = -1;
  EXPECT_EQ(Build().cepstral, 8);
  // A valid size is restored so that the following refusals come from the frame and not from the
  // build.
  block[MRCC_AMPPAR_SIZE] = 25;
  BuildOk();
  // Another count than the evaluator's.
  Frame(1.0, std::vector<double>(19, 0.01), 12800);
  EXPECT_EQ(Run(), 1);
  // No coefficients.
  Frame(1.0, mrcctest::SmoothEnvelope(), 12800);
  in.s32Count = 0;
  EXPECT_EQ(Run(), 6);
  // A null pointer with a valid count gives the same code as a count of 0.
  in.ps32Coefs = nullptr;
  in.s32Count = 25;
  EXPECT_EQ(Run(), 6);
  // The evaluator told a smaller count: the frame agrees with it but not
  // with AMPPAR_SIZE.
  EXPECT_EQ(tts_kx_Mrcc_SetProperty(cep->pMrcc, "SIZE", "20"), 0);
  Frame(1.0, std::vector<double>(19, 0.01), 12800);
  EXPECT_EQ(Run(), 5);
  // More than the copy holds is refused.
  EXPECT_EQ(tts_kx_Mrcc_SetProperty(cep->pMrcc, "SIZE", "26"), 1);
  EXPECT_EQ(tts_kx_Mrcc_SetProperty(cep->pMrcc, "ENERGY_MODE", "EN_XX"), 1);
  // No amplitude mode.
  block[MRCC_AMPPAR_USE] = 0;
  BuildOk();
  Frame(1.0, mrcctest::SmoothEnvelope(), 12800);
  EXPECT_EQ(Run(), 1);
  // Neither amplitudes nor phases.
  block[MRCC_PHSPAR_USE] = 0;
  EXPECT_EQ(Build().cepstral, 1);
}

// The factors are Q15: 32768 is 1 and 29491 is about 0.9. Each call builds the stages anew and
// returns the amplitudes for one pair of factors, so whole vectors can be compared.
TEST_F(CepstralStage, LifterOnlyWhenTheVoicedFactorDiffers) {
  auto amplitudes = [&](TAMR_S32 voiced, TAMR_S32 unvoiced, TAMR_S32 f0) {
    block[MRCC_AMPPAR_ENHANCE_ALPHA] = voiced;
    block[MRCC_AMPPAR_ENHANCE_ALPHA_UNVOICED] = unvoiced;
    BuildOk();
    Frame(1.0, mrcctest::SmoothEnvelope(0.6), f0);
    EXPECT_EQ(Run(), 0);
    return Amps();
  };
  for (TAMR_S32 f0 : {12800, 0}) {
    const std::vector<TAMR_S32> plain = amplitudes(32768, 32768, f0);
    EXPECT_EQ(amplitudes(32768, 29491, f0), plain) << "no lifter at all, F0 " << f0;
    // The voiced factor switches the lifter on; an unvoiced frame then
    // takes the unvoiced factor, here 1.
    if (f0 != 0)
      EXPECT_NE(amplitudes(29491, 32768, f0), plain);
    else
      EXPECT_EQ(amplitudes(29491, 32768, f0), plain);
  }
  // A lifted voiced frame is the series with c_j · 0.9^j.
  block[MRCC_AMPPAR_ENHANCE_ALPHA] = 29491;
  BuildOk();
  std::vector<double> c = mrcctest::SmoothEnvelope(0.6);
  Frame(1.0, c, 12800);
  ASSERT_EQ(Run(), 0);
  const std::vector<TAMR_S32> lifted = Amps();
  // The same lifter is applied to the input by hand and switched off in the stage. c[0] is the
  // first cepstral coefficient, hence the exponent j + 1.
  for (size_t j = 0; j < c.size(); ++j) c[j] *= std::pow(29491 / 32768.0, (double)j + 1);
  block[MRCC_AMPPAR_ENHANCE_ALPHA] = 32768;
  BuildOk();
  Frame(1.0, c, 12800);
  ASSERT_EQ(Run(), 0);
  // 16 units of Q12 are 1/256 in log2 amplitude, which leaves room for fixed-point rounding in
  // both runs.
  for (size_t i = 0; i < lifted.size(); ++i) EXPECT_NEAR(lifted[i], rr.ps32LogAmps[i], 16) << i;
}

// The attenuation of 16384 is one half in Q15, so an unvoiced frame gets 16. A voiced frame near
// an edge ramps from one half to 1 over six frames: at 2 the factor is 16384 + 16384 · 2 / 6 =
// 21845. A distance of 0 in a voiced frame means no attenuation, not the bottom of the ramp.
TEST_F(CepstralStage, UnvoicedAttenuationAndItsRampAtVoicingEdges) {
  block[MRCC_AMPPAR_ATTENUATE_UV] = 16384;
  BuildOk();
  // c0 = 10: target 2^5 = 32.
  const struct {
    TAMR_S32 f0, edge, target;
  } rows[] = {{0, 0, 16},
              {12800, 2, 21},  // 32 · 21845 / 32768
              {12800, 5, 29},  // 16384 + 16384 · 5 / 6 = 30037
              {12800, 6, 32},
              {12800, 0, 32}};
  for (const auto &r : rows) {
    Frame(10.0, mrcctest::SmoothEnvelope(), r.f0);
    in.s32FramesToEdge = r.edge;
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(rr.s32EnergyTarget, r.target) << r.f0 << " " << r.edge;
  }
  EXPECT_EQ(cep->pMrcc->s32Attenuation_Q15, 32768);
  // Only the distance changes and the same frame runs again: the factor is worked out afresh on
  // each run, not carried over from the 32768 before.
  in.s32FramesToEdge = 2;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(cep->pMrcc->s32Attenuation_Q15, 21845);
}

TEST_F(CepstralStage, WarpingOffLeavesEveryAmplitudeZero) {
  block[MRCC_SPCPAR_FREQWARP] = 0;
  BuildOk();
  for (TAMR_S32 f0 : {12800, 0}) {
    Frame(4.0, mrcctest::SmoothEnvelope(0.8), f0);
    ASSERT_EQ(Run(), 0);
    // Without this check an empty result would pass the loop below.
    ASSERT_GT(rr.s32Count, 0);
    for (TAMR_S32 a : Amps()) EXPECT_EQ(a, 0) << f0;
    // The energy target does not depend on the warping: 2^(4 / 2) = 4.
    EXPECT_EQ(rr.s32EnergyTarget, 4);
  }
}

TEST_F(CepstralStage, EnergyOfTheInput) {
  BuildOk();
  Frame(6.0, mrcctest::SmoothEnvelope(), 12800);
  // The energy comes straight from the input, with no frame processed before: 2^(6 / 2) = 8, as in
  // the accepted energy modes.
  EXPECT_EQ(tts_kx_Mrcc2Rr_GetEnergy(cep, &in), 8);
}

// Log2 amplitude 2 Σ c_j cos(j ω) and phase -2 ln 2 Σ c_j sin(j ω) at the
// mel-warped frequency, in double precision.
struct Reference {
  double log2Amp, phaseCycles;
};
Reference Evaluate(const std::vector<double> &c, double hz, double fs) {
  // The mel value is scaled to reach 1 at half the sampling rate, so that multiplying by pi spans
  // 0 to pi.
  const double mel = std::log(1 + hz / 700) / std::log(1 + fs / 2 / 700);
  Reference r{0, 0};
  for (size_t j = 0; j < c.size(); ++j) {
    r.log2Amp += 2 * c[j] * std::cos((double)(j + 1) * kPi * mel);
    // The series is in log2, so ln 2 turns the sine sum into radians, and dividing by 2 pi turns
    // radians into cycles.
    r.phaseCycles -= 2 * std::log(2.0) * c[j] * std::sin((double)(j + 1) * kPi * mel) / (2 * kPi);
  }
  return r;
}

TEST_F(CepstralStage, AmplitudesAndPhasesMatchTheSeriesOnTheMelAxis) {
  const std::vector<std::vector<double>> series = {
      {0.25, -0.1, 0.05}, mrcctest::SmoothEnvelope(0.2), {0.0, 0.0, 0.0, 0.03, 0.0, -0.02}};
  for (TAMR_S32 rate : {16000, 8000}) {
    block[MRCC_SAMPLE_RATE] = rate;
    for (const std::vector<double> &c0 : series) {
      std::vector<double> c = c0;
      // The short series are padded with zeros, because a frame with another coefficient count
      // than the evaluator's is refused.
      c.resize(24, 0.0);
      BuildOk();
      Frame(2.0, c, 15360);  // 120 Hz
      ASSERT_EQ(Run(), 0);
      double worstAmp = 0, worstPhase = 0;
      for (TAMR_S32 i = 0; i < rr.s32Count; ++i) {
        // The reference uses the frequency the stage really evaluated, so rounding of the
        // harmonics does not count as an amplitude or phase error.
        const double hz = cep->pMrcc->ps32Freqs[i] * (double)rate / 32768;
        const Reference want = Evaluate(c, hz, rate);
        worstAmp = std::max(worstAmp, std::fabs(rr.ps32LogAmps[i] / 4096.0 - want.log2Amp));
        double d = rr.ps32Phases[i] / 512.0 - want.phaseCycles;
        // Phases count 512 units to a cycle and wrap, so whole cycles are removed: a difference of
        // 0.98 becomes -0.02.
        d -= std::round(d);
        worstPhase = std::max(worstPhase, std::fabs(d));
      }
      EXPECT_LE(worstAmp, 1.0 / 256) << rate << " series " << &c0 - &series[0];
      EXPECT_LE(worstPhase, 2.0 / 512) << rate << " series " << &c0 - &series[0];
    }
  }
}

// Lets the n-th allocation fail over creation and one processed frame together, raising n until no
// failure occurs. Every round that met a failure must report a non-zero result and return to the
// starting number of live blocks.
TEST_F(CepstralStage, EveryFailedAllocationIsReportedAndLeaksNothing) {
  const size_t live = heap.LiveBlocks();
  for (long n = 1;; ++n) {
    const long before = heap.FailedCount();
    heap.FailAt(n);
    Mrcc2Rr *stage = tts_kx_Mrcc2Rr_AllocateAndInit(env.Record(), block.data(), 0);
    // A null stage stands for a failed creation, and any non-zero value serves here.
    TAMR_S32 result = stage == nullptr ? 2 : 0;
    if (stage != nullptr) {
      Frame(1.0, mrcctest::SmoothEnvelope(), 12800);
      tts_kx_RrInput_Reset(&rr);
      result = tts_kx_Mrcc2Rr_ProcessFrame(stage, &in, &rr);
      tts_kx_Mrcc2Rr_Deallocate(stage);
      // The frame's output buffers are released separately from the stage, also after a failed
      // run, which may have allocated some of them.
      tts_kx_RrInput_DeallocateData(&rr);
    }
    const bool failed = heap.FailedCount() > before;
    heap.FailAt(0);
    EXPECT_EQ(heap.LiveBlocks(), live) << n << heap.LeakReport();
    if (!failed) {
      EXPECT_EQ(result, 0);
      break;
    }
    EXPECT_NE(result, 0) << n;
    ASSERT_LT(n, 50);
  }
}

}  // namespace
