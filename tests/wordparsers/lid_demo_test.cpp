// The demo's language-identification models, as the build trained them:
// sentences of five held-out words per language (listed by the trainer)
// identified through the dictionary service over the compiled data "lid".
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "frontend/wordparsers/lid.h"
#include "lid_env.h"
#include "test_heap.h"
#include "tools/source_text.h"

namespace {

TEST(LidDemo, HeldOutSentencesIdentifiedNinetyPercentPerLanguage) {
  std::string image, heldout;
  ASSERT_TRUE(kxtools::ReadWholeFile(std::string(KX_DEMO_DIR) + "/common/lid.dat", &image));
  ASSERT_TRUE(kxtools::ReadWholeFile(KX_DEMO_LID_HELDOUT, &heldout));
  kxtest::TestHeap heap;
  kxtest::LidEnv env(heap, 3);
  env.SetSources("", "");
  env.SetCommonImage(image);
  // The calls build on each other: the environment is opened, then its models, and then the active
  // set is chosen, which identification uses.
  ASSERT_EQ(env.Open({{"mlset", "enu,ged"}}), 0u);
  TAMR_U32 enabled = 0;
  ASSERT_EQ(env.OpenModels(&enabled), 0u);
  ASSERT_EQ(enabled, 1u);
  ASSERT_EQ(tts_kx_lid_ChooseModelSet(&env.o), 0u);
  EXPECT_EQ(env.o.u32UseCommonSet, 1u);
  // This check is fatal because the next two index the language table at 0 and 1.
  ASSERT_EQ(env.o.commonSet.u16LanguageCount, 2u);
  EXPECT_STREQ(env.o.commonSet.pLanguages[0].szVoiceCode, "enu");
  EXPECT_EQ(env.o.commonSet.pLanguages[1].u32Spoken, 1u);

  std::map<std::string, std::pair<int, int>> share;  // language -> right, total
  std::istringstream lines(heldout);
  std::string line;
  while (std::getline(lines, line)) {
    // A held-out line is the language code, a tab and the sentence.
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string code = line.substr(0, tab), text = line.substr(tab + 1);
    ASSERT_EQ(tts_kx_lid_Identify(&env.o, text.data(), static_cast<TAMR_U32>(text.size())), 0u) << text;
    ASSERT_EQ(env.o.u16SegmentCount, 1u) << text;
    auto &s = share[code];
    // Rank 0 is the language with the lowest cost; the comparison adds 1 when it is the right one
    // and 0 otherwise.
    s.first += env.Ranking(0)[0] == code;
    ++s.second;
  }
  // A language absent from the held-out list would have no entry, and the loop below would pass
  // over it unnoticed.
  ASSERT_EQ(share.size(), 2u);
  for (const auto &[code, s] : share) {
    EXPECT_EQ(s.second, 500) << code;
    std::printf("%s: %d of %d held-out sentences identified\n", code.c_str(), s.first, s.second);
    // Multiplying keeps the ninety percent test in whole numbers: with 500 sentences, 450 right
    // answers pass and 449 fail.
    EXPECT_GE(s.first * 10, s.second * 9) << code;
  }
}

}  // namespace
