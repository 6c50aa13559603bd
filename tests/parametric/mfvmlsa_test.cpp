// The fixed-point MLSA filter: all-pass constants, the gain, the limiter,
// the configurations by level and by text, the coefficient conversion, and
// the whole filter against a double-precision MLSA filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend/parametric/mfvsyn.h"
#include "backend/parametric/mrcctables.h"
#include "mfv_fixture.h"

namespace {

using mfvtest::MfvTest;

TEST(MfvMlsa, AllPassConstantByRate) {
  const struct {
    TAMR_S32 rate;
    double alpha;
  } rates[] = {{8000, 0.31}, {10000, 0.35}, {11025, 0.36}, {12000, 0.37}, {16000, 0.42}, {22050, 0.44}};
  // The constant is in Q24: 0.42 * 2^24 = 7046430.7, which rounds to 7046431.
  for (const auto &r : rates) EXPECT_EQ(tts_kx_getAlpha(r.rate), std::lround(r.alpha * (1 << 24))) << r.rate;
  EXPECT_EQ(tts_kx_getAlpha(16000), 7046431);
  // Rates must match exactly; 15999 is not taken for 16000 and gives 0 like any other unlisted
  // rate.
  for (TAMR_S32 other : {0, 44100, 15999}) EXPECT_EQ(tts_kx_getAlpha(other), 0);
}

TEST_F(MfvTest, FilterConstantsOfEachRate) {
  for (TAMR_S32 rate : {8000, 11025, 16000, 22050}) {
    ASSERT_EQ(Make(kxtools::GeneratedHmex(2, 16, 5), 5, 24, rate), 0) << rate;
    const double a = tts_kx_getAlpha(rate) / 16777216.0;
    EXPECT_EQ(syn->filt.s32Alpha_Q24, tts_kx_getAlpha(rate));
    EXPECT_NEAR(syn->filt.s32OneMinusAlpha2_Q24, (1 - a * a) * 16777216.0, 1.0) << rate;
    // Going from Q24 to Q14 drops ten bits without rounding: 7046431 >> 10 = 6881.
    EXPECT_EQ(syn->filt.s16Alpha_Q14, syn->filt.s32Alpha_Q24 >> 10);
    EXPECT_EQ(syn->filt.s16OneMinusAlpha2_Q14, syn->filt.s32OneMinusAlpha2_Q24 >> 10);
    // The delay line: both stages, stage 2 from 2 L1 + 2 on.
    EXPECT_EQ(syn->filt.delay.length, syn->filt.s32L2 * (24 + 3) + 2 * syn->filt.s32L1 + 3);
    // Stage 1 takes L1 + 1 delay cells and L1 + 1 outputs, so with L1 = 3 stage 2 starts at 8.
    // Stage 2 takes L2 rows of order + 2 cells and L2 + 1 outputs, which gives the total length
    // above.
    EXPECT_EQ(syn->filt.s32Stage2Base, 2 * syn->filt.s32L1 + 2);
  }
  ASSERT_EQ(Make(kxtools::GeneratedHmex(2, 16, 5)), 0);
  EXPECT_EQ(syn->filt.s32Alpha_Q24, 7046431);
  EXPECT_NEAR(syn->filt.s32OneMinusAlpha2_Q24, 0.8236 * 16777216.0, 2.0);
}

TEST(MfvMlsa, GainIndexAndTable) {
  EXPECT_EQ(tts_kx_MFVSyn__mlsa_gainIndex(0), 0);
  EXPECT_EQ(tts_kx_mfv_Gain[0], 65536);  // x 65536 / 2^26: 1/1024 of the excitation
  // The table has 32 steps per unit of b0 and the index is cut, not rounded: 7.9 * 32 = 252.8
  // gives 252. The argument is b0 in Q12, that is the Q22 value shifted down by ten.
  EXPECT_EQ(tts_kx_MFVSyn__mlsa_gainIndex((TAMR_S16)(33135002 >> 10)), 252);  // b0 = 7.9
  // Entry k is e^(k / 32) in Q16, so entry 320 stands for e^10.
  for (int k : {1, 32, 160, 320})
    EXPECT_NEAR(tts_kx_mfv_Gain[k] / 65536.0 / std::exp(k / 32.0), 1.0, 1e-5) << k;
}

TEST(MfvMlsa, OutputLimiter) {
  // At 59638 the output is still exactly half the input. Beyond that the curve bends: 63831 would
  // halve to 31915 but gives 31129, and large inputs stop at 32767 or -32768.
  const struct {
    TAMR_S32 in, out;
  } cases[] = {{59638, 29819}, {63831, 31129}, {80000, 32708}, {90000, 32767}, {-90000, -32768},
               {-59638, -29819}, {-63831, -31129}, {0, 0}, {1000, 500}, {2000000000, 32767}};
  for (const auto &c : cases) EXPECT_EQ(tts_kx_MFVSyn__mlsa_limit(c.in), c.out) << c.in;
}

TEST_F(MfvTest, BuiltInConfigurationsByLevelAndRate) {
  ASSERT_EQ(Make(kxtools::GeneratedHmex(2, 16, 5)), 0);
  // Level 7 gets the same configuration as level 1. The lower rate changes only the second
  // variant, 4 for 5, at levels 0 and 1; level 4 keeps 5 at both rates.
  const struct {
    TAMR_S32 level, rate, l1, l2, kind, v1, v2;
  } cases[] = {{0, 16000, 3, 2, 1, 4, 5}, {0, 8000, 3, 2, 1, 4, 4}, {1, 16000, 3, 3, 1, 4, 5},
               {1, 8000, 3, 3, 1, 4, 4},  {7, 16000, 3, 3, 1, 4, 5}, {2, 16000, 3, 4, 0, 0, 0},
               {3, 8000, 3, 5, 0, 0, 0},  {4, 16000, 3, 7, 1, 4, 5}, {4, 8000, 3, 7, 1, 4, 5}};
  for (const auto &c : cases) {
    MFVFilterConfig cfg{};
    ASSERT_EQ(tts_kx_MFVSyn__mlsa_filter_consult(syn, c.level, c.rate, 0, "", &cfg), 0);
    EXPECT_EQ(cfg.s32Order1, c.l1) << c.level << " " << c.rate;
    EXPECT_EQ(cfg.s32Order2, c.l2) << c.level;
    EXPECT_EQ(cfg.s32Kind1, c.kind);
    EXPECT_EQ(cfg.s32Kind2, c.kind);
    // The variants are compared for kind 1 only; for kind 0 the zeros in the table are
    // placeholders.
    if (c.kind == 1) {
      EXPECT_EQ(cfg.s32Variant1, c.v1);
      EXPECT_EQ(cfg.s32Variant2, c.v2) << c.level << " " << c.rate;
    }
    const TAMR_S16 *row = nullptr;
    // A configuration is of use only if the tables hold a row for it, since creating a synthesiser
    // fails otherwise.
    EXPECT_EQ(tts_kx_MFVSyn__mlsa_pickPadeApproximation(syn, cfg.s32Kind2, cfg.s32Order2, cfg.s32Variant2, &row), 0);
  }
  MFVFilterConfig cfg{};
  EXPECT_EQ(tts_kx_MFVSyn__mlsa_filter_consult(nullptr, 0, 16000, 0, "", &cfg), -1);
}

// Five 16-character records; characters 3, 5, ... 13 carry the digits.
std::string Record(char letter, const char digits[7]) {
  // The digits go to positions 3, 5, 7, 9, 11 and 13 and stand for order, variant and kind of
  // stage 1, then the same for stage 2. "241360" reads as order 2, variant 4, kind 1, then order
  // 3, variant 6, kind 0.
  std::string r(16, ' ');
  r[0] = letter;
  for (int j = 0; j < 6; ++j) r[3 + 2 * j] = digits[j];
  return r;
}

TEST_F(MfvTest, ConfigurationTextPicksTheRecordOfTheLevel) {
  ASSERT_EQ(Make(kxtools::GeneratedHmex(2, 16, 5)), 0);
  // Level 1 looks for L and level 2 for M. The second L record, all nines, shows that the first
  // match counts.
  const std::string text = Record('L', "241360") + Record('X', "331221") + Record('M', "381451") +
                           Record('L', "999999") + Record('Z', "000000");
  ASSERT_EQ(text.size(), 80u);
  MFVFilterConfig cfg{};
  ASSERT_EQ(tts_kx_MFVSyn__mlsa_filter_consult(syn, 1, 16000, 0, text.c_str(), &cfg), 0);
  EXPECT_EQ(cfg.s32Order1, 2);
  EXPECT_EQ(cfg.s32Variant1, 4);
  EXPECT_EQ(cfg.s32Kind1, 1);
  EXPECT_EQ(cfg.s32Order2, 3);
  EXPECT_EQ(cfg.s32Variant2, 6);
  EXPECT_EQ(cfg.s32Kind2, 0);
  ASSERT_EQ(tts_kx_MFVSyn__mlsa_filter_mlp_fill(nullptr, 2, nullptr, 0, text.c_str(), &cfg), 0);
  EXPECT_EQ(cfg.s32Order2, 4);
  EXPECT_EQ(cfg.s32Variant2, 5);
  // Without a record for the level the level's own configuration holds.
  ASSERT_EQ(tts_kx_MFVSyn__mlsa_filter_consult(syn, 4, 16000, 0, text.c_str(), &cfg), 0);
  EXPECT_EQ(cfg.s32Order2, 7);
  // The parser reports the missing record with -1, where the consulting function above falls back
  // on the built-in configuration.
  EXPECT_EQ(tts_kx_MFVSyn__mlsa_filter_mlp_fill(nullptr, 4, nullptr, 0, text.c_str(), &cfg), -1);
  // Refused: 79 characters, a digit that is none, an empty text to the parser.
  EXPECT_EQ(tts_kx_MFVSyn__mlsa_filter_consult(syn, 1, 16000, 0, text.substr(0, 79).c_str(), &cfg), -1);
  std::string bad = text;
  // Position 5 holds the variant of stage 1 in the L record, the one that level 1 uses.
  bad[5] = 'x';
  EXPECT_EQ(tts_kx_MFVSyn__mlsa_filter_consult(syn, 1, 16000, 0, bad.c_str(), &cfg), -1);
  EXPECT_EQ(tts_kx_MFVSyn__mlsa_filter_mlp_fill(nullptr, 1, nullptr, 0, "", &cfg), -1);
  // A text that names an approximation the tables lack fails at creation.
  const std::string none = Record('H', "391391") + std::string(64, ' ');
  EXPECT_EQ(Make(kxtools::GeneratedHmex(2, 16, 5), 5, 24, 16000, 3, none.c_str()), -1);
  EXPECT_EQ(syn, nullptr);
  const std::string good = Record('H', "341351") + std::string(64, ' ');
  ASSERT_EQ(Make(kxtools::GeneratedHmex(2, 16, 5), 5, 24, 16000, 3, good.c_str()), 0);
  EXPECT_EQ(syn->filt.s32L1, 3);
  EXPECT_EQ(syn->filt.s32L2, 3);
}

TEST(MfvMlsa, PadeRowsByKindOrderAndVariant) {
  const TAMR_S16 *row = nullptr;
  // A row has order + 1 values, and each one checked here starts with -32768, which RowValues
  // below leaves out in favour of 1.0.
  ASSERT_EQ(tts_kx_MFVSyn__mlsa_pickPadeApproximation(nullptr, 0, 4, 0, &row), 0);
  EXPECT_EQ(std::vector<TAMR_S16>(row, row + 5), (std::vector<TAMR_S16>{-32768, 16382, 3496, 767, 148}));
  ASSERT_EQ(tts_kx_MFVSyn__mlsa_pickPadeApproximation(nullptr, 1, 2, 8, &row), 0);
  EXPECT_EQ(std::vector<TAMR_S16>(row, row + 3), (std::vector<TAMR_S16>{-32768, 9299, 664}));
  ASSERT_EQ(tts_kx_MFVSyn__mlsa_pickPadeApproximation(nullptr, 1, 7, 5, &row), 0);
  EXPECT_EQ(std::vector<TAMR_S16>(row, row + 8), (std::vector<TAMR_S16>{-32768, 16384, 3774, 1043, 376, 22, 1, 0}));
  // These cover orders outside what each kind offers, variants without a row, and a kind that does
  // not exist.
  const struct {
    TAMR_S32 kind, order, variant;
  } refused[] = {{0, 2, 0}, {0, 6, 0}, {1, 1, 4}, {1, 8, 4}, {1, 4, 7}, {1, 4, 1}, {2, 4, 4}};
  for (const auto &r : refused)
    EXPECT_EQ(tts_kx_MFVSyn__mlsa_pickPadeApproximation(nullptr, r.kind, r.order, r.variant, &row), -1)
        << r.kind << " " << r.order << " " << r.variant;
}

TEST_F(MfvTest, ConversionToFilterCoefficients) {
  ASSERT_EQ(Make(kxtools::GeneratedHmex(2, 16, 5), 5, 12), 0);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<TAMR_S32> c(13), b(13);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> cd(13);
    // c[0] stays near 5 so that b0 does not touch its limits; those are checked separately below.
    for (int i = 0; i < 13; ++i) c[i] = (TAMR_S32)std::lround((cd[i] = (i == 0 ? 5 + u(rng) : u(rng))) * (1 << 22));
    tts_kx_MFVSyn__mc2mlsa(syn, c.data(), b.data());
    std::vector<double> bd(13);
    bd[12] = c[12] / 4194304.0;
    // The recursion runs from the top down because each coefficient needs the finished one above
    // it: b[i] = c[i] - 0.42 * b[i + 1].
    for (int i = 11; i >= 0; --i) bd[i] = c[i] / 4194304.0 - 0.42 * bd[i + 1];
    for (int i = 0; i < 13; ++i) EXPECT_NEAR(b[i] / 4194304.0, bd[i], 1e-5) << i;
    // In place gives the same.
    std::vector<TAMR_S32> same = c;
    tts_kx_MFVSyn__mc2mlsa(syn, same.data(), same.data());
    EXPECT_EQ(same, b);
  }
  // b0 to 0 ... 7.9, b1 to +-3.85.
  std::vector<TAMR_S32> big(13, 0);
  // In Q22 the limits are 7.9 * 2^22 = 33135002 and 3.85 * 2^22 = 16148070. The inputs 9 and -5,
  // then -1 and 5, push b0 and b1 past one end each time.
  big[0] = 9 << 22;
  big[1] = -5 << 22;
  tts_kx_MFVSyn__mc2mlsa(syn, big.data(), b.data());
  EXPECT_EQ(b[0], 33135002);
  EXPECT_EQ(b[1], -16148070);
  big[0] = -1 << 22;
  big[1] = 5 << 22;
  tts_kx_MFVSyn__mc2mlsa(syn, big.data(), b.data());
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 16148070);
}

// The MLSA filter in double precision: the Pade-type exponential of the
// first-order term, then of the rest through all-pass cascades.
class DoubleMlsa {
 public:
  // p1 and p2 hold order + 1 values. Each state array keeps the delay cells first and the section
  // outputs behind them, and starts at zero like a filter after reset.
  DoubleMlsa(int m, double alpha, const std::vector<double> &p1, const std::vector<double> &p2)
      : m_(m), a_(alpha), p1_(p1), p2_(p2), d1_(2 * p1.size() + 2, 0.0),
        d2_((p2.size()) * (m + 2) + p2.size() + 1, 0.0) {}
  double Filter(double x, const std::vector<double> &b) {
    const int l1 = (int)p1_.size() - 1, l2 = (int)p2_.size() - 1;
    double *d = d1_.data(), *pt = d + l1 + 1, out = 0;
    // The sections run from last to first so that pt[i - 1] is still the output of the previous
    // sample; the other order would send one sample through all sections at once.
    for (int i = l1; i >= 1; --i) {
      d[i] = (1 - a_ * a_) * pt[i - 1] + a_ * d[i];
      pt[i] = d[i] * b[1];
      const double v = pt[i] * p1_[i];
      // Even terms are subtracted on the way back to the input, while the output adds them all.
      // That makes the ratio P(F) / P(-F), the rational approximation of exp(F).
      x += (i & 1) ? v : -v;
      out += v;
    }
    pt[0] = x;
    out += x;
    x = out;
    out = 0;
    double *base = d2_.data();
    // The section outputs lie behind the l2 cascades of m + 2 cells each.
    pt = base + l2 * (m_ + 2);
    for (int i = l2; i >= 1; --i) {
      double *s = base + (i - 1) * (m_ + 2);
      s[0] = pt[i - 1];
      s[1] = (1 - a_ * a_) * s[0] + a_ * s[1];
      // This must run upwards: each cell uses the new value below it and the old value above it.
      for (int k = 2; k <= m_; ++k) s[k] += a_ * (s[k + 1] - s[k - 1]);
      double y = 0;
      // The sum starts at 2 because b[1] was handled by the first stage and b[0] is applied as a
      // gain by the caller.
      for (int k = 2; k <= m_; ++k) y += s[k] * b[k];
      // Shifting from the top keeps each value until it has been copied; going up would spread
      // s[1] over the whole row.
      for (int k = m_ + 1; k >= 2; --k) s[k] = s[k - 1];
      pt[i] = y;
      const double v = pt[i] * p2_[i];
      x += (i & 1) ? v : -v;
      out += v;
    }
    pt[0] = x;
    return out + x;
  }

 private:
  int m_;
  double a_;
  std::vector<double> p1_, p2_, d1_, d2_;
};

std::vector<double> RowValues(const TAMR_S16 *row, int order) {
  std::vector<double> p(order + 1, 1.0);
  // Undoes the fixed-point scales, which differ by position: 2^15 for the first two, 2^16 for the
  // third, 2^18 from the fourth on. The order 4 row 16382, 3496, 767, 148 becomes about 0.49994,
  // 0.1067, 0.0117 and 0.00056.
  for (int i = 1; i <= order; ++i) p[i] = row[i] / (i <= 2 ? 32768.0 : (i == 3 ? 65536.0 : 262144.0));
  return p;
}

TEST_F(MfvTest, FilterAgreesWithDoublePrecision) {
  const int m = 24;
  std::mt19937 rng(11);
  std::normal_distribution<double> g(0.0, 1.0);
  for (TAMR_S32 level : {0, 1, 2, 3, 4}) {
    for (int trial = 0; trial < 3; ++trial) {
      ASSERT_EQ(Make(kxtools::GeneratedHmex(2, 16, 5), 5, m, 16000, level), 0);
      // Decaying random mel-cepstra around a gain of e^7.3.
      std::vector<TAMR_S32> c(m + 1);
      for (int i = 0; i <= m; ++i)
        c[i] = (TAMR_S32)std::lround((i == 0 ? 7.3 : 0.6 * g(rng) / (1 + 0.4 * i * i)) * (1 << 22));
      std::vector<TAMR_S32> b(m + 1);
      tts_kx_MFVSyn__mc2mlsa(syn, c.data(), b.data());
      std::vector<double> bd(m + 1);
      bd[m] = c[m] / 4194304.0;
      for (int i = m - 1; i >= 0; --i) bd[i] = c[i] / 4194304.0 - 0.42 * bd[i + 1];
      // Fixed coefficients through the frame.
      memcpy(syn->running.data, b.data(), b.size() * sizeof(TAMR_S32));
      tts_kx_MFVSyn__mlsa_deriveCoefs(syn, syn->running.data);
      // The reference takes the rows the synthesiser chose for this level, so the comparison
      // measures arithmetic error and not the difference between approximations.
      DoubleMlsa ref(m, 0.42, RowValues(syn->filt.ps16Row1, syn->filt.s32L1),
                     RowValues(syn->filt.ps16Row2, syn->filt.s32L2));
      // Excitation: pulses every 100 samples plus noise.
      std::vector<TAMR_S16> exc(3000), out(3000);
      for (size_t i = 0; i < exc.size(); ++i)
        exc[i] = (TAMR_S16)std::lround((i % 100 == 0 ? 6000 : 0) + 300 * g(rng));
      tts_kx_MFVSyn__mlsa_filter(syn, exc.data(), out.data(), (TAMR_S32)exc.size());
      // The gain comes from the same table step the filter uses; an exact e^b0 would count the
      // 1/32 steps as filter error.
      const double gain = tts_kx_mfv_Gain[tts_kx_MFVSyn__mlsa_gainIndex(syn->filt.coefs.data[0])] / 67108864.0;
      double sig = 0, err = 0, peak = 0;
      for (size_t i = 0; i < exc.size(); ++i) {
        // The reference has to run for each sample, also the first 200, since its delay lines
        // depend on them. The 1/4 with the 1/1024 in the gain makes 1/4096, the scale
        // FlatFilterIsTheGainAlone expects.
        const double y = ref.Filter(exc[i] * gain, bd) / 4;
        peak = std::max(peak, std::fabs(y));
        ASSERT_LT(std::fabs(y), 29000.0) << "the limiter must stay out of the comparison";
        if (i < 200) continue;  // both settle
        sig += y * y;
        err += (y - out[i]) * (y - out[i]);
      }
      const double snr = 10 * std::log10(sig / err);
      // 40 dB means an error power below one ten-thousandth of the signal's.
      EXPECT_GT(snr, 40.0) << "level " << level << " trial " << trial << " peak " << peak;
    }
  }
}

TEST_F(MfvTest, FlatFilterIsTheGainAlone) {
  ASSERT_EQ(Make(kxtools::GeneratedHmex(2, 16, 5), 5, 12), 0);
  for (double b0 : {0.0, 3.0, 7.9}) {
    // Clears the delay lines, so the previous gain leaves nothing behind.
    tts_kx_MFVSyn__reset__MVF_Synthesis(&syn);
    std::vector<TAMR_S32> b(13, 0);
    b[0] = (TAMR_S32)std::lround(b0 * (1 << 22));
    memcpy(syn->running.data, b.data(), b.size() * sizeof(TAMR_S32));
    tts_kx_MFVSyn__mlsa_deriveCoefs(syn, syn->running.data);
    const std::vector<TAMR_S16> exc = {32767, -32768, 4096, 100, 0};
    std::vector<TAMR_S16> out(exc.size());
    tts_kx_MFVSyn__mlsa_filter(syn, exc.data(), out.data(), (TAMR_S32)exc.size());
    // Floor follows the cut table index: 7.9 counts as 252 / 32 = 7.875, so 32767 comes out near
    // 21045, below the bend of the limiter. The 1e-9 keeps a product just short of a whole number
    // from losing a step.
    const double e = std::exp(std::floor(b0 * 32 + 1e-9) / 32) / 4096;
    for (size_t i = 0; i < exc.size(); ++i) EXPECT_NEAR(out[i], exc[i] * e, 1.0) << b0 << " " << i;
  }
}

}  // namespace
