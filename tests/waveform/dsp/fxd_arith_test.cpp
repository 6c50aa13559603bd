// Bit-exact tables of the scalar fixed-point operations: saturating
// arithmetic, the 63-bit accumulator, products, divisions, norms, roots,
// the log and power lookups and the cosine; and the checked build's
// overflow report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "backend/waveform/dsp/fxd.h"
#include "fxd_overflow.h"

namespace {

using kxtest::FxdOverflowAllowed;

// The 32-bit columns hold the plain result and the 16-bit columns the limited one, so a row where
// they differ is a row where the 16-bit form saturates: -32768 + -32768 is -65536 in 32 bits and
// -32768 in 16.
TEST(FxdSaturating, SixteenAndThirtyTwoBitLimits) {
  struct Row {
    TAMR_S32 a, b, add16, sub16, add32, sub32;
  };
  const Row rows[] = {
      {32767, 1, 32767, 32766, 32768, 32766},
      {-32768, 1, -32767, -32768, -32767, -32769},
      {-32768, -32768, -32768, 0, -65536, 0},
      {1000, -2000, -1000, 3000, -1000, 3000},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(tts_kx_fxd_S16SatAddS16S16((TAMR_S16)r.a, (TAMR_S16)r.b), r.add16) << r.a << " " << r.b;
    EXPECT_EQ(tts_kx_fxd_S16SatSubS16S16((TAMR_S16)r.a, (TAMR_S16)r.b), r.sub16) << r.a << " " << r.b;
    EXPECT_EQ(tts_kx_fxd_S32SatAddS32S32(r.a, r.b), r.add32);
    EXPECT_EQ(tts_kx_fxd_S32SatSubS32S32(r.a, r.b), r.sub32);
  }
  // 32-bit overflow saturates by the sign of the first operand.
  EXPECT_EQ(tts_kx_fxd_S32SatAddS32S32(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(tts_kx_fxd_S32SatAddS32S32(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(tts_kx_fxd_S32SatSubS32S32(INT32_MIN, 1), INT32_MIN);
  EXPECT_EQ(tts_kx_fxd_S32SatSubS32S32(0, INT32_MIN), INT32_MAX);
  EXPECT_EQ(tts_kx_fxd_S32SatSubS32S32(-1, INT32_MIN), INT32_MAX);
}

// The two words stand for hi * 2^31 + lo, which lets a row be checked by hand, except the last,
// where hi is already at its limit. {1, 0} plus -1 is 2147483647 and must come back as {0,
// 0x7FFFFFFF}, not as {1, -1}, although both pairs denote the same value.
TEST(FxdAccumulator, CarriesAndBorrowsAcrossTheLowWord) {
  struct Row {
    TAMR_S32 hi, lo, a, hiOut, loOut;
  };
  const Row rows[] = {
      {0, 0x7FFFFFFF, 1, 1, 0},    // carry into hi
      {0, INT32_MIN, -1, -1, -1},  // borrow into hi
      {1, 0, -1, 0, 0x7FFFFFFF},   // hi > 0 and the sum turned negative
      {-1, 0, 1, 0, INT32_MIN + 1},
      {5, 100, 200, 5, 300},
      {INT32_MAX, 0x7FFFFFFF, 1, INT32_MAX, 0},  // hi saturates
  };
  for (const Row &r : rows) {
    // The call updates both words in place, so it works on copies and the row stays intact for the
    // failure message.
    TAMR_S32 hi = r.hi, lo = r.lo;
    tts_kx_fxd_S64SatAddS32S32(&hi, &lo, r.a);
    EXPECT_EQ(hi, r.hiOut) << r.hi << "," << r.lo << " + " << r.a;
    EXPECT_EQ(lo, r.loOut) << r.hi << "," << r.lo << " + " << r.a;
  }
}

TEST(FxdAccumulator, SumsProductsExactlyAsSixtyThreeBits) {
  // 3000 products of 32767 * 32767 exceed 32 bits many times over.
  TAMR_S32 hi = 0, lo = 0;
  int64_t exact = 0;
  for (int i = 0; i < 3000; ++i) {
    // Every third product is negative, which mixes borrows with the carries. One product is
    // 1073676289 and still fits 32 bits; the total is 1000 times that, so hi ends close to 500.
    const TAMR_S32 p = (i % 3 == 0 ? -1 : 1) * 32767 * 32767;
    tts_kx_fxd_S64SatAddS32S32(&hi, &lo, p);
    exact += p;
  }
  // hi is widened before the multiplication so that the recombined value is formed in 64 bits; a
  // lost carry would show up as a difference of 2^31.
  EXPECT_EQ((int64_t)hi * 2147483648LL + lo, exact);
  EXPECT_EQ(tts_kx_fxd_S64Compare(hi, lo, 0, 0), 1);
  EXPECT_EQ(tts_kx_fxd_S64Compare(0, 5, 0, 7), -1);
  EXPECT_EQ(tts_kx_fxd_S64Compare(-1, 5, -1, 5), 0);
}

TEST(FxdMultiply, RoundedProductsFromSixteenBitHalves) {
  struct Row3 {
    TAMR_S32 a, b, n, expected;
  };
  // n is the right shift, taken after half a unit is added: 1000000 * 1000000 / 2^24 is 59604.64
  // and gives 59605.
  const Row3 mult32[] = {
      {0x40000000, 0x40000000, 30, 0x40000000},
      {123456789, -987654, 20, -116283981},
      {-5, 7, 16, 0},
      {1000000, 1000000, 24, 59605},
      {-1, -1, 16, 0},
      {65535, 65535, 16, 65534},
      {-1234567, 7654321, 23, -1126501},
      {-32768 * 65536, 32767 * 65536, 31, -2147418112},
  };
  for (const Row3 &r : mult32)
    EXPECT_EQ(tts_kx_fxd_S32ShMultRndS32S32(r.a, r.b, r.n), r.expected) << r.a << "*" << r.b << ">>" << r.n;
  // Exact halves go upward for negative products too: -32767 / 2 is -16383.5 and the row expects
  // -16383.
  const Row3 mult16[] = {
      {0x12345678, -12345, 15, -115063740}, {-1, 32767, 1, -16383},       {100000, -32768, 16, -50000},
      {0x7FFFFFFF, 32767, 16, 1073709056},  {54321, 21000, 14, 69625},
  };
  for (const Row3 &r : mult16)
    EXPECT_EQ(tts_kx_fxd_S32ShMultRndS32S16(r.a, (TAMR_S16)r.b, r.n), r.expected) << r.a << "*" << r.b;
  struct Row2 {
    TAMR_S32 a, b, expected;
  };
  // These results are the product divided by 2^32 and rounded down, without a rounding term:
  // 12345678 * -20000 / 2^32 is about -57.5 and gives -58, and the tiny negative product of the
  // last row gives -1.
  const Row2 multInt[] = {{1 << 20, 16384, 4}, {-(1 << 20), 16384, -4}, {65536, -32768, -1}, {12345678, -20000, -58},
                          {-7, 32767, -1}};
  for (const Row2 &r : multInt) EXPECT_EQ(tts_kx_fxd_S32MultIntS32FractS16(r.a, (TAMR_S16)r.b), r.expected);
  // The product is doubled, so 16384 * 16384 gives 2^29. The first row is the one case whose
  // doubled value, 2^31, does not fit, and it is limited to INT32_MAX.
  const Row2 fract[] = {{-32768, -32768, INT32_MAX}, {16384, 16384, 536870912}, {-32768, 32767, -2147418112},
                        {30000, -30000, -1800000000}};
  for (const Row2 &r : fract) EXPECT_EQ(tts_kx_fxd_S32FractMultS32S32(r.a, r.b), r.expected);
  // These are the results of the library's own partial products and can lie a few units under the
  // true quotient: 102943 * 102943 / 65536 is about 161701.4, while the row expects 161698. Do not
  // replace them with values from 64-bit arithmetic.
  const Row2 q1616[] = {{65536, 65536, 65536},     {3 * 65536, -2 * 65536, -393216}, {102943, 102943, 161698},
                        {-1, -1, 0},               {123456, -654321, -1232605}};
  for (const Row2 &r : q1616) EXPECT_EQ(tts_kx_fxd_S32Q1616MultS32S32(r.a, r.b), r.expected) << r.a << "*" << r.b;
  // The expected values follow 2 * (hi * c + (lo * c >> 15)). For hi = 100, lo = 32767 and c =
  // -32768 that is 2 * (-3276800 - 32767) = -6619134.
  EXPECT_EQ(tts_kx_fxd_S32ShDPFMultS32S16(1, 0, 16384), 32768);
  EXPECT_EQ(tts_kx_fxd_S32ShDPFMultS32S16(100, 32767, -32768), -6619134);
  EXPECT_EQ(tts_kx_fxd_S32ShDPFMultS32S16(1234, 567, 8901), 21967976);
}

TEST(FxdMultiply, ProductsThatLeaveThirtyTwoBitsWrapAndAreReported) {
  FxdOverflowAllowed allowed;
  // With n = 16 the high partial product 2^28 is shifted by 16 and wraps.
  EXPECT_EQ(tts_kx_fxd_S32ShMultRndS32S32(0x40000000, 0x40000000, 16), 0);
  // Both operands near 2^31: the middle partial sum wraps, so the result is
  // 65536 below the rounded product 2^30 - 1.
  EXPECT_EQ(tts_kx_fxd_S32ShMultRndS32S32(0x7FFFFFFF, 0x7FFFFFFF, 32), 1073676287);
  // Here 2 * (-32768 * -32768) is 2^31, one more than the largest value, and wraps to INT32_MIN.
  EXPECT_EQ(tts_kx_fxd_S32ShDPFMultS32S16(-32768, 0, -32768), INT32_MIN);
  // The wrapped results above are the same in both kinds of build; what differs is whether the
  // overflows are counted.
  if (tts_kx_fxd_IsCheckedBuild())
    EXPECT_EQ(allowed.Reports(), 3u);
  else
    EXPECT_EQ(allowed.Reports(), 0u);
}

TEST(FxdMultiply, ShiftedProductsStayWithinOneOfTheExactRoundedValue) {
  // The generator works in unsigned arithmetic, whose wrap is defined, so the seed and the step
  // number in a failure message are enough to reproduce the operands.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed;
  };
  for (int i = 0; i < 20000; ++i) {
    // Operands whose middle partial sum cannot wrap.
    const TAMR_S32 a = (TAMR_S32)(next() >> 2) - (1 << 29);
    const TAMR_S32 b = (TAMR_S32)(next() >> 2) - (1 << 29);
    const TAMR_S32 n = 16 + (TAMR_S32)(next() % 17);
    // The reference adds half of 2^n and shifts in 64 bits. Both operands lie in -2^29 ... 2^29 -
    // 1, so the product stays within 2^58 and the reference itself cannot overflow.
    const int64_t exact = ((int64_t)a * b + ((int64_t)1 << (n - 1))) >> n;
    // Small shifts of large products leave the 32-bit range and are skipped. The skip also
    // bypasses the 16-bit check below and its two draws, so moving it changes the operands of the
    // following steps.
    if (exact > INT32_MAX || exact < INT32_MIN) continue;
    const int64_t got = tts_kx_fxd_S32ShMultRndS32S32(a, b, n);
    ASSERT_LE(std::llabs(got - exact), 1) << a << "*" << b << ">>" << n << " seed 12345 step " << i;
    const TAMR_S16 c = (TAMR_S16)next();
    const TAMR_S32 m = 1 + (TAMR_S32)(next() % 16);
    const int64_t exact16 = ((int64_t)a * c + ((int64_t)1 << (m - 1))) >> m;
    if (exact16 > INT32_MAX || exact16 < INT32_MIN) continue;
    ASSERT_LE(std::llabs(tts_kx_fxd_S32ShMultRndS32S16(a, c, m) - exact16), 1) << a << "*" << c << ">>" << m;
  }
}

// A value is split into hi * 65536 + lo * 2 with a non-negative 15-bit lo, which leaves no place
// for the lowest bit. -1 becomes {-1, 32767}, that is -65536 + 65534 = -2, hence the comparison
// with the lowest bit cleared.
TEST(FxdDoublePrecisionFormat, ExtractAndComposeRoundTripToEvenValues) {
  const TAMR_S32 values[] = {0, 1, -1, 65537, -123456789, INT32_MAX, INT32_MIN};
  const TAMR_S16 his[] = {0, 0, -1, 1, -1884, 32767, -32768};
  const TAMR_S16 los[] = {0, 0, 32767, 0, 6517, 32767, 0};
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    TAMR_S16 hi = 0, lo = 0;
    tts_kx_fxd_DPFExtractS32S16S16(values[i], &hi, &lo);
    EXPECT_EQ(hi, his[i]) << values[i];
    EXPECT_EQ(lo, los[i]) << values[i];
    EXPECT_EQ(tts_kx_S32ComposeDPFS16S16(hi, lo), values[i] & ~1) << values[i];
  }
}

TEST(FxdDivide, QuotientsInQ15) {
  struct Row {
    TAMR_S32 a, b, expected;
  };
  // The quotient is a * 32768 / b cut toward zero, for either sign: 100 / -3 gives -1092266 from
  // -1092266.67.
  const Row div32[] = {{1, 2, 16384},     {-1, 2, -16384}, {100, -3, -1092266}, {12345, 32767, 12345},
                       {-70000, 3, -764586666}, {0, 5, 0},     {32767, 1, 1073709056}};
  for (const Row &r : div32) EXPECT_EQ(tts_kx_fxd_S32FractDivS32S16(r.a, (TAMR_S16)r.b), r.expected) << r.a << "/" << r.b;
  const Row div16[] = {{1, 2, 16384},         {-1, 2, -16384},           {1, -3, -10922},
                       {16383, 16384, 32766}, {-123456, 1000000, -4045}, {2147483646, 2147483647, 32767},
                       {0, 7, 0}};
  for (const Row &r : div16) EXPECT_EQ(tts_kx_fxd_S16FractDivS32S32(r.a, r.b), r.expected) << r.a << "/" << r.b;
  // Outside the domain: no trap, a limited answer.
  EXPECT_EQ(tts_kx_fxd_S32FractDivS32S16(5, 0), INT32_MAX);
  EXPECT_EQ(tts_kx_fxd_S32FractDivS32S16(-5, 0), INT32_MIN);
  EXPECT_EQ(tts_kx_fxd_S16FractDivS32S32(7, 0), 32767);
  // A quotient of magnitude 1 or more is limited symmetrically, to -32767 and not to -32768.
  EXPECT_EQ(tts_kx_fxd_S16FractDivS32S32(-9, 3), -32767);
}

TEST(FxdNorm, ShiftsIntoTheNormalisedRange) {
  const TAMR_S16 in16[] = {0, -1, 1, -2, 0x4000, 0x3FFF, -32768, 32767, -16385, 100};
  // Each answer is the number of left shifts that bring the value to the top of its type without
  // changing its sign: 100 << 8 is 25600, inside 16384 ... 32767. Zero can never get there and
  // answers 0, while -1 takes 15 shifts to reach -32768.
  const TAMR_S16 out16[] = {0, 15, 14, 14, 0, 1, 0, 0, 0, 8};
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(tts_kx_fxd_S16NormS16(in16[i]), out16[i]) << in16[i];
  const TAMR_S32 in32[] = {0, -1, 1, 0x40000000, INT32_MIN, INT32_MAX, 12345, -12345};
  const TAMR_S16 out32[] = {0, 31, 30, 0, 0, 0, 17, 17};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(tts_kx_fxd_S16NormS32(in32[i]), out32[i]) << in32[i];
}

TEST(FxdSqrt, RoundedDownRootsAndTheTenDirectAnswers) {
  struct Row {
    TAMR_S32 a;
    TAMR_U16 root;
  };
  // Ten inputs from 1024 to 7040 have direct answers rounded to nearest, and four of them exceed
  // the rounded-down root: 1408 has the root 37.52 and gives 38, while its neighbour 1409 gives
  // 37.
  const Row rows[] = {{0, 0},       {1, 1},       {3, 1},       {1024, 32},  {1408, 38},       {1409, 37},
                      {2560, 51},   {2561, 50},   {5120, 72},   {7040, 84},  {65535, 255},     {2147483647, 46340},
                      {-5, 0},      {2048, 45},   {2816, 53},   {3520, 59},  {4096, 64},       {5632, 75}};
  for (const Row &r : rows) EXPECT_EQ(tts_kx_fxd_U16SqrtS32(r.a), r.root) << r.a;
  // The unsigned form has no such exceptions: 1408 must give 37 here. 4294836225 is 65535 squared,
  // so that value and the one below it test the last step between two roots.
  for (TAMR_U32 a : {0u, 1u, 1408u, 4294967295u, 4294836225u, 4294836224u})
    EXPECT_EQ(tts_kx_fxd_U16SqrtU32(a), (TAMR_U16)std::floor(std::sqrt((double)a))) << a;
  EXPECT_EQ(tts_kx_fxd_S32SqrtS32_sys32(4294967295u), 65535);
  // A Q31 input gives a Q15 root, which amounts to the square root of a / 2: 8 gives 2, and
  // 1073741824 gives 23170.
  const Row fract[] = {{0, 0}, {1, 0}, {2, 1}, {8, 2}, {2147483647, 32767}, {1073741824, 23170}, {12345678, 2484},
                       {-3, 0}};
  for (const Row &r : fract) EXPECT_EQ(tts_kx_fxd_U16FractSqrtS32(r.a), r.root) << r.a;
}

// The decoders' tables: entry i = floor(2560 log10(i / 128)) toward zero
// (entry 0 = -32768) and floor(4 * 10^(i / 256)).
std::vector<TAMR_S16> LogTable() {
  std::vector<TAMR_S16> t(1024);
  // Entry 0 is set by hand because the logarithm of zero is minus infinity, which cannot be
  // converted to 16 bits.
  t[0] = -32768;
  for (int i = 1; i < 1024; ++i) t[i] = (TAMR_S16)(2560.0 * std::log10(i / 128.0));
  return t;
}
std::vector<TAMR_U16> PowTable() {
  std::vector<TAMR_U16> t(1025);
  for (int i = 0; i < 1025; ++i) t[i] = (TAMR_U16)(4.0 * std::pow(10.0, i / 256.0));
  return t;
}

TEST(FxdLookup, LogAndPowerTables) {
  const std::vector<TAMR_S16> log = LogTable();
  // Both ends of the generated table are checked first, since the rows below mean nothing if the
  // table itself is off.
  ASSERT_EQ(log[1], -5394);
  ASSERT_EQ(log[1023], 2310);
  struct LogRow {
    TAMR_S16 x, y;
  };
  // The index is x / 32 and the remainder is the fraction. 100 is entry 3 with 4 left over and
  // gives entry 3 itself, because the interpolation term of this rising table rounds to 0. From
  // 32736 on, index 1023 has no right neighbour and the answer is 0.
  const LogRow logRows[] = {{0, -32768}, {31, -32768}, {32, -5394}, {100, -4173}, {4096, 0},
                            {16384, 1541}, {32735, 2309}, {32736, 0}, {32767, 0}, {-5, -32768}};
  for (const LogRow &r : logRows) EXPECT_EQ(tts_kx_fxd_S16Lookup10Log10S16S16(r.x, log.data()), r.y) << r.x;
  // A falling table shows the rounded interpolation term: -1 once the
  // product of difference and fraction is below -16384.
  std::vector<TAMR_S16> falling(1024, 0);
  // With a step of -1000 between entries 0 and 1, x = 16 makes the product -16000 and x = 17 makes
  // it -17000, one on each side of -16384.
  falling[1] = -1000;
  EXPECT_EQ(tts_kx_fxd_S16Lookup10Log10S16S16(16, falling.data()), 0);
  EXPECT_EQ(tts_kx_fxd_S16Lookup10Log10S16S16(17, falling.data()), -1);

  const std::vector<TAMR_U16> pow = PowTable();
  struct PowRow {
    TAMR_U16 x, y;
  };
  // Here the interpolation counts, and entry 1024 closes the last segment. Larger inputs extend
  // that segment in a straight line and keep the low 16 bits: 40000 lies 7264 above 32736, so
  // 39641 + 7264 * 359 / 32 = 121134, which leaves 55598.
  const PowRow powRows[] = {{0, 4}, {31, 4}, {4096, 12}, {32735, 39630}, {32736, 39641}, {40000, 55598}, {65535, 14389}};
  for (const PowRow &r : powRows) EXPECT_EQ(tts_kx_fxd_U16LookupPow10U16U16(r.x, pow.data()), r.y) << r.x;
}

TEST(FxdCos, QuadrantsPeriodAndSymmetry) {
  struct Row {
    TAMR_S32 x, c;
  };
  // Angle and cosine are both Q16, so pi is 205887. Around pi / 2 the result jumps from -608 to
  // 608, since the approximation does not pass through zero there. INT32_MIN has its own row
  // because it has no positive counterpart to compare with.
  const Row rows[] = {{0, 65536},       {205887, -65536}, {-205887, -65536}, {102943, -608},  {102944, 608},
                      {51472, 46342},   {308830, 608},    {308831, -608},    {411774, 65536}, {411775, 65536},
                      {823548, 65536},  {-1, 65536},      {1000000, -59065}, {INT32_MIN, 20050}, {INT32_MAX, 20053}};
  for (const Row &r : rows) EXPECT_EQ(tts_kx_fxd_S32CosS32(r.x), r.c) << r.x;
  for (TAMR_S32 x = 0; x < 2000000; x += 997) {
    ASSERT_EQ(tts_kx_fxd_S32CosS32(-x), tts_kx_fxd_S32CosS32(x)) << x;
    // The polynomial stays within 1% of the cosine.
    ASSERT_NEAR(tts_kx_fxd_S32CosS32(x) / 65536.0, std::cos(x / 65536.0), 0.0095) << x;
  }
}

TEST(FxdCheckedBuild, ReportsTheOverflowOfANamedOperation) {
  FxdOverflowAllowed allowed;
  // The volatile read keeps the compiler from working out the overflowing operations at compile
  // time.
  volatile TAMR_S32 big = INT32_MAX;
  const TAMR_S32 sum = KX_ADD32(big, 1);
  const TAMR_S32 shifted = KX_SHL32(big, 1);
  const TAMR_S16 narrow = KX_EXTRACT16(big);
  // The plain results stay those of two's complement.
  EXPECT_EQ(sum, INT32_MIN);
  EXPECT_EQ(shifted, -2);
  EXPECT_EQ(narrow, -1);
  // The wrapping form gives the same sum without a report, which is why four operations lead to a
  // count of three.
  EXPECT_EQ(KX_ADD32_WRAP(big, 1), INT32_MIN);
  EXPECT_EQ(allowed.Reports(), tts_kx_fxd_IsCheckedBuild() ? 3u : 0u);
}

// Instances on several threads report into one counter: no report is lost.
TEST(FxdCheckedBuild, ReportsFromSeveralThreadsAreAllCounted) {
  FxdOverflowAllowed allowed;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 50000; ++i) tts_kx_fxd_ReportOverflow(__FILE__, __LINE__, "ADD32");
    });
  // The count is final once the threads have been joined; reading it earlier would race with the
  // loops.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(allowed.Reports(), 200000u);
}

}  // namespace
