// Tests of the 16.16 fixed-point kit: overflow markers and saturation, the
// series exponential and its cache, log2 and the two-word 64-bit helpers.
#include "platform/fix16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Runs the fixed-point routines and the two-word integer helpers against literal expectations and
// against the host's own 64-bit arithmetic. Binary operations go through one table that calls them
// by function pointer, while the exponential is tested at its limits, near zero, over its range
// and then through its cache. The integer tests turn native values into word pairs, call the
// helper and turn the result back for comparison. The minimum value plays two parts throughout: it
// is the lowest number and also the overflow marker, so an expected minimum can mean either.
constexpr fix16 kMax = 0x7FFFFFFF;
constexpr fix16 kMin = INT32_MIN;

using Op = fix16 (*)(fix16, fix16);
// Operands and result are raw 16.16 bits, so 0x18000 stands for 1.5; the text is printed when a
// row fails.
struct OpCase {
  const char *what;
  Op op;
  fix16 a, b, want;
};

TEST(Fix16, ArithmeticEdgeTable) {
  // Plain operations give the minimum on overflow in either direction, while the saturating ones
  // pick the end by sign. For 1.5 x 1.5 the raw product 0x240000000 shifted right by 16 gives
  // 0x24000, which is 2.25. Rounding differs on purpose between rows: a product is floored, so -1
  // times 1 stays -1, while a quotient is cut toward zero.
  const OpCase cases[] = {
      {"add overflows to the marker", tts_kx_fix16_add, kMax, 1, kMin},
      {"add of opposite signs never overflows", tts_kx_fix16_add, kMax, kMin, -1},
      {"sadd saturates up", tts_kx_fix16_sadd, kMax, 1, kMax},
      {"sadd hitting the marker exactly", tts_kx_fix16_sadd, -0x7FFFFFFF, -1, kMin},
      {"sadd saturates down", tts_kx_fix16_sadd, kMin, -1, kMin},
      {"sadd plain", tts_kx_fix16_sadd, 0x10000, 0x8000, 0x18000},
      {"sub overflows to the marker", tts_kx_fix16_sub, kMin, 1, kMin},
      {"sub of equal signs never overflows", tts_kx_fix16_sub, -1, kMin, kMax},
      {"sub overflows upward", tts_kx_fix16_sub, kMax, -1, kMin},
      {"ssub saturates up", tts_kx_fix16_ssub, kMax, -1, kMax},
      {"ssub saturates down", tts_kx_fix16_ssub, kMin + 1, 2, kMin},
      {"ssub reaching the marker exactly", tts_kx_fix16_ssub, -1, kMax, kMin},
      {"ssub of 0 minus the minimum goes up", tts_kx_fix16_ssub, 0, kMin, kMax},
      {"1.5 x 1.5", tts_kx_fix16_mul, 0x18000, 0x18000, 0x24000},
      {"mul rounds toward minus infinity", tts_kx_fix16_mul, -1, 1, -1},
      {"mul of tiny positives rounds to 0", tts_kx_fix16_mul, 1, 1, 0},
      {"256 x 256 overflows", tts_kx_fix16_mul, 0x1000000, 0x1000000, kMin},
      {"mul just inside the range", tts_kx_fix16_mul, 0x7FFF0000, 0x10000, 0x7FFF0000},
      {"mul just below 2^47", tts_kx_fix16_mul, 0x7FFFFF, 0x1000000, 0x7FFFFF00},
      {"mul -2^47 is the lowest product", tts_kx_fix16_mul, -0x800000, 0x1000000, kMin},
      {"mul 2^47 is out", tts_kx_fix16_mul, 0x800000, 0x1000000, kMin},
      {"smul saturates up", tts_kx_fix16_smul, 0x1000000, 0x1000000, kMax},
      {"smul both negative goes up", tts_kx_fix16_smul, -0x1000000, -0x1000000, kMax},
      {"smul saturates down", tts_kx_fix16_smul, -0x1000000, 0x1000000, kMin},
      {"one third", tts_kx_fix16_div, 0x10000, 0x30000, 0x5555},
      {"minus one third truncates toward zero", tts_kx_fix16_div, -0x10000, 0x30000, -0x5555},
      {"1 / 32", tts_kx_fix16_div, 0x10000, 0x200000, 0x800},
      {"div by zero", tts_kx_fix16_div, 0x10000, 0, kMin},
      {"div of zero by zero", tts_kx_fix16_div, 0, 0, kMin},
      {"div quotient 2^31 overflows", tts_kx_fix16_div, 0x4000000, 0x200, kMin},
      {"div of the minimum by 1", tts_kx_fix16_div, kMin, 0x10000, kMin},
      {"div of the minimum by -2", tts_kx_fix16_div, kMin, -0x20000, 0x40000000},
      {"sdiv of -1 by 0", tts_kx_fix16_sdiv, -1, 0, kMin},
      {"sdiv of 1 by 0", tts_kx_fix16_sdiv, 1, 0, kMax},
      {"sdiv of 0 by 0", tts_kx_fix16_sdiv, 0, 0, kMax},
      {"sdiv overflow with both negative", tts_kx_fix16_sdiv, -0x4000000, -0x200, kMax},
  };
  for (const OpCase &c : cases) {
    EXPECT_EQ(c.op(c.a, c.b), c.want) << c.what;
  }
}

// Against exact arithmetic over a spread of operands, catching sign and
// rounding slips the table does not reach.
TEST(Fix16, MulAndDivAgreeWithExactArithmetic) {
  // The operands are held in 64 bits so that the reference cannot overflow: the largest product is
  // 2^62, and the magnitude of INT32_MIN shifted left by 16 is 2^47.
  const std::vector<int64_t> vals = {0,          1,          -1,          2,        0x8000, -0x8000,
                                     0x10000,    -0x10000,   0x12345,     -0x54321, 0x7FFF, 0x1000000,
                                     -0x1000000, 0x7FFFFFFF, -0x7FFFFFFF, INT32_MIN};
  for (int64_t a : vals) {
    for (int64_t b : vals) {
      int64_t p = a * b;
      // The range is half open. A product of -2^47 shifts to INT32_MIN, which is representable,
      // while 2^47 would shift to 2^31, one past the top.
      int64_t wantMul = (p < -(int64_t(1) << 47) || p >= (int64_t(1) << 47)) ? INT32_MIN : (p >> 16);
      EXPECT_EQ(tts_kx_fix16_mul((fix16)a, (fix16)b), wantMul) << a << " * " << b;
      // The host cannot divide by zero; the table above holds the zero divisors.
      if (b != 0) {
        // Dividing magnitudes and putting the sign back truncates toward zero. For 2 over -0x7FFF,
        // 131072 / 32767 gives 4, so the wanted result is -4.
        int64_t q = (std::llabs(a) << 16) / std::llabs(b);
        int64_t wantDiv = q >= (int64_t(1) << 31) ? INT32_MIN : (((a < 0) != (b < 0)) ? -q : q);
        EXPECT_EQ(tts_kx_fix16_div((fix16)a, (fix16)b), wantDiv) << a << " / " << b;
      }
    }
  }
}

TEST(Fix16, ExpLimitsAndSpecialValues) {
  // Both cut-offs sit where 16.16 runs out. 681392 / 65536 is about 10.397, the logarithm of
  // 32768, and -726818 / 65536 is about -11.090, where the result drops to one unit of 1/65536.
  EXPECT_EQ(tts_kx_fix16_exp(0), 0x10000);
  EXPECT_EQ(tts_kx_fix16_exp(0x10000), 178145);
  EXPECT_EQ(tts_kx_fix16_exp(681392), kMax);
  EXPECT_EQ(tts_kx_fix16_exp(kMax), kMax);
  EXPECT_EQ(tts_kx_fix16_exp(-726818), 0);
  EXPECT_EQ(tts_kx_fix16_exp(kMin), 0);
  // The last arguments that still go through the series.
  EXPECT_GT(tts_kx_fix16_exp(681391), 0);
  // The true value here is about one unit, so truncation may leave 0, and the check asks just for
  // a result that is not negative.
  EXPECT_GE(tts_kx_fix16_exp(-726817), 0);
}

TEST(Fix16, ExpSeriesIsCloseToTheExponentialNearZero) {
  // A step of 0.125 is exact in binary, so the loop lands on 3.0 itself and x * 65536 is a whole
  // number.
  for (double x = -2.0; x <= 3.0; x += 0.125) {
    fix16 fx = (fix16)std::lround(x * 65536);
    double got = tts_kx_fix16_exp(fx) / 65536.0;
    // The allowance is 0.2 percent of the true value plus two units, because for small results the
    // truncation of the terms outweighs the relative part.
    EXPECT_NEAR(got, std::exp(fx / 65536.0), 0.002 * std::exp(fx / 65536.0) + 2.0 / 65536) << x;
  }
  // The series in exact integer arithmetic at +-0.5: each power floored to
  // 16.16, each quotient truncated toward zero.
  EXPECT_EQ(tts_kx_fix16_exp(0x8000), 108049);
  // The terms are 65536 - 32768 + 8192 - 1365 + 170 - 17 + 1 = 39749; the fourth is 8192 / 6 cut
  // to 1365. With all signs positive the same terms give 108049.
  EXPECT_EQ(tts_kx_fix16_exp(-0x8000), 39749);
}

// Over the whole series range the result never goes negative and grows with x
// for positive arguments, including where the products exceed 64 bits.
TEST(Fix16, ExpSeriesStaysSaneOverItsWholeRange) {
  fix16 prev = 0;
  // The last step reaches 681007, not the limit, which is why the end point has a check of its own
  // after the loop.
  for (fix16 x = 0; x <= 681391; x += 1021) {
    fix16 r = tts_kx_fix16_exp(x);
    ASSERT_GE(r, prev) << x;
    prev = r;
  }
  // The exponential is close to 32768 here; the lower bound leaves room for a series that falls
  // short.
  EXPECT_GT(tts_kx_fix16_exp(681391), 20000 * 65536);
  // Terms of alternating sign cancel for negative arguments, so the sign is checked but no
  // ordering is required.
  for (fix16 x = 0; x >= -726817; x -= 1021) ASSERT_GE(tts_kx_fix16_exp(x), 0) << x;
}

TEST(Fix16, ExpCacheAnswersFromItsSlotAndRefillsOnCollision) {
  std::vector<fix16> keys(KX_FIX16_EXP_CACHE_SIZE, 0), values(KX_FIX16_EXP_CACHE_SIZE, 0);
  const fix16 x = 0x12345;
  // This repeats the slot formula of the cache and must change with it. For 0x12345 the exclusive
  // or with 0x1234 is 0x13171, which leaves slot 0x171.
  const unsigned slot = (unsigned)(x ^ (x >> 4)) & 0xFFF;

  EXPECT_EQ(tts_kx_fix16_exp_cache(x, keys.data(), values.data()), tts_kx_fix16_exp(x));
  EXPECT_EQ(keys[slot], x);
  EXPECT_EQ(values[slot], tts_kx_fix16_exp(x));

  // A second call reads the slot rather than computing.
  values[slot] = 42;
  EXPECT_EQ(tts_kx_fix16_exp_cache(x, keys.data(), values.data()), 42);

  // Another argument of the same slot replaces the entry.
  fix16 other = -1;
  // The argument sought must share the slot yet have a result other than 42, or the planted value
  // could pass for a recomputed one.
  for (fix16 y = 1; y < 0x100000; ++y) {
    if (y != x && ((unsigned)(y ^ (y >> 4)) & 0xFFF) == slot && tts_kx_fix16_exp(y) != 42) {
      other = y;
      break;
    }
  }
  // Stays -1 when the search finds nothing, and the checks below would then mean little.
  ASSERT_GT(other, 0);
  EXPECT_EQ(tts_kx_fix16_exp_cache(other, keys.data(), values.data()), tts_kx_fix16_exp(other));
  EXPECT_EQ(keys[slot], other);

  // Special values bypass the cache; zero keys in a fresh cache never match x = 0.
  std::vector<fix16> k2(KX_FIX16_EXP_CACHE_SIZE, 0), v2(KX_FIX16_EXP_CACHE_SIZE, 7);
  // The keys are all 0 and the values all 7, so a false match on x = 0 would return 7.
  EXPECT_EQ(tts_kx_fix16_exp_cache(0, k2.data(), v2.data()), 0x10000);
  EXPECT_EQ(tts_kx_fix16_exp_cache(681392, k2.data(), v2.data()), kMax);
  EXPECT_EQ(tts_kx_fix16_exp_cache(-726818, k2.data(), v2.data()), 0);
  EXPECT_EQ(v2, std::vector<fix16>(KX_FIX16_EXP_CACHE_SIZE, 7));

  // Negative arguments use the arithmetic shift for their slot, and no cache computes plainly.
  EXPECT_EQ(tts_kx_fix16_exp_cache(-0x8000, k2.data(), v2.data()), tts_kx_fix16_exp(-0x8000));
  // -0x8000 >> 4 is -0x800, and the exclusive or is 0x7800, so the entry belongs in slot 0x800.
  EXPECT_EQ(k2[(unsigned)(-0x8000 ^ (-0x8000 >> 4)) & 0xFFF], -0x8000);
  EXPECT_EQ(tts_kx_fix16_exp_cache(0x8000, nullptr, nullptr), tts_kx_fix16_exp(0x8000));
}

// The result is the position of the highest set bit, so 3 gives 1. Zero has no logarithm and is
// defined to give 0.
TEST(Fix16, Log2) {
  const std::pair<TAMR_U32, TAMR_U32> cases[] = {
      {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {0x7FFFFFFF, 30}, {0x80000000u, 31}, {0xFFFFFFFFu, 31}};
  for (auto [x, want] : cases) EXPECT_EQ(tts_kx_uint32_log2(x), want) << x;
}

// Both words are joined as unsigned bits, so -2 and 0x80000001 become 0xFFFFFFFE80000001 without
// the low word spreading its top bit.
int64_t AsNative(int64 v) { return (int64_t)(((uint64_t)(uint32_t)v.high << 32) | v.low); }
// The inverse: -5 splits into the high word -1 and the low word 0xFFFFFFFB.
int64 FromNative(int64_t n) { return tts_kx_int64_const((TAMR_S32)(n >> 32), (TAMR_U32)n); }

TEST(Int64, WordsAndConversions) {
  int64 v = tts_kx_int64_const(-2, 0x80000001u);
  EXPECT_EQ(tts_kx_int64_hi(v), -2);
  EXPECT_EQ(tts_kx_int64_lo(v), 0x80000001u);
  EXPECT_EQ(AsNative(tts_kx_int64_from_int32(-5)), -5);
  EXPECT_EQ(tts_kx_int64_hi(tts_kx_int64_from_int32(-5)), -1);
  EXPECT_EQ(AsNative(tts_kx_int64_from_int32(INT32_MIN)), INT32_MIN);
}

TEST(Int64, ArithmeticAndComparisonsMatchNativeIntegers) {
  // The values sit around the word boundary and the ends of the range, to force carries and
  // borrows: 0xFFFFFFFF + 1 must reach the high word.
  const std::vector<int64_t> vals = {
      0,         1,         -1,        0xFFFFFFFFll,     0x100000000ll,  -0x100000000ll, 0x7FFFFFFFll,
      INT32_MIN, INT64_MAX, INT64_MIN, 0x123456789abcll, -0x0fedcba987ll};
  for (int64_t a : vals) {
    for (int64_t b : vals) {
      int64 x = FromNative(a), y = FromNative(b);
      EXPECT_EQ(tts_kx_int64_cmp_eq(x, y), a == b);
      EXPECT_EQ(tts_kx_int64_cmp_ne(x, y), a != b);
      EXPECT_EQ(tts_kx_int64_cmp_gt(x, y), a > b) << a << " > " << b;
      EXPECT_EQ(tts_kx_int64_cmp_ge(x, y), a >= b);
      EXPECT_EQ(tts_kx_int64_cmp_lt(x, y), a < b);
      EXPECT_EQ(tts_kx_int64_cmp_le(x, y), a <= b);
      // The reference is computed unsigned because the helpers wrap, while signed overflow is
      // undefined in C++: INT64_MAX + 1 must give INT64_MIN.
      EXPECT_EQ(AsNative(tts_kx_int64_add(x, y)), (int64_t)((uint64_t)a + (uint64_t)b));
      EXPECT_EQ(AsNative(tts_kx_int64_sub(x, y)), (int64_t)((uint64_t)a - (uint64_t)b));
      // Truncation yields further divisors and factors: 0x100000000 becomes 0 and 0xFFFFFFFF
      // becomes -1.
      int32_t b32 = (int32_t)b;
      EXPECT_EQ(AsNative(tts_kx_int64_mul_i64_i32(x, b32)), (int64_t)((uint64_t)a * (uint64_t)(int64_t)b32));
      EXPECT_EQ(AsNative(tts_kx_int64_mul_i32_i32((int32_t)a, b32)), (int64_t)(int32_t)a * b32);
      // Both excluded divisions are undefined for the host; the helper's answers to them are fixed
      // in the next test.
      if (b32 != 0 && !(a == INT64_MIN && b32 == -1)) {
        EXPECT_EQ(AsNative(tts_kx_int64_div_i64_i32(x, b32)), a / b32) << a << " / " << b32;
      }
    }
    EXPECT_EQ(AsNative(tts_kx_int64_neg(FromNative(a))), (int64_t)(0 - (uint64_t)a));
  }
}

// A zero divisor gives 0 here, unlike the fixed-point division with its marker, and INT64_MIN / -1
// wraps back to INT64_MIN.
TEST(Int64, DivisionEdges) {
  EXPECT_EQ(AsNative(tts_kx_int64_div_i64_i32(FromNative(-7), 2)), -3);  // toward zero
  EXPECT_EQ(AsNative(tts_kx_int64_div_i64_i32(FromNative(7), -2)), -3);
  EXPECT_EQ(AsNative(tts_kx_int64_div_i64_i32(FromNative(123), 0)), 0);
  EXPECT_EQ(AsNative(tts_kx_int64_div_i64_i32(FromNative(INT64_MIN), -1)), INT64_MIN);
  EXPECT_EQ(AsNative(tts_kx_int64_div_i64_i32(FromNative(INT64_MIN), 1)), INT64_MIN);
}

// Positive counts shift left and negative ones shift right with sign extension, so -8 by -1 is -4.
// From 32 on in either direction the result is 0.
TEST(Int64, Shift) {
  struct {
    int64_t v;
    int8_t count;
    int64_t want;
  } cases[] = {
      {-1, -32, 0},  // not -1: a large count clears in either direction
      {-1, 32, 0},
      {1, 127, 0},
      {1, -128, 0},
      {5, 0, 5},
      {1, 31, 0x80000000ll},
      {0x180000000ll, 1, 0x300000000ll},
      {(int64_t)0xC000000000000001ull, 1, 2 + (int64_t)0x8000000000000000ull},  // high bit shifted out
      {-8, -1, -4},
      {-1, -31, -1},
      {0x123456789ll, -4, 0x12345678ll},
      {INT64_MIN, -31, INT64_MIN >> 31},
  };
  // The count is widened for the message because an int8_t would print as a character.
  for (auto &c : cases)
    EXPECT_EQ(AsNative(tts_kx_int64_shift(FromNative(c.v), c.count)), c.want)
        << c.v << " by " << (int)c.count;
}

}  // namespace
