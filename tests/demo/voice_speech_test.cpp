// The demo speech voice end to end through the public functions on the
// build's demo engine directory: text in, speech and marks out. A
// paragraph is non-silent, about 60 ms a phone long, its WORD marks come
// in text order at word starts with positions inside the audio, and its
// phoneme marks in W&Z+ (marker mode 10007, "phonmap/mrk") follow them;
// the lexicon's pronunciations arrive whole; the Opus font speaks the same
// paragraph; in a mixed-language copy of the voice a German name marked by
// a language escape is spoken in the converted English phones; IPA input
// speaks the phones of the same word typed in W&Z+; the voice lexicon and
// the voice grammar adapt transcriptions just before the back end; a nested
// front end transcribes a German stretch of a mixed-language copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "../wordparsers/clcml_env.h"
#include "builtin/builtin_components.h"
#include "demo_engine.h"
#include "test_install.h"
#include "platform/broker.h"
#include "tools/cmudict.h"
#include "tools/dctcompile.h"
#include "tools/epoch_marker.h"
#include "tools/usel_builder.h"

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
  std::ifstream in(std::string(KX_DEMO_SOURCE_DIR) + "/lang/enu/arpabet.txt");
  std::set<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    std::string arpabet, wzp;
    if (w >> arpabet >> wzp && arpabet != "mark") out.insert(wzp);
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

std::string Join(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v) out += (out.empty() ? "" : " ") + s;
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

// The voice's dictionary with its "fecfg" sub-dictionary renamed, or with
// the name damaged: the open reports bad data, not a lack of memory.
TEST(DemoSpeechVoiceEndToEnd, ARenamedConfigurationDictionaryIsADataError) {
  if (!FrontEndBuilt())
    GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  std::ifstream in(std::string(KX_DEMO_DIR) + "/voice/dat_files/sysdct_enu.dat", std::ios::binary);
  const std::string dct((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = dct.find("fecfg");
  ASSERT_NE(at, std::string::npos);
  for (const char *name : {"fecfX",
                           "\xff\x01"
                           "cfg"}) {
    std::string damaged = dct;
    damaged.replace(at, 5, name, 5);
    kxtest::DemoEngine e(KX_DEMO_DIR);
    e.Install().Files().Add("sysdct/enu", damaged);
    EXPECT_EQ(e.Open("demovox", 22), 0x80000004u) << e.Diagnostics();
  }
}

// A paragraph of some two hundred words the lexicon knows.
const char *const kLongParagraph =
    "Every morning the old fisherman walked down to the harbour before the sun came up. He carried a small "
    "wooden box with his lunch, a flask of strong black coffee and a book about the history of ships. The "
    "boats were painted in bright colours, red and yellow and deep blue, and their names were written in white "
    "letters on the side. Some of them belonged to families who had worked on the water for many generations. "
    "When the weather was calm, the men pulled their nets through the cold grey sea for hours, talking about "
    "football, politics and the price of fuel. When a storm was coming, they stayed in the village, repaired "
    "their engines and drank tea in the kitchen of the only hotel. Children watched them from the wall of the "
    "church and dreamed of voyages to distant islands where the beaches were warm and the fruit grew on every "
    "tree. The fisherman remembered his own childhood, the patient voice of his father and the smell of salt and "
    "tar. He knew that the town was changing, that young people moved to the city to find jobs in offices and "
    "shops. Still, each evening he sat on the bench near the lighthouse, watched the waves and felt grateful "
    "for a simple life.";

// Invented words that only the decision tree reads.
const char *const kInventedWords =
    "Blorvish quandelite smeeg trabbolo zinterwick plovage frumbly gastoneer wibblet crondash snerpling "
    "mirtavo bludgeonet quoff spindlewort tramkle vorbish zelkinate druffle phantomel grizzlebop kwenton "
    "splorg yarbinox thrummet glaven pibbleworth shnoz craddomine velpish ruskinate blenderwick moxifane "
    "tuzzle farbinger ploxit jemmerby quillantor snorvel daggerine wumpish holtrane zibber frondelate "
    "clumpkin marvendo stribble goshenite plimsk.";

// The demo language's phone table: voice code -> W&Z+ symbol (the first
// line that gives the code), and the lexicon's readings of a word.
struct PhoneTable {
  std::map<char, std::string> wzp;
  std::map<std::string, std::string> arpabet;
  PhoneTable() {
    std::ifstream in(std::string(KX_DEMO_SOURCE_DIR) + "/lang/enu/arpabet.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    std::map<std::string, char> codes;
    EXPECT_TRUE(kxtools::ParseVoiceCodes(text, &codes, &error)) << error;
    EXPECT_TRUE(kxtools::ParseArpabetTable(text, &arpabet, &error)) << error;
    for (const auto &[symbol, code] : codes) wzp.emplace(code, symbol);
  }
};

// The W&Z+ phones of a W&Z+ transcription with blanks, marks left out.
std::vector<std::string> Phones(const std::string &wzp) {
  std::vector<std::string> out;
  std::istringstream in(wzp);
  for (std::string s; in >> s;)
    if (s != "'" && s != "\"" && s != ".") out.push_back(s);
  return out;
}

// Whether `spoken` is the words' readings one after the other, any reading
// of each word.
bool SpokenAsRead(const std::vector<std::string> &spoken, size_t at,
                  const std::vector<std::vector<std::vector<std::string>>> &readings, size_t word, std::string *where) {
  if (word == readings.size()) return at == spoken.size();
  for (const auto &r : readings[word])
    if (at + r.size() <= spoken.size() && std::equal(r.begin(), r.end(), spoken.begin() + (long)at) &&
        SpokenAsRead(spoken, at + r.size(), readings, word + 1, where))
      return true;
  if (where->empty()) *where = "word " + std::to_string(word) + " at phone " + std::to_string(at);
  return false;
}

// The lexicon's pronunciations reach the voice whole: every phone of a
// word's transcription, schwas, diphthongs, affricates and r-coloured vowels
// included, is spoken (its phoneme mark in W&Z+), in order, and nothing
// else; so are the decision tree's phones for invented words (as the front
// end writes them on the phoneme voice "demophon") and W&Z+ input.
TEST(DemoSpeechVoiceEndToEnd, PronunciationsReachTheVoiceWhole) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  auto spoken = [](const std::string &text) {
    kxtest::DemoEngine e(KX_DEMO_DIR);
    EXPECT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
    EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
    return Symbols(e.marks);
  };
  const PhoneTable table;

  // The paragraph against the lexicon.
  std::map<std::string, std::vector<std::vector<std::string>>> lexicon;
  {
    std::ifstream in(KX_CMU_LEXICON);
    kxtools::CmuEntry e;
    std::string wzp, error;
    for (std::string line; std::getline(in, line);) {
      if (!kxtools::ParseCmuLine(line, &e) || !kxtools::CmuToWzp(e, table.arpabet, &wzp, &error)) continue;
      std::string key = e.word;
      for (char &c : key) c = (char)std::tolower((unsigned char)c);
      lexicon[key].push_back(Phones(wzp));
    }
  }
  // Before a vowel the demo grammar "global" says "the" as "thee".
  lexicon["the"].push_back({"D", "i"});
  std::vector<std::vector<std::vector<std::string>>> readings;
  std::istringstream words(kLongParagraph);
  size_t count = 0;
  for (std::string w; words >> w; ++count) {
    std::string key;
    for (char c : w)
      if (std::isalpha((unsigned char)c) || c == '\'') key += (char)std::tolower((unsigned char)c);
    ASSERT_EQ(lexicon.count(key), 1u) << w;
    readings.push_back(lexicon[key]);
  }
  EXPECT_GE(count, 200u);
  std::string where;
  const std::vector<std::string> paragraph = spoken(kLongParagraph);
  EXPECT_TRUE(SpokenAsRead(paragraph, 0, readings, 0, &where)) << where << ": " << Join(paragraph);

  // Invented words: what the front end writes on the phoneme voice, in
  // W&Z+, against what the speech voice says.
  kxtest::DemoEngine phon(KX_DEMO_DIR);
  ASSERT_EQ(phon.Open("demophon", 22), 0u) << phon.Diagnostics();
  ASSERT_EQ(phon.Speak(kInventedWords), 0u) << phon.Diagnostics();
  const std::string written(reinterpret_cast<const char *>(phon.samples.data()), phon.samples.size() * 2);
  std::vector<std::string> expected;
  for (char c : written) {
    const auto it = table.wzp.find(c);
    if (it != table.wzp.end() && it->second != "#" && it->second != "'" && it->second != "\"" && it->second != ".")
      expected.push_back(it->second);
  }
  ASSERT_GT(expected.size(), 200u);
  EXPECT_EQ(Join(spoken(kInventedWords)), Join(expected));

  // W&Z+ input with an orthography.
  EXPECT_EQ(Join(spoken("Say \x1b\\toi=wzp:choir\\t&Sa&I.@`d&Z O&I\x1b\\toi=orth\\ now.")),
            "s e&I t&S a&I @` d&Z O&I n a&U");
}

TEST(DemoSpeechVoiceEndToEnd, TheOpusFontSpeaksTheSameParagraph) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  const Spoken a = Speak(22), b = Speak(16);
  EXPECT_NEAR((b.samples.size() / 16000.0) / (a.samples.size() / 22050.0), 1.0, 0.1);
  EXPECT_NEAR(Rms(b.samples) / Rms(a.samples), 1.0, 0.2);
}

// The same voice in PSOLA mode ("demopsola"): the public pitch setting
// raises the f0 of the speech, its length and the order of its phoneme
// marks stay.
TEST(DemoSpeechVoiceEndToEnd, ThePsolaHeaderFollowsThePublicPitchSetting) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  auto speak = [](TAMR_U32 pitch) {
    kxtest::DemoEngine e(KX_DEMO_DIR);
    EXPECT_TRUE(e.Loaded());
    EXPECT_EQ(e.Open("demopsola", 22,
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

// The demo speech voice's header again under the name `name` (every
// "demovox" in it renamed), its data files again under the names the new
// voice name composes.
std::string RenamedHeader(const std::string &name) {
  std::ifstream in(std::string(KX_DEMO_DIR) + "/voice/hdr_files/demovox.hdr");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 0; (at = text.find("demovox", at)) != std::string::npos; at += name.size())
    text.replace(at, 7, name);
  return text;
}

void AddRenamedData(kxtest::DemoEngine &e, const std::string &name) {
  const std::string dir = std::string(KX_DEMO_DIR) + "/voice/dat_files/";
  for (const char *data : {"uselect/demovox/full", "synth/demovox/full/vssq5/22", "synth/demovox/full/vssq5/22/pmk",
                           "phonmap/enu/demovox"}) {
    std::string file = data, renamed = data;
    std::replace(file.begin(), file.end(), '/', '_');
    renamed.replace(renamed.find("demovox"), 7, name);
    // Read once per program: the speech data is tens of megabytes.
    static std::map<std::string, std::string> cache;
    auto it = cache.find(file);
    if (it == cache.end()) {
      std::ifstream in(dir + file + ".dat", std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      it = cache.emplace(file, bytes.str()).first;
    }
    e.Install().Files().Add(renamed, it->second);
  }
}

// The demo speech voice as a mixed-language voice "demovoxml": its header
// again under that name with the language set "enu,ged".
std::string MixedLanguageHeader() {
  std::string text = RenamedHeader("demovoxml");
  const std::string params = "<PARAMETERS>";
  const size_t p = text.find(params);
  if (p == std::string::npos) return "";
  text.insert(p + params.size(), "\n    <mlset>enu,ged</mlset>");
  return text;
}

void AddMixedLanguageData(kxtest::DemoEngine &e) { AddRenamedData(e, "demovoxml"); }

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

// Language identification in the mixed-language voice: after an "unknown"
// language escape a German sentence is identified as German, so "Bach" in
// it gets the phones the German escape gives it; in an English sentence
// identification keeps the English reading.
TEST(DemoSpeechVoiceEndToEnd, IdentifiedGermanSentenceReadsBachAsTheGermanEscapeDoes) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  ASSERT_FALSE(MixedLanguageHeader().empty());
  const std::string unknown = "\x1b\\lang=unknown\\";
  const std::vector<std::string> german = Phonemes(true, unknown + "Bach ist nicht mit der Schule und den Kindern.");
  const std::vector<std::string> escaped =
      Phonemes(true, "\x1b\\lang=ged\\Bach ist nicht mit der Schule und den Kindern.");
  ASSERT_GE(german.size(), 3u);
  EXPECT_EQ(Join({german.begin(), german.begin() + 3}), "b A k");
  EXPECT_EQ(german, escaped);
  EXPECT_NE(german, Phonemes(true, "Bach ist nicht mit der Schule und den Kindern."));
  const std::vector<std::string> english = Phonemes(true, unknown + "Bach is here with the little children.");
  EXPECT_EQ(english, Phonemes(true, "Bach is here with the little children."));
  // Both sentences after one escape: each keeps its own reading.
  std::vector<std::string> both = english;
  both.insert(both.end(), german.begin(), german.end());
  EXPECT_EQ(Phonemes(true, unknown + "Bach is here with the little children. Bach ist nicht mit der Schule und den Kindern."),
            both);
}

// Text analysis after an "unknown" language escape: one record per
// sentence, each with the language identified for it.
TEST(DemoSpeechVoiceEndToEnd, TextAnalysisGivesEachSentenceItsIdentifiedLanguage) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  kxtest::DemoEngine e(KX_DEMO_DIR, 4096, MixedLanguageHeader());
  ASSERT_TRUE(e.Loaded());
  AddMixedLanguageData(e);
  ASSERT_EQ(e.Open("demovoxml", 22), 0u) << e.Diagnostics();
  ASSERT_EQ(e.Analyze("\x1b\\lang=unknown\\Bach is here with the little children. "
                      "Bach ist nicht mit der Schule und den Kindern."),
            0u)
      << e.Diagnostics();
  EXPECT_EQ(e.taLanguages, (std::vector<std::string>{"enu_lid", "ged_lid"})) << e.Diagnostics();
}

// Rejection mode in the mixed-language voice: a span whose every word holds
// a digit has no alphabetic words and is rejected, so it keeps the language
// in force before the "unknown" escape, in text analysis and in speech
// ("Bach" read as German); forced choice (the demo's mode) identifies the
// same span as English. A later sentence the models know is still
// identified.
TEST(DemoSpeechVoiceEndToEnd, RejectedSpanKeepsTheLanguageBeforeIt) {
  if (!FrontEndBuilt())
    GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  auto engine = [](bool rejection) {
    std::string header = MixedLanguageHeader();
    const size_t p = header.find("<mlset>");
    if (rejection && p != std::string::npos) header.insert(p, "<lidmode>rejection</lidmode>\n    ");
    auto e = std::make_unique<kxtest::DemoEngine>(KX_DEMO_DIR, 4096, header);
    EXPECT_TRUE(e->Loaded());
    AddMixedLanguageData(*e);
    EXPECT_EQ(e->Open("demovoxml", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u)
        << e->Diagnostics();
    return e;
  };
  const std::string german = "\x1b\\lang=ged\\Bach ist nicht mit der Schule und den Kindern. ";
  const std::string span = "\x1b\\lang=unknown\\Bach1 with2 the3 little4 children5. ";
  const std::string known = "Bach ist nicht mit der Schule und den Kindern.";
  for (bool rejection : {true, false}) {
    SCOPED_TRACE(rejection ? "rejection" : "forced choice");
    auto e = engine(rejection);
    ASSERT_EQ(e->Analyze(german + span + known), 0u) << e->Diagnostics();
    ASSERT_EQ(e->taLanguages.size(), 3u) << e->Diagnostics();
    EXPECT_EQ(e->taLanguages[1], rejection ? "ged" : "enu_lid");
    EXPECT_EQ(e->taLanguages[2], "ged_lid");
  }
  auto phonemes = [&](bool rejection, const std::string &text) {
    auto e = engine(rejection);
    EXPECT_EQ(e->Speak(text), 0u) << e->Diagnostics();
    return Symbols(e->marks);
  };
  const std::vector<std::string> rejected = phonemes(true, german + span);
  EXPECT_EQ(rejected, phonemes(true, german + "Bach1 with2 the3 little4 children5. "));
  EXPECT_NE(rejected, phonemes(false, german + span));
}

// The longest run of near-silent samples (|s| < 300, in 5 ms blocks of
// mean level under 100) that touches [from, to), in samples.
size_t SilenceAround(const std::vector<int16_t> &s, size_t from, size_t to, unsigned rate) {
  const size_t block = rate / 200;
  auto quiet = [&](size_t b) {
    double sum = 0;
    for (size_t i = b * block; i < (b + 1) * block && i < s.size(); ++i) sum += std::abs((int)s[i]);
    return sum / block < 100;
  };
  const size_t blocks = s.size() / block;
  size_t best = 0;
  for (size_t b = 0; b < blocks;) {
    if (!quiet(b)) {
      ++b;
      continue;
    }
    size_t e = b;
    while (e < blocks && quiet(e)) ++e;
    if (e * block >= from && b * block <= to) best = std::max(best, (e - b) * block);
    b = e;
  }
  return best;
}

// A pause escape adds its silence where it stands: at a sentence's start,
// inside it and at its end, the silent run at the mark of the word after it
// or at the end of the speech is 500 ms longer than without the escape.
TEST(DemoSpeechVoiceEndToEnd, PauseEscapesSoundWhereTheyStand) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  struct Case {
    const char *what, *text;
    int word;  // the WORD mark (0-based) the pause precedes; -1: after the last
  } cases[] = {
      {"at the start", "\x1b\\pau=500\\The cat sat on the mat.", 0},
      {"at the end", "The cat sat on the mat.\x1b\\pau=500\\", -1},
      {"inside", "The cat sat \x1b\\pau=500\\on the mat.", 3},
  };
  const char *const plain = "The cat sat on the mat.";
  for (const char *voice : {"demovox", "demopsola"}) {
    auto silence = [&](const char *text, int word) {
      kxtest::DemoEngine e(KX_DEMO_DIR);
      EXPECT_EQ(e.Open(voice, 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
      EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
      std::vector<size_t> words;
      for (const kxtest::DemoMark &m : e.marks)
        if (m.type == KX_MRK_WORD) words.push_back(m.destPos);
      EXPECT_EQ(words.size(), 6u);
      const size_t at = word < 0 || words.size() != 6 ? e.samples.size() : words[(size_t)word];
      return 1000.0 * SilenceAround(e.samples, at > 2205 ? at - 2205 : 0, at, 22050) / 22050;
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(voice) + ", " + c.what);
      EXPECT_NEAR(silence(c.text, c.word) - silence(plain, c.word), 500, 50);
    }
  }
}

// The phrasing component with the demo's PandP rules: a comma after a word
// is a strong boundary, whose pause is the domain pause of the silence
// pass ("tnpausedur" + "normal", 200 ms when unset, as the rule file's own
// pause for "normal"): about 200 ms between the WORD marks of that word and
// the next; the same voice without the component ("demovoxnp") runs the
// words together there.
TEST(DemoSpeechVoiceEndToEnd, ACommaIsAPhrasePause) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  std::string without = RenamedHeader("demovoxnp");
  const std::string row = "<COMPONENT>fe/fe_phrasing</COMPONENT>";
  const size_t at = without.find(row);
  ASSERT_NE(at, std::string::npos);
  without.erase(at, row.size());
  auto pause = [&](bool phrasing) {
    kxtest::DemoEngine e(KX_DEMO_DIR, 4096, phrasing ? "" : without);
    if (!phrasing) AddRenamedData(e, "demovoxnp");
    EXPECT_EQ(e.Open(phrasing ? "demovox" : "demovoxnp", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}),
              0u)
        << e.Diagnostics();
    EXPECT_EQ(e.Speak("Yes, we can."), 0u) << e.Diagnostics();
    std::vector<size_t> words;
    for (const kxtest::DemoMark &m : e.marks)
      if (m.type == KX_MRK_WORD) words.push_back(m.destPos);
    EXPECT_EQ(words.size(), 3u);
    if (words.size() != 3) return 0.0;
    return 1000.0 * SilenceAround(e.samples, words[0], words[1], 22050) / 22050;
  };
  const double with = pause(true), plain = pause(false);
  EXPECT_NEAR(with, 200, 60);
  EXPECT_LT(plain, 60);
}

// CRF phrasing in "demovoxcr", demovox again under that name with
// "statbnd_include" CRF in its "fecfg" and neither a labeller, simple rules
// nor PandP rules (the demo's are hidden): the punctuation phrasing makes
// the comma after "Yes" a strong boundary, which pauses about 300 ms.
TEST(DemoSpeechVoiceEndToEnd, CrfPhrasingPausesAfterAComma) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  std::string source = kxtest::ReadFile(std::string(KX_DEMO_DIR) + "/../demo_sources/sysdct_enu.txt");
  const size_t at = source.find("[fecfg]\n");
  ASSERT_NE(at, std::string::npos);
  source.insert(source.find('\n', at + 8) + 1, "statbnd_include\tCRF\n");
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileDctSource(source, &image, &error)) << error;
  kxtest::DemoEngine e(KX_DEMO_DIR, 4096, RenamedHeader("demovoxcr"));
  AddRenamedData(e, "demovoxcr");
  e.Install().Files().Add("sysdct/enu", image);
  // The demo's PandP rules, which every demo voice finds, are hidden.
  e.Install().Files().FailOpen("pandp/enu");
  ASSERT_EQ(e.Open("demovoxcr", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
  ASSERT_EQ(e.Speak("Yes, we can."), 0u) << e.Diagnostics();
  // The labeller and the rules were looked for and are not there.
  EXPECT_NE(e.Diagnostics().find("crfphrase"), std::string::npos) << e.Diagnostics();
  std::vector<size_t> words;
  for (const kxtest::DemoMark &m : e.marks)
    if (m.type == KX_MRK_WORD) words.push_back(m.destPos);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_NEAR(1000.0 * SilenceAround(e.samples, words[0], words[1], 22050) / 22050, 300, 60);
}

// The demo's PandP rules phrase "demovox": the strong boundary at the
// comma is a pause of about the rule file's 200 ms between the WORD marks
// of "mat" and "and"; the weak one after "sat" runs on. The prominences
// the rules set change nothing the voice's selection compares.
TEST(DemoSpeechVoiceEndToEnd, PandPStrongBoundaryPausesWeakDoesNot) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
  ASSERT_EQ(e.Speak("The cat sat on the mat, and the dog ran home."), 0u) << e.Diagnostics();
  std::vector<size_t> words;
  for (const kxtest::DemoMark &m : e.marks)
    if (m.type == KX_MRK_WORD) words.push_back(m.destPos);
  ASSERT_EQ(words.size(), 11u);
  EXPECT_NEAR(1000.0 * SilenceAround(e.samples, words[5], words[6], 22050) / 22050, 200, 60);
  EXPECT_LT(1000.0 * SilenceAround(e.samples, words[2], words[3], 22050) / 22050, 60);
}

// With the demo's single-pass boundary model beside the PandP rules the
// model decides the boundaries of "demovox": the comma is a pause of about
// the rule file's 200 ms between the WORD marks around it, and the
// conjunction ("mat" | "and") runs on, as it does by the rules alone.
TEST(DemoSpeechVoiceEndToEnd, PandPBoundaryModelDecidesThePauses) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  auto pauses = [](bool model) {
    kxtest::DemoEngine e(KX_DEMO_DIR);
    if (model)
      e.Install().Files().Add("igtree/bnd/enu/demo/igtree1p",
                              kxtest::ReadFile(std::string(KX_DEMO_DIR) + "/../demo_sources/igtree1p.dat"));
    EXPECT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
    EXPECT_EQ(e.Speak("The cat sat, on the mat and the dog ran home."), 0u) << e.Diagnostics();
    std::vector<size_t> words;
    for (const kxtest::DemoMark &m : e.marks)
      if (m.type == KX_MRK_WORD) words.push_back(m.destPos);
    EXPECT_EQ(words.size(), 11u);
    if (words.size() != 11) return std::make_pair(0.0, 0.0);
    auto ms = [&](size_t a) { return 1000.0 * SilenceAround(e.samples, words[a], words[a + 1], 22050) / 22050; };
    return std::make_pair(ms(2), ms(5));
  };
  const auto [comma, conjunction] = pauses(true);
  EXPECT_NEAR(comma, 200, 60);
  EXPECT_LT(conjunction, 60);
  const auto [ruleComma, ruleConjunction] = pauses(false);
  EXPECT_NEAR(ruleComma, 200, 60);
  EXPECT_LT(ruleConjunction, 60);
}

// Every sentence starts from the same state: after a sentence whose comma
// pause was carried from one block of units to the next, the instance says
// the next sentence (two blocks, no pause between them) sample for sample
// and mark for mark as a fresh instance does.
TEST(DemoSpeechVoiceEndToEnd, SentenceAfterAPhrasePauseSoundsAsSpokenFresh) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  const std::string second = "He fixed the broken chair with glue and a few nails.";
  auto marks = [](const kxtest::DemoEngine &e) {
    std::vector<std::string> out;
    for (const kxtest::DemoMark &m : e.marks)
      out.push_back(std::to_string(m.type) + "@" + std::to_string(m.srcPos) + "/" + std::to_string(m.destPos) + " " +
                    m.text);
    return out;
  };
  kxtest::DemoEngine fresh(KX_DEMO_DIR);
  ASSERT_EQ(fresh.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << fresh.Diagnostics();
  ASSERT_EQ(fresh.Speak(second), 0u) << fresh.Diagnostics();
  ASSERT_GT(fresh.samples.size(), 22050u);
  for (const char *before : {"The kitchen smells of garlic, onions and warm butter.", "Yes, we can."}) {
    kxtest::DemoEngine e(KX_DEMO_DIR);
    ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
    ASSERT_EQ(e.Speak(before), 0u) << e.Diagnostics();
    ASSERT_EQ(e.Speak(second), 0u) << e.Diagnostics();
    EXPECT_EQ(e.samples.size(), fresh.samples.size()) << before;
    EXPECT_TRUE(e.samples == fresh.samples) << before;
    EXPECT_EQ(marks(e), marks(fresh)) << before;
  }
}

// fe/fe_prmfx gives "demovox" its prominences by the demo's model, but the
// voice's selection compares none: the paragraph sounds and is marked as
// by the same voice without the component.
TEST(DemoSpeechVoiceEndToEnd, ProminenceModelChangesNothingHeard) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  std::string without = RenamedHeader("demovoxpm");
  const std::string row = "<COMPONENT>fe/fe_prmfx</COMPONENT>";
  const size_t at = without.find(row);
  ASSERT_NE(at, std::string::npos);
  without.erase(at, row.size());
  struct Spoken {
    std::vector<int16_t> samples;
    std::vector<std::string> marks;
    bool readModel = false;
  };
  auto speak = [&](bool prmfx) {
    Spoken out;
    kxtest::DemoEngine e(KX_DEMO_DIR, 4096, prmfx ? "" : without);
    if (!prmfx) AddRenamedData(e, "demovoxpm");
    EXPECT_EQ(e.Open(prmfx ? "demovox" : "demovoxpm", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u)
        << e.Diagnostics();
    EXPECT_EQ(e.Speak(kParagraph), 0u) << e.Diagnostics();
    out.samples = e.samples;
    for (const kxtest::DemoMark &m : e.marks)
      out.marks.push_back(std::to_string(m.type) + "@" + std::to_string(m.srcPos) + "/" + std::to_string(m.destPos) +
                          " " + m.text);
    for (const auto &[name, mode] : e.Install().Files().OpenLog()) out.readModel = out.readModel || name == "igtree";
    return out;
  };
  const Spoken with = speak(true), plain = speak(false);
  EXPECT_TRUE(with.readModel);
  EXPECT_FALSE(plain.readModel);
  EXPECT_GT(with.samples.size(), 22050u);
  EXPECT_TRUE(with.samples == plain.samples);
  EXPECT_EQ(with.marks, plain.marks);
}

// The PSOLA voice runs the front end of "demovox": a homograph gets the one
// reading its neighbours choose, not every reading of the dictionary.
TEST(DemoSpeechVoiceEndToEnd, PsolaVoiceReadsHomographsAsTheSpeechVoiceDoes) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  auto phonemes = [](const char *voice, const char *text) {
    kxtest::DemoEngine e(KX_DEMO_DIR);
    EXPECT_EQ(e.Open(voice, 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
    EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
    return Symbols(e.marks);
  };
  for (const char *text : {"They live here.", "Wind the clock."}) {
    SCOPED_TRACE(text);
    const std::vector<std::string> wsola = phonemes("demovox", text);
    EXPECT_FALSE(wsola.empty());
    EXPECT_EQ(phonemes("demopsola", text), wsola);
  }
}

// The recording's natural prosody reaches the speech: over a paragraph
// the lengths of one vowel (from phoneme mark to phoneme mark) spread at
// least half as widely as that vowel's lengths in the recording.
TEST(DemoSpeechVoiceEndToEnd, VowelLengthsVaryWithContextAsRecorded) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  auto spread = [](const std::vector<double> &v) {
    double mean = 0, sq = 0;
    for (double x : v) mean += x / v.size();
    for (double x : v) sq += (x - mean) * (x - mean) / v.size();
    return std::sqrt(sq);
  };
  // The recording: the schwa's labels (voice code 'x').
  std::vector<kxtools::UselLabel> labels;
  std::string error;
  ASSERT_TRUE(kxtools::ParseUselLabels(kxtest::ReadFile(std::string(KX_DEMO_SPEECH_DIR) + "/demovox.lab"), &labels,
                                       &error))
      << error;
  std::vector<double> recorded;
  for (const kxtools::UselLabel &l : labels)
    if (l.phone == 'x' && l.syllable != 0) recorded.push_back(1000.0 * (l.end - l.start) / 16000);
  ASSERT_GT(recorded.size(), 500u);
  // The speech: every schwa mark up to the next phoneme mark.
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
  ASSERT_EQ(e.Speak(kLongParagraph), 0u) << e.Diagnostics();
  std::vector<double> spoken;
  const kxtest::DemoMark *last = nullptr;
  for (const kxtest::DemoMark &m : e.marks) {
    if ((TAMR_U32)m.type != 0x10000) continue;
    if (last != nullptr && last->text == "@") spoken.push_back(1000.0 * (double)(m.destPos - last->destPos) / 22050);
    last = &m;
  }
  ASSERT_GT(spoken.size(), 20u);
  EXPECT_GE(spread(spoken), 0.5 * spread(recorded))
      << "schwa: spoken " << spread(spoken) << " ms, recorded " << spread(recorded) << " ms";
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
  const size_t wsola = silence("demovox", paused), psola = silence("demopsola", paused);
  const size_t wsolaPlain = silence("demovox", plain), psolaPlain = silence("demopsola", plain);
  EXPECT_NEAR((double)(wsola - wsolaPlain), 0.3 * 22050, 0.03 * 22050);
  EXPECT_NEAR((double)(psola - psolaPlain), 0.3 * 22050, 0.03 * 22050);
  EXPECT_NEAR((double)psola, (double)wsola, 0.03 * 22050);
}

// Text in UTF-16 (host order), as an application that sets the character
// type 1 hands it over, bytes of the UTF-16 units.
std::string Utf16Bytes(const std::u16string &text) {
  return std::string(reinterpret_cast<const char *>(text.data()), text.size() * 2);
}

// UTF-16 input is spoken as its UTF-8 copy is, its word marks at the
// input's own byte offsets; a lone surrogate is refused with the
// transcoder's code, and the instance then speaks the next text.
TEST(DemoSpeechVoiceEndToEnd, Utf16InputSpeaksAsItsUtf8Copy) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  const std::string text = "Hello world, one two three.";
  const std::u16string wide = u"Hello world, one two three.";
  kxtest::DemoEngine narrow(KX_DEMO_DIR);
  ASSERT_EQ(narrow.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << narrow.Diagnostics();
  ASSERT_EQ(narrow.Speak(text), 0u) << narrow.Diagnostics();
  kxtest::DemoEngine e(KX_DEMO_DIR);
  ASSERT_EQ(e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007), kxtest::NumberParam(KX_PARAM_TYPE_OF_CHAR, 1)}), 0u) << e.Diagnostics();
  ASSERT_EQ(e.Speak(Utf16Bytes(wide)), 0u) << e.Diagnostics();
  EXPECT_TRUE(e.ended);
  EXPECT_EQ(e.samples, narrow.samples);
  // The same marks, their text positions and lengths counted in the
  // input's bytes: two per character here.
  ASSERT_EQ(e.marks.size(), narrow.marks.size());
  size_t words = 0;
  for (size_t i = 0; i < e.marks.size(); ++i) {
    const kxtest::DemoMark &w = e.marks[i], &n = narrow.marks[i];
    SCOPED_TRACE("mark " + std::to_string(i));
    EXPECT_EQ(w.type, n.type);
    EXPECT_EQ(w.srcPos, 2 * n.srcPos);
    EXPECT_EQ(w.srcLen, 2 * n.srcLen);
    EXPECT_EQ(w.destPos, n.destPos);
    EXPECT_EQ(w.text, n.text);
    if (w.type == KX_MRK_WORD) ++words;
  }
  EXPECT_EQ(words, 5u);

  std::u16string lone = u"Hello ";
  lone += (char16_t)0xD800;
  lone += u" world.";
  EXPECT_EQ(e.Speak(Utf16Bytes(lone)), 0x80000105u);
  ASSERT_EQ(e.Speak(Utf16Bytes(wide)), 0u) << e.Diagnostics();
  EXPECT_EQ(e.samples, narrow.samples);
}

// The speech voices adapt the front end's transcriptions last
// (fe/be_adapt). The voice lexicon (voicedct) gives "either", which the
// dictionary reads "i D @`", the voice's own transcription, chosen by the
// boundary after it: "eye-ther" inside the sentence, "ee-thuh" at its end.
// The voice grammar's rule says a word-final "zh" as "jh" ("beige", whose
// dictionary reading ends in "Z"), and leaves one inside a word
// ("measure"). The words around them keep the front end's phones; in both
// fonts of demovox and in demopsola.
TEST(DemoSpeechVoiceEndToEnd, TheVoiceAdaptsTranscriptionsLast) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  struct Case {
    const char *text, *phones;
  } const cases[] = {
      {"Either way.", "a&I D @` w e&I"},
      {"Me either.", "m i i D @"},
      {"The beige car.", "D @ b e&I d&Z k A r"},
      {"The measure.", "D @ m E Z @`"},
  };
  struct Voice {
    const char *name;
    TAMR_U16 kHz;
  } const voices[] = {{"demovox", 22}, {"demovox", 16}, {"demopsola", 22}};
  for (const Voice &v : voices) {
    kxtest::DemoEngine e(KX_DEMO_DIR);
    ASSERT_EQ(e.Open(v.name, v.kHz, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}), 0u) << e.Diagnostics();
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(v.name) + " " + std::to_string(v.kHz) + " kHz: " + c.text);
      ASSERT_EQ(e.Speak(c.text), 0u) << e.Diagnostics();
      EXPECT_EQ(Join(Symbols(e.marks)), c.phones);
    }
  }
}

// The demo speech voice made mixed-language with a nested front end for
// German ("demovoxcl"): after a German language escape the stretch is
// transcribed by the nested front end alone (a fake that writes a known
// German transcription, "'max" for "Bach"), so its phoneme marks are those
// of that transcription converted to English phones ("m A k"), while the
// rest of the sentence keeps the demo's own reading.
std::string NestedFrontEndHeader() {
  std::string text = RenamedHeader("demovoxcl");
  const std::string params = "<PARAMETERS>";
  const std::string after = "<COMPONENT>fe/fe_voice_switch</COMPONENT>";
  const size_t p = text.find(params), c = text.find(after);
  if (p == std::string::npos || c == std::string::npos) return "";
  text.insert(c + after.size(), "\n    <COMPONENT>fe/fe_clcml</COMPONENT>");
  text.insert(text.find(params) + params.size(),
              "\n    <mlset>enu,ged</mlset><extraesclang>ged</extraesclang><extclccfg>ged+*=ged</extclccfg>");
  return text;
}

// The nested configuration "ged": the demo's three parsers and database
// filler, then the fake, over the demo's front-end data, all as entries of
// the archive "ged" that the nested front end's data names address.
std::string NestedArchive() {
  kxtools::HeaderBuilder hb("clc/ged/pipeline");
  hb.Open("COMPONENTS");
  for (const char *c : {"pp/text_parser", "pp/sent_parser", "pp/word_parser", "fe/fe_initlingdb", "fe/clcfake"})
    hb.Tag("COMPONENT", c);
  hb.Close();
  hb.Section("OBJECTS", {{"FE_DCTLKP", "fe/fe_dctlkp"}, {"FE_DEPES", "fe/fe_depes"}});
  hb.Section("PARAMETERS", {{"langcode", "enu"}, {"fecfg", "demo"}, {"voice", "demovox"}});
  kxtools::QbarBuilder qb;
  qb.Entry(kxtools::QbarSurrogate("pipeline"), std::string_view(hb.Build()));
  // Read once per program.
  static std::map<std::string, std::string> files;
  if (files.empty()) {
    for (const char *name : {"pp_text_parser_enu", "pp_sent_parser_enu", "pp_word_parser_enu", "sysdct", "sysdct_enu",
                             "clm", "depes_enu", "voicedct", "phonmap_enu_demovox", "tokentn_enu"}) {
      std::ifstream in(std::string(KX_DEMO_DIR) + "/voice/dat_files/" + name + ".dat", std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      files[name] = bytes.str();
    }
  }
  for (const auto &[name, bytes] : files) qb.Entry(name, std::string_view(bytes));
  const kxtools::QbarBytes archive = qb.Build();
  return std::string(archive.begin(), archive.end());
}

TEST(DemoSpeechVoiceEndToEnd, ANestedFrontEndTranscribesTheGermanStretch) {
  if (!FrontEndBuilt()) GTEST_SKIP() << "the demo language's word parser and database filler are not built yet";
  const std::string header = NestedFrontEndHeader();
  ASSERT_FALSE(header.empty());
  kxtest::FakeComponents fakes;
  kxtest::NestedFake fake(fakes, "fe/clcfake");
  fake.phon = {{"Bach", "'max"}};
  auto speak = [&](bool nested, const std::string &text) {
    kxtest::DemoEngine e(KX_DEMO_DIR, 4096, nested ? header : MixedLanguageHeader());
    EXPECT_TRUE(e.Loaded());
    AddRenamedData(e, nested ? "demovoxcl" : "demovoxml");
    e.Install().ExtraComponents(fakes.Rows());
    e.Install().Files().Add("ged", NestedArchive());
    EXPECT_EQ(e.Open(nested ? "demovoxcl" : "demovoxml", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)}),
              0u)
        << e.Diagnostics();
    EXPECT_EQ(e.Speak(text), 0u) << e.Diagnostics();
    return Symbols(e.marks);
  };
  const std::string text = "\x1b\\lang=ged\\Bach\x1b\\lang=normal\\ is here.";
  const std::vector<std::string> nested = speak(true, text);
  const std::vector<std::string> dictionary = speak(false, text);
  // The fake reads what the nested parsers passed on: the stretch's word.
  ASSERT_EQ(fake.inputs.size(), 1u);
  EXPECT_NE(fake.inputs[0].find("Bach"), std::string::npos) << fake.inputs[0];
  ASSERT_GE(nested.size(), 4u);
  ASSERT_GE(dictionary.size(), 4u);
  EXPECT_EQ(Join({nested.begin(), nested.begin() + 3}), "m A k");
  EXPECT_EQ(Join({dictionary.begin(), dictionary.begin() + 3}), "b A k");
  EXPECT_EQ(std::vector<std::string>(nested.begin() + 3, nested.end()),
            std::vector<std::string>(dictionary.begin() + 3, dictionary.end()));
}

}  // namespace

#endif
