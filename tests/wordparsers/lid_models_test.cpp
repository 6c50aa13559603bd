// Loading of the language-identification models: language tables with
// voice codes and spoken flags, scripts and their ranges, the part count,
// failures of either set, installed languages from the voice query, and
// the choice of the set for a request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/wordparsers/lid.h"
#include "lid_env.h"
#include "test_heap.h"

namespace {

using kxtest::LidEnv;
using kxtest::TestHeap;

struct Range {
  TAMR_U32 first, lastPlusOne;
  TAMR_S16 script;
  bool operator==(const Range &) const = default;
};

std::vector<Range> Ranges(const LidModel &set) {
  std::vector<Range> out;
  for (TAMR_U32 i = 0; i < set.u16RangeCount; ++i)
    out.push_back({set.pRanges[i].u32First, set.pRanges[i].u32LastPlusOne, set.pRanges[i].s16Script});
  return out;
}

std::vector<std::string> Codes(const LidScript &script) {
  std::vector<std::string> out;
  for (TAMR_U32 i = 0; i < script.u16LanguageCount; ++i) out.push_back(script.pLanguages[i]);
  return out;
}

const char kOwn[] =
    "[lidcfg]\n"
    "languages\tfra,enu\n"
    "scripts\tcyrl,latn\n"
    "languages.latn\tfra,enu\n"
    "languages.cyrl\trus\n"
    "nrpartwgram_lid\t2\n";
const char kCommon[] =
    "[lidcfg]\n"
    "languages\tenx,ged,rus\n"
    "scripts\tlatn\n"
    "languages.latn\tenx,ged\n"
    "nrpartwgram_lid\t3\n";

TEST(LidModels, OwnSetThenCommonSetWithScriptsRangesAndVoiceCodes) {
  TestHeap heap;
  LidEnv env(heap);
  env.SetSources(kOwn, kCommon);
  ASSERT_EQ(env.Open({{"mlset", "ENU,Ged"}}), 0u);
  TAMR_U32 enabled = 0;
  ASSERT_EQ(env.OpenModels(&enabled), 0u);
  EXPECT_EQ(enabled, 1u);
  // The store keeps the voice's languages lower-cased.
  EXPECT_STREQ(env.o.pVoiceLanguages, "enu,ged");

  const LidModel &own = env.o.ownSet;
  EXPECT_EQ(own.s16Source, -1);
  ASSERT_EQ(own.u16LanguageCount, 2u);
  EXPECT_STREQ(own.pLanguages[0].szCode, "fra");
  EXPECT_STREQ(own.pLanguages[0].szVoiceCode, "fra");
  EXPECT_EQ(own.pLanguages[0].u32Spoken, 0u);
  EXPECT_STREQ(own.pLanguages[1].szVoiceCode, "enu");
  EXPECT_EQ(own.pLanguages[1].u32Spoken, 1u);
  ASSERT_EQ(own.u16ScriptCount, 2u);
  EXPECT_STREQ(own.pScripts[0].szName, "cyrl");
  EXPECT_STREQ(own.pScripts[0].szTrigramDict, "mertfrq_cyrl");
  EXPECT_STREQ(own.pScripts[0].szWordDict, "merwfrq_cyrl");
  EXPECT_EQ(Codes(own.pScripts[0]), std::vector<std::string>{"rus"});
  EXPECT_EQ(Codes(own.pScripts[1]), (std::vector<std::string>{"fra", "enu"}));
  // Ranges per script in list order, each script's in table order.
  EXPECT_EQ(Ranges(own), (std::vector<Range>{{0x0400, 0x0530, 0},
                                             {0x2DE0, 0x2E00, 0},
                                             {0xA640, 0xA6A0, 0},
                                             {0x0000, 0x0250, 1}}));

  const LidModel &common = env.o.commonSet;
  EXPECT_EQ(common.s16Source, 1);
  ASSERT_EQ(common.u16LanguageCount, 3u);
  // "enx" stands for English: it takes the code the voice speaks it under.
  EXPECT_STREQ(common.pLanguages[0].szCode, "enx");
  EXPECT_STREQ(common.pLanguages[0].szVoiceCode, "enu");
  EXPECT_EQ(common.pLanguages[0].u32Spoken, 1u);
  EXPECT_EQ(common.pLanguages[1].u32Spoken, 1u);
  EXPECT_EQ(common.pLanguages[2].u32Spoken, 0u);
  EXPECT_EQ(Ranges(common), (std::vector<Range>{{0x0000, 0x0250, 0}}));
  // The common set is read last and decides the part count.
  EXPECT_EQ(env.o.u8WordDictParts, 3u);
  EXPECT_EQ(env.o.u16ScoreCount, 3u);
  EXPECT_STREQ(env.o.szTrigramDict, "mertfrq");
  EXPECT_STREQ(env.o.szWordDict, "merwfrq");
  // Every lookup names its set's source.
  for (const auto &l : env.lookups) EXPECT_TRUE(l.selector == 0xFFFF || l.selector == 1) << l.key;

  EXPECT_EQ(hlp_FindModelLng(&env.o, "ged", &env.o.commonSet), &common.pLanguages[1]);
  EXPECT_EQ(hlp_FindModelLng(&env.o, "ge", &env.o.commonSet), nullptr);
  EXPECT_EQ(hlp_FindModelLng(&env.o, "ged", &env.o.ownSet), nullptr);
}

TEST(LidModels, PartCountIsTheCommonSetsOrOne) {
  struct Case {
    const char *own, *common;
    unsigned parts;
  } cases[] = {
      {"nrpartwgram_lid\t2\n", "", 1},
      {"nrpartwgram_lid\t2\n", "nrpartwgram_lid\t4\n", 4},
      {"", "nrpartwgram_lid\t5\n", 5},
      {"", "", 1},
  };
  for (const Case &c : cases) {
    TestHeap heap;
    LidEnv env(heap);
    env.SetSources(std::string("[lidcfg]\nlanguages\tenu,fra\n") + c.own,
                   std::string("[lidcfg]\nlanguages\tenx\n") + c.common);
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(env.OpenModels(), 0u);
    EXPECT_EQ(env.o.u8WordDictParts, c.parts) << c.own << "/" << c.common;
  }
}

TEST(LidModels, UnknownOrDifferentlyCasedScriptFailsAfterEarlierScripts) {
  for (const char *bad : {"Cyrl", "runr", "latin"}) {
    TestHeap heap;
    LidEnv env(heap);
    env.SetSources(std::string("[lidcfg]\nlanguages\tenu,rus\nscripts\tlatn,grek,") + bad + ",cyrl\n", "");
    ASSERT_EQ(env.Open(), 0u);
    EXPECT_EQ(env.OpenModels(), KX_LID_ERR_INVALID_ARG) << bad;
    // latn and grek keep their ranges; the bad one and cyrl after it get none.
    EXPECT_EQ(Ranges(env.o.ownSet), (std::vector<Range>{{0x0000, 0x0250, 0}, {0x0370, 0x0400, 1}, {0x1F00, 0x2000, 1}}));
  }
}

TEST(LidModels, CommonSetFailureCountsOnlyWithoutOwnLanguages) {
  const std::string badCommon = "[lidcfg]\nlanguages\tenx,ged\nscripts\tLatn\n";
  {
    TestHeap heap;
    LidEnv env(heap);
    env.SetSources("[lidcfg]\nlanguages\tenu,fra\n", badCommon);
    ASSERT_EQ(env.Open(), 0u);
    EXPECT_EQ(env.OpenModels(), 0u);
    EXPECT_EQ(env.o.commonSet.u16RangeCount, 0u);
  }
  {
    TestHeap heap;
    LidEnv env(heap);
    env.SetSources("[lidcfg]\nlidscope\tnone\n", badCommon);
    ASSERT_EQ(env.Open(), 0u);
    EXPECT_EQ(env.OpenModels(), KX_LID_ERR_INVALID_ARG);
  }
}

TEST(LidModels, FailingOwnLookupFailsAndCommonLanguageFailureCountsAsNone) {
  const TAMR_ERROR failure = 0x89802004;
  {
    TestHeap heap;
    LidEnv env(heap);
    env.SetSources(kOwn, kCommon);
    ASSERT_EQ(env.Open(), 0u);
    env.FailLookupAt(1, failure);  // the own "languages"
    EXPECT_EQ(env.OpenModels(), failure);
  }
  {
    TestHeap heap;
    LidEnv env(heap);
    env.SetSources(kOwn, kCommon);
    ASSERT_EQ(env.Open(), 0u);
    env.FailLookupAt(2, failure);  // the common "languages"
    ASSERT_EQ(env.OpenModels(), 0u);
    EXPECT_EQ(env.o.commonSet.u16LanguageCount, 0u);
    EXPECT_EQ(env.o.u16ScoreCount, 2u);
  }
}

TEST(LidModels, NoLanguagesInEitherSetLeavesIdentificationOff) {
  TestHeap heap;
  LidEnv env(heap);
  env.SetSources("[lidcfg]\nscripts\tlatn\n", "");
  ASSERT_EQ(env.Open(), 0u);
  TAMR_U32 enabled = 1;
  ASSERT_EQ(env.OpenModels(&enabled), 0u);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(env.o.pScores, nullptr);
  EXPECT_EQ(env.o.ownSet.u16ScriptCount, 0u);
  EXPECT_EQ(env.query.calls, 0);
  // Two lookups of "languages", nothing else.
  EXPECT_EQ(env.lookups.size(), 2u);
}

TEST(LidModels, InstalledLanguagesMarkExactCodeElseGroupCode) {
  TestHeap heap;
  LidEnv env(heap);
  env.SetSources(kOwn, kCommon);
  env.query.codes = {"ENU", "ged", "fra", "jpj"};
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(env.OpenModels(), 0u);
  EXPECT_EQ(env.query.calls, 2);
  const LidModel &common = env.o.commonSet;
  EXPECT_EQ(common.pLanguages[0].u32Installed, 1u);  // enx through enu
  EXPECT_EQ(common.pLanguages[1].u32Installed, 1u);  // ged
  EXPECT_EQ(common.pLanguages[2].u32Installed, 0u);  // rus
  const LidModel &own = env.o.ownSet;
  EXPECT_EQ(own.pLanguages[0].u32Installed, 1u);  // fra
  EXPECT_EQ(own.pLanguages[1].u32Installed, 1u);  // enu exactly
}

TEST(LidModels, VoiceQueryFailures) {
  struct Case {
    TAMR_ERROR countError, listError, result;
    bool marked;
  } cases[] = {
      {0x8950200d, 0, 0, false},                   // no count: no marking
      {0x8950200a, 0, 0x8950200a, false},          // out of memory fails
      {0, 0x89502014, 0x89502014, false},          // the second call fails
      {0, 0, 0, true},
  };
  for (const Case &c : cases) {
    TestHeap heap;
    LidEnv env(heap);
    env.SetSources(kOwn, kCommon);
    env.query.codes = {"ged"};
    env.query.countError = c.countError;
    env.query.listError = c.listError;
    ASSERT_EQ(env.Open(), 0u);
    EXPECT_EQ(env.OpenModels(), c.result);
    EXPECT_EQ(env.o.commonSet.pLanguages[1].u32Installed, c.marked ? 1u : 0u);
  }
  // Without a voice query nothing is marked and nothing fails.
  TestHeap heap;
  LidEnv env(heap);
  env.SetSources(kOwn, kCommon);
  ASSERT_EQ(env.Open({}, false), 0u);
  EXPECT_EQ(env.OpenModels(), 0u);
  EXPECT_EQ(env.query.calls, 0);
}

TEST(LidModels, VoiceLanguagesFromMlsetElseLangcode) {
  struct Case {
    LidEnv::Params params;
    const char *voice;
  } cases[] = {
      {{}, "enu"},
      {{{"mlset", ""}}, "enu"},
      {{{"langcode", "ENu"}}, "enu"},
      {{{"mlset", "enu,GED"}}, "enu,ged"},
  };
  for (const Case &c : cases) {
    TestHeap heap;
    LidEnv env(heap);
    env.SetSources(kOwn, kCommon);
    ASSERT_EQ(env.Open(), 0u);
    for (const auto &p : c.params) ASSERT_EQ(env.SetParam(p.first, p.second), 0u);
    ASSERT_EQ(env.OpenModels(), 0u);
    EXPECT_STREQ(env.o.pVoiceLanguages, c.voice);
  }
}

TEST(LidModels, OwnSetServesWhenItsDictionaryHasTrigrams) {
  struct Case {
    const char *own;
    TAMR_U32 useCommon;
  } cases[] = {
      {"", 1},
      {"[mertfrq]\n__a\t1\n", 0},
      {"[mertfrq_latn]\n__a\t1\n", 0},
      {"[mertfrq_cyrl]\n__a\t1\n", 1},
  };
  for (const Case &c : cases) {
    TestHeap heap;
    LidEnv env(heap);
    env.SetSources(std::string(kOwn) + c.own, kCommon);
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(env.OpenModels(), 0u);
    ASSERT_EQ(tts_kx_lid_ChooseModelSet(&env.o), 0u);
    EXPECT_EQ(env.o.u32UseCommonSet, c.useCommon) << c.own;
  }
}

// Every allocation of the loading may fail: each failure is reported as
// 48000 with the out-of-memory code (or is the service's own), and closing
// frees everything.
TEST(LidModels, FaultSweepOfLoading) {
  bool succeeded = false;
  for (long n = 1; n < 400 && !succeeded; ++n) {
    TestHeap heap;
    LidEnv env(heap);
    env.SetSources(kOwn, kCommon);
    env.query.codes = {"enu", "ged"};
    ASSERT_EQ(env.Open(), 0u);
    heap.FailAt(n);
    const TAMR_ERROR e = env.OpenModels();
    if (e == 0) {
      // The dictionary service may absorb a failure (its cache), and a
      // failing lookup of the part count or of the common set counts as none.
      succeeded = !heap.Failed();
    } else {
      ASSERT_TRUE(heap.Failed()) << n;
      EXPECT_EQ(tts_kx_err_Cause(e), KX_ERR_NO_MEMORY) << n;
      if (e == KX_LID_ERR_NO_MEMORY) {
        EXPECT_NE(env.log.FindPublic(KX_LID_MSG_NO_MEMORY), nullptr) << n;
      }
    }
    env.CloseModels();
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
