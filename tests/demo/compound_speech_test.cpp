// Compound detection in the demo through the public functions: the demo's
// compound rule joins two words found in its compound lexicon, and each
// word takes its part of the lexicon's transcription, which demophon's
// phoneme string then holds in place of the words' own.
#include <gtest/gtest.h>

#include <string>

#include "demo_engine.h"
#include "kx_tts.h"

namespace {

// demophon's phoneme string of a text.
std::string Phonemes(kxtest::DemoEngine &e, const std::string &text) {
  EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  std::string s;
  for (int16_t v : e.samples) {
    s.push_back((char)(v & 0xff));
    s.push_back((char)((v >> 8) & 0xff));
  }
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

TEST(DemoCompounds, DemophonSpeaksTheLexiconsParts) {
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_TRUE(e.Loaded());
  ASSERT_EQ(e.Open("demophon", 22), 0u) << e.Diagnostics();
  // Alone the words keep the lexicon's own transcriptions, the second
  // stressed.
  const std::string apart = Phonemes(e, "Some ice, cream.");
  EXPECT_NE(apart.find("'krim"), std::string::npos) << apart;
  EXPECT_EQ(apart.find("'aIs"), std::string::npos) << apart;
  // "ice cream" is in the compound lexicon: 'aIs krim, one part per word,
  // the second unstressed (as written, in W&Z+).
  const std::string compound = Phonemes(e, "Some ice cream.");
  EXPECT_NE(compound.find("'aIs"), std::string::npos) << compound;
  EXPECT_NE(compound.find("krim"), std::string::npos) << compound;
  EXPECT_EQ(compound.find("'krim"), std::string::npos) << compound;
  // A word of the lexicon's key alone is no compound.
  EXPECT_EQ(Phonemes(e, "Cream."), Phonemes(e, "cream"));
  EXPECT_NE(Phonemes(e, "Cream.").find("'krim"), std::string::npos);
}

// Every compound of the compound lexicon keeps the stress its parts are
// written with, whichever part that is: the phrasing rules leave the
// unstressed part unaccented, so the closing check adds no stress mark to
// it and keeps the other's.
TEST(DemoCompounds, DemophonKeepsEachCompoundsStress) {
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_TRUE(e.Loaded());
  ASSERT_EQ(e.Open("demophon", 22), 0u) << e.Diagnostics();
  const struct {
    const char *text, *phonemes;
  } cases[] = {
      {"Some ice cream.", "'aIs-*krim#"},
      {"A hot dog.", "'hAt-*dOg#"},
      {"Some apple pie.", "-*{p@l-*'paI#"},
  };
  for (const auto &c : cases) {
    const std::string s = Phonemes(e, c.text);
    EXPECT_NE(s.find(c.phonemes), std::string::npos) << c.text << ": " << s;
  }
}

#ifdef KX_DEMO_SPEECH_DIR
// demovox speaks a compound too; its phoneme marks keep the words' own
// phones until the back-end adaptation maps the lexicon's W&Z+ parts.
TEST(DemoCompounds, DemovoxSpeaksASentenceWithACompound) {
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_TRUE(e.Loaded());
  ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
  ASSERT_EQ(e.Speak("Some ice cream."), 0u) << e.Diagnostics();
  EXPECT_FALSE(e.samples.empty());
}
#endif

}  // namespace
