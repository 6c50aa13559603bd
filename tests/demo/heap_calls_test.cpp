// Heap calls of a warm demo instance: what a sentence costs must not grow
// with its words (the tagger, the phrasing rules and the labellers keep
// their records in memory that lasts across sentences).
#include <gtest/gtest.h>

#include <string>

#include "demo_engine.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

const char *const kShort = "The dog sleeps.";
// The same kinds of words, eight times as many.
const char *const kLong =
    "The old dog and the young cat sleep near the warm fire, while the tall man reads a long book and the small "
    "girl draws a green tree on the white wall of the quiet house by the river.";

long CallsOf(kxtest::DemoEngine &e, const std::string &text) {
  const long before = e.Heap().AllocCalls();
  EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  return e.Heap().AllocCalls() - before;
}

}  // namespace

TEST(DemoHeapCalls, ASentenceCostsNoHeapCallsPerWord) {
  // Mapped data, as the benchmark runs (data read into memory is mapped by
  // copying each window the engine asks for).
  kxtest::DemoEngine e(KX_DEMO_DIR, 4096, "", kxtest::DemoEngine::Data::kMapped);
  ASSERT_TRUE(e.Loaded());
  ASSERT_EQ(e.Open("demovox", 22), 0u) << e.Diagnostics();
  // Both requests start with the long sentence, so what grows with a
  // request's length grows alike; they differ in three sentences of 3
  // words against three of 37.
  const std::string first = std::string(kLong) + " ";
  const std::string shorter = first + kShort + " " + kShort + " " + kShort;
  const std::string longer = first + kLong + " " + kLong + " " + kLong;
  CallsOf(e, longer);  // warm
  const long shortCalls = CallsOf(e, shorter), longCalls = CallsOf(e, longer);
  const double perWord = (double)(longCalls - shortCalls) / (3 * (37 - 3));
  EXPECT_LT(perWord, 0.5) << shortCalls << " heap calls with the short sentences, " << longCalls
                          << " with the long ones";
}

#endif
