// The morpho-syntax in a demo voice through the public functions: demophon
// over a toy language made here, the demo's hand-written system dictionary
// (no lexicon) with "mosynt_usemosynt" yes in its "fecfg", and the test
// kit's toy morpho-syntax knowledge bases. A word that only the
// morpho-syntax lexicon knows is pronounced through its analysis, and the
// sentence phonology changes the phones across a word boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demo_engine.h"
#include "kx_tts.h"
#include "mosynt_toylang.h"
#include "test_install.h"
#include "tools/dctcompile.h"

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

// The toy language in the engine's data: the main dictionary "sysdct/enu/demo"
// (chosen before "sysdct/enu" for the fecfg "demo") and the morpho-syntax
// knowledge bases.
void AddToyLanguage(kxtest::DemoEngine &e, const kxtest::ToyLanguage &lang) {
  std::string source = kxtest::ReadFile(std::string(KX_DEMO_SOURCE_DIR) + "/lang/enu/sysdct.txt");
  const std::string section = "[fecfg]\n";
  const size_t at = source.find(section);
  ASSERT_NE(at, std::string::npos);
  const size_t line = source.find('\n', at + section.size()) + 1;  // after "%separator"
  source.insert(line, "mosynt_usemosynt\tyes\n");
  std::string image, error;
  ASSERT_TRUE(kxtools::CompileDctSource(source, &image, &error)) << error;
  kxtest::TestDataStreams &files = e.Install().Files();
  files.Add("sysdct/enu/demo", image);
  lang.AddFiles(files);
}

// A sentence-phonology rule across a word boundary: "d" is said "t" at the
// start of a word after a word ending in "k", and nowhere else. Classes:
// 1 any other phone, 2 "k", 3 boundaries and accents, 4 d:d, 5 d:t; state 2
// is "after k", state 3 "after k and a boundary".
kxtools::FstsTransducer DevoicingAfterK() {
  using kxtest::ToyLanguage;
  kxtools::FstsTransducer t;
  t.buckets = 5;
  t.pairs = {{ToyLanguage::Phone("{*}"), ToyLanguage::Phone("{*}"), 1},
             {ToyLanguage::Phone("k"), ToyLanguage::Phone("k"), 2},
             {ToyLanguage::Phone("d"), ToyLanguage::Phone("d"), 4},
             {ToyLanguage::Phone("d"), ToyLanguage::Phone("t"), 5}};
  for (const char *b : {"#", "_", "*", "+", "'", "{#PB-S}", "{#PB-W}", "{#ACC0}", "{#ACC1}", "{#ACC2}", "{#ACC3}",
                        "{#ACC4}"})
    t.pairs.push_back({ToyLanguage::Phone(b), ToyLanguage::Phone(b), 3});
  t.classes = 5;
  t.transitions = {1, 2, 1, 1, 0,   // state 1
                   1, 2, 3, 1, 0,   // state 2: after "k"
                   1, 2, 3, 0, 1};  // state 3: after "k" and a boundary
  return t;
}

// The toy language with the word "plok" in its morpheme lexicon and, with
// `devoicing`, the rule above as its sentence phonology.
kxtest::ToyLanguage Toy(bool devoicing) {
  kxtest::ToyLanguage lang;
  lang.morphemes.push_back({"plok", kxtest::kToyStem, 1, "plOk"});
  std::sort(lang.morphemes.begin(), lang.morphemes.end(),
            [](const kxtools::LexItem &a, const kxtools::LexItem &b) { return a.key < b.key; });
  if (devoicing) lang.sentPhono[0] = {DevoicingAfterK()};
  return lang;
}

// demophon's phoneme strings of `texts`, over the toy language or (without
// `lang`) the demo language as built.
std::vector<std::string> Say(const kxtest::ToyLanguage *lang, const std::vector<std::string> &texts) {
  kxtest::DemoEngine e(KX_DEMO_DIR);
  EXPECT_TRUE(e.Loaded());
  if (lang != nullptr) AddToyLanguage(e, *lang);
  std::vector<std::string> out;
  EXPECT_EQ(e.Open("demophon", 22), 0u) << e.Diagnostics();
  for (const std::string &t : texts) out.push_back(Phonemes(e, t));
  return out;
}

TEST(DemoMorphoSyntax, AWordOnlyTheMorphoSyntaxKnows) {
  const std::string plok = kxtest::DemoVoiceCodes(KX_DEMO_SOURCE_DIR, "p l O k");
  ASSERT_FALSE(plok.empty());
  const kxtest::ToyLanguage lang = Toy(false);
  const std::vector<std::string> toy = Say(&lang, {"plok"});
  EXPECT_NE(toy[0].find(plok), std::string::npos) << toy[0];
  // The demo language has no such word: its decision tree says it otherwise.
  const std::vector<std::string> demo = Say(nullptr, {"plok"});
  EXPECT_EQ(demo[0].find(plok), std::string::npos) << demo[0];
}

// "dog plok dog": the first "dog" keeps its "d", the one after "plok" is
// said "tog"; without the rule both keep it.
TEST(DemoMorphoSyntax, SentencePhonologyAcrossAWordBoundary) {
  const std::string dog = kxtest::DemoVoiceCodes(KX_DEMO_SOURCE_DIR, "d O g");
  const std::string tog = kxtest::DemoVoiceCodes(KX_DEMO_SOURCE_DIR, "t O g");
  const std::string plok = kxtest::DemoVoiceCodes(KX_DEMO_SOURCE_DIR, "p l O k");
  const kxtest::ToyLanguage plain = Toy(false), devoicing = Toy(true);
  const std::string before = Say(&plain, {"dog plok dog"})[0];
  const std::string after = Say(&devoicing, {"dog plok dog"})[0];
  const size_t k = before.find(plok);
  ASSERT_NE(k, std::string::npos) << before;
  EXPECT_LT(before.find(dog), k) << before;
  EXPECT_NE(before.find(dog, k), std::string::npos) << before;
  const size_t k2 = after.find(plok);
  ASSERT_NE(k2, std::string::npos) << after;
  EXPECT_LT(after.find(dog), k2) << after;
  EXPECT_EQ(after.find(dog, k2), std::string::npos) << after;
  EXPECT_NE(after.find(tog, k2), std::string::npos) << after;
}

}  // namespace
