// The demo speech voice end to end through the public functions on the
// build's demo engine directory: text in, speech and marks out. A
// paragraph is non-silent, about 60 ms a phone long, its WORD marks come
// in text order at word starts with positions inside the audio, and its
// phoneme marks in W&Z+ (marker mode 10007, "phonmap/mrk") follow them;
// the Opus font speaks the same paragraph.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "builtin/builtin_components.h"
#include "demo_engine.h"
#include "platform/broker.h"
#include "tools/epoch_marker.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

const char *const kParagraph =
    "Good morning. The weather is nice today, and we are going to the park. Please call me when you get home.";

double Rms(const std::vector<int16_t> &s) {
  double sum = 0;
  for (int16_t v : s) sum += (double)v * v;
  return s.empty() ? 0 : std::sqrt(sum / s.size());
}

// The W&Z+ symbols of the demo language's phones (the phone table's second
// column).
std::set<std::string> WzpSymbols() {
  std::ifstream in(std::string(KX_DEMO_SOURCE_DIR) + "/uselvoice/arpabet.txt");
  std::set<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    std::string arpabet, wzp;
    if (w >> arpabet >> wzp) out.insert(wzp);
  }
  return out;
}

// The voice's pipeline opens once the demo language's front end is built.
bool FrontEndBuilt() {
  for (const char *name : {"pp/word_parser", "fe/fe_initlingdb"})
    for (unsigned i = 0; i < psBrkInterfaceTableRows; ++i)
      if (std::string(psBrkInterfaceTable[i].brokerString) == name &&
          psBrkInterfaceTable[i].pfGetInterface == &tts_kx_brkhlp_NotBuilt_GetInterface)
        return false;
  return true;
}

struct Spoken {
  std::vector<int16_t> samples;
  std::vector<kxtest::DemoMark> marks;
};

Spoken Speak(TAMR_U16 kHz) {
  kxtest::DemoEngine e(KX_DEMO_DIR);
  EXPECT_TRUE(e.Loaded());
  EXPECT_EQ(e.Open("demovox", kHz, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
  EXPECT_EQ(e.Speak(kParagraph), 0u) << e.Diagnostics();
  EXPECT_TRUE(e.ended);
  return Spoken{e.samples, e.marks};
}

TEST(DemoSpeechVoiceEndToEnd, AParagraphIsSpeechWithWordAndPhonemeMarksInOrder) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  const Spoken s = Speak(22);
  const std::string text = kParagraph;
  const std::set<std::string> symbols = WzpSymbols();
  std::vector<size_t> words;
  std::vector<std::string> wzp;  // the phoneme marks' symbols, pauses left out
  size_t phones = 0, lastDest = 0;
  for (const kxtest::DemoMark &m : s.marks) {
    if (m.type == KX_MRK_WORD) {
      ASSERT_LT(m.srcPos, text.size());
      EXPECT_TRUE(std::isalpha((unsigned char)text[m.srcPos]) && (m.srcPos == 0 || text[m.srcPos - 1] == ' '))
          << "word mark at " << m.srcPos;
      EXPECT_TRUE(words.empty() || m.srcPos > words.back());
      words.push_back(m.srcPos);
    } else if ((TAMR_U32)m.type == 0x10000) {  // phoneme in W&Z+
      EXPECT_EQ(symbols.count(m.text), 1u) << "symbol " << m.text;
      if (m.text != "#") {
        ++phones;
        wzp.push_back(m.text);
      }
    } else {
      continue;
    }
    EXPECT_GE(m.destPos, lastDest);
    EXPECT_LE(m.destPos, s.samples.size());
    lastDest = m.destPos;
  }
  EXPECT_EQ(words.size(), 21u);
  // The lexicon's pronunciations reach the voice whole: schwas, r-coloured
  // vowels and diphthongs included.
  const std::vector<std::string> start{"g", "U", "d", "m", "O", "r", "n", "I", "N", "D", "@", "w", "E", "D", "@`"};
  ASSERT_GE(wzp.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(wzp.begin(), wzp.begin() + (long)start.size()), start);
  ASSERT_GT(phones, 40u);
  const double seconds = s.samples.size() / 22050.0, expected = 0.060 * (double)phones;
  EXPECT_GT(seconds, expected / 2);
  EXPECT_LT(seconds, expected * 2);
  EXPECT_GT(Rms(s.samples), 1000);
  kxtools::EpochOptions o;
  o.rate = 22050;
  const double f0 = kxtools::EpochF0(kxtools::MarkEpochs(s.samples, o), 0, (uint32_t)s.samples.size(), 22050);
  EXPECT_GT(f0, 140);
  EXPECT_LT(f0, 260);
}

TEST(DemoSpeechVoiceEndToEnd, TheOpusFontSpeaksTheSameParagraph) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  const Spoken a = Speak(22), b = Speak(16);
  EXPECT_NEAR((b.samples.size() / 16000.0) / (a.samples.size() / 22050.0), 1.0, 0.1);
  EXPECT_NEAR(Rms(b.samples) / Rms(a.samples), 1.0, 0.2);
}

}  // namespace

#endif
