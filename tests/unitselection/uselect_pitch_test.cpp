// Target pitch: the hertz table, the smoothing of a contour on the
// scaled-log scale, and the factors of a phrase from the units' own pitch,
// over a voice of hand-made unit records.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "uselect_fixture.h"

namespace {

using useltest::SearchTest;

TEST(UselectPitch, ScaledLogToHz) {
  const struct {
    unsigned index, hz;
  } rows[] = {{0, 0}, {1, 37}, {30, 55}, {75, 99}, {90, 122}, {150, 270}, {200, 527}, {243, 934}, {255, 1097}};
  for (const auto &r : rows) EXPECT_EQ(ScaledLogToHz[r.index], r.hz) << r.index;
  for (unsigned i = 1; i < 256; ++i) {
    if (i == 243) continue;  // one below its rounded value
    EXPECT_EQ(ScaledLogToHz[i], (TAMR_U16)std::lround(36.6 * std::exp(i / 75.0))) << i;
  }
  // Bytes up to 90 are no pitch, bytes above 175 stop at the table's end.
  const struct {
    TAMR_U32 byte, index;
  } bytes[] = {{0, 0}, {1, 0}, {89, 0}, {90, 0}, {91, 3}, {120, 90}, {175, 255}, {176, 255}, {255, 255}};
  for (const auto &b : bytes) EXPECT_EQ(tts_kx_uselect_PitchIndex(b.byte), b.index) << b.byte;
}

TEST(UselectPitch, SmoothingJoinsNeighboursAndKeepsALoneUnit) {
  kxtest::TestHeap heap;
  // Three voiced units: the boundaries of the least-squares contour.
  std::vector<TAMR_S32> v = {90, 100, 110, 120, 60, 70};
  ASSERT_EQ(tts_kx_smooth_f0(heap.Engine(), v.data(), 3, 2), 0u);
  EXPECT_EQ(v, (std::vector<TAMR_S32>{83, 90, 90, 90, 90, 90}));
  // A voiced unit between unvoiced ones keeps its values exactly.
  v = {0, 0, 90, 120, 0, 0};
  ASSERT_EQ(tts_kx_smooth_f0(heap.Engine(), v.data(), 3, 2), 0u);
  EXPECT_EQ(v[2], 90);
  EXPECT_EQ(v[3], 120);
  // No memory for the work arrays: the values stay.
  v = {90, 100, 110, 120};
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_smooth_f0(heap.Engine(), v.data(), 2, 2), KX_USEL_ERR_NO_MEMORY);
  EXPECT_EQ(v, (std::vector<TAMR_S32>{90, 100, 110, 120}));
}

// A voice whose units have the given pitch bytes (record mode 2: bytes 4
// and 5), one unit per half of phones "#a" recorded as "#a#".
class Factors : public SearchTest {
 protected:
  std::vector<uint32_t> index;  // laid-out index of each unit
  void Voice(const std::vector<std::pair<uint8_t, uint8_t>> &pitches) {
    kxtools::UselVoiceSpec spec = kxtools::UselMinimalVoice();
    std::vector<kxtools::UselUnitSpec> units;
    for (size_t i = 0; i < pitches.size(); ++i) {
      kxtools::UselUnitSpec u;
      u.phone = 'a';
      u.right = i % 2 == 1;
      u.features = "##";
      u.record = std::string{(char)pitches[i].first, (char)pitches[i].second, 0, 0};
      units.push_back(u);
    }
    index = kxtools::UselLayOutUnits(spec, units);
    Use(Load(spec), 10);
    Input(std::string(pitches.size() / 2, 'a'));
  }
  // The phrase over every position, the unit ids in order and the pitch
  // bytes the search would have found.
  std::vector<TAMR_U16> Run(const std::vector<std::pair<uint8_t, uint8_t>> &pitches) {
    Voice(pitches);
    for (size_t i = 0; i < pitches.size(); ++i) {
      ids[i] = (TAMR_S32)index[i];
      pitch[2 * i] = pitches[i].first;
      pitch[2 * i + 1] = pitches[i].second;
    }
    std::vector<TAMR_U16> f(2 * pitches.size());
    EXPECT_EQ(tts_kx_uselect_PitchFactors(&s, 0, (TAMR_S32)pitches.size() / 2 - 1, f.data()), 0u);
    return f;
  }
};

TEST_F(Factors, UnvoicedPhrasesAndALoneVoicedUnitKeepTheirPitch) {
  EXPECT_EQ(Run({{0, 0}, {80, 90}, {0, 50}, {0, 0}}), std::vector<TAMR_U16>(8, 1000));
  // Bytes 120 and 130 (indexes 90 and 120) between unvoiced units.
  EXPECT_EQ(Run({{0, 0}, {120, 130}, {0, 0}, {0, 0}}), std::vector<TAMR_U16>(8, 1000));
}

TEST_F(Factors, FactorsFollowTheContourWithinTheirRange) {
  // Indexes (90, 99), (111, 120), (60, 69), unvoiced: the contour runs
  // 85, 91, 90, 89; the start of unit 2 would move 82 Hz to 122 Hz, beyond
  // the range, and the last unit's end is never moved.
  EXPECT_EQ(Run({{120, 123}, {127, 130}, {110, 113}, {0, 0}}),
            (std::vector<TAMR_U16>{934, 897, 763, 1000, 1000, 1000, 1000, 1000}));
}

TEST_F(Factors, OutliersLeaveTheContour) {
  // Index 3 (byte 91) lies below half the mean and is dropped before the
  // smoothing, so unit 1 bends towards its neighbours alone.
  EXPECT_EQ(Run({{100, 121}, {121, 101}, {121, 100}, {0, 0}}),
            (std::vector<TAMR_U16>{1000, 1174, 1174, 1263, 1000, 1000, 1000, 1000}));
}

TEST_F(Factors, PitchBytesOutsideTheTable) {
  Voice({{95, 120}, {200, 255}, {60, 0}, {0, 0}});
  TAMR_U32 start = 0, end = 0;
  ASSERT_EQ(tts_kx_get_f0(&s, index[1], &start, &end), 0u);
  EXPECT_EQ(start, 1097u);  // bytes past 175 count as 175
  EXPECT_EQ(end, 1097u);
  ASSERT_EQ(tts_kx_get_f0(&s, index[0], &start, &end), 0u);
  EXPECT_EQ(start, ScaledLogToHz[15]);
  EXPECT_EQ(end, ScaledLogToHz[90]);
  ASSERT_EQ(tts_kx_get_f0(&s, index[2], &start, &end), 0u);
  EXPECT_EQ(start, 0u);  // bytes up to 90 are no pitch
  EXPECT_EQ(end, 0u);
}

}  // namespace
