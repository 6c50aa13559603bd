// The cosine tables, line-spectral-pair and prediction-coefficient
// conversions against a double-precision reference, and the vector
// helpers of the fixed-point library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "backend/waveform/dsp/fxd.h"
#include "fxd_overflow.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(FxdTables, CosineTablesAreTheRoundedCosines) {
  for (TAMR_U32 i = 0; i < KX_FXD_COSTBL_SIZE; ++i) {
    // One step is pi / 8192 and the scale is 2^15. The clamp matters for entry 0, where the
    // rounded value 32768 does not fit 16 bits.
    const long v = std::lround(32768.0 * std::cos(kPi * i / 8192.0));
    ASSERT_EQ(tts_kx_CosTbl[i], std::clamp(v, -32768L, 32767L)) << i;
  }
  // The wider table has half the step, pi / 16384, and the scale 2^23, so 1.0 fits and no clamp is
  // needed.
  for (TAMR_U32 i = 0; i < KX_FXD_COSTBL32_SIZE; ++i)
    ASSERT_EQ(tts_kx_CosTbl__32BIT[i], std::lround(8388608.0 * std::cos(kPi * i / 16384.0))) << i;
  // Landmarks: 1.0 limited to 32767, the quarter period, the end; odd symmetry.
  EXPECT_EQ(tts_kx_CosTbl[0], 32767);
  EXPECT_EQ(tts_kx_CosTbl[4096], 0);
  EXPECT_EQ(tts_kx_CosTbl[8191], -32768);
  EXPECT_EQ(tts_kx_CosTbl__32BIT[0], 8388608);
  EXPECT_EQ(tts_kx_CosTbl__32BIT[8192], 0);
  // The loop starts at 1 because the mirror of entry 0 would be entry 8192, past the end. The
  // minimum is needed near the start: entry 8191 is -32768, and its negation exceeds the limited
  // 32767.
  for (TAMR_U32 i = 1; i < 4096; ++i) ASSERT_EQ(tts_kx_CosTbl[i], std::min(32767, -tts_kx_CosTbl[8192 - i])) << i;
}

TEST(FxdLsp, PairsToCosinesByTableIndex) {
  // pi/2 in Q13 indexes the zero of each table; pi itself falls outside the
  // 16-bit table and takes index 0, as do negative pairs.
  const TAMR_S16 lsp_Q13[] = {0, 12868, 25736, -100, 6434};
  TAMR_S16 cos_Q15[5];
  tts_kx_fxd_LspToCosLsp(lsp_Q13, cos_Q15, 5);
  EXPECT_EQ(cos_Q15[0], 32767);
  EXPECT_EQ(cos_Q15[1], 0);
  EXPECT_EQ(cos_Q15[2], 32767);
  EXPECT_EQ(cos_Q15[3], 32767);
  EXPECT_EQ(cos_Q15[4], tts_kx_CosTbl[2048]);
  TAMR_S32 cos_Q23[5];
  tts_kx_fxd_LspToCosLsp__32BIT(lsp_Q13, cos_Q23, 5);
  EXPECT_EQ(cos_Q23[1], 0);
  EXPECT_EQ(cos_Q23[2], 8388608);  // index 16384 is outside: index 0
  EXPECT_EQ(cos_Q23[4], tts_kx_CosTbl__32BIT[4096]);
  // The same angles with ten more fraction bits. One Q13 unit below pi is 25735 * 16384 / 25736 =
  // 16383.4 and reaches the last entry, which the Q13 value 25736 misses.
  const TAMR_S32 lsp_Q23[] = {0, 12868 * 1024, 25736 * 1024 - 1024, -5};
  tts_kx_fxd_LspToCosLsp__32BITX(lsp_Q23, cos_Q23, 4);
  EXPECT_EQ(cos_Q23[0], 8388608);
  EXPECT_EQ(cos_Q23[1], 0);
  EXPECT_EQ(cos_Q23[2], tts_kx_CosTbl__32BIT[16383]);
  EXPECT_EQ(cos_Q23[3], 8388608);  // a negative pair lands above the table
}

// a_1 ... a_n of A(z) = ((1 + z^-1) F1 + (1 - z^-1) F2) / 2 with
// F1 = prod over even k, F2 over odd k of (1 - 2 c_k z^-1 + z^-2).
std::vector<double> ReferenceAi(const std::vector<double> &c) {
  // Multiplies p by 1 - 2 ck z^-1 + z^-2, which lengthens it by two coefficients. p is passed by
  // value, so the caller may assign the result to the polynomial it came from.
  auto multiply = [](std::vector<double> p, double ck) {
    std::vector<double> r(p.size() + 2, 0.0);
    for (size_t i = 0; i < p.size(); ++i) {
      r[i] += p[i];
      r[i + 1] += -2.0 * ck * p[i];
      r[i + 2] += p[i];
    }
    return r;
  };
  std::vector<double> f1{1.0}, f2{1.0};
  for (size_t k = 0; k < c.size(); ++k) (k % 2 == 0 ? f1 : f2) = multiply(k % 2 == 0 ? f1 : f2, c[k]);
  std::vector<double> a(c.size());
  // The leading coefficient 1 is left out, so a[0] is a_1. For two cosines this gives a_1 = -(c_0
  // + c_1) and a_2 = 1 - c_0 + c_1. The number of cosines must be even: with an odd one F2 is
  // shorter than F1 and the index would run past its end.
  for (size_t i = 0; i < c.size(); ++i) a[i] = (f1[i + 1] + f1[i] + f2[i + 1] - f2[i]) / 2.0;
  return a;
}

double SnrDb(const std::vector<double> &ref, const std::vector<double> &got) {
  double s = 0, e = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    s += ref[i] * ref[i];
    e += (got[i] - ref[i]) * (got[i] - ref[i]);
  }
  // An exact match has no error energy; the fixed 200 dB avoids the division by zero and passes
  // the thresholds used here.
  return e == 0 ? 200.0 : 10.0 * std::log10(s / e);
}

// Pairs spread like those of speech: the evenly spaced k pi / (n + 1), each
// moved by up to 40% of the spacing. Their coefficients fit Q12 (below 8).
std::vector<TAMR_S16> RandomLsp(std::mt19937 &gen, int n) {
  std::uniform_real_distribution<double> u(-0.4, 0.4);
  const double spacing = kPi / (n + 1);
  std::vector<TAMR_S16> lsp(n);
  // A shift below half the spacing keeps the pairs rising: neighbours stay at least 0.2 of the
  // spacing apart, about 468 units at order 10, and the first stays above zero.
  for (int i = 0; i < n; ++i) lsp[i] = (TAMR_S16)std::lround(((i + 1) + u(gen)) * spacing / kPi * 25736.0);
  return lsp;
}

TEST(FxdLsp, CosinePairsToPredictionCoefficientsMatchDoubleReference) {
  const unsigned seed = 2024;
  std::mt19937 gen(seed);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = trial % 2 == 0 ? 10 : 16;
    const std::vector<TAMR_S16> lsp = RandomLsp(gen, n);
    std::vector<TAMR_S16> c16(n);
    tts_kx_fxd_LspToCosLsp(lsp.data(), c16.data(), n);
    std::vector<TAMR_S32> c23(n);
    tts_kx_fxd_LspToCosLsp__32BIT(lsp.data(), c23.data(), n);
    std::vector<double> c16d(n), c23d(n);
    for (int i = 0; i < n; ++i) {
      c16d[i] = c16[i] / 32768.0;
      c23d[i] = c23[i] / 8388608.0;
    }
    // Each reference starts from the cosines the fixed-point routine really received, so the
    // rounding of the table lookup does not count as an error of the conversion.
    const std::vector<double> ref16 = ReferenceAi(c16d), ref23 = ReferenceAi(c23d);
    std::vector<TAMR_S16> a12(n);
    std::vector<TAMR_S32> a28(n), a28x(n);
    ASSERT_EQ(tts_kx_fxd_CosLspToAi(c16.data(), a12.data(), n), 0);
    ASSERT_EQ(tts_kx_fxd_HighPrecisionCosLspToAi(c16.data(), a28.data(), n), 0);
    ASSERT_EQ(tts_kx_fxd_HighPrecisionCosLspToAi__32BIT(c23.data(), a28x.data(), n), 0);
    std::vector<double> g12(n), g28(n), g28x(n);
    for (int i = 0; i < n; ++i) {
      g12[i] = a12[i] / 4096.0;
      g28[i] = a28[i] / 268435456.0;
      g28x[i] = a28x[i] / 268435456.0;
    }
    // The Q12 output is held to a lower threshold than the Q28 outputs because its own rounding
    // step is 65536 times coarser.
    EXPECT_GT(SnrDb(ref16, g12), 55.0) << "order " << n << " trial " << trial << " seed " << seed;
    EXPECT_GT(SnrDb(ref16, g28), 75.0) << "order " << n << " trial " << trial << " seed " << seed;
    EXPECT_GT(SnrDb(ref23, g28x), 75.0) << "order " << n << " trial " << trial << " seed " << seed;
    // The whole conversion from the pairs, table lookup included: its index
    // is rounded down to the table step (pi / 8192).
    std::vector<double> exact(n);
    // This reference takes the cosine of the pair itself, so the error of the table lookup is now
    // included and the threshold drops accordingly.
    for (int i = 0; i < n; ++i) exact[i] = std::cos(lsp[i] / 25736.0 * kPi);
    std::vector<TAMR_S16> a(n);
    ASSERT_EQ(tts_kx_fxd_LspToAi(lsp.data(), a.data(), n), 0);
    for (int i = 0; i < n; ++i) g12[i] = a[i] / 4096.0;
    EXPECT_GT(SnrDb(ReferenceAi(exact), g12), 38.0) << "order " << n << " trial " << trial << " seed " << seed;
  }
}

TEST(FxdLsp, ConversionOfOnePairSetBitForBit) {
  // Expected values from an independent transcription of the arithmetic.
  const TAMR_S16 lsp_Q13[10] = {2000, 4100, 6500, 8600, 11000, 13300, 15800, 18000, 20500, 23000};
  TAMR_S16 c_Q15[10];
  tts_kx_fxd_LspToCosLsp(lsp_Q13, c_Q15, 10);
  // The pair 2000 gives 2000 * 8192 / 25736 = 636.6, so entry 636 is used, which is 31798.
  const TAMR_S16 cExpected[10] = {31798, 28749, 22983, 16315, 7412, -1721, -11476, -19206, -26297, -30957};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(c_Q15[i], cExpected[i]) << i;
  TAMR_S16 a_Q12[10];
  TAMR_S32 a_Q28[10], ax_Q28[10], c_Q23[10];
  ASSERT_EQ(tts_kx_fxd_CosLspToAi(c_Q15, a_Q12, 10), 0);
  ASSERT_EQ(tts_kx_fxd_HighPrecisionCosLspToAi(c_Q15, a_Q28, 10), 0);
  tts_kx_fxd_LspToCosLsp__32BIT(lsp_Q13, c_Q23, 10);
  ASSERT_EQ(tts_kx_fxd_HighPrecisionCosLspToAi__32BIT(c_Q23, ax_Q28, 10), 0);
  // The synthesis filter test in fxd_filter_test.cpp uses these same ten coefficients as its
  // input, so the two lists belong together. They match the Q28 values below after division by
  // 65536: -144179200 is exactly -2200, and 36883456 is 562.8, rounded to 563.
  const TAMR_S16 a12[10] = {-2200, 563, -427, 219, -171, -45, -22, 62, -82, 191};
  const TAMR_S32 a28[10] = {-144179200, 36883456, -28015680, 14363840, -11204640,
                            -2975392,   -1471744, 4033088,   -5385024, 12517376};
  const TAMR_S32 c23[10] = {8139940, 7359840, 5883680, 4176647, 1897543, -442131, -2937819, -4917939, -6732040, -7924975};
  // These differ slightly from a28 because the 32-bit table has the finer step: the pair 2000
  // falls on entry 1273 of 16384 instead of 636 of 8192.
  const TAMR_S32 a28x[10] = {-144087872, 36795392, -27989152, 14428736, -11197568,
                             -2928384,   -1488320, 4054112,   -5264640, 12439872};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(a_Q12[i], a12[i]) << i;
    EXPECT_EQ(a_Q28[i], a28[i]) << i;
    EXPECT_EQ(c_Q23[i], c23[i]) << i;
    EXPECT_EQ(ax_Q28[i], a28x[i]) << i;
  }
}

TEST(FxdLsp, EvenlySpacedPairsGiveAFlatFilter) {
  // Pairs at k pi / (n + 1) are those of A(z) = 1.
  TAMR_S16 lsp[16], a[16];
  ASSERT_EQ(tts_kx_fxd_LinSpace(lsp, 0, KX_FXD_PI_Q13, 16), 0);
  ASSERT_EQ(tts_kx_fxd_LspToAi(lsp, a, 16), 0);
  // The coefficients are not exactly zero because the spacing is cut to whole units, 1513 instead
  // of 25736 / 17 = 1513.9. The bound 64 is 1/64 in Q12.
  for (int i = 0; i < 16; ++i) EXPECT_LE(std::abs(a[i]), 64) << i;
}

TEST(FxdLsp, OrdersThatCannotBeConvertedAreRefused) {
  // The arrays hold two elements more than the largest order, so the oversized request would still
  // stay inside them. The 1 in a[0] is a marker that reveals a write before the refusal.
  TAMR_S16 c[KX_FXD_MAX_ORDER + 2] = {}, a[KX_FXD_MAX_ORDER + 2] = {1};
  EXPECT_EQ(tts_kx_fxd_CosLspToAi(c, a, 0), -1);
  EXPECT_EQ(tts_kx_fxd_CosLspToAi(c, a, 9), -1);
  EXPECT_EQ(tts_kx_fxd_CosLspToAi(c, a, KX_FXD_MAX_ORDER + 2), -1);
  EXPECT_EQ(a[0], 1);  // nothing written
  EXPECT_EQ(tts_kx_fxd_LspToSubFrameAi(c, c, 0, 10, a), -1);
}

TEST(FxdLsp, SubframesInterpolateFromThePreviousPairs) {
  std::mt19937 gen(7);
  const std::vector<TAMR_S16> prev = RandomLsp(gen, 10), cur = RandomLsp(gen, 10);
  std::vector<TAMR_S16> sets(40);
  ASSERT_EQ(tts_kx_fxd_LspToSubFrameAi(cur.data(), prev.data(), 4, 10, sets.data()), 0);
  // Q15 weights of the current pairs for the first three of four sets: 1/4, 2/4 and 3/4. The last
  // set uses the current pairs directly, without going through the interpolation.
  const TAMR_S16 weights[3] = {8192, 16384, 24576};
  for (int i = 0; i < 4; ++i) {
    TAMR_S16 lsp[10], a[10];
    if (i < 3)
      tts_kx_fxd_InterpolateVectors(prev.data(), cur.data(), lsp, weights[i], 10);
    else
      std::copy(cur.begin(), cur.end(), lsp);
    tts_kx_fxd_LspToAi(lsp, a, 10);
    for (int j = 0; j < 10; ++j) ASSERT_EQ(sets[i * 10 + j], a[j]) << "set " << i;
  }
  // k a multiple of 128: the 16-bit divisor is 0 and the weight 0.
  std::vector<TAMR_S16> many(128 * 10);
  ASSERT_EQ(tts_kx_fxd_LspToSubFrameAi(cur.data(), prev.data(), 128, 10, many.data()), 0);
  TAMR_S16 lsp[10], a[10];
  // The expected set goes through the interpolation with weight 0 rather than straight from prev,
  // so that its rounding is part of the comparison.
  tts_kx_fxd_InterpolateVectors(prev.data(), cur.data(), lsp, 0, 10);
  tts_kx_fxd_LspToAi(lsp, a, 10);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(many[50 * 10 + j], a[j]);
}

TEST(FxdLsp, BandwidthExpansionByPowersOfTheFactor) {
  const TAMR_S16 src[] = {4096, -4096, 8192, 1000};
  TAMR_S16 dst[4];
  tts_kx_fxd_ExpandLpcBandwidth(src, dst, 32505, 4, 0);
  // Coefficient i is scaled by the factor to the power i + 1. 32505 is 0.992 in Q15, so 4096
  // becomes 4063, and the second value takes the square: -4096 * 0.984 gives -4031.
  const TAMR_S16 expected[] = {4063, -4031, 7996, 968};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[i], expected[i]) << i;
  const TAMR_S16 src2[] = {4096, 2000};
  // The last argument is a left shift of the result: 4096 * 30000 / 32768 = 3750, and 3750 * 4 =
  // 15000.
  tts_kx_fxd_ExpandLpcBandwidth(src2, dst, 30000, 2, 2);
  EXPECT_EQ(dst[0], 15000);
  EXPECT_EQ(dst[1], 6705);
  const TAMR_S32 src32[] = {4096 << 16, -(4096 << 16), 123456789};
  TAMR_S32 dst32[3];
  tts_kx_fxd_HighPrecisionExpandLpcBandwidth(src32, dst32, 32505, 3, 0);
  EXPECT_EQ(dst32[0], 266280960);
  EXPECT_EQ(dst32[1], -264142848);
  EXPECT_EQ(dst32[2], 120506756);
}

// Reflection coefficients to prediction coefficients (step-up), double.
std::vector<double> StepUp(const std::vector<double> &k) {
  std::vector<double> a;
  for (size_t m = 0; m < k.size(); ++m) {
    std::vector<double> next(m + 1);
    // Each new reflection coefficient mixes the old set with its own reverse, so the result needs
    // a separate vector; in place, values still to be read would be overwritten. From 0.9 and -0.7
    // come 0.9 - 0.63 = 0.27 and -0.7.
    for (size_t i = 0; i < m; ++i) next[i] = a[i] + k[m] * a[m - 1 - i];
    next[m] = k[m];
    a = next;
  }
  return a;
}

TEST(FxdLsp, PredictionCoefficientsStepDownToReflectionCoefficients) {
  const std::vector<double> k = {0.9, -0.7, 0.5, -0.3, 0.2, -0.1, 0.05, 0.3};
  const std::vector<double> a = StepUp(k);
  std::vector<TAMR_S16> a12(k.size()), k15(k.size());
  for (size_t i = 0; i < a.size(); ++i) a12[i] = (TAMR_S16)std::lround(a[i] * 4096.0);
  ASSERT_EQ(tts_kx_fxd_AiToParCor(a12.data(), k15.data(), (TAMR_S32)k.size()), 0);
  // The coefficients were rounded to Q12 before the step-down, and that error carries through the
  // recursion, hence a tolerance rather than exact values.
  for (size_t i = 0; i < k.size(); ++i) EXPECT_NEAR(k15[i] / 32768.0, k[i], 0.01) << i;
}

TEST(FxdLsp, MultiStageVectorDecoding) {
  // Two vectors per stage, n = 3; stage 1 and 2 add up, shifted down by 2.
  const TAMR_S16 codebook[] = {100, 200, 300, 1000, 2000, 3000,  // stage 0
                               4, 8, 12, 40, 80, 120,            // stage 1
                               -4, -8, -12, 400, 800, 1200};     // stage 2
  const TAMR_S16 sizes[] = {2, 2, 2};
  // The stages lie one after another in the codebook, and an index selects a vector within its
  // stage. {1, 0, 1} picks {1000, 2000, 3000}, {4, 8, 12} and {400, 800, 1200}, so the first
  // output is 1000 + (404 >> 2) = 1101.
  const TAMR_S16 idx[] = {1, 0, 1};
  TAMR_S16 out[3];
  ASSERT_EQ(tts_kx_fxd_MultiStageVectorDecodeLsp(idx, 3, sizes, codebook, 3, out), 0);
  EXPECT_EQ(out[0], 1000 + (404 >> 2));
  EXPECT_EQ(out[1], 2000 + (808 >> 2));
  EXPECT_EQ(out[2], 3000 + (1212 >> 2));
  // The first stage is scaled by 1024, and a later stage with shift s by 2^(8 - s): 8 leaves the
  // value as it is and 6 multiplies by 4. The first output is 1024000 + 4 + 1600 = 1025604.
  const TAMR_S16 shifts[] = {0, 8, 6};
  TAMR_S32 out32[3];
  ASSERT_EQ(tts_kx_fxd_MultiStageVectorDecodeLsp__32BIT(idx, 3, sizes, codebook, 3, shifts, out32), 0);
  EXPECT_EQ(out32[0], 1024 * 1000 + 4 + (400 << 2));
  EXPECT_EQ(out32[2], 1024 * 3000 + 12 + (1200 << 2));
  // Index 2 is one past the end of a stage of two vectors. The first stage is valid, so the marker
  // 77 shows that the indices are checked before anything is written.
  const TAMR_S16 bad[] = {1, 2, 0};
  out[0] = 77;
  EXPECT_EQ(tts_kx_fxd_MultiStageVectorDecodeLsp(bad, 3, sizes, codebook, 3, out), -1);
  EXPECT_EQ(tts_kx_fxd_MultiStageVectorDecodeLsp__32BIT(bad, 3, sizes, codebook, 3, shifts, out32), -1);
  EXPECT_EQ(out[0], 77);
}

TEST(FxdLsp, OrderingPassesAndSmoothing) {
  TAMR_S32 l32[] = {5, 4, 3, 2, 1};
  tts_kx_fxd_OrderCheckLsp__S32(l32, 5, 100);
  // Each pass carries the largest remaining value to the end, and the routine stops after two: 5 4
  // 3 2 1 becomes 4 3 2 1 5 and then 3 2 1 4 5. A list in reverse order is therefore still
  // unsorted afterwards, and the 16-bit form below returns 1 all the same.
  const TAMR_S32 twoPasses[] = {3, 2, 1, 4, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l32[i], twoPasses[i]);
  TAMR_S16 l16[] = {500, 400, 300, 200, 100, 0};
  EXPECT_EQ(tts_kx_fxd_OrderCheckLsp(l16, 6, 1), 1);
  const TAMR_S16 afterTwo[] = {300, 200, 100, 0, 400, 500};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(l16[i], afterTwo[i]);

  // Modes: 0 ... 2 change nothing and succeed, others fail.
  TAMR_S16 same[] = {100, 101};
  EXPECT_EQ(tts_kx_fxd_SmoothLsp(same, 2, 2), 1);
  EXPECT_EQ(tts_kx_fxd_SmoothLsp(same, 2, 4), 0);
  EXPECT_EQ(tts_kx_fxd_SmoothLsp(same, 2, -1), 0);
  EXPECT_EQ(same[1], 101);
  EXPECT_EQ(tts_kx_fxd_MinLspGap(14), 233);
  EXPECT_EQ(tts_kx_fxd_MinLspGap(16), 161);
  EXPECT_EQ(tts_kx_fxd_MinLspGap(20), 117);
  EXPECT_EQ(tts_kx_fxd_MinLspGap(10), 322);

  // Order 16 (gap 161): pairs pushed apart pass by pass; the crowded first
  // pair cannot reach 99% of the gap within ten passes.
  TAMR_S16 lsp[16] = {100, 150, 160, 3000, 3100, 3150, 6000, 6100, 9000, 9050, 12000, 12010, 15000, 15100, 18000, 25600};
  EXPECT_EQ(tts_kx_fxd_SmoothLsp(lsp, 16, 3), 0);
  // The limit is 161 * 4055 >> 12 = 159. The other crowded neighbours end at 160 or more, while
  // the first two, 1 and 150, stay 149 apart, which makes the call return 0.
  const TAMR_S16 smoothed[16] = {1, 150, 310, 2940, 3100, 3260, 5970, 6130, 8945, 9105, 11925, 12085, 14970, 15130, 18000, 25600};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(lsp[i], smoothed[i]) << i;
  TAMR_S16 easy[16];
  tts_kx_fxd_LinSpace(easy, 0, KX_FXD_PI_Q13, 16);
  // Pulls one pair to within 60 of its neighbour while the gap above it stays wide, so there is
  // room to separate them and the call succeeds.
  easy[8] = (TAMR_S16)(easy[7] + 60);
  EXPECT_EQ(tts_kx_fxd_SmoothLsp(easy, 16, 3), 1);
  for (int i = 1; i < 16; ++i) EXPECT_GE(easy[i] - easy[i - 1], (161 * 4055) >> 12) << i;
}

TEST(FxdVector, LinSpaceInterpolationAndBoundedValues) {
  TAMR_S16 out[16];
  EXPECT_EQ(tts_kx_fxd_LinSpace(out, 0, KX_FXD_PI_Q13, 16), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 1513 * (i + 1));
  out[0] = 9;
  EXPECT_EQ(tts_kx_fxd_LinSpace(out, 0, 100, 0), -1);
  EXPECT_EQ(tts_kx_fxd_LinSpace(out, 0, 100, -3), -1);
  EXPECT_EQ(tts_kx_fxd_LinSpace(out, 0, 100, 255), -1);  // (n + 1) << 8 is 0 as a 16-bit divisor
  EXPECT_EQ(out[0], 9);

  const TAMR_S16 a[] = {1000, -2000, 32767}, b[] = {3000, 2000, -32768};
  TAMR_S16 mid[3];
  // The expected values include the rounding of the routine and may lie a little below the exact
  // mean: 1000 and 3000 give 1999, and 32767 and -32768 give -2.
  tts_kx_fxd_InterpolateVectors(a, b, mid, 16384, 3);
  EXPECT_EQ(mid[0], 1999);
  EXPECT_EQ(mid[1], 0);
  EXPECT_EQ(mid[2], -2);
  const TAMR_S32 a32[] = {1 << 23, 5000000}, b32[] = {3 << 23, -5000000};
  TAMR_S32 mid32[2];
  // The weight is Q23 here: 5242880 is 0.625, so 1.0 and 3.0 give 2.25, which is 18874368.
  tts_kx_fxd_InterpolateVectors_32BIT(a32, b32, mid32, 5242880, 2);
  EXPECT_EQ(mid32[0], 18874368);
  EXPECT_EQ(mid32[1], -1250000);

  // Four levels between 100 and 400 are 100 apart, so index 1 gives 200 and index 3 gives 400. A
  // single level has no step to divide by and gives the lower bound.
  EXPECT_EQ(tts_kx_fxd_ScalarDecodeWithBounds(3, 100, 400, 4, 0), 400);
  EXPECT_EQ(tts_kx_fxd_ScalarDecodeWithBounds(1, 100, 400, 4, 0), 200);
  EXPECT_EQ(tts_kx_fxd_ScalarDecodeWithBounds(3, 100, 400, 4, 1), 100);
  EXPECT_EQ(tts_kx_fxd_ScalarDecodeWithBounds(3, 100, 400, 1, 0), 100);

  // Ends, saturation of the upper end, and a line between (slope 0.5).
  EXPECT_EQ(tts_kx_fxd_BoundedLinearInterpolation(5, 10, 110, 20, 70, 2), 80);
  EXPECT_EQ(tts_kx_fxd_BoundedLinearInterpolation(200, 10, 110, 20, 70, 2), 280);
  EXPECT_EQ(tts_kx_fxd_BoundedLinearInterpolation(200, 10, 110, 20, 8192, 2), 0x7FFF);
  EXPECT_EQ(tts_kx_fxd_BoundedLinearInterpolation(60, 10, 110, 20, 70, 0), 45);
  EXPECT_EQ(tts_kx_fxd_BoundedConstantLinearInterpolation(60, 10, 110, 20, 70, 16384, 0, 0), 45);
  const TAMR_S16 wide[] = {0, 20000, 20000, 30000};
  EXPECT_EQ(tts_kx_fxd_LspToTilt(wide, 1000), 0);  // 2e8 > 183251937
  const TAMR_S16 close[] = {0, 100, 200, 300};
  EXPECT_EQ(tts_kx_fxd_LspToTilt(close, 1000), 999);
}

TEST(FxdVector, CopiesFillsAndEnergy) {
  TAMR_S16 s[6] = {1, 2, 3, 4, 5, 6};
  // Source and destination overlap with the destination higher, so a plain forward copy would
  // reread its own output and end in 1 2 1 2 instead of 1 2 3 4.
  tts_kx_OverlapWZ_S16ToWZ_S16(s, s + 2, 4);
  const TAMR_S16 moved[] = {1, 2, 1, 2, 3, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], moved[i]);
  tts_kx_FillWZ_S16(s, -7, 3);
  tts_kx_FillZeroWZ_S16(s + 3, 3);
  EXPECT_EQ(s[2], -7);
  EXPECT_EQ(s[3], 0);
  TAMR_S32 w[3], v[3] = {5, -6, 7};
  tts_kx_WZ_S32ToWZ_S32(v, w, 3);
  EXPECT_EQ(w[1], -6);
  const TAMR_S16 x[] = {16384, -16384, 100};
  TAMR_S32 e = 0;
  tts_kx_fxd_Energy(x, &e, 3);
  // Each square is counted twice: 16384 contributes 2 * 16384^2 = 536870912, and 100 contributes
  // 20000.
  EXPECT_EQ(e, 2 * 536870912 + 20000);
}

TEST(FxdRandom, SeededAdditiveSequence) {
  KxFxdRandom r;
  EXPECT_EQ(tts_kx_InitRandom(&r), -21161);
  const TAMR_S16 full[] = {8471, -31377, -26172, 25680, 18202, -31383, -13174, 7980};
  for (TAMR_S16 expected : full) EXPECT_EQ(tts_kx_RandomWZ_S16(32767, &r), expected);
  // The generator must be set back to its start, because the calls above have advanced it and the
  // vector form is expected to draw the same values at half the amplitude.
  tts_kx_InitRandom(&r);
  TAMR_S16 half[4];
  tts_kx_RandomWZ_S16Vector(half, 16384, 4, &r);
  const TAMR_S16 expectedHalf[] = {4236, -15689, -13086, 12840};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(half[i], expectedHalf[i]);
}

}  // namespace
