// The mixed-excitation frame synthesiser MFVSyn: pitch periods from F0,
// samples per frame by rate, gliding and jumping periods, unvoiced frames,
// settings, creation failures, reset, and its helpers (sampling
// conversions, vectors, the fixed-point exponential).
#include "backend/parametric/mfvsyn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mfv_fixture.h"

namespace {

using kxtools::HmexTable;
using mfvtest::Flat;
using mfvtest::MfvTest;

// One entry whose pulse is a single impulse and whose noise is silent: with
// a flat envelope every non-zero output sample is the start of a period.
HmexTable Impulse() {
  // The table holds 8000 followed by zeros, and clearing the noise gain leaves the impulse as the
  // only excitation.
  HmexTable t = kxtools::HmexFromArrays({{8000, 0, 0, 0}}, {{0, 0}});
  t.entries[0].noiseGain = 0;
  return t;
}

// Positions are absolute indices into pcm even when from is set, and to is exclusive. Windows
// taken from one buffer can therefore be compared directly.
std::vector<size_t> Onsets(const std::vector<TAMR_S16> &pcm, size_t from = 0, size_t to = SIZE_MAX) {
  std::vector<size_t> at;
  for (size_t i = from; i < pcm.size() && i < to; ++i)
    if (pcm[i] != 0) at.push_back(i);
  return at;
}

// Fewer than two onsets give an empty list, so a loop over the result then checks nothing. Callers
// that need gaps must test the size first.
std::vector<long> Gaps(const std::vector<size_t> &at) {
  std::vector<long> g;
  for (size_t i = 1; i < at.size(); ++i) g.push_back((long)(at[i] - at[i - 1]));
  return g;
}

// F0 is in Hz·64 and the period in samples·64, at 16 kHz: 6400 is 100 Hz, hence 160 samples or
// 10240. The pitch level scales F0, so 200 % halves the period. At 1280 (20 Hz) the plain result
// would be 800 samples, but the period is capped at 400. At 40000 it is 25.6 samples, kept as
// 1638, and the pulses stay 25 apart because the fraction is not carried over.
TEST_F(MfvTest, PeriodsFollowF0AndThePitchLevel) {
  const struct {
    TAMR_S32 f0, pitch, period, samples;
  } cases[] = {{6400, 100, 10240, 160}, {1280, 100, 25600, 400}, {12800, 100, 5120, 80}, {6400, 200, 5120, 80},
               {16000, 50, 8192, 128}, {40000, 100, 1638, 25}};
  for (const auto &c : cases) {
    ASSERT_EQ(Make(Impulse()), 0);
    ASSERT_EQ(tts_kx_MFVSyn__setPitchLevelPercent(syn, c.pitch), 0);
    std::vector<TAMR_S16> pcm;
    // Thirty frames of 80 samples make 2400, room for several pulses even at the longest period of
    // 400.
    for (int k = 0; k < 30; ++k) EXPECT_EQ(Frame(c.f0, Flat(24, 7.9), 8000, &pcm), 80);
    EXPECT_EQ(syn->s32Period_Q6, c.period) << c.f0;
    for (long g : Gaps(Onsets(pcm))) EXPECT_EQ(g, c.samples) << c.f0 << " at pitch " << c.pitch;
  }
}

// Finds the pitch from the output alone, as the lag with the largest autocorrelation. 100 Hz at 16
// kHz must give 160.
TEST_F(MfvTest, VoicedSpeechRepeatsAtItsPeriod) {
  ASSERT_EQ(Make(kxtools::GeneratedHmex(4, 48, 17)), 0);
  std::vector<TAMR_S32> c = Flat(24, 6.5);
  // Coefficients are Q22, so c[1] = 0.24 becomes 1006632. Element 0 keeps the value from Flat, and
  // the decaying rest shapes the envelope.
  for (int i = 1; i <= 24; ++i) c[i] = (TAMR_S32)(0.4 * std::pow(0.6, i) * (1 << 22));
  ASSERT_EQ(tts_kx_MFVSyn__setRelativeUVBoost(syn, 30), 0);
  std::vector<TAMR_S16> pcm;
  for (int k = 0; k < 40; ++k) Frame(6400, c, 4000, &pcm);
  double best = -1;
  int lag = 0;
  for (int l = 40; l <= 400; ++l) {
    double r = 0;
    // The first 400 samples are skipped to leave out the start-up. The sum is not normalised, so a
    // multiple such as 320 adds fewer products than 160, which favours the true period.
    for (size_t i = 400; i + l < pcm.size(); ++i) r += (double)pcm[i] * pcm[i + l];
    if (r > best) best = r, lag = l;
  }
  EXPECT_EQ(lag, 160);
}

// The rate scales the frame's length: 200 % turns 80 samples into 160, and 11 % gives 8.8, which
// comes out as 9. The count must not depend on voicing, nor on a period longer than the frame, as
// at 2560 (40 Hz, 400 samples).
TEST_F(MfvTest, SamplesPerFrameFollowTheRate) {
  ASSERT_EQ(Make(Impulse()), 0);
  const struct {
    TAMR_S32 percent, samples;
  } cases[] = {{100, 80}, {200, 160}, {50, 40}, {11, 9}};
  for (const auto &c : cases) {
    ASSERT_EQ(tts_kx_MFVSyn__setRate(syn, c.percent), 0);
    for (TAMR_S32 f0 : {6400, 0, 2560}) EXPECT_EQ(Frame(f0, Flat(24, 5), 3000), c.samples) << c.percent;
  }
}

// In Q6 the period falls by 6144 in the first case (160 to 64 samples) and by 21504 in the second
// (400 to 64), one on each side of the threshold of 17066.
TEST_F(MfvTest, SmallChangesGlideAndLargeOnesJump) {
  // 25 ms frames of 400 samples.
  const struct {
    TAMR_S32 from, to;
    bool glide;
  } cases[] = {{6400, 16000, true}, {2560, 16000, false}};
  for (const auto &c : cases) {
    ASSERT_EQ(Make(Impulse(), 25), 0);
    ASSERT_EQ(syn->s32FrameSize, 400);
    EXPECT_EQ(syn->s32JumpThreshold_Q6, 17066);
    std::vector<TAMR_S16> pcm;
    // Four frames let the period settle at the old F0 before the change.
    for (int k = 0; k < 4; ++k) Frame(c.from, Flat(24, 7.9), 8000, &pcm);
    const size_t start = pcm.size();
    Frame(c.to, Flat(24, 7.9), 8000, &pcm);
    // Onsets are taken from the new frame only, so the distance from the last pulse of the old
    // frame does not count as a gap.
    const std::vector<long> gaps = Gaps(Onsets(pcm, start));
    // front() and back() need a non-empty list, and the check for shrinking gaps needs at least
    // two.
    ASSERT_GE(gaps.size(), 2u);
    if (c.glide) {
      EXPECT_GT(gaps.front(), 100) << "the period starts near 160 samples";
      for (size_t i = 1; i < gaps.size(); ++i) EXPECT_LT(gaps[i], gaps[i - 1]) << i;
      // The glide spreads over the whole frame, so its last full period is still longer than the
      // target of 64.
      EXPECT_GT(gaps.back(), 64);
    } else {
      for (long g : gaps) EXPECT_EQ(g, 64);
    }
    // The next frame at 250 Hz keeps 64 samples either way.
    const size_t next = pcm.size();
    Frame(c.to, Flat(24, 7.9), 8000, &pcm);
    for (long g : Gaps(Onsets(pcm, next))) EXPECT_EQ(g, 64);
  }
}

// The table's noise is silent and the boost of 0 removes the noise gain too, so any non-zero
// sample would be a pulse. The envelope stays as loud as in the voiced frames, so silence cannot
// come from a low level.
TEST_F(MfvTest, UnvoicedFramesHaveNoPulses) {
  ASSERT_EQ(Make(Impulse()), 0);
  ASSERT_EQ(tts_kx_MFVSyn__setRelativeUVBoost(syn, 0), 0);  // no noise at all
  std::vector<TAMR_S16> pcm;
  Frame(6400, Flat(24, 7.9), 4000, &pcm);
  Frame(6400, Flat(24, 7.9), 4000, &pcm);
  // The first unvoiced frame may finish the last voiced period's carry.
  Frame(0, Flat(24, 7.9), 4000, &pcm);
  const size_t start = pcm.size();
  for (int k = 0; k < 5; ++k) Frame(0, Flat(24, 7.9), 4000, &pcm);
  EXPECT_TRUE(Onsets(pcm, start).empty());
}

// Percentages become Q14 factors with 164 per cent step: 150 · 164 = 24600. The exact 100 %
// settings of rate and MVF boost give 16384, not 16400.
TEST_F(MfvTest, SettersAndGetters) {
  ASSERT_EQ(Make(Impulse()), 0);
  ASSERT_EQ(tts_kx_MFVSyn__setVolumeBoost(syn, 150), 0);
  EXPECT_EQ(syn->exc.s32VolumeBoost_Q14, 24600);
  EXPECT_EQ(tts_kx_MFVSyn__getVolumeBoost(syn), 150);
  EXPECT_EQ(syn->exc.s32NoiseGain_Q14, 24600);
  ASSERT_EQ(tts_kx_MFVSyn__setRelativeUVBoost(syn, 50), 0);
  EXPECT_EQ(tts_kx_MFVSyn__getRelativeUVBoost(syn), 50);
  // The noise gain is the product of both boosts: 24600 · 8200 >> 14 = 12312. Changing either
  // setting must therefore update it.
  EXPECT_EQ(syn->exc.s32NoiseGain_Q14, (TAMR_S32)(((int64_t)150 * 164 * (50 * 164)) >> 14));
  ASSERT_EQ(tts_kx_MFVSyn__setMVFBoost(syn, 100), 0);
  EXPECT_EQ(syn->exc.s32MvfBoost_Q14, 16384);
  ASSERT_EQ(tts_kx_MFVSyn__setPitchLevelPercent(syn, 150), 0);
  EXPECT_EQ(tts_kx_MFVSyn__getPitchLevelPercent(syn), 150);
  ASSERT_EQ(tts_kx_MFVSyn__setRate(syn, 100), 0);
  EXPECT_EQ(syn->s32Rate_Q14, 16384);
  ASSERT_EQ(tts_kx_MFVSyn__setRate(syn, 150), 0);
  // The rate does not survive the round trip through Q14 here: 150 reads back as 149, which is why
  // the refused rates below expect 149 to be kept.
  EXPECT_EQ(tts_kx_MFVSyn__getRate(syn), 149);
  ASSERT_EQ(tts_kx_MFVSyn__setSpectralOrder(syn, 10), 0);
  EXPECT_EQ(tts_kx_MFVSyn__getSpectralOrder(syn), 10);
  // Refused values leave the setting as it was.
  const struct {
    TAMR_S32 (*set)(MFVSyn *, TAMR_S32);
    TAMR_S32 (*get)(const MFVSyn *);
    TAMR_S32 value, kept;
  } refused[] = {{tts_kx_MFVSyn__setRate, tts_kx_MFVSyn__getRate, 10, 149},
                 {tts_kx_MFVSyn__setRate, tts_kx_MFVSyn__getRate, 201, 149},
                 {tts_kx_MFVSyn__setPitchLevelPercent, tts_kx_MFVSyn__getPitchLevelPercent, 49, 150},
                 {tts_kx_MFVSyn__setPitchLevelPercent, tts_kx_MFVSyn__getPitchLevelPercent, 201, 150},
                 {tts_kx_MFVSyn__setVolumeBoost, tts_kx_MFVSyn__getVolumeBoost, -1, 150},
                 {tts_kx_MFVSyn__setVolumeBoost, tts_kx_MFVSyn__getVolumeBoost, 201, 150},
                 {tts_kx_MFVSyn__setRelativeUVBoost, tts_kx_MFVSyn__getRelativeUVBoost, 201, 50},
                 {tts_kx_MFVSyn__setMVFBoost, tts_kx_MFVSyn__getMVFBoost, 201, 100},
                 {tts_kx_MFVSyn__setSpectralOrder, tts_kx_MFVSyn__getSpectralOrder, 9, 10},
                 {tts_kx_MFVSyn__setSpectralOrder, tts_kx_MFVSyn__getSpectralOrder, 25, 10}};
  // Rate 10 and 201 lie one step outside 11 to 200, and pitch 49 and 201 one step outside 50 to
  // 200. The tests above use the ends of both ranges successfully.
  for (const auto &r : refused) {
    EXPECT_EQ(r.set(syn, r.value), -1) << r.value;
    EXPECT_EQ(r.get(syn), r.kept) << r.value;
  }
  EXPECT_EQ(tts_kx_MFVSyn__logStateMachine__MVF_Synthesis(syn), 0);
  // A lower order still synthesises (at the rate of 150 %).
  EXPECT_EQ(Frame(6400, Flat(24, 6), 3000), 120);
}

// Each row spoils one argument and leaves the others valid, so the refusal can be traced to it.
// 12000 Hz is refused here although the sampling helper accepts that rate.
TEST_F(MfvTest, CreationRefusesBadArguments) {
  const HmexTable t = kxtools::GeneratedHmex(2, 16, 5);
  const struct {
    const char *what;
    TAMR_S32 frameMs, order, rate, cpu;
    const char *config;
  } cases[] = {{"rate 12000", 5, 24, 12000, 3, ""}, {"rate 44100", 5, 24, 44100, 3, ""},
               {"CPU power 5", 5, 24, 16000, 5, ""}, {"CPU power -1", 5, 24, 16000, -1, ""},
               {"order 3", 5, 3, 16000, 3, ""},       {"order 0", 5, 0, 16000, 3, ""},
               {"no frame", 0, 24, 16000, 3, ""},      {"short text", 5, 24, 16000, 3, "L 3 4 1 3 5 1"}};
  const size_t live = heap.LiveBlocks();
  for (const auto &c : cases) {
    EXPECT_EQ(Make(t, c.frameMs, c.order, c.rate, c.cpu, c.config), -1) << c.what;
    EXPECT_EQ(syn, nullptr) << c.what;
    // A refused creation must give back whatever it had allocated by then, as well as leave the
    // handle null.
    EXPECT_EQ(heap.LiveBlocks(), live) << c.what;
  }
  settings.s32ShortestPeriod = 0;
  EXPECT_EQ(Make(t), -1);
  settings.s32ShortestPeriod = 500;
  EXPECT_EQ(Make(t), -1);
  // A usable value goes back in, because the settings are shared by the creations below and would
  // otherwise refuse them for the wrong reason.
  settings.s32ShortestPeriod = 22;
  HmexTable broken = t;
  broken.flags = 0;
  EXPECT_EQ(Make(broken), -1);
  EXPECT_EQ(heap.LiveBlocks(), live);
  EXPECT_EQ(tts_kx_MFVSyn__init__MVF_Synthesis(nullptr, res.Record(), &settings, nullptr, 5, 24, 0, 16000, 3, ""), -1);
  for (TAMR_S32 rate : {8000, 11025, 16000, 22050}) EXPECT_EQ(Make(t, 5, 24, rate), 0) << rate;
  MFVSyn **none = nullptr;
  EXPECT_EQ(tts_kx_MFVSyn__denit__MVF_Synthesis(none), -1);
  EXPECT_EQ(tts_kx_MFVSyn__reset__MVF_Synthesis(none), -1);
}

// Fails the first allocation of creation, then the second, and so on, until creation gets through
// without a failure. Each failed attempt must return -1, leave the handle null and free all its
// blocks.
TEST_F(MfvTest, FaultSweepOverCreation) {
  const HmexTable t = kxtools::GeneratedHmex(3, 32, 9);
  const size_t live = heap.LiveBlocks();
  for (long k = 1;; ++k) {
    // The reader is opened before the failure is armed, so its own allocations are not counted in
    // k.
    ASSERT_NE(Open(t), nullptr);
    heap.FailAt(k);
    const TAMR_S32 r =
        tts_kx_MFVSyn__init__MVF_Synthesis(&syn, res.Record(), &settings, reader, 5, 24, 0, 16000, 3, "");
    heap.FailAt(0);
    // The reader is closed before the live blocks are compared with the count taken before it was
    // opened, otherwise its memory would look like a leak.
    CloseReader();
    if (!heap.Failed() || r == 0) {
      ASSERT_EQ(r, 0);
      // At least five failing allocations must have been swept, so a sweep that never fires cannot
      // pass.
      EXPECT_GT(k, 5);
      break;
    }
    EXPECT_EQ(r, -1) << k;
    EXPECT_EQ(syn, nullptr) << k;
    ASSERT_EQ(heap.LiveBlocks(), live) << "failure " << k << "\n" << heap.LeakReport();
    ASSERT_LT(k, 200);
  }
  // The synthesiser of the last round must work although its reader is already closed.
  EXPECT_EQ(Frame(6400, Flat(24, 6), 3000), 80);
}

TEST_F(MfvTest, ResetGivesTheFirstSynthesisAgain) {
  ASSERT_EQ(Make(kxtools::GeneratedHmex(4, 48, 17)), 0);
  std::vector<TAMR_S32> c = Flat(24, 6.0);
  for (int i = 1; i <= 24; ++i) c[i] = (TAMR_S32)(0.3 * std::pow(0.7, i) * (1 << 22));
  auto run = [&](std::vector<TAMR_S16> *pcm) {
    // The sequence passes through voiced, unvoiced and voiced frames with large period changes, so
    // carry, noise, filter and glide state are all in use when the reset comes.
    const TAMR_S32 f0s[] = {6400, 6600, 0, 0, 9000, 2000, 16000};
    for (TAMR_S32 f0 : f0s) Frame(f0, c, f0 ? 3500 : 0, pcm);
  };
  std::vector<TAMR_S16> first, second, third;
  run(&first);
  ASSERT_EQ(tts_kx_MFVSyn__reset__MVF_Synthesis(&syn), 0);
  EXPECT_EQ(syn->exc.u32Seed, 1u);
  EXPECT_EQ(syn->exc.s32CacheEntry, -1);
  EXPECT_EQ(syn->s32Beyond, 0);
  // The first frame after a reset must start from the default period, or it would glide from the
  // last F0 of the previous run.
  EXPECT_EQ(syn->s32PrevPeriod_Q6, syn->s32DefaultPeriod_Q6);
  run(&second);
  EXPECT_EQ(first, second);
  // A fresh synthesiser says the same.
  ASSERT_EQ(Make(kxtools::GeneratedHmex(4, 48, 17)), 0);
  run(&third);
  EXPECT_EQ(first, third);
  // Two silent runs would also be equal, so the output must contain something.
  long energy = 0;
  for (TAMR_S16 s : first) energy += std::abs((int)s);
  EXPECT_GT(energy, 0);
}

// The reciprocal is 2^31 / rate, rounded: 134217.7 becomes 134218 at 16000. At 44100 the rate is
// still accepted but the reciprocal is 0.
TEST(MfvHelpers, SamplingConversions) {
  wave_t w{};
  const struct {
    TAMR_S32 rate, recip;
  } rates[] = {{8000, 268435}, {11025, 194783}, {12000, 178957}, {16000, 134218}, {22050, 97392}, {44100, 0}};
  for (const auto &r : rates) {
    ASSERT_EQ(tts_kx_wave_t__setSampleRateHz(&w, r.rate), 0);
    EXPECT_EQ(w.s32Recip, r.recip) << r.rate;
    EXPECT_EQ(w.s32HalfRate, r.rate / 2);
    EXPECT_EQ(tts_kx_wave_t__sampleRateHz(&w), r.rate);
  }
  EXPECT_EQ(tts_kx_wave_t__setSampleRateHz(&w, 0), -1);
  tts_kx_wave_t__setSampleRateHz(&w, 16000);
  EXPECT_EQ(tts_kx_wave_t__convertFromF0ToTp(&w, 6400), 10240);
  // F0 of 0 marks an unvoiced frame and gives period 0 instead of a division by zero.
  EXPECT_EQ(tts_kx_wave_t__convertFromF0ToTp(&w, 0), 0);
  EXPECT_EQ(tts_kx_wave_t__convertFromF0ToTp(&w, 16000), 4096);
  // The period is rate · 4096 / F0, truncated: 17066.67 becomes 17066, the jump threshold seen
  // above.
  EXPECT_EQ(tts_kx_wave_t__convertFromF0ToTp(&w, 3840), 17066);
  EXPECT_EQ(tts_kx_wave_t__convertFromF0ToTp_SR(2560, 22050), 35280);
  EXPECT_EQ(tts_kx_wave_t__convertFromTpToF0(&w, 10240), 6400);
  EXPECT_EQ(tts_kx_wave_t__convertFromMsecToTp(&w, 5) >> 6, 80);
}

TEST(MfvHelpers, VectorsAreZeroedAndFreedOnce) {
  kxtest::TestHeap heap;
  vect_t v{};
  vect_qs_t q{};
  ASSERT_EQ(tts_kx_vect_t__createVect(heap.Engine(), &v, 7), 0);
  ASSERT_EQ(tts_kx_vect_t__createVect_qs(heap.Engine(), &q, 3), 0);
  EXPECT_EQ(v.length, 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(v.data[i], 0);
  EXPECT_EQ(tts_kx_vect_t__deleteVect(&v), 0);
  // The second delete is refused, so the first must leave the vector marked as empty.
  EXPECT_EQ(tts_kx_vect_t__deleteVect(&v), -1);
  EXPECT_EQ(tts_kx_vect_t__deleteVect_qs(&q), 0);
  EXPECT_EQ(tts_kx_vect_t__deleteVect_qs(&q), -1);
  EXPECT_EQ(tts_kx_vect_t__createVect(heap.Engine(), &v, 0), -1);
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_vect_t__createVect(heap.Engine(), &v, 4), -1);
  // After a failed allocation the pointer is null, so the vector does not refer to memory it does
  // not own.
  EXPECT_EQ(v.data, nullptr);
}

// The result is a mantissa m of at least 2^30 and an exponent k, standing for m · 2^(k - 31). For
// input 0 that is 2^30 with k = 1, exactly 1.
TEST(MfvHelpers, ExponentialAgainstExp) {
  for (double x : {0.0, 0.25, 0.5, 1.0, 2.718, 10.5, 33.3, 64.0, 100.0, 127.99}) {
    TAMR_S32 k = 0;
    // The input is unsigned Q25: 127.99 needs all 32 bits and would overflow a signed value.
    const TAMR_U32 in = (TAMR_U32)std::llround(x * 33554432.0);
    const TAMR_S32 m = tts_kx_exp_S7_25(in, &k);
    EXPECT_GE(m, 1 << 30) << x;
    const double got = std::ldexp((double)m, k - 31);
    // The reference drops the low ten bits of the input, leaving Q15, so the tolerance covers only
    // the error of the function beyond that truncation.
    const double want = std::exp(std::ldexp(std::floor(in / 1024.0), -15));
    EXPECT_NEAR(got / want, 1.0, 2e-3) << x;
  }
  TAMR_S32 k = 0;
  EXPECT_EQ(tts_kx_exp_S7_25(0, &k), 1 << 30);
  EXPECT_EQ(k, 1);
}

}  // namespace
