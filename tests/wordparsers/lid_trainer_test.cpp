// The trainer of the language-identification models: its trigrams and
// costs, the source it writes (whole or with the word list in parts), and
// the engine reading that source back through the part lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/wordparsers/lid.h"
#include "lid_env.h"
#include "test_heap.h"
#include "tools/lid_trainer.h"

namespace {

TEST(LidTrainer, WordsNormalisedAndCutIntoTheEnginesTrigrams) {
  EXPECT_EQ(kxtools::LidNormalizeWord("Stra\xc3\x9f" "e"), "stra\xc3\x9f" "e");
  EXPECT_EQ(kxtools::LidNormalizeWord("\xc3\x84rger"), "\xc3\xa4rger");
  EXPECT_EQ(kxtools::LidNormalizeWord("don't"), "");
  EXPECT_EQ(kxtools::LidNormalizeWord("a1"), "");
  EXPECT_EQ(kxtools::LidTrigrams("ab"), (std::vector<std::string>{"__a", "_ab", "ab_", "b__"}));
  EXPECT_EQ(kxtools::LidTrigrams("\xc3\xa4"), (std::vector<std::string>{"__\xc3\xa4", "_\xc3\xa4_", "\xc3\xa4__"}));
  EXPECT_EQ(kxtools::LidReadWordList("# comment\nEins zwei\n\neins drei x\n"),
            (std::vector<std::string>{"eins", "zwei", "drei"}));
  EXPECT_EQ(kxtools::LidReadWordList("MNCL\n(\"hello\" nil (((hh ax) 0) ((l ow) 1)))\n(\"a.\" n (((ey) 1)))\n"),
            std::vector<std::string>{"hello"});
}

TEST(LidTrainer, CostsFromConditionalTrigramProbabilities) {
  const kxtools::LidModelCosts m = kxtools::TrainLidModel({{"enx", {"ab", "ac"}}, {"ged", {"ab"}}});
  // "__a" always: P = 1, the smallest cost; "_ab" half of enx's "_a?".
  EXPECT_EQ(m.trigrams.at("__a"), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(m.trigrams.at("_ab"), (std::vector<uint32_t>{6931, 1}));
  EXPECT_EQ(m.trigrams.at("_ac"), (std::vector<uint32_t>{6931, 0}));
  // Word costs: half the word's trigram sum, in the languages that list it.
  EXPECT_EQ(m.words.at("ac"), (std::vector<uint32_t>{(1 + 6931 + 1 + 1) / 2, 0}));
  EXPECT_EQ(kxtools::LidBestLanguage(m, {"ac"}), 0u);
}

TEST(LidTrainer, SourceWithWordPartsReadBackThroughThePartLookup) {
  const kxtools::LidModelCosts m =
      kxtools::TrainLidModel({{"enx", {"the", "and", "with", "house"}}, {"ged", {"das", "und", "mit", "haus"}}});
  kxtools::LidTrainOptions options;
  options.parts = 3;
  const std::string source = kxtools::LidModelSource(m, options);
  for (const char *section : {"[lidcfg]", "nrpartwgram_lid\t3", "[mertfrq_latn]", "[merwfrq_latn0]",
                              "[merwfrq_latn1]", "[merwfrq_latn2]", "languages.latn\tenx,ged"}) {
    EXPECT_NE(source.find(section), std::string::npos) << section;
  }
  kxtest::TestHeap heap;
  kxtest::LidEnv env(heap, 3);
  env.SetSources("", source);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.OpenModels(), 0u);
  EXPECT_EQ(env.o.u8WordDictParts, 3u);
  env.o.u32UseCommonSet = 1;
  const std::string text = "the und with mit house das";
  ASSERT_EQ(tts_kx_lid_Identify(&env.o, text.data(), static_cast<TAMR_U32>(text.size())), 0u);
  ASSERT_EQ(env.o.u16SegmentCount, 1u);
  // Every word is in one of the three parts.
  EXPECT_EQ(env.o.pSegments[0].stats.u16WordsFound, 6u);
  const std::string german = "das und mit";
  ASSERT_EQ(tts_kx_lid_Identify(&env.o, german.data(), static_cast<TAMR_U32>(german.size())), 0u);
  EXPECT_EQ(env.Ranking(0)[0], "ged");
}

}  // namespace
