// The epoch marker on signals with known periods: tones and pulse trains
// give one voiced mark per period at the period's spacing, silence and noise
// none, and the marks cover the whole signal in order.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tools/epoch_marker.h"

namespace {

using kxtools::EpochMark;
using kxtools::EpochOptions;

constexpr unsigned kRate = 16000;
constexpr double kPi = 3.14159265358979323846;

// A voiced signal of f0 with two harmonics, or a decaying pulse per period
// (closer to a glottal excitation).
std::vector<int16_t> Voiced(double f0, double seconds, bool pulses, double amplitude = 8000) {
  const size_t n = (size_t)(seconds * kRate);
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = (double)i / kRate;
    double v;
    if (pulses) {
      const double phase = std::fmod(t * f0, 1.0) / f0;  // seconds since the pulse
      v = std::exp(-phase * 900) * std::cos(2 * kPi * 700 * phase);
    } else {
      v = 0.6 * std::sin(2 * kPi * f0 * t) + 0.3 * std::sin(2 * kPi * 2 * f0 * t) + 0.1 * std::sin(2 * kPi * 3 * f0 * t);
    }
    s[i] = (int16_t)std::lround(amplitude * v);
  }
  return s;
}

std::vector<int16_t> Noise(double seconds, unsigned seed, double amplitude = 6000) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-amplitude, amplitude);
  std::vector<int16_t> s((size_t)(seconds * kRate));
  for (auto &v : s) v = (int16_t)std::lround(d(rng));
  return s;
}

std::vector<uint32_t> VoicedSpacings(const std::vector<EpochMark> &marks) {
  std::vector<uint32_t> out;
  for (size_t i = 1; i < marks.size(); ++i)
    if (marks[i].voiced && marks[i - 1].voiced) out.push_back(marks[i].sample - marks[i - 1].sample);
  return out;
}

void ExpectOrdered(const std::vector<EpochMark> &marks, size_t length) {
  for (size_t i = 1; i < marks.size(); ++i) ASSERT_GT(marks[i].sample, marks[i - 1].sample) << i;
  if (!marks.empty()) {
    EXPECT_LT(marks.back().sample, length);
  }
}

TEST(EpochMarker, OneMarkPerPeriodOfTonesAndPulseTrains) {
  const struct {
    double f0;
    bool pulses;
  } cases[] = {{90, false}, {150, false}, {220, false}, {320, false}, {110, true}, {175, true}, {260, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.f0 << " Hz" << (c.pulses ? " pulses" : " tone"));
    const std::vector<int16_t> s = Voiced(c.f0, 0.5, c.pulses);
    const std::vector<EpochMark> marks = kxtools::MarkEpochs(s, EpochOptions{});
    ExpectOrdered(marks, s.size());
    const std::vector<uint32_t> spacing = VoicedSpacings(marks);
    const double period = kRate / c.f0;
    // The edges of the signal may lack a period or two; every spacing is
    // the period within a sample and a half.
    EXPECT_NEAR((double)spacing.size(), 0.5 * c.f0, 4.0);
    for (uint32_t d : spacing) EXPECT_NEAR(d, period, 1.5);
    EXPECT_NEAR(kxtools::EpochF0(marks, 1600, 6400, kRate), c.f0, c.f0 * 0.02);
  }
}

// Without voicing the marks are evenly spaced and unvoiced, from the start
// of the signal to its end.
TEST(EpochMarker, SilenceAndNoiseGetEvenUnvoicedMarks) {
  for (const std::vector<int16_t> &s : {std::vector<int16_t>(8000, 0), Noise(0.5, 7), Noise(0.5, 8, 300)}) {
    const std::vector<EpochMark> marks = kxtools::MarkEpochs(s, EpochOptions{});
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(marks.front().sample, 0u);
    for (const EpochMark &m : marks) EXPECT_FALSE(m.voiced) << m.sample;
    for (size_t i = 1; i < marks.size(); ++i) EXPECT_EQ(marks[i].sample - marks[i - 1].sample, kRate / 100);
    EXPECT_GE(marks.back().sample + kRate / 100, s.size() - kRate / 200);
    EXPECT_EQ(kxtools::EpochF0(marks, 0, (uint32_t)s.size(), kRate), 0.0);
  }
  EXPECT_TRUE(kxtools::MarkEpochs({}, EpochOptions{}).empty());
}

// Noise, a tone, noise, a tone an octave up: voiced marks only inside the
// tones (a frame of slack at the edges), at each tone's own period.
TEST(EpochMarker, VoicedMarksFollowTheVoicedStretches) {
  std::vector<int16_t> s = Noise(0.2, 3);
  const size_t toneA = s.size();
  const auto a = Voiced(120, 0.3, true);
  s.insert(s.end(), a.begin(), a.end());
  const size_t noiseB = s.size();
  const auto n = Noise(0.2, 4);
  s.insert(s.end(), n.begin(), n.end());
  const size_t toneB = s.size();
  const auto b = Voiced(240, 0.3, true);
  s.insert(s.end(), b.begin(), b.end());
  const std::vector<EpochMark> marks = kxtools::MarkEpochs(s, EpochOptions{});
  ExpectOrdered(marks, s.size());
  const size_t slack = kRate / 50;
  size_t inA = 0, inB = 0;
  for (const EpochMark &m : marks) {
    if (!m.voiced) continue;
    const bool a1 = m.sample + slack >= toneA && m.sample < noiseB + slack;
    const bool b1 = m.sample + slack >= toneB;
    EXPECT_TRUE(a1 || b1) << m.sample;
    inA += a1;
    inB += b1;
  }
  EXPECT_NEAR((double)inA, 0.3 * 120, 4);
  EXPECT_NEAR((double)inB, 0.3 * 240, 6);
  EXPECT_NEAR(kxtools::EpochF0(marks, (uint32_t)toneA, (uint32_t)noiseB, kRate), 120, 3);
  EXPECT_NEAR(kxtools::EpochF0(marks, (uint32_t)toneB, (uint32_t)s.size(), kRate), 240, 5);
}

TEST(EpochMarker, MarkTextRoundTripAndRefusals) {
  const std::vector<EpochMark> marks{{0, false}, {160, true}, {293, true}, {4000000000u, false}};
  std::vector<EpochMark> back;
  std::string error;
  ASSERT_TRUE(kxtools::ParseEpochMarks(kxtools::EpochMarkText(marks), &back, &error)) << error;
  ASSERT_EQ(back.size(), marks.size());
  for (size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(back[i].sample, marks[i].sample);
    EXPECT_EQ(back[i].voiced, marks[i].voiced);
  }
  for (const char *bad : {"10 X\n", "10\n", "10 V extra\n", "-1 V\n", "4294967296 V\n", "20 V\n10 V\n", "5 V\n5 U\n"}) {
    EXPECT_FALSE(kxtools::ParseEpochMarks(bad, &back, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
