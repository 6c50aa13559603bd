// The polyphone joins: windows, the best-offset search, the overlap-add,
// the plosive fades and the output volume, over hand-made signals.
#include "backend/waveform/synthesiser/poly_concat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "backend/waveform/dsp/vol.h"
#include "test_heap.h"

namespace {

// The fixed seed makes each run repeat the same samples. Both bounds are inclusive, so amplitude
// must lie in 0 to 32767 for the cast to keep the value.
std::vector<TAMR_S16> Noise(size_t n, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<TAMR_S16> v(n);
  for (auto &s : v) s = (TAMR_S16)d(rng);
  return v;
}

// Holds a created join record for one test. heap is declared before c and outlives the destructor
// body, so Delete runs while the heap still exists.
struct Concat {
  kxtest::TestHeap heap;
  PolyCodecInfo info{};
  PolyConcat c{};
  Concat() {
    tts_kx_xi_CodecInfo__Default(&info);
    EXPECT_EQ(tts_kx_rho_Concat__Create(&c, heap.Engine(), &info), 0u);
  }
  ~Concat() { EXPECT_EQ(tts_kx_rho_Concat__Delete(&c), 0u); }
};

TEST(PolyConcat, TheRecordHoldsTheJoinBuffersAt22050HzOnly) {
  Concat k;
  EXPECT_EQ(k.c.prevTail.capacity, 660);
  EXPECT_EQ(k.c.newHead.capacity, 660);
  EXPECT_EQ(k.c.pending.capacity, 1100);
  EXPECT_EQ(k.c.decodeBuf.capacity, 660);
  EXPECT_EQ(k.c.windowLength, 221);
  const TAMR_S32 joins[] = {110, 220, 440, 660};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(k.info.joinLengths[j], joins[j]);

  kxtest::TestHeap heap;
  PolyCodecInfo info{};
  tts_kx_xi_CodecInfo__Default(&info);
  info.sampleRate = 16000;
  PolyConcat c{};
  EXPECT_EQ(tts_kx_rho_Concat__Create(&c, heap.Engine(), &info), 0x81002012u);
  info.sampleRate = 22050;
  // Fails the first four allocations in turn. A refused Create has to give back what it had
  // already allocated, hence the zero live blocks. FailAt(0) ends the failure before the next
  // round.
  for (long n = 1; n <= 4; ++n) {
    heap.FailAt(n);
    EXPECT_EQ(tts_kx_rho_Concat__Create(&c, heap.Engine(), &info), 0x8100200au) << n;
    heap.FailAt(0);
    EXPECT_EQ(heap.LiveBlocks(), 0u) << n;
  }
  EXPECT_EQ(tts_kx_rho_Concat__Delete(nullptr), 0x81002006u);
}

TEST(PolyConcat, WindowsAreFallingRaisedCosinesInQ30) {
  PolyConcat c{};
  // Three of the lengths are rate / 100 + 1, as 22050 gives 221, but 11025 has 113 and not 111.
  struct Case {
    TAMR_S32 rate, points;
  } cases[] = {{8000, 81}, {11025, 113}, {16000, 161}, {22050, 221}};
  for (const Case &w : cases) {
    ASSERT_EQ(tts_kx_rho_Concat__OverlapWindow__Init(&c, w.rate), 0u);
    ASSERT_EQ(c.windowLength, w.points);
    for (TAMR_S32 i = 0; i < w.points; ++i) {
      // Mirrored points add up to exactly 1.0 in Q30, so a falling and a rising weight taken from
      // the same window keep the level of two equal signals.
      EXPECT_EQ(c.window[i] + c.window[w.points - 1 - i], 1 << 30) << w.rate << " at " << i;
      if (i) {
        EXPECT_LT(c.window[i], c.window[i - 1]);
      }
    }
  }
  ASSERT_EQ(tts_kx_rho_Concat__OverlapWindow__Init(&c, 22050), 0u);
  // The ends stop short of 1.0 and 0: 1073728263 + 13561 = 1 << 30. The middle point is its own
  // mirror and so is exactly half, 1 << 29.
  EXPECT_EQ(c.window[0], 1073728263);
  EXPECT_EQ(c.window[110], 536870912);
  EXPECT_EQ(c.window[220], 13561);
  // A refused rate also clears the window that the 22050 call had set.
  EXPECT_EQ(tts_kx_rho_Concat__OverlapWindow__Init(&c, 44100), 0x81002000u);
  EXPECT_EQ(c.window, nullptr);
}

TEST(PolyConcat, IntegerSquareRoot) {
  // Roots are rounded down, as 15 gives 3 and 125 gives 11, except that 0 gives 1. The inputs
  // around 1 << 32 need a 64-bit argument.
  const uint64_t in[] = {0, 1, 2, 3, 4, 15, 16, 125, 0x1FFFFFE, 0xFFFFFFFFull, 0x100000000ull, 1ull << 40};
  const TAMR_U32 want[] = {1, 1, 1, 1, 2, 3, 4, 11, 5792, 65535, 65536, 1u << 20};
  for (size_t k = 0; k < sizeof in / sizeof in[0]; ++k) EXPECT_EQ(tts_kx_rho_Concat__sqrt(in[k]), want[k]) << in[k];
}

TEST(PolyConcat, TheBestOffsetFindsWhereTheHeadRepeatsTheTail) {
  const std::vector<TAMR_S16> noise = Noise(660, 8000, 1);
  // Identical signals.
  EXPECT_EQ(tts_kx_rho_Concat__findbestmatch_fixed(noise.data(), noise.data()), 0);
  // The head repeats the tail 100 samples later.
  struct Case {
    TAMR_S32 lag;
    int headAmplitude;  // the head's samples are the tail's divided by this
    int tailAmplitude;
  } cases[] = {{100, 1, 8000}, {4, 1, 8000}, {200, 1, 8000}, {48, 1, 32767}, {100, 16, 8000}};
  for (const Case &c : cases) {
    const std::vector<TAMR_S16> tail = Noise(660, c.tailAmplitude, 2);
    // Only the first lag samples keep this noise, at an eighth of the repeat's level. In the last
    // case that is 8000 / 16 / 8 = 62 against a repeat of up to 500.
    std::vector<TAMR_S16> head = Noise(660, c.tailAmplitude / c.headAmplitude / 8, 3);
    for (TAMR_S32 k = 0; k + c.lag < 660; ++k) head[c.lag + k] = (TAMR_S16)(tail[k] / c.headAmplitude);
    EXPECT_EQ(tts_kx_rho_Concat__findbestmatch_fixed(head.data(), tail.data()), c.lag)
        << "lag " << c.lag << ", tail amplitude " << c.tailAmplitude;
  }
  // A loud tail against a quiet head (no common scale): the full-rate
  // correlation of 440 products leaves 32 bits, the search still finds the
  // repeat.
  const std::vector<TAMR_S16> loud = Noise(660, 32767, 4);
  std::vector<TAMR_S16> head(660, 0);
  for (TAMR_S32 k = 0; k + 100 < 660; ++k) head[100 + k] = (TAMR_S16)(loud[k] / 64);
  // The products average about 32767 * 32767 / 3 / 64, or 5.6 million, so 440 of them come to
  // about 2.46 billion, above the 32-bit limit of 2147483647. The sum itself is taken in 64 bits.
  int64_t sum = 0;
  for (int j = 0; j < 440; ++j) sum += (int64_t)head[100 + j] * loud[j];
  ASSERT_GT(sum, std::numeric_limits<int32_t>::max()) << "the fixture must overflow a 32-bit sum";
  EXPECT_EQ(tts_kx_rho_Concat__findbestmatch_fixed(head.data(), loud.data()), 100);
  // A silent head: the energy floor keeps the score defined.
  const std::vector<TAMR_S16> zero(660, 0);
  EXPECT_EQ(tts_kx_rho_Concat__findbestmatch_fixed(zero.data(), noise.data()), 0);
  std::vector<TAMR_S16> quiet(660, 0);
  quiet[300] = 3;  // below the floor
  EXPECT_EQ(tts_kx_rho_Concat__findbestmatch_fixed(quiet.data(), zero.data()), 0);
}

TEST(PolyConcat, OverlapAndPlosiveFades) {
  Concat k;
  const TAMR_S32 *w = k.c.window;
  // Overlap-add of a constant tail and head keeps the constant.
  std::vector<TAMR_S16> tail(660, 20000), head(660, 20000);
  // The result is written over the tail. The two weights at a sample add up to 1.0, so 20000 comes
  // back within the one unit that rounding may cost.
  tts_kx_rho_Concat__WindowsOverlap_wsola(&k.c, tail.data(), head.data());
  for (int i = 0; i < 220; ++i) EXPECT_NEAR(tail[i], 20000, 1) << i;
  EXPECT_EQ(tail[220], 20000) << "beyond the overlap untouched";
  // Tail alone fades out, head alone fades in.
  std::vector<TAMR_S16> t2(660, 10000), h2(660, 0);
  tts_kx_rho_Concat__WindowsOverlap_wsola(&k.c, t2.data(), h2.data());
  // 1 << 29 is half a unit in Q30, so the shift rounds to nearest: window[0] gives 9999.87, stored
  // as 10000.
  EXPECT_EQ(t2[0], (TAMR_S16)((int64_t(w[0]) * 10000 + (1 << 29)) >> 30));
  EXPECT_EQ(t2[219], (TAMR_S16)((int64_t(w[219]) * 10000 + (1 << 29)) >> 30));
  // Full-scale signals never wrap.
  std::vector<TAMR_S16> t3(660, 32767), h3(660, 32767);
  tts_kx_rho_Concat__WindowsOverlap_wsola(&k.c, t3.data(), h3.data());
  for (int i = 0; i < 220; ++i) EXPECT_GT(t3[i], 32700) << i;

  // The closure fades over 220 samples with the falling window.
  std::vector<TAMR_S16> closure(660, 16384);
  tts_kx_rho_Concat__fade_out_closure(&k.c, closure.data());
  for (int i = 0; i < 220; ++i) EXPECT_EQ(closure[i], (TAMR_S16)((int64_t(w[i]) * 16384 + (1 << 29)) >> 30)) << i;
  EXPECT_EQ(closure[220], 16384);
  // The burst's 44 samples rise over window points 220, 215, ..., 5.
  std::vector<TAMR_S16> burst(660, 16384);
  // The stride is 220 / 44 = 5, which spreads the rise over the short burst. The first sample is
  // scaled by 13561 / 2^30 and rounds to 0; the last uses window[5].
  tts_kx_rho_Concat__fade_in_burst(&k.c, burst.data(), 44);
  for (int j = 0; j < 44; ++j)
    EXPECT_EQ(burst[j], (TAMR_S16)((int64_t(w[220 - 5 * j]) * 16384 + (1 << 29)) >> 30)) << j;
  EXPECT_EQ(burst[44], 16384) << "only the used samples";
  EXPECT_LT(burst[0], 300);
  EXPECT_GT(burst[43], 16000);
}

TEST(PolyConcat, VolumeScalesInQ15AndSaturates) {
  // Gains are Q15, where 32768 would be 1.0. Multiplying by the entry for 80 would turn 1000 into
  // 999, so the bit-exact case below needs the samples left alone.
  EXPECT_EQ(aVolPar2Amplif[80], 32767);
  EXPECT_EQ(aVolPar2Amplif[100], 65534);
  const std::vector<TAMR_S16> in = {1000, -1000, 32767, -32768, 20000, -20000, 1, 0};
  // Scaled values round down, towards minus infinity: at 100, 1000 * 65534 / 32768 is 1999.94 and
  // gives 1999, while -1000 gives -2000. Clipping is symmetric, at 32767 and -32767.
  struct Case {
    TAMR_U16 volume;
    std::vector<TAMR_S16> want;
  } cases[] = {
      {80, in},  // bit-exact
      {0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {100, {1999, -2000, 32767, -32767, 32767, -32767, 1, 0}},
      {150, {1999, -2000, 32767, -32767, 32767, -32767, 1, 0}},  // taken as 100
      {40, {250, -250, 8191, -8192, 5000, -5000, 0, 0}},
  };
  for (const Case &c : cases) {
    std::vector<TAMR_S16> s = in;
    tts_kx_rho_InOut__ApplyVolume(c.volume, s.data(), (TAMR_U32)s.size());
    EXPECT_EQ(s, c.want) << "volume " << c.volume;
  }
}

}  // namespace
