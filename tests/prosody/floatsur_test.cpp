// FLOATSUR arithmetic and comparisons over a table of cases.
#include <gtest/gtest.h>

#include "frontend/prosody/floatsur.h"

namespace {

// Checks decimal numbers kept as an integer part and a run of fraction digits, where 5 and 50 both
// mean one half. The table test runs the operation that a case's Op selects and compares both
// fields raw, so a case fixes the stored form as well as the value. The later tests cover
// rewritten operands, a destination that is also an operand, and comparisons.
enum Op { kPlus, kMinus, kTimes, kDiv };

struct Case {
  const char *name;
  Op op;
  FLOATSUR a, b, want;
};

// Sums are wanted with trailing zeros stripped, while differences and products keep two digits:
// 2.07 becomes {2, 1} from plus, but 1.07 becomes {1, 10} from minus. The lost fraction shows in
// 30000.5 + 30000.5, wanted as 60000 and not 60001.
const Case kCases[] = {
    {"halves add to a whole", kPlus, {1, 5}, {0, 5}, {2, 0}},
    {"plus keeps trailing zeros stripped", kPlus, {0, 25}, {0, 25}, {0, 5}},
    {"minus stops at zero", kMinus, {0, 3}, {0, 5}, {0, 0}},
    {"whole minus whole", kMinus, {3, 0}, {1, 0}, {2, 0}},
    {"times saturates", kTimes, {400, 0}, {400, 0}, {65535, 0}},
    {"small product rounds up to a tenth", kTimes, {0, 3}, {0, 3}, {0, 10}},
    {"small product rounds to nothing", kTimes, {0, 2}, {0, 2}, {0, 0}},
    {"quarter times half", kTimes, {0, 25}, {0, 5}, {0, 12}},
    {"one over four", kDiv, {1, 0}, {4, 0}, {0, 25}},
    {"division by zero", kDiv, {7, 5}, {0, 0}, {0, 0}},
    {"product beyond 16 bits saturates", kTimes, {700, 5}, {100, 0}, {65535, 0}},
    // Both scaled operands above 16 bits: one digit of precision goes.
    {"large operands shrink the precision", kDiv, {1000, 5}, {800, 0}, {1, 25}},
    {"large sum loses its fraction", kPlus, {30000, 5}, {30000, 5}, {60000, 0}},
    {"sum beyond 16 bits saturates", kPlus, {65535, 0}, {1, 0}, {65535, 0}},
    // 2.07 and 2.05: hundredths below a tenth have no form; more than half a
    // tenth rounds up to one, half of it or less goes.
    {"hundredths round up", kPlus, {1, 10}, {0, 97}, {2, 1}},
    {"half a tenth goes", kPlus, {1, 10}, {0, 95}, {2, 0}},
    {"minus hundredths", kMinus, {2, 0}, {0, 93}, {1, 10}},
    {"a third", kDiv, {1, 0}, {3, 0}, {0, 33}},
};

TEST(Floatsur, OperationsOverTable) {
  for (const Case &c : kCases) {
    // The operations may rewrite their operands in normal form, so they get copies of the const
    // table entries. No case wants a 9, so a result left unwritten fails.
    FLOATSUR a = c.a, b = c.b, r{9, 9};
    switch (c.op) {
      case kPlus: tts_kx_FLOATSUR_PLUS(&r, &a, &b); break;
      case kMinus: tts_kx_FLOATSUR_MINUS(&r, &a, &b); break;
      case kTimes: tts_kx_FLOATSUR_TIMES(&r, &a, &b); break;
      case kDiv: tts_kx_FLOATSUR_DIV(&r, &a, &b); break;
    }
    EXPECT_EQ(r.intPart, c.want.intPart) << c.name;
    EXPECT_EQ(r.fracPart, c.want.fracPart) << c.name;
  }
}

TEST(Floatsur, OperandsComeBackNormalised) {
  FLOATSUR a{1, 5}, b{0, 125}, r;
  tts_kx_FLOATSUR_PLUS(&r, &a, &b);
  // A lone digit counts tenths, so 5 becomes 50; of 125 the third digit is cut.
  EXPECT_EQ(a.fracPart, 50);
  EXPECT_EQ(b.fracPart, 12);
}

TEST(Floatsur, DestinationMayBeAnOperand) {
  FLOATSUR x{1, 5}, y{0, 25};
  tts_kx_FLOATSUR_PLUS(&x, &x, &y);
  EXPECT_EQ(x.intPart, 1);
  EXPECT_EQ(x.fracPart, 75);
  tts_kx_FLOATSUR_TIMES(&x, &x, &x);  // 1.75 * 1.75 = 3.0625, rounded to 3.1
  EXPECT_EQ(x.intPart, 3);
  EXPECT_EQ(x.fracPart, 10);
  // 3.1 + 0.5 is stored with fraction 6 because plus strips the zero; the minus below stores 2.6
  // with fraction 60.
  tts_kx_FLOATSUR_PLUS_INT(&x, &x, 0, 5);
  EXPECT_EQ(x.intPart, 3);
  EXPECT_EQ(x.fracPart, 6);
  tts_kx_FLOATSUR_MINUS_INT(&x, &x, 1, 0);
  EXPECT_EQ(x.intPart, 2);
  EXPECT_EQ(x.fracPart, 60);
  tts_kx_FLOATSUR_TIMES_INT(&x, &x, 2, 0);
  EXPECT_EQ(x.intPart, 5);
  EXPECT_EQ(x.fracPart, 20);
}

TEST(Floatsur, Normalisation) {
  // Digits past the second are cut without a carry: 999 gives 99 and the integer part stays 4. A
  // single digit is widened, 7 to 70, and zero stays zero.
  const TAMR_U16 in[] = {125, 999, 1000, 7, 0, 10, 99, 65535};
  const TAMR_U16 out[] = {12, 99, 10, 70, 0, 10, 99, 65};
  for (size_t i = 0; i < sizeof in / sizeof in[0]; ++i) {
    FLOATSUR v{4, in[i]};
    roundUpAndNormalize(&v);
    EXPECT_EQ(v.intPart, 4);
    EXPECT_EQ(v.fracPart, out[i]) << in[i];
  }
  EXPECT_EQ(tts_kx_getNumDigits(0), 1u);
  EXPECT_EQ(tts_kx_getNumDigits(65535), 5u);
  EXPECT_EQ(tts_kx_getAsFactOf10(0), 1u);
  FLOATSUR a{0, 5}, b{0, 125};
  // The longer fraction sets the factor: 125 has three digits, hence 1000.
  EXPECT_EQ(tts_kx_getPrecisionFactor(&a, &b), 1000u);
}

// Values read raw from a rule file (fraction 5) and results in normal form
// (fraction 40) compare by what they mean, and stay as they were.
TEST(Floatsur, ComparisonsSeeNormalForm) {
  const FLOATSUR half{0, 5}, fourTenths{0, 40}, half50{0, 50};
  // Compared raw, 5 would lose to 40; in normal form it is 50 against 40.
  EXPECT_EQ(tts_kx_FLOATSUR_GT(&half, &fourTenths), 1u);
  EXPECT_EQ(tts_kx_FLOATSUR_LT(&fourTenths, &half), 1u);
  EXPECT_EQ(tts_kx_FLOATSUR_EQUAL(&half, &half50), 1u);
  EXPECT_EQ(tts_kx_FLOATSUR_GTOREQUAL(&half, &half50), 1u);
  EXPECT_EQ(tts_kx_FLOATSUR_EQUAL_INT(&half, 0, 50), 1u);
  EXPECT_EQ(tts_kx_FLOATSUR_GT_INT(&half, 0, 4), 1u);
  EXPECT_EQ(tts_kx_FLOATSUR_LT_INT(&half, 1, 0), 1u);
  EXPECT_EQ(tts_kx_FLOATSUR_GT(&half, &half50), 0u);
  EXPECT_EQ(half.fracPart, 5);
  FLOATSUR s;
  // Only the low 16 bits of each argument are kept, and the fraction 7 is stored as given, not
  // widened to 70.
  tts_kx_FLOATSUR_SET_INT(&s, 0x10002, 0x10007);
  EXPECT_EQ(s.intPart, 2);
  EXPECT_EQ(s.fracPart, 7);
}

}  // namespace
