// The demo parametric voices end to end through the public functions:
// "demo-bet3" (harmonic vocoder) and "demobet3m" (mixed excitation),
// trained from the demovox recording, speak a paragraph through select/bet3
// and synth/bet3 at 16000 Hz; the speech is non-silent, about 60 ms a
// phone, pitched within 30 % of the recording's median f0, with WORD and
// PHONEME marks in text order inside the audio; the public rate, pitch and
// volume settings shorten it, raise its pitch and lower its level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "demo_engine.h"
#include "test_install.h"
#include "tools/usel_builder.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

const char *const kParagraph =
    "Good morning, and welcome. This is a test of the speech voice. The quick brown fox jumps over the lazy dog. "
    "Hello world, one two three.";

struct Spoken {
  std::vector<int16_t> samples;
  std::vector<kxtest::DemoMark> marks;
};

bool Built() {
  return kxtest::DemoComponentBuilt("select/bet3") && kxtest::DemoComponentBuilt("synth/bet3") &&
         kxtest::DemoComponentBuilt("pp/word_parser");
}

Spoken Speak(const char *voice, std::vector<KX_PARAM> extra = {}) {
  kxtest::DemoEngine e(KX_DEMO_DIR);
  EXPECT_TRUE(e.Loaded());
  extra.push_back(kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007));
  EXPECT_EQ(e.Open(voice, 16, extra), 0u) << e.Diagnostics();
  EXPECT_EQ(e.Speak(kParagraph), 0u) << e.Diagnostics();
  EXPECT_TRUE(e.ended);
  return Spoken{e.samples, e.marks};
}

double Rms(const std::vector<int16_t> &s) {
  double sum = 0;
  for (int16_t v : s) sum += (double)v * v;
  return s.empty() ? 0 : std::sqrt(sum / s.size());
}

// Median f0 of the voiced 50 ms windows, by autocorrelation, the same
// measure for the voices and for the recording they were trained from.
double F0(const std::vector<int16_t> &x) {
  const size_t w = 800;
  std::vector<double> f0;
  for (size_t at = 0; at + w + 400 <= x.size(); at += w) {
    const std::vector<int16_t> part(x.begin() + (long)at, x.begin() + (long)(at + w));
    if (Rms(part) < 50) continue;
    double best = 0, energy = 0;
    size_t lag = 0;
    for (size_t i = 0; i < w; ++i) energy += (double)x[at + i] * x[at + i];
    for (size_t l = 16000 / 400; l <= 16000 / 60; ++l) {
      double c = 0;
      for (size_t i = 0; i < w; ++i) c += (double)x[at + i] * x[at + i + l];
      if (c > best) {
        best = c;
        lag = l;
      }
    }
    if (lag != 0 && best > 0.3 * energy) f0.push_back(16000.0 / (double)lag);
  }
  if (f0.empty()) return 0;
  std::sort(f0.begin(), f0.end());
  return f0[f0.size() / 2];
}
double F0(const Spoken &s) { return F0(s.samples); }

// The recording's median f0 over its first minute.
double RecordingF0() {
  std::vector<int16_t> samples;
  unsigned rate = 0;
  std::string error;
  EXPECT_TRUE(kxtools::ParseUselWav(kxtest::ReadFile(std::string(KX_DEMO_SPEECH_DIR) + "/demovox.wav"), &samples,
                                    &rate, &error))
      << error;
  EXPECT_EQ(rate, 16000u);
  if (samples.size() > 60 * 16000) samples.resize(60 * 16000);
  return F0(samples);
}

class Bet3Speech : public ::testing::TestWithParam<const char *> {};

TEST_P(Bet3Speech, AParagraphIsSpeechWithMarksInOrder) {
  if (!Built()) GTEST_SKIP() << "the parametric back end or the front end is not built";
  const Spoken s = Speak(GetParam());
  const std::string text = kParagraph;
  size_t words = 0, phones = 0, lastDest = 0, lastWord = 0;
  for (const kxtest::DemoMark &m : s.marks) {
    if (m.type == KX_MRK_WORD) {
      ASSERT_LT(m.srcPos, text.size());
      EXPECT_TRUE(std::isalpha((unsigned char)text[m.srcPos])) << m.srcPos;
      EXPECT_TRUE(words == 0 || m.srcPos > lastWord);
      lastWord = m.srcPos;
      ++words;
    } else if ((TAMR_U32)m.type == 0x10000) {
      if (m.text != "#") ++phones;
    } else {
      continue;
    }
    EXPECT_GE(m.destPos, lastDest);
    EXPECT_LE(m.destPos, s.samples.size());
    lastDest = m.destPos;
  }
  EXPECT_EQ(words, 26u);
  ASSERT_GT(phones, 40u);
  const double seconds = s.samples.size() / 16000.0, expected = 0.060 * (double)phones;
  EXPECT_GT(seconds, expected / 2);
  EXPECT_LT(seconds, expected * 2);
  EXPECT_GT(Rms(s.samples), 100);
  const double recorded = RecordingF0();
  ASSERT_GT(recorded, 60);
  EXPECT_NEAR(F0(s) / recorded, 1.0, 0.3) << F0(s) << " Hz against " << recorded << " Hz";
}

TEST_P(Bet3Speech, RatePitchAndVolumeSettings) {
  if (!Built()) GTEST_SKIP() << "the parametric back end or the front end is not built";
  const Spoken normal = Speak(GetParam());
  const Spoken fast = Speak(GetParam(), {kxtest::NumberParam(KX_PARAM_SPEECHRATE, 200)});
  const Spoken high = Speak(GetParam(), {kxtest::NumberParam(KX_PARAM_PITCH, 150)});
  const Spoken soft = Speak(GetParam(), {kxtest::NumberParam(KX_PARAM_VOLUME, 50)});
  ASSERT_GT(normal.samples.size(), 16000u);
  EXPECT_NEAR((double)fast.samples.size() / normal.samples.size(), 0.5, 0.1);
  EXPECT_NEAR(F0(high) / F0(normal), 1.5, 0.15);
  EXPECT_NEAR((double)high.samples.size() / normal.samples.size(), 1.0, 0.1);
  EXPECT_LT(Rms(soft.samples), 0.6 * Rms(normal.samples));
}

INSTANTIATE_TEST_SUITE_P(Voices, Bet3Speech, ::testing::Values("demo-bet3", "demobet3m"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           std::string n = i.param;
                           for (char &c : n) c = std::isalnum((unsigned char)c) ? c : '_';
                           return n;
                         });

}  // namespace

#endif  // KX_DEMO_SPEECH_DIR
