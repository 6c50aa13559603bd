// Voice switching end to end through the public functions on the build's
// demo engine directory: a voice escape sequence (by description or by
// name) hands the rest of the message to the male voice "demovox2", whose
// speech is pitched well below the first voice's; a description with an
// unknown language reaches it through language identification; marks stay
// in text order across the switch, and the next message starts in the
// voice the instance was opened with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin/builtin_components.h"
#include "demo_engine.h"
#include "platform/broker.h"
#include "tools/epoch_marker.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

const std::string E = "\x1b";
const std::string kFirst = "Good morning, how are you today? ";

bool Built(const char *name) {
  for (unsigned i = 0; i < psBrkInterfaceTableRows; ++i)
    if (std::string(psBrkInterfaceTable[i].brokerString) == name)
      return psBrkInterfaceTable[i].pfGetInterface != &tts_kx_brkhlp_NotBuilt_GetInterface;
  return false;
}

bool FrontEndBuilt() { return Built("pp/word_parser") && Built("fe/fe_initlingdb"); }

double F0(const std::vector<int16_t> &s, size_t from, size_t to) {
  kxtools::EpochOptions o;
  o.rate = 22050;
  return kxtools::EpochF0(kxtools::MarkEpochs(s, o), (uint32_t)from, (uint32_t)to, 22050);
}

struct Heard {
  double firstF0 = 0, secondF0 = 0;
  std::vector<size_t> words;      // source positions of the WORD marks
  std::vector<size_t> wordsDest;  // their sample positions
  bool phonemesInOrder = true;      // in the audio and in the text
  size_t phonemes = 0, lastPhonemeSrc = 0;
};

// Speaks kFirst + `escape` + `second` (six words each) in "demovox" and
// measures the f0 before and after the seventh WORD mark.
Heard Hear(kxtest::DemoEngine &e, const std::string &escape, const std::string &second) {
  Heard h;
  const std::string text = kFirst + escape + second;
  EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  size_t cut = 0, lastDest = 0;
  for (const kxtest::DemoMark &m : e.marks) {
    if (m.type == KX_MRK_WORD) {
      h.words.push_back(m.srcPos);
      h.wordsDest.push_back(m.destPos);
      if (cut == 0 && h.words.size() == 7) cut = m.destPos;
    } else if ((TAMR_U32)m.type == 0x10000) {
      ++h.phonemes;
      h.phonemesInOrder = h.phonemesInOrder && m.destPos >= lastDest && m.destPos <= e.samples.size() &&
                          m.srcPos >= h.lastPhonemeSrc && m.srcPos < text.size();
      h.lastPhonemeSrc = m.srcPos;
      lastDest = m.destPos;
    }
  }
  EXPECT_GT(cut, 22050u / 2) << "no word of the second part\n" << e.Diagnostics();
  if (cut == 0 || cut >= e.samples.size()) return h;
  h.firstF0 = F0(e.samples, 0, (uint32_t)cut);
  h.secondF0 = F0(e.samples, (uint32_t)cut, (uint32_t)e.samples.size());
  return h;
}

class DemoVoiceSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's front end is not built yet";
    ASSERT_TRUE(e.Loaded());
    ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
  }
  kxtest::DemoEngine e{KX_DEMO_DIR};
};

TEST_F(DemoVoiceSwitch, ADescriptionHandsTheRestOfTheMessageToTheMaleVoice) {
  const std::string escape = E + "\\voice={gender:male}\\ ";
  const std::string second = "Good evening, how are you tonight?";
  const Heard h = Hear(e, escape, second);
  ASSERT_GT(h.firstF0, 0);
  EXPECT_LT(h.secondF0, 0.75 * h.firstF0) << h.firstF0 << " " << h.secondF0;
  // WORD marks of both voices point at their words in the text and follow
  // the audio in order across the switch.
  ASSERT_EQ(h.words.size(), 12u);
  const size_t b = kFirst.size() + escape.size();
  EXPECT_EQ(h.words, (std::vector<size_t>{0, 5, 14, 18, 22, 26, b, b + 5, b + 14, b + 18, b + 22, b + 26}));
  EXPECT_GT(h.wordsDest.back(), h.wordsDest[6]);
  for (size_t i = 1; i < h.wordsDest.size(); ++i) EXPECT_GT(h.wordsDest[i], h.wordsDest[i - 1]);
  EXPECT_TRUE(h.phonemesInOrder);
  EXPECT_GT(h.phonemes, 30u);

  // The next message starts in the voice the instance was opened with.
  const Heard again = Hear(e, "", "Good evening, how are you tonight?");
  EXPECT_EQ(again.words[6], kFirst.size());
  EXPECT_NEAR(again.secondF0 / again.firstF0, 1.0, 0.2) << again.firstF0 << " " << again.secondF0;
  EXPECT_NEAR(again.firstF0, h.firstF0, 0.15 * h.firstF0);
}

TEST_F(DemoVoiceSwitch, AVoiceNameStillSwitches) {
  const Heard h = Hear(e, E + "\\voice=demovox2\\ ", "Good evening, how are you tonight?");
  ASSERT_GT(h.firstF0, 0);
  EXPECT_LT(h.secondF0, 0.75 * h.firstF0) << h.firstF0 << " " << h.secondF0;
}

TEST_F(DemoVoiceSwitch, AnUnknownLanguageReachesTheMaleVoiceThroughLanguageIdentification) {
  const Heard h = Hear(e, E + "\\voice={lang:unknown,gender:male}\\ ",
                       "Good evening, the children would go through the water with the little dog.");
  ASSERT_GT(h.firstF0, 0);
  EXPECT_LT(h.secondF0, 0.75 * h.firstF0) << h.firstF0 << " " << h.secondF0 << "\n" << e.Diagnostics();
}

}  // namespace

#endif
