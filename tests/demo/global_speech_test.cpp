// The sentence-level grammar "global" in the demo voices through the public
// functions: "the" before a vowel is said "thee" (D i), before a consonant
// as the lexicon has it (D @), in demovox's W&Z+ phoneme marks and in
// demophon's phoneme string.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_engine.h"
#include "kx_tts.h"
#include "test_install.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

// The phoneme marks' W&Z+ symbols, pauses left out, joined by blanks.
std::string Marks(kxtest::DemoEngine &e, const std::string &text) {
  EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  std::string out;
  for (const kxtest::DemoMark &m : e.marks)
    if ((TAMR_U32)m.type == 0x10000 && m.text != "#") out += (out.empty() ? "" : " ") + m.text;
  return out;
}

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

TEST(DemoGlobalGrammar, TheBeforeAVowelInTheMarks) {
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_TRUE(e.Loaded());
  ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
  const std::string apple = Marks(e, "the apple");
  const std::string pear = Marks(e, "the pear");
  EXPECT_EQ(apple.rfind("D i ", 0), 0u) << apple;
  EXPECT_EQ(pear.rfind("D @ ", 0), 0u) << pear;
  // Inside a sentence as well.
  const std::string inside = Marks(e, "Take the orange.");
  EXPECT_NE(inside.find("D i"), std::string::npos) << inside;
}

TEST(DemoGlobalGrammar, DemophonShowsItInItsPhonemeString) {
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_EQ(e.Open("demophon", 22), 0u) << e.Diagnostics();
  const std::string apple = Phonemes(e, "the apple");
  const std::string pear = Phonemes(e, "the pear");
  const std::string thee = kxtest::DemoVoiceCodes(KX_DEMO_SOURCE_DIR, "D i");
  const std::string thuh = kxtest::DemoVoiceCodes(KX_DEMO_SOURCE_DIR, "D @");
  ASSERT_FALSE(thee.empty());
  EXPECT_NE(apple.find(thee), std::string::npos) << apple;
  EXPECT_EQ(pear.find(thee), std::string::npos) << pear;
  EXPECT_NE(pear.find(thuh), std::string::npos) << pear;
}

}  // namespace

#endif
