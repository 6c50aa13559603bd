// The one-word component on the demo phoneme voice through the public
// functions: known words each as one record, an acronym spelled in letter
// names, an invented word read by the demo's decision tree.
#include <gtest/gtest.h>

#include <string>

#include "demo_fixture.h"

TEST(OnewordDemoEndToEnd, KnownWordsAcronymsAndInventedWords) {
  demotest::Demo d;
  ASSERT_EQ(d.Open("demophon"), 0u);
  ASSERT_EQ(d.Speak("Hello IBM pribbidosh. "), 0u);
  // The word parser says it runs without an implementation; nothing else.
  for (const auto &p : d.install.Log().Publics()) {
    if (p.id != 1811) ADD_FAILURE() << p.module << " " << p.id;
  }
  // "hello" from the dictionary, "IBM" spelled letter by letter (the
  // dictionary's i, b and m), the invented word in the demo tree's phones
  // (the tree's output as this build trains it); one record, and so one
  // phoneme word, for each.
  EXPECT_EQ(d.out.bytes, "#h @ . ' l o&U-*' a&I ' b i ' E m-*pr'IbId@S#" + std::string(1, '\0'));
}
