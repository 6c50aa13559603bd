// The harmonic vocoder's integer toolkit: every generated table against
// its formula, spot values of the table-driven functions, block
// normalisation, interpolation, and the real FFT against a double
// precision DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "backend/parametric/mrccfxp.h"
#include "backend/parametric/mrcctables.h"

namespace {

// Checks the vocoder's fixed-point arithmetic from the bottom up against double-precision
// mathematics. The generated constants come first, since the lookups and transforms tested later
// build on such tables. Block scaling and square norms follow, where data and reported shift have
// to be checked together, as neither means anything alone. The transform tests run forward and
// then inverse on one buffer, and a scaled form carries a binary exponent beside the samples.
// Random input comes from fixed seeds, so a failure repeats.
const double kPi = 3.14159265358979323846;

// Rounds the formula to the nearest integer and lets the stored value differ by one unit, so a
// generator that truncates still passes.
void Near(long long stored, double exact, const char *what, int i) {
  EXPECT_LE(std::fabs((double)stored - std::round(exact)), 1.0) << what << " " << i;
}

TEST(MrccTables, EveryEntryFollowsItsFormula) {
  // Each row serves one hexadecimal digit of a 12-bit fraction, so a power can be built as a
  // product of three entries. Row 2, entry 8 stands for 8 · 256 / 4096 = 0.5 and holds about
  // 46341, or 32768 · 2^0.5.
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 16; ++k)
      Near(tts_kx_mrcc_Pow2Digits[16 * r + k], 32768.0 * std::pow(2.0, k * std::pow(16.0, r) / 4096.0),
           "pow2", k);
  for (int i = 0; i < 1024; ++i) {
    // The squares grow quadratically so that the roots are linear in the index. A stored root is
    // 16 times the true one: entry 1 pairs 8 with 45, and 16 · sqrt(8) is 45.25.
    Near(tts_kx_mrcc_SqrtSquares[i], 8388608.0 * (i / 1023.0) * (i / 1023.0), "square", i);
    Near(tts_kx_mrcc_SqrtRoots[i], 46341.0 * i / 1023.0, "root", i);
  }
  EXPECT_EQ(tts_kx_mrcc_SqrtSquares[1023], 8388608);
  EXPECT_EQ(tts_kx_mrcc_SqrtRoots[1023], 46341);
  const struct {
    int points;
    const TAMR_S16 *s, *c;
  } circles[] = {{64, tts_kx_mrcc_Sin64, tts_kx_mrcc_Cos64},
                 {128, tts_kx_mrcc_Sin128, tts_kx_mrcc_Cos128},
                 {256, tts_kx_mrcc_Sin256, tts_kx_mrcc_Cos256},
                 {512, tts_kx_mrcc_Sin512, tts_kx_mrcc_Cos512}};
  for (const auto &c : circles)
    for (int k = 0; k < c.points / 2; ++k) {
      // Half a circle is stored; the other half follows by negating both the sine and the cosine.
      Near(c.s[k], 32767.0 * std::sin(2 * kPi * k / c.points), "sin", k);
      Near(c.c[k], 32767.0 * std::cos(2 * kPi * k / c.points), "cos", k);
    }
  const struct {
    int rate;
    const TAMR_S32 *grid;
  } mels[] = {{8000, tts_kx_mrcc_Mel8000},
              {11000, tts_kx_mrcc_Mel11000},
              {16000, tts_kx_mrcc_Mel16000},
              {22000, tts_kx_mrcc_Mel22000}};
  for (const auto &m : mels) {
    // Node k lies at k · rate / 2048 Hz, so node 1024 is half the sampling rate. Dividing by the
    // mel value there puts the four rates on one 0 .. 16384 scale.
    for (int k = 0; k <= 1024; ++k)
      Near(m.grid[k], 16384.0 * std::log(1 + (k * m.rate / 2048.0) / 700) / std::log(1 + m.rate / 2.0 / 700),
           "mel", k);
    EXPECT_EQ(m.grid[1024], 16384);
  }
  for (int k = 0; k <= 1024; ++k) EXPECT_EQ(tts_kx_mrcc_NormGrid[k], 16 * k);
  const struct {
    int n;
    const TAMR_S32 *t;
  } twiddles[] = {{32, tts_kx_mrcc_Twiddle32},
                  {64, tts_kx_mrcc_Twiddle64},
                  {128, tts_kx_mrcc_Twiddle128},
                  {256, tts_kx_mrcc_Twiddle256},
                  {512, tts_kx_mrcc_Twiddle512}};
  for (const auto &t : twiddles)
    for (int j = 1; j < t.n / 8; ++j) {
      // Row j = 0 is absent, hence j - 1 in the index; its cosine of 1 would be 2^31, one above
      // the signed 32-bit range.
      const double a = 2 * kPi * j / t.n;
      const double v[4] = {std::cos(a), std::sin(a), std::cos(3 * a), std::sin(3 * a)};
      for (int q = 0; q < 4; ++q) Near(t.t[4 * (j - 1) + q], 2147483648.0 * v[q], "twiddle", j);
    }
}

TEST(MrccFxp, SpotValues) {
  // Exponents count 4096 to the unit. At 126976 = 31 · 4096 the power no longer fits and stays at
  // the largest value; below -4096, under one half, it is 0.
  const std::pair<TAMR_S32, TAMR_S32> pow2[] = {{0, 1},
                                                {4096, 2},
                                                {-1, 1},
                                                {-4096, 1},
                                                {-4097, 0},
                                                {126975, 2147123200},
                                                {126976, 2147483647},
                                                {4096 * 10 + 2048, 1448}};  // 2^10.5 = 1448.15
  for (const auto &p : pow2) EXPECT_NEAR(tts_kx_ipow2(p.first), p.second, p.second / 2000 + 1) << p.first;
  EXPECT_EQ(tts_kx_ipow2(126976), 2147483647);
  EXPECT_EQ(tts_kx_ipow2(-4097), 0);
  // The logarithm is rounded down. Zero and 40000, beyond a signed 16-bit value, give 0 just as 1
  // does, so the result does not reveal a bad argument.
  const std::pair<TAMR_S32, TAMR_S32> log2[] = {{512, 9}, {1, 0}, {40000, 0}, {2, 1}, {32767, 14}, {0, 0}};
  for (const auto &l : log2) EXPECT_EQ(tts_kx_PositiveShortLog2(l.first), l.second) << l.first;
  EXPECT_EQ(tts_kx_sqroot5(nullptr, 0), 0);
  EXPECT_EQ(tts_kx_sqroot5(nullptr, 8), 45);  // an exact square of the table
  EXPECT_EQ(tts_kx_sqroot5(nullptr, 8388608), 46341);
  EXPECT_EQ(tts_kx_sqroot5(nullptr, 8388607), 46341);
  // Between squares 8 and 32 (roots 45 and 91): 20 is the tie, taking the upper.
  EXPECT_EQ(tts_kx_mrcc_SqrtSquares[2], 32);
  EXPECT_EQ(tts_kx_sqroot5(nullptr, 19), 45);
  EXPECT_EQ(tts_kx_sqroot5(nullptr, 20), 91);
  // The cursor search answers as the plain one, ascending and descending.
  SqrtSearch cursor;
  tts_kx_Init_SqrtSearch(&cursor);
  for (TAMR_U32 x = 1; x < 8388608; x += 997)
    ASSERT_EQ(tts_kx_sqroot5(&cursor, x), tts_kx_sqroot5(nullptr, x)) << x;
  for (TAMR_U32 x = 8388607; x > 1000; x -= 7919)
    ASSERT_EQ(tts_kx_sqroot5(&cursor, x), tts_kx_sqroot5(nullptr, x)) << x;
  // QMul31 against exact products (within two units for the dropped low parts).
  std::mt19937 rng(105);
  for (int i = 0; i < 2000; ++i) {
    const TAMR_S32 a = (TAMR_S32)rng(), b = (TAMR_S32)rng();
    const double exact = (double)a * (double)b / 2147483648.0;
    ASSERT_NEAR(tts_kx_QMul31(a, b), exact, 2.0) << a << " " << b;
  }
  EXPECT_EQ(tts_kx_QMul31(1 << 30, 1 << 30), 1 << 29);
  EXPECT_EQ(tts_kx_QMul31(-(1 << 30), 1 << 30), -(1 << 29));
  EXPECT_EQ(tts_kx_c_abs(-5), 5);
}

TEST(MrccFxp, Interpolation) {
  // The last argument chooses a straight line (0) or the nearer node (1). At 399 the line from
  // 2000 down to 0 has 10 left. The tie at 150 takes the lower node, unlike the square root
  // search, and x outside 100 .. 400 takes the end value.
  const TAMR_S32 xs[3] = {100, 200, 400}, ys[3] = {1000, 2000, 0};
  struct {
    TAMR_S32 x;
    int nearest;
    TAMR_S32 y;
  } cases[] = {{50, 0, 1000},  {100, 0, 1000}, {150, 0, 1500}, {150, 1, 1000}, {151, 1, 2000},
               {300, 0, 1000}, {250, 1, 2000}, {399, 0, 10},   {400, 0, 0},    {500, 1, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(tts_kx_GetInterpolatedValue(xs, ys, 3, c.x, nullptr, c.nearest), c.y) << c.x;
  // The cursor receives the index of the node above x: 1 (node 200) for 150, then 2 (node 400) for
  // 300.
  TAMR_S32 cursor = 0;
  EXPECT_EQ(tts_kx_GetInterpolatedValue(xs, ys, 3, 150, &cursor, 0), 1500);
  EXPECT_EQ(cursor, 1);
  EXPECT_EQ(tts_kx_GetInterpolatedValue(xs, ys, 3, 300, &cursor, 0), 1000);
  EXPECT_EQ(cursor, 2);
}

TEST(MrccFxp, MelAndSineTables) {
  MelTable mel;
  for (TAMR_S32 rate : {8000, 11000, 16000, 22000}) {
    ASSERT_EQ(tts_kx_Init_MelTable(nullptr, &mel, 0, rate), 0) << rate;
    EXPECT_EQ(tts_kx_Get_MelValue(&mel, 0), 0);
    EXPECT_EQ(tts_kx_Get_MelValue(&mel, 16384), 16384);
    // Arguments count 32768 to the sampling rate, so 3000 at 16000 Hz is about 1465 Hz. With nodes
    // 16 apart it falls midway between nodes 187 and 188, which exercises the interpolation.
    EXPECT_NEAR(tts_kx_Get_MelValue(&mel, 3000),
                16384.0 * std::log(1 + 3000.0 * rate / 32768 / 700) / std::log(1 + rate / 2.0 / 700), 2.0);
    const TAMR_S32 freqs[4] = {0, 8, 4000, 16384};
    TAMR_S32 out[4];
    tts_kx_Get_MelValues(&mel, freqs, out, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], tts_kx_Get_MelValue(&mel, freqs[i])) << rate;
    tts_kx_Deinit_MelTable(&mel);
  }
  // Rates are matched exactly, so a nominal 22050 has to be mapped to 22000 beforehand, as the
  // stage settings do.
  EXPECT_EQ(tts_kx_Init_MelTable(nullptr, &mel, 0, 22050), 7);
  EXPECT_EQ(tts_kx_Init_MelTable(nullptr, &mel, 512, 16000), 7);
  EXPECT_EQ(tts_kx_Init_MelTable(nullptr, &mel, 1024, 16000), 0);
  SinTable sine;
  ASSERT_EQ(tts_kx_Init_SinTable(nullptr, &sine, 0), 0);
  EXPECT_EQ(sine.size, 512);
  // Angles count table steps, 512 to the circle, and wrap both ways: 640 reads as 128 and -128 as
  // 384.
  const struct {
    TAMR_S32 p, s, c;
  } points[] = {{0, 0, 32767},    {128, 32767, 0},       {256, 0, -32767},
                {384, -32767, 0}, {512 + 128, 32767, 0}, {-128, -32767, 0}};
  for (const auto &p : points) {
    TAMR_S32 s = 0, c = 0;
    tts_kx_SinTableLookup(&sine, p.p, &s, &c);
    EXPECT_EQ(s, p.s) << p.p;
    EXPECT_EQ(c, p.c) << p.p;
  }
  ASSERT_EQ(tts_kx_Init_SinTable(nullptr, &sine, 64), 0);
  TAMR_S32 s = 0, c = 0;
  tts_kx_SinTableLookup(&sine, 40, &s, &c);  // 40 of 64: the second half circle
  EXPECT_EQ(s, -tts_kx_mrcc_Sin64[8]);
  EXPECT_EQ(c, -tts_kx_mrcc_Cos64[8]);
  // A size without a table still returns 0, so a caller has to look at the pointer and not at the
  // result alone.
  ASSERT_EQ(tts_kx_Init_SinTable(nullptr, &sine, 100), 0);
  EXPECT_EQ(sine.sines, nullptr);
}

TEST(MrccFxp, BlockNormalisation) {
  // Down: 1 plus the halvings to 65535; the extra shift on top.
  std::vector<TAMR_S32> v = {200000, -3, 7};
  TAMR_S32 down = -1, up = -1;
  tts_kx_ScaleTo16BitSignedRange(v.data(), 3, &down, &up, 1, 0);
  // Two halvings give 50000, the added one 25000, which fits 16 bits. The reported 3 leaves out
  // the extra shift although the data moved by 4, so the caller has to account for that one.
  EXPECT_EQ(down, 3);  // 200000 / 4 <= 65535
  EXPECT_EQ(up, 0);
  EXPECT_EQ(v, (std::vector<TAMR_S32>{200000 >> 4, -1, 0}));
  // Up: doublings into 16384 .. 32767.
  v = {1000, -500, 0};
  tts_kx_ScaleTo16BitSignedRange(v.data(), 3, &down, &up, 0, 0);
  EXPECT_EQ(up, 5);
  EXPECT_EQ(v, (std::vector<TAMR_S32>{32000, -16000, 0}));
  // Nothing without the matching output; a given peak rules.
  v = {1000, 2};
  // 1000 would need doublings, but with no place to report them the data must stay as they are, or
  // the caller could not undo the scaling.
  tts_kx_ScaleTo16BitSignedRange(v.data(), 2, &down, nullptr, 0, 0);
  EXPECT_EQ(v[0], 1000);
  tts_kx_ScaleTo16BitSignedRange(v.data(), 2, &down, nullptr, 0, 40000);
  EXPECT_EQ(down, 1);
  EXPECT_EQ(v[0], 500);
  // The strided form rounds to nearest.
  struct Record {
    TAMR_S32 value;
    TAMR_S32 other[8];
  } records[2] = {{70001, {9}}, {-70003, {9}}};
  static_assert(sizeof(Record) == 36, "the harmonic records' stride");
  // The stride is in bytes, so the call touches the first field of each record and steps over the
  // other eight.
  tts_kx_ScaleTo16BitSignedRangeWithSkip(&records[0].value, 2, 36, &down, &up, 0);
  EXPECT_EQ(down, 2);
  EXPECT_EQ(records[0].value, 17500);   // 70001 / 4 = 17500.25
  EXPECT_EQ(records[1].value, -17501);  // -17500.75
  EXPECT_EQ(records[0].other[0], 9);
}

TEST(MrccFxp, SquareNorm) {
  std::vector<TAMR_S32> v = {3, -4, 12};
  TAMR_S32 shift = -1;
  EXPECT_EQ(tts_kx_CalcSquareNormWthSkip(v.data(), 3, 4, 100, &shift, 0), 169u);
  EXPECT_EQ(shift, 0);
  // Above the limit: the shift that brings the largest value to 46340, and
  // one more for each overflow of the running sum.
  v.assign(4, 46340 * 2);
  // 46340^2 twice passes 31 bits: the sum is quartered, the rest added at
  // shift 2; the result is the squares of the values rounded at shift 2.
  EXPECT_EQ(tts_kx_CalcSquareNormWthSkip(v.data(), 4, 4, 46340, &shift, 1), 4u * 23170 * 23170);
  // 46340 is the largest integer whose square stays below 2^31. The shift applies to the values,
  // so a shift of 2 scales the sum of squares by 16.
  EXPECT_EQ(shift, 2);         // 1 for the peak, 1 for the overflow
  EXPECT_EQ(v[0], 46340 * 2);  // kept
  v.assign(4, 46340 * 2 + 3);
  // With 0 as the last argument the scaled values replace the input. The sum, 4 · 23171^2 =
  // 2147580964, exceeds the signed 32-bit range and must be read as unsigned.
  const TAMR_U32 sum = tts_kx_CalcSquareNormWthSkip(v.data(), 4, 4, 46340, &shift, 0);
  EXPECT_EQ(shift, 2);
  EXPECT_EQ(v[0], (46340 * 2 + 3 + 2) >> 2);  // rounded and written back
  EXPECT_EQ(sum, 4u * v[0] * v[0]);
}

// Double-precision DFT of real input, in the FFT's half-complex order.
std::vector<double> Dft(const std::vector<TAMR_S32> &x) {
  const size_t n = x.size();
  std::vector<double> out(n);
  for (size_t k = 0; k <= n / 2; ++k) {
    double re = 0, im = 0;
    for (size_t t = 0; t < n; ++t) {
      re += x[t] * std::cos(2 * kPi * k * t / n);
      im -= x[t] * std::sin(2 * kPi * k * t / n);
    }
    out[k] = re;
    // Bins 0 and n / 2 of real input have no imaginary part, which leaves room for this layout:
    // for n = 8, bin 1 has its imaginary part at index 7, bin 3 at index 5.
    if (k > 0 && k < n / 2) out[n - k] = im;
  }
  return out;
}

double SnrDb(const std::vector<double> &ref, const std::vector<double> &got) {
  double s = 0, e = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    s += ref[i] * ref[i];
    e += (ref[i] - got[i]) * (ref[i] - got[i]);
  }
  // Identical vectors would divide by zero; 300 dB stands for a perfect match.
  return e == 0 ? 300 : 10 * std::log10(s / e);
}

// Full-scale random input of 16 bits: forward against the DFT and back.
TEST(MrccFft, EverySizeAgainstTheDft) {
  std::mt19937 rng(108);
  for (TAMR_S32 n : {32, 64, 128, 256, 512}) {
    std::vector<TAMR_S32> x(n);
    for (TAMR_S32 &v : x) v = (TAMR_S32)(rng() % 65536) - 32768;
    std::vector<TAMR_S32> y = x;
    // The forward transform works in place without scaling, so 512 points of 16-bit input can grow
    // to 2^24. The inverse takes out the factor n, and the round trip compares with x directly.
    tts_kx_FixedRFFT(y.data(), n);
    const std::vector<double> ref = Dft(x);
    EXPECT_GT(SnrDb(ref, std::vector<double>(y.begin(), y.end())), 70.0) << n;
    tts_kx_FixedIRFFT(y.data(), n);
    EXPECT_GT(SnrDb(std::vector<double>(x.begin(), x.end()), std::vector<double>(y.begin(), y.end())), 70.0)
        << n;
  }
}

TEST(MrccFft, ImpulseIsFlatAndComesBack) {
  for (TAMR_S32 n : {32, 512}) {
    std::vector<TAMR_S32> x(n, 0);
    x[0] = 1 << 20;
    tts_kx_FixedRFFT(x.data(), n);
    for (TAMR_S32 k = 0; k <= n / 2; ++k) EXPECT_EQ(x[k], 1 << 20) << n << " " << k;
    for (TAMR_S32 k = n / 2 + 1; k < n; ++k) EXPECT_EQ(x[k], 0) << n << " " << k;
    tts_kx_FixedIRFFT(x.data(), n);
    EXPECT_NEAR(x[0], 1 << 20, 2) << n;
    for (TAMR_S32 k = 1; k < n; ++k) EXPECT_NEAR(x[k], 0, 2) << n << " " << k;
  }
}

TEST(MrccFft, ScaledVectorsRecordTheirHeadroom) {
  std::vector<TAMR_S32> small(64, 0), big(64, 0);
  small[3] = 1000;
  cfsv a{64, small.data(), 10}, b{64, big.data(), 20};
  EXPECT_EQ(tts_kx_call_cfsv_rfft(&a, 64), 1);
  EXPECT_EQ(a.scale, 10);               // magnitudes far below 2^30: no shift
  for (TAMR_S32 &v : big) v = 1 << 26;  // sum 2^32: four halvings... down to below 2^30
  EXPECT_EQ(tts_kx_call_cfsv_rfft(&b, 64), 1);
  // Two halvings of 2^32 reach 2^30, which is not yet below the bound; the third gives 2^29. The
  // scale drops by the same 3 and each input of 2^26 becomes 2^23.
  EXPECT_EQ(b.scale, 17);
  EXPECT_EQ(big[0], 64 << 23);  // DC of the shifted constant
  EXPECT_EQ(tts_kx_call_cfsv_rifft(&b, 64), 1);
  EXPECT_NEAR(big[5], 1 << 23, 4);
  // Refused sizes and counts.
  EXPECT_EQ(tts_kx_call_cfsv_rfft(&a, 48), 0);
  EXPECT_EQ(tts_kx_call_cfsv_rfft(&a, 1024), 0);
  EXPECT_EQ(tts_kx_call_cfsv_rfft(&a, 128), 0);  // above the count
  EXPECT_EQ(tts_kx_call_cfsv_rifft(&a, 16), 0);
  // setScale moves the data both ways.
  std::vector<TAMR_S32> d = {8, -8};
  cfsv c{2, d.data(), 4};
  // The value stood for is data / 2^scale and stays the same: 8 / 2^4, 32 / 2^6 and 1 / 2^1 are
  // all 0.5.
  tts_kx_call_cfsv_setScale(&c, 6);
  EXPECT_EQ(d, (std::vector<TAMR_S32>{32, -32}));
  tts_kx_call_cfsv_setScale(&c, 1);
  EXPECT_EQ(d, (std::vector<TAMR_S32>{1, -1}));
}

TEST(MrccFft, SampleOrderConversions) {
  const TAMR_S32 n = 8;
  std::vector<TAMR_S32> half = {10, 11, 12, 13, 14, -3, -2, -1};  // re 0..4, im(3) im(2) im(1)
  std::vector<TAMR_S32> pairs(n), scratch(n);
  cfsv v{n, half.data(), 0};
  // The result replaces the vector's own data; the second argument is working room for n values.
  // Bins 0 and n / 2, both purely real, share the first pair.
  tts_kx_call_cfsv_changeOutputSampleOrder(&v, pairs.data());
  EXPECT_EQ(half, (std::vector<TAMR_S32>{10, 14, 11, -1, 12, -2, 13, -3}));
  tts_kx_call_cfsv_changeInputSampleOrder(&v, scratch.data());
  EXPECT_EQ(half, (std::vector<TAMR_S32>{10, 11, 12, 13, 14, -3, -2, -1}));
}

}  // namespace
