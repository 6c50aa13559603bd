// The one-word component on the demo phoneme voice through the public
// functions: known words each as one record, an acronym spelled in letter
// names, an invented word read by the demo's decision tree.
#include <gtest/gtest.h>

#include <string>

#include "demo_engine.h"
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
  // dictionary's i, b and m, a record and so a phoneme word each), the
  // invented word in the demo tree's phones (the tree's output as this
  // build trains it), all in the voice's codes.
  const auto v = [](const char *wzp) { return kxtest::DemoVoiceCodes(KX_DEMO_SOURCE_DIR, wzp); };
  EXPECT_EQ(d.out.bytes, "#" + v("h @ . ' l o&U") + "-*" + v("' a&I") + "-*" + v("' b i") + "-*" + v("' E m") + "-*" +
                             v("pr'IbId@S") + "#" + std::string(1, '\0'));
}
