// The demo language's data as the build leaves it: every symbol of the
// phone table read by the W&Z+ parser and known to the demo phoneme map,
// real lexicon entries looked up in the compiled dictionary, and the
// trained tree giving, through the engine's own search, what the trainer
// predicted for every held-out word.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dt_fixture.h"
#include "frontend/pronunciation/wzp/wzp.h"
#include "oneword_fixture.h"
#include "phonmap_fixture.h"
#include "test_datastream.h"
#include "test_install.h"
#include "test_heap.h"
#include "tools/cmudict.h"

namespace {

using kxtest::ReadFile;
using kxtest::TestHeap;

std::string Demo(const std::string &data) { return ReadFile(std::string(KX_DEMO_DIR) + "/voice/dat_files/" + data); }
std::string Source(const std::string &path) { return ReadFile(std::string(KX_DEMO_SOURCE_DIR) + "/" + path); }

std::map<std::string, std::string> Table() {
  std::map<std::string, std::string> t;
  std::string error;
  EXPECT_TRUE(kxtools::ParseArpabetTable(Source("lang/enu/arpabet.txt"), &t, &error)) << error;
  return t;
}

// Every phone of the table has one voice code, every mark an annotation
// character, and a lexicon entry comes out in them, one byte a phone.
TEST(DemoLexicon, EveryPhoneHasOneVoiceCode) {
  std::map<std::string, char> codes;
  std::string error;
  ASSERT_TRUE(kxtools::ParseVoiceCodes(Source("lang/enu/arpabet.txt"), &codes, &error)) << error;
  for (const auto &[phone, symbol] : Table()) EXPECT_EQ(codes.count(symbol), 1u) << phone;
  EXPECT_EQ(codes.at("'"), '\'');
  EXPECT_EQ(codes.at("."), '-');
  std::string voice;
  ASSERT_TRUE(kxtools::WzpToVoiceCodes("' t&S a&I . @` \" d&Z O&I", codes, &voice, &error)) << error;
  EXPECT_EQ(voice, "'CY-R`Jq");
  EXPECT_FALSE(kxtools::WzpToVoiceCodes("' b a x", codes, &voice, &error));
  EXPECT_NE(error.find("\"x\""), std::string::npos) << error;
  for (const char *bad : {"aa\tA\n", "aa\tA\tAB\n", "aa\tA\tA\nax\tA\tB\n"})
    EXPECT_FALSE(kxtools::ParseVoiceCodes(bad, &codes, &error)) << bad;
}

// Each symbol of the table, and the stress and syllable marks, is one
// W&Z+ symbol; each phone symbol is a phone of the demo voice.
TEST(DemoLexicon, TableSymbolsAreWzpSymbolsOfTheVoice) {
  TestHeap heap;
  const auto table = Table();
  ASSERT_GE(table.size(), 40u);
  Wzpu *unit = tts_kx_WzpuCreate(heap.Engine());
  ASSERT_NE(unit, nullptr);
  std::vector<std::string> symbols{"'", "\"", "."};
  for (const auto &[phone, symbol] : table) symbols.push_back(symbol);
  for (const std::string &s : symbols) {
    uint8_t start = 0, end = 0;
    ASSERT_EQ(tts_kx_WzplGetSymbol(s.c_str(), unit, &start, &end), 0) << s;
    EXPECT_EQ(std::string(tts_kx_WzpuGetSymbol(unit)), s);
    EXPECT_EQ(end + 1u, s.size()) << s;
  }
  tts_kx_WzpuRemove(heap.Engine(), &unit);

  kxtest::TestDataStreams files;
  files.Add("phonmap/enu/anna", Demo("phonmap_enu_demo.dat"));
  pmtest::Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  std::map<std::string, char> codes;
  std::string error;
  ASSERT_TRUE(kxtools::ParseVoiceCodes(Source("lang/enu/arpabet.txt"), &codes, &error)) << error;
  for (const auto &[phone, symbol] : table) {
    TAMR_ERROR rc = 0;
    EXPECT_EQ(env.Tts(0, symbol, "enu", &rc), std::string(1, codes.at(symbol))) << phone << " " << symbol;
    EXPECT_EQ(rc, 0u) << phone << " " << symbol;
  }
}

std::map<std::string, char> Codes() {
  std::map<std::string, char> codes;
  std::string error;
  EXPECT_TRUE(kxtools::ParseVoiceCodes(Source("lang/enu/arpabet.txt"), &codes, &error)) << error;
  return codes;
}

// A W&Z+ transcription in the voice codes.
std::string Voice(const std::string &wzp) {
  std::string voice, error;
  EXPECT_TRUE(kxtools::WzpToVoiceCodes(wzp, Codes(), &voice, &error)) << error;
  return voice;
}

// Entries of the lexicon file and of the hand-written source, found in the
// compiled dictionary by the one-word component with their transcription
// in the voice codes.
TEST(DemoLexicon, DictionaryHoldsTheLexicon) {
  TestHeap heap;
  owtest::Component c(heap);
  for (const char *name : {"sysdct/enu", "sysdct", "lid"}) {
    std::string file = name;
    for (char &ch : file) ch = ch == '/' ? '_' : ch;
    c.env.files.Add(name, Demo(file + ".dat"));
  }
  c.env.files.Add("phonmap/enu/anna", Demo("phonmap_enu_demo.dat"));
  ASSERT_EQ(c.env.Open(), 0u);
  ASSERT_EQ(c.OpenComponent(), 0u);
  struct Case {
    const char *word, *phon;
  };
  const Case cases[] = {
      {"hello", "h @ . ' l o&U"},
      {"aardvark", "' A r d . ' v A r k"},
      {"zygote", "' z a&I . g o&U t"},
      {"don't", "' d o&U n t"},  // hand-written: the lexicon has no apostrophes
      {"q", "' k j u"},
  };
  for (const Case &k : cases) {
    ASSERT_EQ(c.RunSpan(k.word), 0u) << k.word;
    const auto words = c.env.Words();
    ASSERT_FALSE(words.empty()) << k.word;
    EXPECT_EQ(words[0].type, 4u) << k.word;
    EXPECT_EQ(words[0].phon, Voice(k.phon)) << k.word;
  }
  // A word with two readings gives both, each with its part of speech.
  ASSERT_EQ(c.RunSpan("record"), 0u);
  std::string both;
  for (const auto &w : c.env.Words())
    if (w.type == 4) both += w.phon + "/" + w.pos + ";";
  EXPECT_NE(both.find(Voice("' r E . k @` d") + "/n;"), std::string::npos) << both;
  EXPECT_NE(both.find(Voice("r @ . ' k O r d") + "/v;"), std::string::npos) << both;

  // Every 250th entry of the lexicon file.
  const auto table = Table();
  const auto codes = Codes();
  const auto lexicon = kxtools::ParseCmuLexicon(ReadFile(KX_CMU_LEXICON));
  ASSERT_GT(lexicon.size(), 100000u);
  for (size_t k = 0; k < lexicon.size(); k += 250) {
    const kxtools::CmuEntry &e = lexicon[k];
    std::string key = e.word, phon, error;
    for (char &ch : key) ch = (char)std::tolower((unsigned char)ch);
    if (key.size() == 1) continue;  // letters are hand-written
    ASSERT_TRUE(kxtools::CmuToWzp(e, table, &phon, &error)) << error;
    ASSERT_TRUE(kxtools::WzpToVoiceCodes(phon, codes, &phon, &error)) << error;
    ASSERT_EQ(c.RunSpan(key), 0u) << key;
    bool found = false;
    for (const auto &w : c.env.Words()) found = found || (w.type == 4 && w.phon == phon);
    EXPECT_TRUE(found) << key << " " << phon;
  }
}

// The trainer's predictions for its held-out words (listed by the build)
// are what the engine's tree search gives first.
TEST(DemoLexicon, TreeGivesTheTrainersPredictions) {
  std::istringstream list(ReadFile(KX_DEMO_TREE_HELDOUT));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(list, line)) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    ASSERT_EQ(fields.size(), 3u) << line;
    rows.push_back(fields);
  }
  ASSERT_EQ(rows.size(), 2000u);
  const std::string form = Demo("dt_enu_demo.dat");
  const size_t chunk = form.find("normal");
  ASSERT_NE(chunk, std::string::npos);
  TestHeap heap;
  OOCAllocator alloc = dttest::Allocator(heap);
  dttest::Buffer buffer(form.substr(chunk + 8));
  LexDT *lex = nullptr;
  ASSERT_EQ(tts_kx_PNEW_LexDT_Con(&alloc, &alloc, nullptr, buffer.data(), nullptr, &lex), 0);
  size_t right = 0;
  for (const auto &r : rows) {
    const auto results = dttest::Find(lex, r[0]);
    ASSERT_FALSE(results.empty()) << r[0];
    EXPECT_EQ(results[0], r[2]) << r[0];
    right += results[0] == r[1];
  }
  EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, lex), 0);
  // Half of the unseen words right, stress included.
  EXPECT_GE(right, 1000u);
}

}  // namespace
