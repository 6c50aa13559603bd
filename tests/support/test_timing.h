// Time bounds of tests that pin the cost of bounded work: a bound is met
// by the optimised build; unoptimised and sanitised builds get it
// stretched, since what such a test guards against (work that grows
// exponentially or without end) misses any bound by far more.
#ifndef KX_TESTS_TEST_TIMING_H
#define KX_TESTS_TEST_TIMING_H

namespace kxtest {

constexpr double TimeBound(double optimised) {
#ifdef NDEBUG
  return optimised;
#else
  return 20 * optimised;
#endif
}

}  // namespace kxtest

#endif
