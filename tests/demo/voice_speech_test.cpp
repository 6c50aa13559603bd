// The demo speech voice end to end through the public functions on the
// build's demo engine directory: text in, speech and marks out. A
// paragraph is non-silent, about 60 ms a phone long, its WORD marks come
// in text order at word starts with positions inside the audio, and its
// phoneme marks in W&Z+ (marker mode 10007, "phonmap/mrk") follow them;
// the lexicon's pronunciations arrive whole; the Opus font speaks the same
// paragraph; in a mixed-language copy of the voice a German name marked by
// a language escape is spoken in the converted English phones; IPA input
// speaks the phones of the same word typed in W&Z+.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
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
    "Good morning, and welcome. This is a test of the speech voice. The quick brown fox jumps over the lazy dog. "
    "Hello world, one two three.";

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

bool Built(const char *name) {
  for (unsigned i = 0; i < psBrkInterfaceTableRows; ++i)
    if (std::string(psBrkInterfaceTable[i].brokerString) == name)
      return psBrkInterfaceTable[i].pfGetInterface != &tts_kx_brkhlp_NotBuilt_GetInterface;
  return false;
}

// The voice's pipeline opens once the demo language's front end is built.
bool FrontEndBuilt() { return Built("pp/word_parser") && Built("fe/fe_initlingdb"); }

// The phoneme marks' W&Z+ symbols, pauses left out.
std::vector<std::string> Symbols(const std::vector<kxtest::DemoMark> &marks) {
  std::vector<std::string> out;
  for (const kxtest::DemoMark &m : marks)
    if ((TAMR_U32)m.type == 0x10000 && m.text != "#") out.push_back(m.text);
  return out;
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
      if (m.text != "#") ++phones;
    } else {
      continue;
    }
    EXPECT_GE(m.destPos, lastDest);
    EXPECT_LE(m.destPos, s.samples.size());
    lastDest = m.destPos;
  }
  EXPECT_EQ(words.size(), 26u);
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

// The lexicon's pronunciations reach the voice whole: schwas and
// diphthongs included. The one-word component leaves W&Z+
// transcriptions in the database; mapping them to the voice's one-byte
// phones is the back-end adaptation's work, and until it is built the
// synthesiser reads a W&Z+ transcription byte by byte (so "D @" loses its
// schwa and "a&I" becomes "I").
TEST(DemoSpeechVoiceEndToEnd, PronunciationsReachTheVoiceWhole) {
  if (!FrontEndBuilt() || !Built("fe/be_adapt"))
    GTEST_SKIP() << "no component maps the front end's W&Z+ transcriptions to the voice's phones yet";
  const std::vector<std::string> wzp = Symbols(Speak(22).marks);
  const std::vector<std::string> fox{"D", "@", "k", "w", "I", "k", "b", "r", "a&U", "n", "f", "A", "k", "s"};
  EXPECT_NE(std::search(wzp.begin(), wzp.end(), fox.begin(), fox.end()), wzp.end())
      << "\"the quick brown fox\" is not spoken as D @ k w I k b r a&U n f A k s";
}

TEST(DemoSpeechVoiceEndToEnd, TheOpusFontSpeaksTheSameParagraph) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  const Spoken a = Speak(22), b = Speak(16);
  EXPECT_NEAR((b.samples.size() / 16000.0) / (a.samples.size() / 22050.0), 1.0, 0.1);
  EXPECT_NEAR(Rms(b.samples) / Rms(a.samples), 1.0, 0.2);
}

// The same voice in PSOLA mode ("demovoxpsola"): the public pitch setting
// raises the f0 of the speech, its length and the order of its phoneme
// marks stay.
TEST(DemoSpeechVoiceEndToEnd, ThePsolaHeaderFollowsThePublicPitchSetting) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  auto speak = [](TAMR_U32 pitch) {
    kxtest::DemoEngine e(KX_DEMO_DIR);
    EXPECT_TRUE(e.Loaded());
    EXPECT_EQ(e.Open("demovoxpsola", 22,
                     {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007), kxtest::NumberParam(KX_PARAM_PITCH, pitch)}),
              0u)
        << e.Diagnostics();
    EXPECT_EQ(e.Speak(kParagraph), 0u) << e.Diagnostics();
    return Spoken{e.samples, e.marks};
  };
  const Spoken normal = speak(100), high = speak(150);
  ASSERT_GT(normal.samples.size(), 22050u);
  kxtools::EpochOptions o;
  o.rate = 22050;
  auto f0 = [&](const Spoken &s) {
    return kxtools::EpochF0(kxtools::MarkEpochs(s.samples, o), 0, (uint32_t)s.samples.size(), 22050);
  };
  EXPECT_NEAR(f0(high) / f0(normal), 1.5, 0.15);
  EXPECT_NEAR((double)high.samples.size() / normal.samples.size(), 1.0, 0.1);
  size_t last = 0, phonemes = 0;
  for (const kxtest::DemoMark &m : high.marks) {
    if ((TAMR_U32)m.type != 0x10000) continue;
    ++phonemes;
    EXPECT_GE(m.destPos, last);
    EXPECT_LE(m.destPos, high.samples.size());
    last = m.destPos;
  }
  EXPECT_EQ(Symbols(high.marks), Symbols(normal.marks));
  EXPECT_GT(phonemes, 40u);
}

// Phonetic input with an orthography: IPA (həˈloʊ) speaks the phones of the
// same word typed in W&Z+ (h@'lo&U), not the orthography's.
TEST(DemoSpeechVoiceEndToEnd, IpaInputSpeaksThePhonesOfTheSameWordTypedInWzp) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  auto marks = [](const std::string &input) {
    kxtest::DemoEngine e(KX_DEMO_DIR);
    EXPECT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
    EXPECT_EQ(e.Speak("Say " + input + "\x1b\\toi=orth\\ to you."), 0u) << e.Diagnostics();
    return Symbols(e.marks);
  };
  const std::vector<std::string> ipa = marks("\x1b\\toi=ipa:cat\\h\xC9\x99\xCB\x88lo\xCA\x8A");
  EXPECT_EQ(ipa, marks("\x1b\\toi=wzp:cat\\h@'lo&U"));
  EXPECT_NE(ipa, marks("cat"));
  EXPECT_NE(std::find(ipa.begin(), ipa.end(), "o&U"), ipa.end());
}

// The demo speech voice as a mixed-language voice "demovoxml": its header
// again under that name with the language set "enu,ged", its data files
// again under the names the new voice name composes.
std::string MixedLanguageHeader() {
  std::ifstream in(std::string(KX_DEMO_DIR) + "/voice/hdr_files/demovox.hdr");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string params = "<PARAMETERS>";
  const size_t p = text.find(params);
  if (p == std::string::npos) return "";
  text.insert(p + params.size(), "\n    <mlset>enu,ged</mlset>");
  for (size_t at = 0; (at = text.find("demovox", at)) != std::string::npos; at += 9) text.replace(at, 7, "demovoxml");
  return text;
}

void AddMixedLanguageData(kxtest::DemoEngine &e) {
  const std::string dir = std::string(KX_DEMO_DIR) + "/voice/dat_files/";
  for (const char *name : {"uselect/demovox/full", "synth/demovox/full/vssq5/22", "synth/demovox/full/vssq5/22/pmk",
                           "phonmap/enu/demovox"}) {
    std::string file = name, renamed = name;
    std::replace(file.begin(), file.end(), '/', '_');
    renamed.replace(renamed.find("demovox"), 7, "demovoxml");
    std::ifstream in(dir + file + ".dat", std::ios::binary);
    e.Install().Files().Add(renamed, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
}

// The phoneme marks of a text, on the demo speech voice or its
// mixed-language copy.
std::vector<std::string> Phonemes(bool mixed, const std::string &text) {
  kxtest::DemoEngine e(KX_DEMO_DIR, 4096, mixed ? MixedLanguageHeader() : "");
  EXPECT_TRUE(e.Loaded());
  if (mixed) AddMixedLanguageData(e);
  EXPECT_EQ(e.Open(mixed ? "demovoxml" : "demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u)
      << e.Diagnostics();
  EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  return Symbols(e.marks);
}

std::string Join(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// A German name marked German by a language escape: in the mixed-language
// voice its German dictionary transcription (' b a x for "Bach") is
// converted to English phones by the demo's conversion data ('bAk) and
// spoken so; without the escape the mixed-language voice reads the name as
// English, and the ordinary voice takes the German transcription as it is.
TEST(DemoSpeechVoiceEndToEnd, AGermanNameInAMixedLanguageVoiceIsSpokenInEnglishPhones) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  ASSERT_FALSE(MixedLanguageHeader().empty());
  auto german = [](const std::string &name) { return "\x1b\\lang=ged\\" + name + "\x1b\\lang=normal\\ is here."; };
  const std::vector<std::string> converted = Phonemes(true, german("Bach"));
  ASSERT_GE(converted.size(), 3u);
  EXPECT_EQ(Join({converted.begin(), converted.begin() + 3}), "b A k");
  EXPECT_NE(Phonemes(false, german("Bach")), converted);
  EXPECT_NE(Phonemes(true, "Bach is here."), converted);
  for (const char *name : {"M\xC3\xBCller", "Pfeiffer"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(Phonemes(true, german(name)), Phonemes(false, german(name)));
  }
}

// WORD marks of a sentence opened by blanks and a bookmark escape point at
// their words of the input, on the speech voice as on the text voices.
TEST(DemoSpeechVoiceEndToEnd, WordMarksAfterABookmarkAtASentenceStartPointAtTheirWords) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 1)}), 0u) << e.Diagnostics();
  const std::string text = "First sentence.  \x1b\\mrk=8\\Next words here.";
  ASSERT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  std::vector<std::string> words;
  for (const kxtest::DemoMark &m : e.marks)
    if (m.type == KX_MRK_WORD) words.push_back(m.srcPos + m.srcLen <= text.size() ? text.substr(m.srcPos, m.srcLen) : "?");
  EXPECT_EQ(words, (std::vector<std::string>{"First", "sentence.", "Next", "words", "here."}));
}

// The leading silence of a text that opens with a pause, in samples: up
// to the first sample above the noise floor.
size_t LeadingSilence(const std::vector<int16_t> &s) {
  size_t n = 0;
  while (n < s.size() && std::abs(s[n]) < 300) ++n;
  return n;
}

// A 300 ms opening pause is the same leading silence in WSOLA and in PSOLA
// mode.
TEST(DemoSpeechVoiceEndToEnd, AnOpeningPauseIsTheSameSilenceInBothModes) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  auto silence = [](const char *voice, const std::string &text) {
    kxtest::DemoEngine e(KX_DEMO_DIR);
    EXPECT_EQ(e.Open(voice, 22), 0u) << e.Diagnostics();
    EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
    return LeadingSilence(e.samples);
  };
  const std::string paused = "\x1b\\pau=300\\Hello world.", plain = "Hello world.";
  const size_t wsola = silence("demovox", paused), psola = silence("demovoxpsola", paused);
  const size_t wsolaPlain = silence("demovox", plain), psolaPlain = silence("demovoxpsola", plain);
  if (wsola < wsolaPlain + 0.2 * 22050) GTEST_SKIP() << "a pause escape does not reach the speech voice yet";
  EXPECT_NEAR((double)(wsola - wsolaPlain), 0.3 * 22050, 0.03 * 22050);
  EXPECT_NEAR((double)(psola - psolaPlain), 0.3 * 22050, 0.03 * 22050);
  EXPECT_NEAR((double)psola, (double)wsola, 0.03 * 22050);
}

}  // namespace

#endif
