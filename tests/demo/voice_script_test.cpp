// The demo speech voice's recording script: the phone table between the
// voice's codes and the speech generator's phones, the diphone-covering
// script and the coverage counts of a labelled recording.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "tools/flite_script.h"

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

// The committed script still covers the voice's phones (a phone added to
// the voice needs the script written again).
TEST(VoiceScript, CommittedScriptCoversTheDemoVoice) {
  std::vector<std::vector<uint8_t>> script;
  std::string error;
  ASSERT_TRUE(kxtools::ParseFliteScript(ReadSource("uselvoice/demovox_script.txt"), &script, &error)) << error;
  EXPECT_GE(script.size(), 100u);
  const FliteCoverage c = kxtools::FliteScriptCoverage(DemoAlphabet(), script);
  EXPECT_EQ(c.present, c.allowed);
  std::vector<std::vector<uint8_t>> again;
  ASSERT_TRUE(kxtools::ParseFliteScript(kxtools::FliteScriptText(script), &again, &error));
  EXPECT_EQ(again, script);
  EXPECT_FALSE(kxtools::ParseFliteScript("utterance # ab #\n", &script, &error));
  EXPECT_FALSE(kxtools::ParseFliteScript("words # a #\n", &script, &error));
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
