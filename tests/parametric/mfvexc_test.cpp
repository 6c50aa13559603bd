// Mixed excitation: the excitation table's loader, the noise generator, the
// smoothing of the maximum voiced frequency, the choice and scaling of
// pulses, the pulse tails across short periods and the shaped noise.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "backend/parametric/mfvsyn.h"
#include "mfv_fixture.h"

namespace {

using kxtools::HmexTable;
using mfvtest::MfvTest;

// A table whose entries have no noise, so that periods show the pulses alone.
HmexTable Silent(HmexTable t) {
  for (auto &e : t.entries) e.noiseGain = 0;
  return t;
}

// Tests the table loader on a record that was never initialised as a synthesiser. The inherited
// `syn` stays null unless a test makes one, so the base TearDown then has only the reader to
// close.
class Excitation : public MfvTest {
 protected:
  MFVSyn bare{};
  // Loads into a bare record (no synthesiser around it).
  TAMR_S32 Load(const HmexTable &t) {
    // The heap is the one thing the loader needs from a full synthesiser, so it is set by hand
    // before any other call.
    bare.heap = res.Record()->pHeap;
    tts_kx_MFVSyn__MVFExcitation_construct(&bare);
    // -2 keeps a form that cannot be opened apart from the loader's own -1.
    if (Open(t) == nullptr) return -2;
    const TAMR_S32 r = tts_kx_MFVSyn__loadExcTable(&bare, reader);
    // The reader is closed before a test looks at the table, so the table must not depend on it.
    CloseReader();
    return r;
  }
  void TearDown() override {
    // The check is needed because releasing without a table returns -1, which would fail a test
    // that has already released its table or never got one.
    if (bare.exc.pTable != nullptr) {
      EXPECT_EQ(tts_kx_MFVSyn__releaseExcTable(&bare), 0);
    }
    MfvTest::TearDown();
  }
};

TEST_F(Excitation, LoaderRestoresTheChainedArraysByEntry) {
  // The neighbours -32768 and 32767 are 65535 apart, more than a signed 16-bit number holds, so
  // restoring them from differences would only work with wrapping arithmetic.
  HmexTable t = kxtools::HmexFromArrays({{100, -200, 300, 7}, {-1, 2, -32768, 32767}}, {{5, -6, 7}, {0, -1, 1}});
  t.entries[0].cutoff = 1000;
  t.entries[1].cutoff = 0x7FFFFFFF;
  t.entries[1].pulseGain = -3;
  t.entries[1].noiseGain = 12345;
  t.name = "voice table";
  ASSERT_EQ(Load(t), 0);
  const MFVExcTable &x = *bare.exc.pTable;
  EXPECT_STREQ(x.szName, "voice table");
  ASSERT_EQ(x.s32Entries, 2);
  ASSERT_EQ(x.s32PulseLength, 4);
  ASSERT_EQ(x.s32FilterLength, 3);
  // The arrays of all entries lie end to end: with lengths 4 and 3, entry 1 starts at pulse sample
  // 4 and filter value 3.
  EXPECT_EQ(std::vector<TAMR_S16>(x.ps16Pulses, x.ps16Pulses + 8),
            (std::vector<TAMR_S16>{100, -200, 300, 7, -1, 2, -32768, 32767}));
  EXPECT_EQ(std::vector<TAMR_S16>(x.ps16Filters, x.ps16Filters + 6), (std::vector<TAMR_S16>{5, -6, 7, 0, -1, 1}));
  EXPECT_EQ(x.ps32Cutoff_Q31[0], 1000);
  EXPECT_EQ(x.ps32Cutoff_Q31[1], 0x7FFFFFFF);
  EXPECT_EQ(x.ps16PulseGain[1], -3);
  EXPECT_EQ(x.ps16NoiseGain[1], 12345);
  EXPECT_EQ(tts_kx_MFVSyn__releaseExcTable(&bare), 0);
  // The second call must find nothing to release, so the first one has to clear the table pointer
  // as well as free the memory.
  EXPECT_EQ(tts_kx_MFVSyn__releaseExcTable(&bare), -1);
}

TEST_F(Excitation, LoaderRefusesBrokenTables) {
  const HmexTable good = kxtools::GeneratedHmex(3, 16, 5);
  struct Case {
    const char *what;
    HmexTable table;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh copy of the good table and gets one edit, so a refusal can be
  // put down to that edit alone.
  auto add = [&](const char *what, auto edit) {
    HmexTable t = good;
    edit(t);
    cases.push_back({what, t});
  };
  add("no header chunk", [](HmexTable &t) { t.withHeader = false; });
  add("no data chunk", [](HmexTable &t) { t.withData = false; });
  add("header longer than its numbers", [](HmexTable &t) { t.headerTail = "\x01"; });
  add("flag bit 0 clear", [](HmexTable &t) { t.flags = 2; });
  add("arrays past the chunk", [](HmexTable &t) { t.dataCut = 1; });
  add("more entries than stored", [](HmexTable &t) { t.entryCount = 4; });
  // Multiplied by 16 samples for each pulse, this count overflows 32 bits; a size check done in 32
  // bits could be fooled by the wrapped product.
  add("huge entry count", [](HmexTable &t) { t.entryCount = 0x7FFFFFFF; });
  add("no entries", [](HmexTable &t) { t.entryCount = 0; });
  add("name without terminator in 64 bytes", [](HmexTable &t) { t.name = std::string(64, 'n'); });
  // The stored pulses are emptied along with the length, so header and data agree and the zero
  // length itself must be the reason for the refusal.
  add("no pulse samples", [](HmexTable &t) {
    t.pulseLength = 0;
    for (auto &e : t.entries) e.pulse.clear();
  });
  const size_t live = heap.LiveBlocks();
  for (const Case &c : cases) {
    // The result must be -1 and not -2: the form opens, and it is the loader that refuses it.
    EXPECT_EQ(Load(c.table), -1) << c.what;
    EXPECT_EQ(bare.exc.pTable, nullptr) << c.what;
  }
  // The count goes back to its value before the loop only if a load that fails halfway frees what
  // it had allocated.
  EXPECT_EQ(heap.LiveBlocks(), live) << heap.LeakReport();
  // A 63-character name with its terminator fits.
  HmexTable t = good;
  t.name = std::string(63, 'n');
  EXPECT_EQ(Load(t), 0);
}

TEST(MfvNoise, ParkMillerFollowsTheReferenceRecurrence) {
  // The seeds cover 0, which is replaced by 1 because the recurrence would stay at 0 for ever,
  // then the smallest and the largest state, and an ordinary value.
  for (TAMR_U32 start : {0u, 1u, 2147483646u, 123456789u}) {
    TAMR_U32 seed = 0;
    tts_kx_rand31pmc_seedi(&seed, start);
    uint64_t ref = start == 0 ? 1 : start;
    EXPECT_EQ(seed, ref);
    for (int i = 0; i < 20000; ++i) {
      // The 64-bit reference avoids overflow: the largest state times 16807 is about 3.6e13. From
      // seed 1 the first value is 16807.
      ref = ref * 16807 % 2147483647u;
      ASSERT_EQ(tts_kx_rand31pmc_next(&seed), ref) << start << " step " << i;
    }
  }
  // Noise samples: uniform with peak about gain / 4.
  TAMR_U32 seed = 1;
  tts_kx_rand_num_init(&seed);
  std::vector<TAMR_S16> out(4000);
  tts_kx_rand_num_qs(&seed, out.data(), 16384, (TAMR_S32)out.size());
  TAMR_U32 check = 1;
  int peak = 0;
  for (TAMR_S16 s : out) {
    // The generator gives 1 to 2^31 - 2. Subtracting from 2^30 centres that on zero, and the shift
    // leaves -16384 to 16383. The gain of 16384 enters as 4096, a quarter of it, so samples stay
    // within -4096 to 4095.
    const TAMR_S32 u = (0x40000000 - (TAMR_S32)tts_kx_rand31pmc_next(&check)) >> 16;
    ASSERT_EQ(s, (TAMR_S16)((4096 * u) >> 14));
    peak = std::max(peak, std::abs((int)s));
  }
  EXPECT_GT(peak, 4000);
  EXPECT_LE(peak, 4096);
}

TEST(MfvNoise, FirFilterUsesItsHistoryAndWrapsIn16Bits) {
  const std::vector<TAMR_S16> h = {16384, -32768, 8192};
  // Two history values, then the block.
  std::vector<TAMR_S16> io = {1000, -2000, 4000, 30000, -30000, 32767};
  // The filter works in place, so the expected sums need a copy of the unfiltered samples.
  const std::vector<TAMR_S16> raw = io;
  tts_kx_zerflt_qs(io.data(), h.data(), nullptr, 3, 4);
  for (int k = 2; k < 6; ++k) {
    TAMR_U16 sum = 0;
    // Each product is shifted before it is added, so rounding happens per tap. For k = 2 the terms
    // are 16384 * 4000, -32768 * -2000 and 8192 * 1000, each >> 16: 1000 + 1000 + 125 = 2125.
    for (int j = 0; j < 3; ++j) sum = (TAMR_U16)(sum + (TAMR_U16)(((TAMR_S32)h[j] * raw[k - j]) >> 16));
    EXPECT_EQ(io[k], (TAMR_S16)sum) << k;
  }
  EXPECT_EQ(io[0], 1000);
  EXPECT_EQ(io[1], -2000);
  const std::vector<TAMR_S16> v = {30000, 30000, 10000};
  // The sum of 70000 wraps to 4464; it does not stop at 32767.
  EXPECT_EQ(tts_kx_v_sum_qs(v.data(), 3), (TAMR_S16)(70000 - 65536));
}

TEST_F(MfvTest, MaximumVoicedFrequencySmoothing) {
  ASSERT_EQ(Make(kxtools::GeneratedHmex(2, 16, 5)), 0);
  // Levels 3 and 4 weight the last three values 4, 2, 1 and divide by 7 as * 9362 >> 16: for 3000,
  // 2000, 1000 that is 11000 * 9362 >> 16 = 1571. A 0 drops the history, so the 3000 after it
  // stands alone. Level 2 takes the latest value as it is. Boost is in percent: 50 becomes 8200 in
  // Q14.
  struct Case {
    TAMR_S32 cpu;
    std::vector<TAMR_S32> values;
    TAMR_S32 boost, expected;
  } cases[] = {
      {3, {2000, 0, 3000}, 100, 3000},
      {3, {3000, 2000, 1000}, 100, 1571},
      {4, {5000, 5000, 4000, 2000}, 100, (4 * 2000 + 2 * 4000 + 5000) * 9362 >> 16},
      {3, {3000}, 50, 3000 * 8200 >> 14},
      {3, {7000, 9000}, 200, 8000},  // at most half the rate
      {2, {3000, 2000, 1000}, 100, 1000},
      {2, {1000, 0}, 100, 0},
  };
  for (const Case &c : cases) {
    // Without the reset, the values of the row before would still be in the smoothing history.
    tts_kx_MFVSyn__reset__MVF_Synthesis(&syn);
    syn->s32CpuPower = c.cpu;
    ASSERT_EQ(tts_kx_MFVSyn__setMVFBoost(syn, c.boost), 0);
    for (TAMR_S32 v : c.values) tts_kx_MFVSyn__constructExcitationShapingFilter(syn, v);
    EXPECT_EQ(syn->exc.s32Mvf, c.expected) << c.cpu << " " << c.values.size();
  }
}

TEST_F(MfvTest, UnvoicedPeriodIsNoiseOnly) {
  ASSERT_EQ(Make(kxtools::GeneratedHmex(3, 32, 9)), 0);
  for (TAMR_S32 f : {0, 59}) {  // up to 0.00375 of the rate (60 Hz) is unvoiced
    tts_kx_MFVSyn__reset__MVF_Synthesis(&syn);
    std::vector<TAMR_S16> out(100), ref(100);
    tts_kx_MFVSyn__filterExcitationWithShapingFilter(syn, 100, f, out.data());
    // The reset puts the generator back to seed 1, so a separate run from 1 must give the same
    // samples.
    TAMR_U32 seed = 1;
    tts_kx_rand_num_qs(&seed, ref.data(), syn->exc.s32NoiseGain_Q14, 100);
    EXPECT_EQ(out, ref) << f;
    // -1 means that no scaled pulse is cached; an unvoiced period must not choose one.
    EXPECT_EQ(syn->exc.s32CacheEntry, -1);
  }
}

TEST_F(MfvTest, PulseChoiceByCutoffAndItsCache) {
  HmexTable t = Silent(kxtools::HmexFromArrays({{1000, 500, -250, 0}, {2000, 0, 0, 32767}}, {{0, 0}, {0, 0}}));
  t.entries[0].cutoff = 214748365;  // 0.1 of the rate
  t.entries[1].cutoff = 429496730;  // 0.2
  ASSERT_EQ(Make(t), 0);
  // The frequency is compared as a fraction of the rate. 2000 / 16000 = 0.125 lies above 0.1 and
  // takes entry 1, 1500 gives 0.094 and takes entry 0, and 7000 gives 0.44, above both cutoffs,
  // and falls back to entry 0.
  const struct {
    TAMR_S32 f, n, entry;
  } cases[] = {{2000, 100, 1}, {1500, 100, 0}, {7000, 100, 0}, {3000, 400, 1}};
  for (const auto &c : cases) {
    tts_kx_MFVSyn__reset__MVF_Synthesis(&syn);
    std::vector<TAMR_S16> out(c.n);
    tts_kx_MFVSyn__filterExcitationWithShapingFilter(syn, c.n, c.f, out.data());
    EXPECT_EQ(syn->exc.s32CacheEntry, c.entry) << c.f;
    // The factor grows with the root of the period, which keeps the pulse power per sample
    // constant. 100 samples give 80, so 1000 becomes 80 * 1000 / 128 = 625; 400 samples give 160,
    // so 32767 would become 40959 and is clipped.
    const TAMR_S32 a = (TAMR_S32)std::sqrt(64.0 * c.n);
    EXPECT_EQ(syn->exc.s32CacheFactor, a);
    const TAMR_S16 *p = syn->exc.pTable->ps16Pulses + 4 * c.entry;
    for (int i = 0; i < 4; ++i) {
      const TAMR_S32 v = (a * p[i] + 64) >> 7;
      EXPECT_EQ(out[i], (TAMR_S16)std::min(32767, v)) << c.f << " " << i;
    }
    for (int i = 4; i < c.n; ++i) ASSERT_EQ(out[i], 0);
  }
  // The cached pulse is reused for the same entry and factor; a new period
  // length makes a new factor.
  syn->exc.ps16PulseCache[0] = 77;
  std::vector<TAMR_S16> out(400);
  // The last row above left entry 1 with factor 160 in the cache, and this call asks for the same
  // pair. The planted 77 comes out only if the pulse is not scaled again.
  tts_kx_MFVSyn__filterExcitationWithShapingFilter(syn, 400, 3000, out.data());
  EXPECT_EQ(out[0], 77);
  tts_kx_MFVSyn__filterExcitationWithShapingFilter(syn, 256, 3000, out.data());
  // sqrt(64 * 256) = 128 is a factor of exactly one, so the stored 2000 comes back unchanged and
  // the planted 77 is gone.
  EXPECT_EQ(syn->exc.s32CacheFactor, 128);
  EXPECT_EQ(out[0], 2000);
}

TEST_F(MfvTest, PulseTailsOverlapAcrossShortPeriods) {
  // A 10-sample pulse in periods of 3: each output sample is the sum of the
  // pulses that reach it, and nothing stored is replayed twice.
  std::vector<TAMR_S16> pulse = {800, 700, 600, 500, 400, 300, 200, 100, 50, 25};
  ASSERT_EQ(Make(Silent(kxtools::HmexFromArrays({pulse}, {{0, 0, 0}}))), 0);
  const int n = 3, periods = 12;
  std::vector<TAMR_S16> out;
  for (int k = 0; k < periods; ++k) {
    std::vector<TAMR_S16> one(n);
    tts_kx_MFVSyn__filterExcitationWithShapingFilter(syn, n, 4000, one.data());
    out.insert(out.end(), one.begin(), one.end());
    // Of the 10 samples of a pulse at least 3 are played in its own period, so at most 7 can be
    // left over.
    EXPECT_LE(syn->exc.s32TailLength, 10 - n);
  }
  // The root is 13.86 and is cut, not rounded.
  const TAMR_S32 a = 13;  // sqrt(64 * 3)
  std::vector<TAMR_S16> scaled(10);
  for (int i = 0; i < 10; ++i) scaled[i] = (TAMR_S16)((a * pulse[i] + 64) >> 7);
  for (int t0 = 0; t0 < n * periods; ++t0) {
    int sum = 0;
    // Adds the pulses that started at 0, 3, 6 and so on and are still sounding. At t0 = 9 these
    // are scaled[9], [6], [3] and [0].
    for (int start = 0; start <= t0; start += n)
      if (t0 - start < 10) sum += scaled[t0 - start];
    EXPECT_EQ(out[t0], sum) << t0;
  }
  // An unvoiced period takes what is still pending.
  std::vector<TAMR_S16> noise(n);
  syn->exc.s32NoiseGain_Q14 = 0;
  tts_kx_MFVSyn__filterExcitationWithShapingFilter(syn, n, 0, noise.data());
  // With the noise gain at 0 only the tails are heard. The last three pulses began 3, 6 and 9
  // samples ago; older ones have run out. Of the 7 pending samples this period uses 3 and leaves
  // 4.
  EXPECT_EQ(noise[0], scaled[3] + scaled[6] + scaled[9]);
  EXPECT_EQ(syn->exc.s32TailLength, 10 - 2 * n);
}

TEST_F(MfvTest, ShapedNoiseCarriesItsFilterHistory) {
  HmexTable t = kxtools::HmexFromArrays({{0, 0}}, {{20000, -12000, 9000, 3000}});
  t.entries[0].noiseGain = 16384;
  ASSERT_EQ(Make(t), 0);
  // The second period has 2 samples, fewer than the 3 that a four-tap filter looks back on, so the
  // history for the third must be put together from two periods.
  const std::vector<TAMR_S32> lengths = {5, 2, 7};
  std::vector<TAMR_S16> out;
  for (TAMR_S32 n : lengths) {
    std::vector<TAMR_S16> one(n);
    tts_kx_MFVSyn__filterExcitationWithShapingFilter(syn, n, 4000, one.data());
    out.insert(out.end(), one.begin(), one.end());
  }
  // The same filter over the uninterrupted noise.
  std::vector<TAMR_S16> raw(3 + out.size(), 0);
  TAMR_U32 seed = 1;
  // The three zeros in front stand for the empty history at the start. One call for all 14 samples
  // equals the three calls above only if the seed carries on between periods.
  tts_kx_rand_num_qs(&seed, raw.data() + 3, syn->exc.s32NoiseGain_Q14, (TAMR_S32)out.size());
  const TAMR_S16 *h = syn->exc.pTable->ps16Filters;
  for (size_t k = 0; k < out.size(); ++k) {
    TAMR_U16 sum = 0;
    for (int j = 0; j < 4; ++j) sum = (TAMR_U16)(sum + (TAMR_U16)(((TAMR_S32)h[j] * raw[k + 3 - j]) >> 16));
    EXPECT_EQ(out[k], (TAMR_S16)sum) << k;
  }
}

}  // namespace
