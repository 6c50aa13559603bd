// Identification of a text span: script segments, the languages of each
// ranked by word and trigram costs, flat words, the memory bias, the fuzzy
// fallback, the whole-span variant and failures on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/wordparsers/lid.h"
#include "platform/cstdlib.h"
#include "lid_env.h"
#include "test_heap.h"

namespace {

using kxtest::LidEnv;
using kxtest::TestHeap;

constexpr TAMR_U32 kU = KX_LID_UNKNOWN_TRIGRAM_COST;

// Scripts with one language each: segmentation needs no lookup.
const char kScriptsOnly[] =
    "[lidcfg]\nlanguages\tenx,rus,ell\nscripts\tlatn,cyrl,grek\n"
    "languages.latn\tenx\nlanguages.cyrl\trus\nlanguages.grek\tell\n";

// Two languages in Latin script, with a few trigrams and words.
const char kTrigrams[] =
    "__d\t100|200\n_da\t100|50\ndas\t|10\nas_\t300|20\ns__\t10|10\n";
const char kWords[] = "the\t500|\nund\t|400\ndon't\t700|900\n";
std::string LatinModel(const std::string &extraConfig = "") {
  return "[lidcfg]\nlanguages\tenx,ged\nscripts\tlatn,cyrl\nlanguages.latn\tenx,ged\nlanguages.cyrl\trus,ukr\n" +
         extraConfig + "[mertfrq_latn]\n" + kTrigrams + "[merwfrq_latn]\n" + kWords +
         "[mertfrq_cyrl]\n__\xd0\xbc\t5|9\n";
}
// A set without scripts: a span of digits alone is a segment there.
std::string ScriptlessModel() {
  return std::string("[lidcfg]\nlanguages\tenx,ged\n[mertfrq]\n") + kTrigrams + "[merwfrq]\n" + kWords;
}

// "das": enx 100+100+U+300+10, ged 200+50+10+20+10.
constexpr TAMR_U32 kDasEnx = 510 + kU, kDasGed = 290;

struct Seg {
  TAMR_U32 start, end;
  TAMR_S16 script;
  bool operator==(const Seg &) const = default;
};

std::vector<Seg> Segments(const LidEnv &env) {
  std::vector<Seg> out;
  for (TAMR_U32 i = 0; i < env.o.u16SegmentCount; ++i)
    out.push_back({env.o.pSegments[i].u32Start, env.o.pSegments[i].u32End, env.o.pSegments[i].s16Script});
  return out;
}

std::vector<TAMR_U32> Costs(const LidEnv &env, size_t segment) {
  std::vector<TAMR_U32> out;
  if (segment >= env.o.u16SegmentCount) return out;
  const CoLangSegment &s = env.o.pSegments[segment];
  for (TAMR_U32 i = 0; i < s.u16LanguageCount; ++i) out.push_back(static_cast<TAMR_U32>(s.pScores[i].s32Cost));
  return out;
}

class LidIdentify : public ::testing::Test {
 protected:
  void Open(const std::string &common, const LidEnv::Params &params = {}) {
    env.SetSources("", common);
    ASSERT_EQ(env.Open(params), 0u);
    ASSERT_EQ(env.OpenModels(), 0u);
    ASSERT_EQ(tts_kx_lid_ChooseModelSet(&env.o), 0u);
    ASSERT_EQ(env.o.u32UseCommonSet, 1u);
  }
  // A fresh environment over `common`, the common set active.
  void Reopen(const std::string &common) {
    env.Close();
    env.SetSources("", common);
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(env.OpenModels(), 0u);
    env.o.u32UseCommonSet = 1;
  }
  TAMR_ERROR Identify(const std::string &text) {
    env.ResetLookups();
    return tts_kx_lid_Identify(&env.o, text.data(), static_cast<TAMR_U32>(text.size()));
  }
  std::vector<std::string> Keys(const std::string &dict, bool part) const {
    std::vector<std::string> out;
    for (const auto &l : env.lookups)
      if (l.name == dict && l.part == part) out.push_back(l.key);
    return out;
  }
  TestHeap heap;
  LidEnv env{heap};
};

TEST_F(LidIdentify, SegmentationTable) {
  Open(kScriptsOnly);
  const std::string cyr = "\xd0\xbc\xd0\xb8\xd1\x80";  // three Cyrillic letters
  const std::string emoji = "\xf0\x9f\x98\x80";
  struct Row {
    std::string text;
    std::vector<Seg> segments;
  } rows[] = {
      {"hello world", {{0, 11, 0}}},
      // The blank belongs to neither segment.
      {"hello " + cyr, {{0, 5, 0}, {6, 12, 1}}},
      {"hello, " + cyr + "!", {{0, 5, 0}, {7, 14, 1}}},
      // Directly followed: the Cyrillic segment ends after its last letter's bytes.
      {cyr + "hello", {{0, 6, 1}, {6, 11, 0}}},
      // Latin-1 letters and digits neither start nor continue a segment.
      {"ab 12 \xc3\xa9\xc3\xa9 " + cyr, {{0, 2, 0}, {11, 17, 1}}},
      {"\xc3\xa9t\xc3\xa9 12", {{0, 8, 0}}},
      // A character above U+FFFF is neutral like a digit.
      {"hi" + emoji + cyr, {{0, 2, 0}, {6, 12, 1}}},
      {"\xce\xb1\xce\xb2 ab", {{0, 4, 2}, {5, 7, 0}}},
      // No script character: no segment.
      {"12 34 \xc3\xa9!", {}},
      {emoji, {}},
      {"", {}},
  };
  for (const Row &r : rows) {
    ASSERT_EQ(Identify(r.text), 0u) << r.text;
    EXPECT_EQ(Segments(env), r.segments) << r.text;
    // One language per script: that language, cost 0, no lookup.
    for (TAMR_U32 i = 0; i < env.o.u16SegmentCount; ++i) {
      ASSERT_EQ(env.o.pSegments[i].u16LanguageCount, 1u);
      EXPECT_EQ(env.o.pSegments[i].pScores[0].s32Cost, 0);
      EXPECT_EQ(env.o.pSegments[i].stats.u16Words, 0u);
    }
    EXPECT_TRUE(env.lookups.empty()) << r.text;
  }
}

TEST_F(LidIdentify, SetWithoutScriptsScoresTheWholeSpanAgainstAllLanguages) {
  Open(ScriptlessModel());
  ASSERT_EQ(Identify("12 das"), 0u);
  EXPECT_EQ(Segments(env), (std::vector<Seg>{{0, 6, -1}}));
  EXPECT_EQ(env.Ranking(0), (std::vector<std::string>{"ged", "enx"}));
  EXPECT_FALSE(Keys("mertfrq", false).empty());
  EXPECT_EQ(Keys("merwfrq_latn", true).size(), 0u);
}

TEST_F(LidIdentify, TrigramCostsOfPaddedWords) {
  Open(LatinModel());
  ASSERT_EQ(Identify("das"), 0u);
  EXPECT_EQ(env.Ranking(0), (std::vector<std::string>{"ged", "enx"}));
  EXPECT_EQ(Costs(env, 0), (std::vector<TAMR_U32>{kDasGed, kDasEnx}));
  EXPECT_EQ(Keys("mertfrq_latn", false), (std::vector<std::string>{"__d", "_da", "das", "as_", "s__"}));

  // Every trigram unknown: 69077 for each of the k + 2 trigrams.
  ASSERT_EQ(Identify("abcd"), 0u);
  EXPECT_EQ(Costs(env, 0), (std::vector<TAMR_U32>{6 * kU, 6 * kU}));
  // Positions advance by whole characters.
  ASSERT_EQ(Identify("\xc3\xa4" "b"), 0u);
  EXPECT_EQ(Keys("mertfrq_latn", false),
            (std::vector<std::string>{"__\xc3\xa4", "_\xc3\xa4" "b", "\xc3\xa4" "b_", "b__"}));
}

TEST_F(LidIdentify, WordCostsReplaceTrigramsWhereTheyExist) {
  Open(LatinModel());
  ASSERT_EQ(Identify("the das und"), 0u);
  // the: enx 500, ged 5 unknown trigrams; und: enx 5 unknown, ged 400.
  EXPECT_EQ(Costs(env, 0), (std::vector<TAMR_U32>{5 * kU + kDasGed + 400, 500 + kDasEnx + 5 * kU}));
  EXPECT_EQ(env.Ranking(0)[0], "ged");
  const LidSegmentStats &s = env.o.pSegments[0].stats;
  EXPECT_EQ(s.u16Words, 3u);
  EXPECT_EQ(s.u16AlphaWords, 3u);
  EXPECT_EQ(s.u16WordsFound, 2u);
  EXPECT_EQ(s.u16FoundPercent, 66u);
  // A word both languages list needs no trigram.
  ASSERT_EQ(Identify("don't"), 0u);
  EXPECT_TRUE(Keys("mertfrq_latn", false).empty());
  EXPECT_EQ(Costs(env, 0), (std::vector<TAMR_U32>{700, 900}));
}

TEST_F(LidIdentify, UnknownWordsSplitAtPunctuationKnownOnesStay) {
  Open(LatinModel());
  ASSERT_EQ(Identify("o'neil don't"), 0u);
  // First pass over the words as written, second over the split text.
  EXPECT_EQ(Keys("merwfrq_latn", true), (std::vector<std::string>{"o'neil", "don't", "o", "neil", "don't"}));
  EXPECT_EQ(env.o.pSegments[0].stats.u16Words, 2u);  // counted before the split
  EXPECT_EQ(env.o.pSegments[0].stats.u16WordsFound, 1u);
}

TEST_F(LidIdentify, FlatWordsLeanTowardTheReferenceLanguage) {
  struct Row {
    const char *text;
    bool memoryBias;
    std::vector<TAMR_U32> costs;  // enx, ged as ranked
    std::vector<std::string> ranking;
  } rows[] = {
      // Acronym, number, lone punctuation, address: 10 for "langcode"'s group, 100 else.
      {"USA", false, {10, 100}, {"enx", "ged"}},
      {"USA 42 ,", false, {30, 300}, {"enx", "ged"}},
      {"me@host.org http://x", false, {20, 200}, {"enx", "ged"}},
      // In memory-bias mode the bias language is the reference (bias value 0).
      {"the USA", true, {600, 345395}, {"enx", "ged"}},
      {"the USA", false, {510, 345485}, {"enx", "ged"}},
  };
  for (const Row &r : rows) {
    ASSERT_NO_FATAL_FAILURE(Reopen(LatinModel()));
    env.o.u32MemoryBias = r.memoryBias ? 1 : 0;
    std::memcpy(env.o.szBiasLanguage, "ged", 4);
    env.o.u32BiasValue = 0;
    ASSERT_EQ(Identify(r.text), 0u) << r.text;
    EXPECT_EQ(Costs(env, 0), r.costs) << r.text;
    EXPECT_EQ(env.Ranking(0), r.ranking) << r.text;
  }
  EXPECT_TRUE(env.log.HasText("flat distribution"));
}

TEST_F(LidIdentify, MemoryBias) {
  struct Row {
    const char *text;
    TAMR_U32 value, unknownMemory;
    std::vector<std::string> ranking;
    std::vector<TAMR_U32> costs;
  } rows[] = {
      // Only digits: no alphabetic word, the bias language wins outright.
      {"123 456", 1, 0, {"ged", "enx"}, {0, 200}},
      // No word found: the same.
      {"das", 1, 0, {"ged", "enx"}, {0, kDasEnx}},
      // Otherwise lowered by alphabetic words x value ...
      {"das the", 100000, 0, {"enx", "ged"}, {kDasEnx + 500, kDasGed + 5 * kU - 200000}},
      // ... but not below 1.
      {"das the", 200000, 0, {"ged", "enx"}, {1, kDasEnx + 500}},
      // Unknown memory: the bias language wins outright.
      {"das the", 1, 1, {"ged", "enx"}, {0, kDasEnx + 500}},
  };
  for (const Row &r : rows) {
    ASSERT_NO_FATAL_FAILURE(Reopen(ScriptlessModel()));
    env.o.u32MemoryBias = 1;
    std::memcpy(env.o.szBiasLanguage, "ged", 4);
    env.o.u32BiasValue = r.value;
    env.o.u32UnknownMemory = r.unknownMemory;
    ASSERT_EQ(Identify(r.text), 0u) << r.text;
    EXPECT_EQ(env.Ranking(0), r.ranking) << r.text << " " << r.value;
    EXPECT_EQ(Costs(env, 0), r.costs) << r.text << " " << r.value;
  }
}

TEST_F(LidIdentify, FuzzyFallbackSwapsOnlyTowardTheFallbackLanguage) {
  struct Row {
    TAMR_U32 threshold;
    const char *fallback;
    bool ownSettings;  // the own set's switch is not the active one
    const char *first;
  } rows[] = {
      {kDasEnx - kDasGed + 1, "enx", false, "enx"},
      {kDasEnx - kDasGed, "enx", false, "ged"},  // not below the threshold
      {1000000, "ged", false, "ged"},            // the second is not the fallback
      {1000000, "enx", true, "ged"},
  };
  for (const Row &r : rows) {
    ASSERT_NO_FATAL_FAILURE(Reopen(LatinModel()));
    LidSetSettings &s = r.ownSettings ? env.o.ownSettings : env.o.commonSettings;
    s.u32Fuzzy = 1;
    s.u32FuzzyThreshold = r.threshold;
    std::memcpy(s.szFuzzyFallback, r.fallback, 4);
    ASSERT_EQ(Identify("das"), 0u);
    EXPECT_EQ(env.Ranking(0)[0], r.first) << r.threshold << " " << r.fallback;
  }
  EXPECT_TRUE(env.log.HasText("fuzzy fallback from ged to enx"));
}

TEST_F(LidIdentify, EqualTotalsKeepTheSharedSortsOrder) {
  Open(LatinModel());
  ASSERT_EQ(Identify("xyz"), 0u);
  EXPECT_EQ(Costs(env, 0), (std::vector<TAMR_U32>{5 * kU, 5 * kU}));
  LidScore expected[2] = {{"enx", static_cast<TAMR_S32>(5 * kU)}, {"ged", static_cast<TAMR_S32>(5 * kU)}};
  tts_kx_zmit_qsort(expected, 2, sizeof(LidScore), [](const void *a, const void *b) {
    const TAMR_U32 x = static_cast<TAMR_U32>(static_cast<const LidScore *>(a)->s32Cost);
    const TAMR_U32 y = static_cast<TAMR_U32>(static_cast<const LidScore *>(b)->s32Cost);
    return x < y ? -1 : (x > y ? 1 : 0);
  });
  EXPECT_EQ(env.Ranking(0), env.Ranking(expected, 2));
}

TEST_F(LidIdentify, TwoScriptsScoredEachWithTheirOwnLists) {
  Open(LatinModel());
  ASSERT_EQ(Identify("das \xd0\xbc"), 0u);
  ASSERT_EQ(Segments(env), (std::vector<Seg>{{0, 3, 0}, {4, 6, 1}}));
  EXPECT_EQ(env.Ranking(0), (std::vector<std::string>{"ged", "enx"}));
  EXPECT_EQ(env.Ranking(1), (std::vector<std::string>{"rus", "ukr"}));
  EXPECT_EQ(Costs(env, 1), (std::vector<TAMR_U32>{5 + 2 * kU, 9 + 2 * kU}));
}

// The score arrays have room for the larger language table only.
TEST_F(LidIdentify, ScriptListingMoreLanguagesThanTheSetWritesNoScorePastItsArray) {
  Open("[lidcfg]\nlanguages\tenx,ged\nscripts\tlatn\nlanguages.latn\tenx,ged,fra,ita,spa\n[mertfrq_latn]\n" +
       std::string(kTrigrams));
  ASSERT_EQ(Identify("das"), 0u);
  ASSERT_EQ(env.o.u16SegmentCount, 1u);
  EXPECT_EQ(env.Ranking(0), (std::vector<std::string>{"ged", "enx"}));
}

TEST_F(LidIdentify, FailingLookupEndsTheCallEarlierSegmentsKeepTheirResults) {
  Open(LatinModel());
  const TAMR_ERROR failure = 0x89802004;
  // "das": one word lookup per pass and five trigrams; the next one fails.
  env.ResetLookups();
  env.FailLookupAt(8, failure);
  const std::string text = "das \xd0\xbc";
  EXPECT_EQ(tts_kx_lid_Identify(&env.o, text.data(), static_cast<TAMR_U32>(text.size())), failure);
  ASSERT_EQ(env.o.u16SegmentCount, 2u);
  EXPECT_EQ(env.Ranking(0), (std::vector<std::string>{"ged", "enx"}));
  env.FailLookupAt(0, 0);
}

TEST_F(LidIdentify, MonolingualVariantRanksAllLanguagesOverTheWholeSpan) {
  Open(std::string("[lidcfg]\nlanguages\tenx,ged\nscripts\tlatn\nlanguages.latn\tenx,ged\n[mertfrq]\n") + kTrigrams +
       "[merwfrq]\n" + kWords);
  env.ResetLookups();
  const std::string text = "das the USA";
  ASSERT_EQ(tts_kx_lid_IdentifyMonolingual(&env.o, text.data(), static_cast<TAMR_U32>(text.size())), 0u);
  // No flat treatment: "USA" costs its five unknown trigrams.
  EXPECT_EQ(env.Ranking(env.o.pScores, 2), (std::vector<std::string>{"enx", "ged"}));
  EXPECT_EQ(static_cast<TAMR_U32>(env.o.pScores[0].s32Cost), kDasEnx + 500 + 5 * kU);
  EXPECT_EQ(static_cast<TAMR_U32>(env.o.pScores[1].s32Cost), kDasGed + 5 * kU + 5 * kU);
  EXPECT_EQ(env.o.spanStats.u16Words, 3u);
  EXPECT_EQ(env.o.spanStats.u16AlphaWords, 3u);
  EXPECT_EQ(env.o.spanStats.u16WordsFound, 1u);
  EXPECT_EQ(env.o.spanStats.u16FoundPercent, 33u);
  // The first pass splits unknown words with the plain lookup.
  EXPECT_EQ(Keys("merwfrq", false).size(), 3u);
  EXPECT_TRUE(env.log.HasText("lid_IdentifyOldMonolingual COMBINED"));
}

TEST_F(LidIdentify, ScoreTracesAtLevelFive) {
  Open(LatinModel());
  ASSERT_EQ(Identify("das"), 0u);
  for (const char *title :
       {"calcTScore TSCORES ACCUMULATED das", "doLidString WSCORE THIS WORD das", "doLidString TSCORE THIS WORD das",
        "doLidString COMBINED ALL WORDS UNTIL THIS WORD NOT BIASED das",
        "doLidString ALL WORDS COMBINED NOT BIASED, NOT SORTED",
        "doLidString ALL WORDS COMBINED BIASED AND/OR FUZZY CORRECTED, SORTED Result", "ged:     290"}) {
    EXPECT_TRUE(env.log.HasText(title)) << title;
  }
}

TEST(LidIdentifySweep, FaultSweepOfIdentification) {
  bool succeeded = false;
  for (long n = 1; n < 400 && !succeeded; ++n) {
    TestHeap heap;
    LidEnv env(heap, 3);
    env.SetSources("", LatinModel());
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(env.OpenModels(), 0u);
    env.o.u32UseCommonSet = 1;
    const std::string text = "the das \xd0\xbc und x a b c d e f g h i j k l";
    heap.FailAt(n);
    const TAMR_ERROR e = tts_kx_lid_Identify(&env.o, text.data(), static_cast<TAMR_U32>(text.size()));
    if (e == 0) {
      succeeded = !heap.Failed();
    } else {
      ASSERT_TRUE(heap.Failed()) << n;
      EXPECT_EQ(tts_kx_err_Cause(e), KX_ERR_NO_MEMORY) << n;
      if (e == KX_LID_ERR_NO_MEMORY) {
        EXPECT_NE(env.log.FindPublic(KX_LID_MSG_NO_MEMORY), nullptr) << n;
      }
    }
    heap.FailAt(0);
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
