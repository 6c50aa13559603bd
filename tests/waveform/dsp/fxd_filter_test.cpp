// Filters of the fixed-point library: the prediction filter family agrees
// bit for bit where the arithmetic is the same, across calls, and with a
// double-precision reference; the pair-domain filters; high-pass and
// all-zero filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "backend/waveform/dsp/fxd.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Fixture {
  std::vector<TAMR_S16> a;  // Q12, order m
  std::vector<TAMR_S16> x;  // excitation
  int m = 10;
};

// A stable order-10 filter (spread pairs, bandwidth-expanded) and noise.
Fixture MakeFixture(unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> jitter(-0.35, 0.35);
  Fixture f;
  std::vector<TAMR_S16> lsp(f.m);
  for (int i = 0; i < f.m; ++i) lsp[i] = (TAMR_S16)std::lround((i + 1 + jitter(gen)) / (f.m + 1) * 25736.0);
  std::vector<TAMR_S16> raw(f.m);
  EXPECT_EQ(tts_kx_fxd_LspToAi(lsp.data(), raw.data(), f.m), 0);
  f.a.resize(f.m);
  tts_kx_fxd_ExpandLpcBandwidth(raw.data(), f.a.data(), 29491, f.m, 0);
  std::uniform_int_distribution<int> noise(-3000, 3000);
  f.x.resize(320);
  for (TAMR_S16 &v : f.x) v = (TAMR_S16)noise(gen);
  return f;
}

std::vector<double> ReferenceSynthesis(const Fixture &f) {
  std::vector<double> y(f.x.size());
  for (size_t n = 0; n < y.size(); ++n) {
    double v = f.x[n];
    for (int i = 0; i < f.m; ++i)
      if (n >= (size_t)i + 1) v -= f.a[i] / 4096.0 * y[n - 1 - i];
    y[n] = v;
  }
  return y;
}

double SnrDb(const std::vector<double> &ref, const std::vector<TAMR_S16> &got) {
  double s = 0, e = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    s += ref[i] * ref[i];
    e += (got[i] - ref[i]) * (got[i] - ref[i]);
  }
  return e == 0 ? 200.0 : 10.0 * std::log10(s / e);
}

TEST(FxdFilter, PredictionFilterFamilyAgreesBitForBit) {
  const unsigned seed = 99;
  const Fixture f = MakeFixture(seed);
  const TAMR_S32 n = (TAMR_S32)f.x.size(), m = f.m;
  std::vector<TAMR_S16> plain(n);
  std::vector<TAMR_S32> mem(m, 0);
  tts_kx_fxd_SynthesisFilter(f.x.data(), plain.data(), n, f.a.data(), mem.data(), m);
  const std::vector<double> ref = ReferenceSynthesis(f);
  ASSERT_GT(*std::max_element(plain.begin(), plain.end()), 3000) << "seed " << seed;
  EXPECT_GT(SnrDb(ref, plain), 50.0) << "seed " << seed;

  // The fast form in two calls, its memory carried from one to the next.
  std::vector<TAMR_S16> fast(n);
  std::vector<TAMR_S32> linear(m + n, 0);
  tts_kx_fxd_FastSynthesisFilter(f.x.data(), fast.data(), 100, 0, f.a.data(), m, 12, linear.data(), 14);
  tts_kx_fxd_FastSynthesisFilter(f.x.data() + 100, fast.data() + 100, n - 100, 0, f.a.data(), m, 12, linear.data(), 14);
  EXPECT_EQ(fast, plain);

  std::vector<TAMR_S16> modulo(n);
  std::vector<TAMR_S32> ring(m, 0);
  TAMR_S32 pos = 0;
  tts_kx_fxd_FastSynthesisFilterModuloBuffer(f.x.data(), modulo.data(), 37, 0, f.a.data(), m, 12, ring.data(), &pos, 14);
  tts_kx_fxd_FastSynthesisFilterModuloBuffer(f.x.data() + 37, modulo.data() + 37, n - 37, 0, f.a.data(), m, 12,
                                             ring.data(), &pos, 14);
  EXPECT_EQ(modulo, plain);

  // Pole-zero with the single zero-part coefficient 1.0 is the all-pole filter.
  const TAMR_S16 one_Q12[1] = {4096};
  std::vector<TAMR_S16> iir(n);
  std::vector<TAMR_S32> iirMem(m + n, 0);
  tts_kx_fxd_FastIirFilter(f.x.data(), iir.data(), n, 0, one_Q12, 0, f.a.data(), m, 12, iirMem.data(), 14);
  EXPECT_EQ(iir, plain);

  // 32-bit coefficients round differently, by a sample value at most.
  std::vector<TAMR_S32> a28(m);
  for (int i = 0; i < m; ++i) a28[i] = f.a[i] * 65536;
  std::vector<TAMR_S16> high(n);
  std::vector<TAMR_S32> highMem(m + n, 0);
  tts_kx_fxd_HighPrecisionFastSynthesisFilter(f.x.data(), high.data(), n, 0, a28.data(), m, 28, highMem.data(), 14);
  for (TAMR_S32 i = 0; i < n; ++i) ASSERT_LE(std::abs(high[i] - plain[i]), 1) << i;

  // The all-zero filters undo it (up to the rounding of each output).
  std::vector<TAMR_S16> back(n), fastBack(n);
  std::vector<TAMR_S32> inv(m, 0), fastInv(m + n, 0);
  tts_kx_fxd_InverseSynthesisFilter(plain.data(), back.data(), n, f.a.data(), inv.data(), m);
  tts_kx_fxd_FastInverseSynthesisFilter(plain.data(), fastBack.data(), n, 0, f.a.data(), m, 12, fastInv.data(), 14);
  EXPECT_EQ(fastBack, back);
  for (TAMR_S32 i = 0; i < n; ++i) ASSERT_LE(std::abs(back[i] - f.x[i]), 4) << i;
}

TEST(FxdFilter, SynthesisFilterBitForBit) {
  // The coefficients of the pair set of the conversion test; expected
  // outputs from an independent transcription of the arithmetic.
  const TAMR_S16 a_Q12[10] = {-2200, 563, -427, 219, -171, -45, -22, 62, -82, 191};
  const TAMR_S16 x[24] = {3000,  -1890, -780,  330,  1440,  2550, -2340, -1230, -120, 990,  2100, -2790,
                          -1680, -570,  540,   1650, 2760,  -2130, -1020, 90,   1200, 2310, -2580, -1470};
  const TAMR_S16 expected[24] = {3000,  -279, -1342, -40,  1414, 3315, -665, -1936, -862, 662, 2436, -1556,
                                 -2765, -1704, -269, 1500, 3544, -426, -1659, -456, 897, 2910, -971, -2277};
  TAMR_S16 y[24];
  TAMR_S32 mem[10] = {};
  tts_kx_fxd_SynthesisFilter(x, y, 24, a_Q12, mem, 10);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(y[i], expected[i]) << i;
}

TEST(FxdFilter, FiltersOnCosinePairsMatchTheCoefficientFilter) {
  const unsigned seed = 5;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  const int m = 10;
  std::vector<TAMR_S16> lsp(m), cos_Q15(m), a(m);
  for (int i = 0; i < m; ++i) lsp[i] = (TAMR_S16)std::lround((i + 1 + jitter(gen)) / (m + 1) * 25736.0);
  tts_kx_fxd_LspToCosLsp(lsp.data(), cos_Q15.data(), m);
  ASSERT_EQ(tts_kx_fxd_CosLspToAi(cos_Q15.data(), a.data(), m), 0);
  Fixture f;
  f.m = m;
  f.a = a;
  std::uniform_int_distribution<int> noise(-300, 300);
  f.x.resize(400);
  for (TAMR_S16 &v : f.x) v = (TAMR_S16)noise(gen);
  const std::vector<double> ref = ReferenceSynthesis(f);
  std::vector<TAMR_S32> state(2 * (m + 1), 0), inverse(2 * (m + 1), 0);
  std::vector<TAMR_S16> y(f.x.size()), back(f.x.size());
  for (size_t i = 0; i < f.x.size(); ++i) {
    y[i] = tts_kx_fxd_LspSynthesisFilter(f.x[i], cos_Q15.data(), m, state.data(), 12);
    back[i] = tts_kx_fxd_LspInverseSynthesisFilter(y[i], cos_Q15.data(), m, inverse.data(), 12);
  }
  EXPECT_GT(SnrDb(ref, y), 40.0) << "seed " << seed;
  for (size_t i = 0; i < f.x.size(); ++i) ASSERT_LE(std::abs(back[i] - f.x[i]), 2) << i;
}

TEST(FxdFilter, HighPassInputFilters) {
  const TAMR_S16 x[] = {1000, 1000, 1000};
  TAMR_S16 y[3], xPrev = 0, yPrev = 0;
  tts_kx_fxd_HighPassInputFilter(x, y, 3, 32000, &xPrev, &yPrev);
  EXPECT_EQ(y[0], 1000);
  EXPECT_EQ(y[1], 977);
  EXPECT_EQ(y[2], 954);
  EXPECT_EQ(xPrev, 1000);
  EXPECT_EQ(yPrev, 954);

  // The soft knee writes the softened input back; the filter then passes
  // steps and decays with the feedback factor 0.5 (Q24).
  TAMR_S16 hx[] = {32767, -32768, 100, 100};
  TAMR_S16 hy[4];
  TAMR_S32 hxPrev = 0, hyPrev = 0;
  tts_kx_fxd_HighPrecisionHighPassInputFilter(hx, hy, 4, 1 << 23, &hxPrev, &hyPrev);
  EXPECT_EQ(hx[0], 32259);
  EXPECT_EQ(hx[1], -32260);
  EXPECT_EQ(hy[0], 32259);
  EXPECT_EQ(hy[1], -32768);  // -64519 + 16130 limited
  EXPECT_EQ(hy[2], 15976);   // 32360 - 16384
  EXPECT_EQ(hy[3], 7988);
}

TEST(FxdFilter, AllZeroFilterRunsBackwardsInPlace) {
  // Two history samples before the block, then the block itself.
  std::vector<TAMR_S16> buf = {400, -200, 1000, 2000, -3000, 32767};
  const TAMR_S16 coef_Q12[] = {4096, 2048, -1024};
  TAMR_S16 *block = buf.data() + 2;
  tts_kx_fxd_OptAllZeroFilter(block, block, 2, coef_Q12, 12, 4);
  EXPECT_EQ(block[0], 1000 - 100 - 100);
  EXPECT_EQ(block[1], 2000 + 500 + 50);
  EXPECT_EQ(block[2], -3000 + 1000 - 250);
  EXPECT_EQ(block[3], 32767 - 1500 - 500);
  EXPECT_EQ(buf[1], -200);  // the history stays
}

}  // namespace
