// The demo speech voice's recording script: the phone table between the
// voice's codes and the speech generator's phones, the diphone-covering
// script and the coverage counts of a labelled recording.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tools/flite_script.h"
#include "tools/sentence_grammar.h"

namespace {

using kxtools::FliteCoverage;
using kxtools::FlitePhoneTable;
using kxtools::UselLabel;

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadSource(const std::string &path) { return ReadFile(std::string(KX_DEMO_SOURCE_DIR) + "/" + path); }

std::string DemoAlphabet() {
  kxtools::UselSource source;
  std::string error;
  EXPECT_TRUE(kxtools::ParseUselSource(ReadSource("uselvoice/demovox.txt"), &source, &error)) << error;
  std::string alphabet;
  for (const auto &p : source.phones) alphabet.push_back((char)p.phone);
  return alphabet;
}

// Every phone of the voice reaches one generator phone and comes back as
// itself, so that labels carry the phones the generator actually spoke.
TEST(VoiceScript, DemoPhoneTableMapsEveryVoicePhoneBothWays) {
  FlitePhoneTable table;
  std::string error;
  // The phone inventory with the maps the build adds from the table.
  ASSERT_TRUE(kxtools::ParseFlitePhoneTable(ReadSource("lang/enu/arpabet.txt"),
                                            ReadFile(std::string(KX_DEMO_DIR) + "/../demo_sources/demo.phmp"), &table,
                                            &error))
      << error;
  const std::string alphabet = DemoAlphabet();
  EXPECT_EQ(table.spoken.size(), alphabet.size());
  for (char c : alphabet) {
    const auto s = table.spoken.find((uint8_t)c);
    ASSERT_NE(s, table.spoken.end()) << c;
    EXPECT_EQ(table.recorded.at(s->second), (uint8_t)c) << s->second;
  }
  std::string phones;
  ASSERT_TRUE(kxtools::FlitePhoneString(table, {'#', 'h', 'x', 'l', 'o', '#'}, &phones, &error)) << error;
  EXPECT_EQ(phones, "pau hh ax l ow pau");
  EXPECT_FALSE(kxtools::FlitePhoneString(table, {'#', '%', '#'}, &phones, &error));
}

TEST(VoiceScript, PhoneTableRefusals) {
  const std::string phmp = "[VOIC]\nA A\nb b\n@ x\n";
  const struct {
    const char *table, *why;
  } cases[] = {
      {"aa A\nxx Q\n", "no voice code"},      // W&Z+ symbol missing from the inventory
      {"aa A\naa b\n", "given twice"},        // one generator phone twice
      {"aa A A extra more\n", "expected"},    // five columns
      {"# only a comment\n", "no phones"},
  };
  for (const auto &c : cases) {
    FlitePhoneTable table;
    std::string error;
    EXPECT_FALSE(kxtools::ParseFlitePhoneTable(c.table, phmp, &table, &error)) << c.table;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.table << ": " << error;
  }
  FlitePhoneTable table;
  std::string error;
  EXPECT_FALSE(kxtools::ParseFlitePhoneTable("aa A\n", "[VINF]\nlanguage enu\n", &table, &error));
  EXPECT_FALSE(kxtools::ParseFlitePhoneTable("aa A\n", "[VOIC]\nA AB\n", &table, &error));
  // Stress variants are skipped; of two phones on one symbol the first is
  // spoken and both come back.
  ASSERT_TRUE(kxtools::ParseFlitePhoneTable("aa\tA\tfather\naa1\tQ\nax @\nah @\n", phmp, &table, &error)) << error;
  EXPECT_EQ(table.spoken.size(), 2u);
  EXPECT_EQ(table.spoken.at('x'), "ax");
  EXPECT_EQ(table.recorded.at("ah"), 'x');
  EXPECT_EQ(table.recorded.count("aa1"), 0u);
}

// The walk holds every phone pair, each stretch lies between pauses and is
// no longer than asked, and every phone starts and ends some utterance.
TEST(VoiceScript, ScriptCoversEveryAllowedDiphone) {
  for (const std::string &alphabet : {std::string("#a"), std::string("#ab"), std::string("#aeiostk"), DemoAlphabet()}) {
    for (unsigned length : {1u, 3u, 8u}) {
      const auto script = kxtools::FliteDiphoneScript(alphabet, {}, length);
      const FliteCoverage c = kxtools::FliteScriptCoverage(alphabet, script);
      EXPECT_EQ(c.allowed, alphabet.size() * alphabet.size() - 1) << alphabet;
      EXPECT_EQ(c.present, c.allowed) << alphabet << " " << length;
      EXPECT_TRUE(c.missing.empty());
      for (const auto &u : script) {
        ASSERT_GE(u.size(), 3u);
        EXPECT_EQ(u.front(), '#');
        EXPECT_EQ(u.back(), '#');
        EXPECT_LE(u.size(), length + 3);
        for (size_t i = 1; i + 1 < u.size(); ++i) EXPECT_NE(u[i], '#');
      }
      EXPECT_EQ(script, kxtools::FliteDiphoneScript(alphabet, {}, length));  // deterministic
    }
  }
  // Words come first, as they stand.
  const std::vector<std::vector<uint8_t>> words{{'#', 'a', 'b', '#'}};
  EXPECT_EQ(kxtools::FliteDiphoneScript("#ab", words, 4).front(), words.front());
}

// The sentence grammar: its text form, the sentences it makes (different,
// no longer than asked, "an" before a vowel, capitals, punctuation on the
// word before), and the same sentences from the same seed.
TEST(SentenceGrammar, ParsesAndMakesSentences) {
  kxtools::SentenceGrammar g;
  std::string error;
  ASSERT_TRUE(kxtools::ParseSentenceGrammar("# a comment\n"
                                            "SENTENCE = the NOUN VERB . | a ADJ NOUN VERB ?\n"
                                            "  | NAME , said the NOUN .\n"
                                            "NOUN = cat | dog | owl\nVERB = sat | ran\nADJ = old | tiny\n"
                                            "NAME = Anna | Tom\n",
                                            &g, &error))
      << error;
  const auto sentences = kxtools::MakeSentences(g, 20, 7);
  EXPECT_EQ(sentences.size(), 20u);
  EXPECT_EQ(std::set<std::string>(sentences.begin(), sentences.end()).size(), sentences.size());
  EXPECT_EQ(kxtools::MakeSentences(g, 20, 7), sentences);
  EXPECT_NE(kxtools::MakeSentences(g, 20, 8), sentences);
  bool sawAn = false;
  for (const std::string &s : sentences) {
    EXPECT_TRUE(std::isupper((unsigned char)s[0])) << s;
    EXPECT_EQ(s.find(" ."), std::string::npos) << s;
    EXPECT_EQ(s.find(" ,"), std::string::npos) << s;
    EXPECT_EQ(s.find("A old"), std::string::npos) << s;
    sawAn = sawAn || s.rfind("An old", 0) == 0;
  }
  EXPECT_TRUE(sawAn);
  // More than the grammar can make: as many as there are.
  EXPECT_LT(kxtools::MakeSentences(g, 500, 1).size(), 500u);
  EXPECT_TRUE(kxtools::MakeSentences(g, 5, 1, 2).empty());  // every sentence has three words or more

  const struct {
    const char *text, *why;
  } bad[] = {
      {"SENTENCE = a | b\nSENTENCE = c\n", "twice"},
      {"SENTENCE = a NOUN\n", "NOUN"},
      {"START = a\n", "SENTENCE"},
      {"SENTENCE a b\n", "expected"},
      {"  | a\n", "continuation"},
      {"SENTENCE = a | | b\n", "empty"},
  };
  for (const auto &b : bad) {
    EXPECT_FALSE(kxtools::ParseSentenceGrammar(b.text, &g, &error)) << b.text;
    EXPECT_NE(error.find(b.why), std::string::npos) << b.text << ": " << error;
  }
}

// The demo voice's grammar makes the thousand sentences its recording reads.
TEST(SentenceGrammar, TheDemoGrammarMakesAThousandSentences) {
  kxtools::SentenceGrammar g;
  std::string error;
  ASSERT_TRUE(kxtools::ParseSentenceGrammar(ReadSource("uselvoice/demovox_sentences.txt"), &g, &error)) << error;
  const auto sentences = kxtools::MakeSentences(g, 1000, 1);
  ASSERT_EQ(sentences.size(), 1000u);
  std::set<std::string> words;
  for (const std::string &s : sentences) {
    std::istringstream in(s);
    for (std::string w; in >> w;) words.insert(w);
  }
  EXPECT_GT(words.size(), 800u);
}

// Coverage counts neighbours inside one utterance only, and names what is
// missing.
TEST(VoiceScript, RecordingCoverageStaysInsideUtterances) {
  const std::vector<UselLabel> labels{
      {0, '#', 0, 10}, {0, 'a', 10, 20}, {0, '#', 20, 30},   // #a a#
      {1, 'b', 30, 40}, {1, 'b', 40, 50},                    // bb, not #b across the boundary
  };
  const FliteCoverage c = kxtools::FliteDiphoneCoverage("#ab", labels);
  EXPECT_EQ(c.allowed, 8u);
  EXPECT_EQ(c.present, 3u);
  const std::set<std::pair<uint8_t, uint8_t>> missing(c.missing.begin(), c.missing.end());
  const std::set<std::pair<uint8_t, uint8_t>> expected{{'#', 'b'}, {'a', 'a'}, {'a', 'b'}, {'b', '#'}, {'b', 'a'}};
  EXPECT_EQ(missing, expected);
}

}  // namespace
