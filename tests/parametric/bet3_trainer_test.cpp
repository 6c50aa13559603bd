// The parametric voice trainer (tools/bet3_trainer): a generated recording
// (silence, a 200 Hz vowel of falling harmonics, a noise fricative) trains
// voices for both vocoders that the engine loads, and the models the engine
// reads back hold the labels' durations, the marks' f0, the voicing and
// the vowel's level and spectral slope; the cosine fit, the warpings and
// the f0 of the marks; settings and recordings that cannot make a voice.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "bet3_fixture.h"
#include "tools/bet3_trainer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr unsigned kRate = 16000;
constexpr double kF0 = 200;
// The vowel's harmonics: amplitude 3000 / h.
double Harmonic(unsigned h) { return 3000.0 / h; }

const char *const kRcc =
    "synth rcc\nvcfg FS 16000\nvcfg SAMPLE_RATE 16000\nvcfg FRAME_SIZE 5\nvcfg ORDER 24\nvcfg AMPPAR_SIZE 25\n";
const char *const kMlsa =
    "synth mlsa\nvcfg FS 16000\nvcfg SAMPLE_RATE 16000\nvcfg FRAME_SIZE 5\nvcfg VSYNTH -\nvcfg ORDER 24\n"
    "vcfg ALPHA 42\n";

// Three utterances of "# a s #": 100 ms pauses, a 250 ms vowel with voiced
// marks every period, a 150 ms noise with unvoiced marks.
kxtools::Bet3Recording Recording() {
  kxtools::Bet3Recording r;
  uint32_t seed = 12345;
  const auto noise = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return ((double)((seed >> 8) & 0xFFFF) / 65536.0 - 0.5) * 2;
  };
  for (unsigned u = 0; u < 3; ++u) {
    const auto add = [&](uint8_t phone, uint32_t length) {
      const uint32_t start = (uint32_t)r.samples.size();
      for (uint32_t i = 0; i < length; ++i) {
        double v = 0;
        if (phone == 'a') {
          for (unsigned h = 1; h * kF0 < 7800; ++h) v += Harmonic(h) * std::cos(2 * kPi * h * kF0 * i / kRate);
        } else if (phone == 's') {
          v = 1700 * noise();
        } else {
          v = 2 * noise();
        }
        r.samples.push_back((int16_t)std::lround(v));
      }
      kxtools::UselLabel l;
      l.utterance = u;
      l.phone = phone;
      l.start = start;
      l.end = start + length;
      r.labels.push_back(l);
      const uint32_t step = phone == 'a' ? (uint32_t)(kRate / kF0) : 160;
      for (uint32_t at = start; at < start + length; at += step) r.marks.push_back({at, phone == 'a'});
    };
    add('#', 1600);
    add('a', 4000);
    add('s', 2400);
    add('#', 1600);
  }
  return r;
}

class Bet3Trainer : public bet3test::VoiceTest, public ::testing::WithParamInterface<const char *> {};

// Rows: 1 '#', 2 'a', 3 's' (phones in byte order); states from 0.
TEST_P(Bet3Trainer, TheEngineReadsTheRecordingsDurationsPitchVoicingAndSpectrum) {
  const bool mlsa = std::string(GetParam()) == kMlsa;
  kxtools::Bet3TrainerReport report;
  const kxtools::Fix3VoiceSpec spec = kxtools::Bet3Train(Recording(), GetParam(), {}, &report);
  EXPECT_EQ(report.phones, 3u);
  EXPECT_EQ(report.labels, 12u);
  EXPECT_NEAR(report.medianF0, kF0, 1);
  EXPECT_EQ(spec.alphabet, "#as");
  EXPECT_EQ(spec.voicing, "-v-");
  Bet3Voice *voice = nullptr;
  ASSERT_EQ(Load(spec, &voice), 0u);
  const VData &d = voice->data;
  ASSERT_EQ(d.models.s32States, 5);

  // Durations: whole frames per state adding up to the label's length.
  for (const auto &[row, frames] : std::vector<std::pair<unsigned, double>>{{0, 20}, {1, 50}, {2, 30}}) {
    double total = 0;
    for (unsigned s = 0; s < 5; ++s) {
      TAMR_S32 mean = 0, variance = 0;
      ASSERT_EQ(tts_kx_dequantDur(&d.models.dur, row, s, &mean, &variance, 15), 0u);
      EXPECT_GE(mean, 1 << 15);
      total += mean / 32768.0;
    }
    EXPECT_NEAR(total, frames, 0.01) << "row " << row;
  }

  // Log F0 of the vowel's middle state, and the voicing weights.
  const QMsdModel *lf0 = d.models.apMsd[2];
  ASSERT_NE(lf0, nullptr);
  TAMR_S32 mean = 0, variance = 0, weight = 0;
  ASSERT_EQ(tts_kx_dequantMsd(lf0, 2, 1, 0, &mean, &variance, &weight, 20), 0u);
  EXPECT_NEAR(std::exp(mean / 1048576.0), kF0, 1);
  EXPECT_GT(variance, 0);
  EXPECT_GT(weight, 0.95 * 1048576);
  ASSERT_EQ(tts_kx_dequantMsd(lf0, 2, 2, 0, &mean, &variance, &weight, 20), 0u);
  EXPECT_LT(weight, 0.05 * 1048576);

  // The vowel's static spectrum in its middle state (natural-log units).
  std::vector<double> c(25);
  ASSERT_EQ(tts_kx_dequantEnergy(&d.models.cep, 4, 2, 0, &mean, nullptr, 16), 0u);
  c[0] = mean / 65536.0;
  for (unsigned dim = 1; dim <= 24; ++dim) {
    const unsigned sub = dim <= 16 ? 0 : 1, first = sub * 16;
    ASSERT_EQ(tts_kx_deVQSpectrum(&d.models.cep, &d.models.books, 4, 2, sub, dim - first - 1, 0, &mean, &variance, 16),
              0u);
    c[dim] = mean / 65536.0;
  }
  double power = 0;
  for (unsigned h = 1; h * kF0 < 7800; ++h) power += Harmonic(h) * Harmonic(h) / 2;
  const auto shape = [&](double hz) {
    double l = 0;
    const double theta = mlsa ? kxtools::Bet3AllPassWarp(hz, kRate, 0.42) : kxtools::Bet3MelWarp(hz, kRate);
    for (unsigned m = 1; m <= 24; ++m) l += c[m] * std::cos(m * theta);
    return mlsa ? l : 2 * l;  // natural log of the amplitude
  };
  // Harmonics 1 and 4 differ by a factor of four, 1 and 10 by ten.
  EXPECT_NEAR(shape(kF0) - shape(4 * kF0), std::log(4.0), 0.25);
  EXPECT_NEAR(shape(kF0) - shape(10 * kF0), std::log(10.0), 0.35);
  if (!mlsa) {
    EXPECT_NEAR(c[0], std::log(2 * power), 0.1);  // ln Σ A² of the PCM peaks
  }
}

INSTANTIATE_TEST_SUITE_P(Vocoders, Bet3Trainer, ::testing::Values(kRcc, kMlsa),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           return std::string(i.param) == kRcc ? "rcc" : "mlsa";
                         });

TEST(Bet3TrainerAnalysis, CosineSeriesAreRecoveredFromTheirSamples) {
  struct Case {
    double weight;
    std::vector<double> c;
  };
  for (const Case &k : std::vector<Case>{{1, {0.5, 1.2, -0.4, 0.1}}, {2, {-3, 0.7, 0.2, -0.05}}}) {
    std::vector<double> theta, value;
    for (unsigned i = 0; i <= 400; ++i) {
      const double t = kPi * i / 400;
      double y = k.c[0];
      for (unsigned m = 1; m < k.c.size(); ++m) y += k.weight * k.c[m] * std::cos(m * t);
      theta.push_back(t);
      value.push_back(y);
    }
    const std::vector<double> fit = kxtools::Bet3CosineFit(theta, value, 6, k.weight);
    ASSERT_EQ(fit.size(), 7u);
    for (unsigned m = 0; m < 7; ++m) EXPECT_NEAR(fit[m], m < k.c.size() ? k.c[m] : 0, 2e-3) << m;
  }
  EXPECT_EQ(kxtools::Bet3CosineFit({}, {}, 3, 1), std::vector<double>(4, 0.0));
}

TEST(Bet3TrainerAnalysis, WarpingsMapTheBandOntoZeroToPi) {
  for (unsigned rate : {16000u, 22050u}) {
    EXPECT_NEAR(kxtools::Bet3MelWarp(0, rate), 0, 1e-12);
    EXPECT_NEAR(kxtools::Bet3MelWarp(rate / 2.0, rate), kPi, 1e-9);
    EXPECT_NEAR(kxtools::Bet3AllPassWarp(0, rate, 0.42), 0, 1e-12);
    EXPECT_NEAR(kxtools::Bet3AllPassWarp(rate / 2.0, rate, 0.42), kPi, 1e-9);
  }
  // 1 kHz sits at 0.3389 π on the 16 kHz mel grid; the all-pass stretches
  // the low band: at a quarter of the rate, ω + 2 atan(0.42).
  EXPECT_NEAR(kxtools::Bet3MelWarp(1000, 16000) / kPi, std::log(1 + 1000 / 700.0) / std::log(1 + 8000 / 700.0), 1e-12);
  EXPECT_NEAR(kxtools::Bet3AllPassWarp(4000, 16000, 0.42), kPi / 2 + 2 * std::atan(0.42), 1e-9);
}

TEST(Bet3TrainerAnalysis, FrameF0ComesFromNeighbouringVoicedMarks) {
  // Voiced marks every 100 samples up to 1000, an unvoiced one at 1000,
  // voiced marks 300 samples apart (beyond 1/60 s) from 2000 on.
  std::vector<kxtools::EpochMark> marks;
  for (uint32_t at = 0; at < 1000; at += 100) marks.push_back({at, true});
  marks.push_back({1000, false});
  for (uint32_t at = 2000; at < 3000; at += 300) marks.push_back({at, true});
  const std::vector<double> f0 = kxtools::Bet3FrameF0(marks, 40, 80, 16000);
  ASSERT_EQ(f0.size(), 40u);
  EXPECT_DOUBLE_EQ(f0[0], 160);   // centre 40
  EXPECT_DOUBLE_EQ(f0[10], 160);  // centre 840
  EXPECT_EQ(f0[12], 0);           // 1000: between voiced 900 and unvoiced 1000
  EXPECT_EQ(f0[13], 0);           // 1080: after the unvoiced mark
  EXPECT_EQ(f0[27], 0);           // 2200: voiced marks too far apart
  EXPECT_EQ(f0[39], 0);           // past the last mark
}

TEST(Bet3TrainerAnalysis, SettingsAndRecordingsThatCannotMakeAVoiceAreRefused) {
  struct Case {
    const char *what;
    std::string settings;
    void (*edit)(kxtools::Bet3Recording &);
  };
  const std::vector<Case> cases = {
      {"no labels", kRcc, [](kxtools::Bet3Recording &r) { r.labels.clear(); }},
      {"no voiced mark", kRcc,
       [](kxtools::Bet3Recording &r) {
         for (kxtools::EpochMark &m : r.marks) m.voiced = false;
       }},
      {"rate other than the recording's", std::string(kRcc) + "vcfg FS 22050\n", nullptr},
      {"energy term missing from AMPPAR_SIZE", std::string(kRcc) + "vcfg AMPPAR_SIZE 24\n", nullptr},
      {"order too small", std::string(kMlsa) + "vcfg ORDER 1\n", nullptr},
      {"a settings line it cannot read", std::string(kRcc) + "vcfg\n", nullptr},
  };
  for (const Case &c : cases) {
    kxtools::Bet3Recording r = Recording();
    if (c.edit != nullptr) c.edit(r);
    EXPECT_THROW(kxtools::Bet3Train(r, c.settings, {}, nullptr), std::runtime_error) << c.what;
  }
}

}  // namespace
