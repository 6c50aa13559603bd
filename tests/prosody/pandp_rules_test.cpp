// The PandP rule file: every chunk read into the rule set, where the file
// is found, files that are refused, and the parameters that override the
// file's thresholds and the compound scope.
#include <cstring>

#include "pandp_fixture.h"
#include "frontend/prosody/phrasing.h"
#include "platform/paramc.h"

namespace {

using kxtools::PandPFile;
using kxtools::RuleSpec;
using pandptest::LoadedPandP;

RuleSpec Rule(PandPFile &f, const std::string &text) {
  RuleSpec r;
  std::string error;
  EXPECT_TRUE(f.Rule(text, &r, &error)) << error;
  return r;
}

// A file with something in every chunk.
std::string FullFile(PandPFile &f) {
  std::string error;
  EXPECT_TRUE(f.builder.Regex("nn", "^NN", &error)) << error;
  EXPECT_TRUE(f.builder.Regex("vb", "^VB", &error)) << error;
  EXPECT_TRUE(f.builder.Rule("RTAG", "NNP | | POS=nn | ", &error)) << error;
  EXPECT_TRUE(f.builder.Rule("STAG", "VBX | | POS=vb | ", &error)) << error;
  EXPECT_TRUE(f.builder.Rule("TPOS", "CD | | ORT=nn | ", &error)) << error;
  f.builder.Spec().cfig[1] = 42;
  kxtools::PandPSpec &p = f.pandp;
  p.paud = {{f.builder.String("normal"), {0, 2}}, {f.builder.String("spell"), {1, 0}}};
  p.tdef = {{1, {f.Def("ORT"), 0, 0}, 0, f.builder.String("T1")},
            {0, {}, f.builder.String("new"), f.builder.String("T2")}};
  p.cmpd = {{0, {}, f.builder.String("NN"), f.builder.String("S")}};
  p.genr = {{Rule(f, " | POS=vb | "), 0, {2, 5}}};
  p.hasTokr = true;
  p.tokenEndWordWeight = 7;
  p.tokr = {{Rule(f, " | POS=nn | "), {{Rule(f, " | ORT=nn | "), 0, {1, 0}}}, {{Rule(f, " | POS=vb | "), 3, {0, 5}}}}};
  p.hasPwgt = true;
  p.groups = {{9, {1, 5}, 0, 1}};
  p.weightRules = {{Rule(f, " | POS=nn | "), 0, {4, 0}}};
  p.posFactor = {0, 5};
  p.posWeights = {{{f.Def("POS"), 1, 0}, {0, 25}}};
  p.syllFactor = {2, 0};
  p.syllWeights = {{{1, 5}, {0, 5}, 1}};
  p.hasProm = true;
  p.promPos = {f.builder.String("NN")};
  p.promRules = {Rule(f, " | POS=nn ISLASTINPHR | ")};
  p.hasMsdf = true;
  p.msFlag = 1;
  p.ms[0] = {{0, {}, f.builder.String("NP"), f.builder.String("NP")}};
  p.ms[1] = {{1, {0, 1, 0}, 0, f.builder.String("V")}};
  p.ms[2] = {{0, {}, f.builder.String("NP"), f.builder.String("NP")}, {0, {}, f.builder.String("VP"), f.builder.String("VP")}};
  p.hasPhrt = true;
  p.phraseTypes = {{f.builder.String("QUESTION"), {Rule(f, " | ORT=nn | "), Rule(f, " | POS=vb | ")}},
                   {f.builder.String("DEFAULT"), {}}};
  p.nums.emplace_back(f.builder.String("mapfromBIO"), kxtools::TwoPart{1, 0});
  p.nums.emplace_back(f.builder.String("extra"), kxtools::TwoPart{5, 5});
  return f.Write();
}

TEST(PandPRules, EveryChunkIsRead) {
  kxtest::TestHeap heap;
  {
    LoadedPandP r(heap);
    PandPFile f(std::vector<std::pair<std::string, std::string>>{{"S_LOC", "LOC"}});
    ASSERT_EQ(r.OpenAndLoad(FullFile(f)), 0u);
    const PandPRules &s = r.rules;
    EXPECT_EQ(s.cfig[1], 42);
    EXPECT_EQ(s.numDefs, 6);
    EXPECT_EQ(s.numWordDefs, 5);
    EXPECT_EQ(s.defOrt, 0);
    EXPECT_EQ(s.defPos, 1);
    EXPECT_EQ(s.defTok, 2);
    EXPECT_EQ(s.defTokt, 3);
    EXPECT_EQ(s.defPhr, 4);
    EXPECT_STREQ(tts_kx_pandp_Str(&s, s.defMappings[0].key), "S_LOC");
    EXPECT_STREQ(tts_kx_pandp_DefName(&s, 5), "LOC");
    ASSERT_EQ(s.numPausingDefs, 2);
    EXPECT_EQ(s.pausingDefs[0].value.fracPart, 2);  // read raw, not normalised
    EXPECT_EQ(s.numRetagRules, 1);
    EXPECT_EQ(s.numSubtagRules, 1);
    EXPECT_EQ(s.numTokenPosRules, 1);
    ASSERT_EQ(s.tokenTags.count, 2);
    EXPECT_EQ(s.tokenTags.items[0].type, 1);
    EXPECT_STREQ(tts_kx_pandp_Str(&s, s.tokenTags.items[1].str.source), "new");
    ASSERT_EQ(s.numGeneralRules, 1);
    EXPECT_EQ(s.generalRules[0].value.intPart, 2);
    EXPECT_EQ(s.generalRules[0].value.fracPart, 5);
    EXPECT_EQ(s.tokenEndWordBndWeight, 7);
    ASSERT_EQ(s.numTokenRuleSets, 1);
    EXPECT_EQ(s.tokenRuleSets[0].numTokenRules, 1);
    ASSERT_EQ(s.tokenRuleSets[0].numWordWeights, 1);
    EXPECT_EQ(s.tokenRuleSets[0].wordWeights[0].op, 3);
    ASSERT_EQ(s.numWeightGroups, 1);
    EXPECT_EQ(s.weightGroups[0].id, 9u);
    EXPECT_EQ(s.weightGroups[0].end, 1);
    EXPECT_EQ(s.numWeightRules, 1);
    EXPECT_EQ(s.posWeightFactor.fracPart, 5);
    ASSERT_EQ(s.numPosWeightRules, 1);
    EXPECT_EQ(s.posWeightRules[0].entry.regexIdx, 1);
    EXPECT_EQ(s.syllWeightFactor.intPart, 2);
    ASSERT_EQ(s.numSyllWeightRules, 1);
    EXPECT_EQ(s.syllWeightRules[0].key.fracPart, 5);
    EXPECT_EQ(s.syllWeightRules[0].op, 1);
    EXPECT_EQ(s.numPromPos, 1);
    EXPECT_EQ(s.numPromRules, 1);
    EXPECT_EQ(s.msFlag, 1);
    EXPECT_EQ(s.ms[PANDP_MS_NODE].count, 1);
    EXPECT_EQ(s.ms[PANDP_MS_BASICDEF].items[0].type, 1);
    EXPECT_EQ(s.ms[PANDP_MS_PHR].count, 2);
    ASSERT_EQ(s.numPhraseTypes, 2);
    EXPECT_EQ(s.phraseTypes[0].count, 2);
    EXPECT_EQ(s.phraseTypes[1].count, 0);
    EXPECT_EQ(s.compounds.count, 1);
    EXPECT_EQ(s.numNumbers, 9);
    EXPECT_EQ(s.thresholds[PANDP_THRESHOLD_WEAK_BND].intPart, 1);
    EXPECT_EQ(s.thresholds[PANDP_THRESHOLD_WEAK_BND].fracPart, 5);
    EXPECT_EQ(s.defaultThresholds[PANDP_BND_FACTOR].intPart, 2);
    EXPECT_STREQ(s.compoundStartTag, "S");
    EXPECT_NE(s.compoundPattern, nullptr);
    EXPECT_TRUE(tts_kx_isStrSetting(&s, "COMPOUND_FEATURE_STR", "[0-9]"));
    EXPECT_FALSE(tts_kx_isStrSetting(&s, "COMPOUND_FEATURE_STR", "x"));
    EXPECT_EQ(tts_kx_getStrSetting(&s, "absent"), nullptr);
    EXPECT_TRUE(r.env.log.HasText("trying to load voice-dependent PandP rules"));
    EXPECT_TRUE(r.env.log.HasText("mapfromBIO PandP setting is no longer honored"));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PandPRules, DefinitionsWithoutTokenTagsKeepIndexZero) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  PandPFile f;
  f.pandp.wordDefs = {0, 1, 4};  // ORT POS PHR
  ASSERT_EQ(r.OpenAndLoad(f.Write()), 0u);
  EXPECT_EQ(r.rules.defTokt, 0);
  EXPECT_EQ(r.rules.defTok, 0);
  EXPECT_EQ(r.rules.defPhr, 2);
}

// Voice, legacy and language names; "basicclcprosody" skips the first two.
TEST(PandPRules, FileSearch) {
  kxtest::TestHeap heap;
  PandPFile voiceFile, langFile;
  langFile.builder.Spec().cfig[0] = 2;
  voiceFile.builder.Spec().cfig[0] = 1;
  {
    LoadedPandP r(heap);
    ASSERT_EQ(r.Open(), 0u);
    r.env.files.Add(pandptest::kLanguageFile, langFile.Write());
    ASSERT_EQ(r.Load(voiceFile.Write()), 0u);
    EXPECT_EQ(r.rules.cfig[0], 1);
    TAMR_U32 found = 0;
    ASSERT_EQ(tts_kx_usePandP(r.env.Record(), &found), 0u);
    EXPECT_EQ(found, 1u);
  }
  {
    LoadedPandP r(heap);
    ASSERT_EQ(r.Open("", {{"basicclcprosody", "yes"}}), 0u);
    r.env.files.Add(pandptest::kLanguageFile, langFile.Write());
    ASSERT_EQ(r.Load(voiceFile.Write()), 0u);
    EXPECT_EQ(r.rules.cfig[0], 2);
    EXPECT_FALSE(r.env.log.HasText("trying to load voice-dependent PandP rules"));
    EXPECT_TRUE(r.env.log.HasText("trying to load voice-independent PandP rules"));
    TAMR_U32 found = 0;
    ASSERT_EQ(tts_kx_usePandP(r.env.Record(), &found), 0u);
    EXPECT_TRUE(r.env.log.HasText("<basicclcprosody> disables voice-dependent pandp rules"));
  }
  {
    LoadedPandP r(heap);
    ASSERT_EQ(r.Open(), 0u);
    r.env.files.Add(pandptest::kLanguageFile, langFile.Write());
    ASSERT_EQ(r.Load(voiceFile.Write(), "pandp/ms/enu/anna"), 0u);
    EXPECT_EQ(r.rules.cfig[0], 1);
    EXPECT_TRUE(r.env.log.HasText("trying to load legacy voice-dependent PandP MS rules"));
  }
  {
    LoadedPandP r(heap);
    ASSERT_EQ(r.Open(), 0u);
    EXPECT_NE(tts_kx_readPandPRules(r.env.Handle(), r.env.Record(), &r.rules), 0u);
    TAMR_U32 found = 1;
    ASSERT_EQ(tts_kx_usePandP(r.env.Record(), &found), 0u);
    EXPECT_EQ(found, 0u);
    EXPECT_TRUE(r.env.log.HasText("Voice-dependent PandP rules not found or disabled"));
    EXPECT_TRUE(r.env.log.HasText("Voice-dependent legacy PandP MS rules not found or disabled"));
    EXPECT_TRUE(r.env.log.HasText("Voice-independent PandP rules not found"));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

struct Refusal {
  const char *name;
  void (*edit)(PandPFile &);
  TAMR_U32 message;  // 0: no public message expected
};

const Refusal kRefusals[] = {
    {"NUMS without bndFactor", [](PandPFile &f) { f.pandp.nums.pop_back(); }, KX_PANDP_MSG_NUMS},
    {"empty NUMS", [](PandPFile &f) { f.pandp.nums.clear(); }, KX_PANDP_MSG_NUMS},
    {"no NUMS", [](PandPFile &f) { f.pandp.hasNums = false; }, KX_PANDP_MSG_NUMS},
    {"no compound start tag",
     [](PandPFile &f) { f.builder.Spec().settings.pop_back(); }, KX_PANDP_MSG_COMPOUND},
    {"compound feature does not compile",
     [](PandPFile &f) { f.builder.Spec().settings[0].second = f.builder.String("(["); }, KX_PANDP_MSG_REGEX},
    {"setting beyond the strings",
     [](PandPFile &f) { f.builder.Spec().settings[0].second = 999; }, 0},
    {"definition name beyond the strings", [](PandPFile &f) { f.pandp.wordDefs[1] = 999; }, 0},
    {"DEFM counts that overrun the chunk", [](PandPFile &f) { f.pandp.defmTotal = 40; }, 0},
    {"rule naming a missing definition",
     [](PandPFile &f) {
       f.pandp.genr = {{{}, 0, {1, 0}}};
       f.pandp.genr[0].rule.ctx[1].push_back({9, 0, 0});
     },
     0},
    {"map item naming a missing pattern",
     [](PandPFile &f) { f.pandp.cmpd = {{1, {0, 3, 0}, 0, 0}}; }, 0},
    {"weight group beyond its rules",
     [](PandPFile &f) {
       f.pandp.hasPwgt = true;
       f.pandp.groups = {{0, {1, 0}, 0, 2}};
     },
     0},
    {"phrase type name beyond the strings",
     [](PandPFile &f) {
       f.pandp.hasPhrt = true;
       f.pandp.phraseTypes = {{999, {}}};
     },
     0},
};

TEST(PandPRules, MalformedFilesAreRefused) {
  for (const Refusal &c : kRefusals) {
    kxtest::TestHeap heap;
    {
      LoadedPandP r(heap);
      PandPFile f;
      std::string error;
      ASSERT_TRUE(f.builder.Regex("any", ".", &error));
      c.edit(f);
      EXPECT_EQ(r.OpenAndLoad(f.Write()), KX_PHRASING_ERR_FAILED) << c.name;
      if (c.message != 0) {
        EXPECT_NE(r.env.log.FindPublic(c.message), nullptr) << c.name;
      }
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << c.name;
  }
}

// Every chunk cut short by one byte is refused without reading past it.
TEST(PandPRules, TruncatedChunksAreRefused) {
  PandPFile f;
  const std::string full = FullFile(f);
  const auto chunks = kxtools::PandPChunks(f.pandp);
  for (const auto &chunk : chunks) {
    if (chunk.second.empty()) continue;
    kxtest::TestHeap heap;
    {
      LoadedPandP r(heap);
      kxtools::RuleFileSpec spec = f.builder.Spec();
      for (const auto &c : chunks)
        spec.extraChunks.emplace_back(c.first, c.first == chunk.first ? c.second.substr(0, c.second.size() - 1) : c.second);
      EXPECT_NE(r.OpenAndLoad(kxtools::WriteRuleFile(spec)), 0u) << chunk.first;
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << chunk.first;
  }
}

TEST(PandPRules, LoadFaultSweep) {
  PandPFile f;
  const std::string image = FullFile(f);
  for (long n = 1;; ++n) {
    kxtest::TestHeap heap;
    TAMR_ERROR e = 0;
    {
      LoadedPandP r(heap);
      ASSERT_EQ(r.Open(), 0u);
      r.env.files.Add(pandptest::kVoiceFile, image);
      heap.FailAt(n);
      e = tts_kx_readPandPRules(r.env.Handle(), r.env.Record(), &r.rules);
      heap.FailAt(0);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << n;
    if (e == 0 && !heap.Failed()) break;
    ASSERT_LT(n, 2000);
  }
}

TAMR_U32 Whole(const FLOATSUR &v) { return v.fracPart == 0 ? v.intPart : 0xFFFFFFFFu; }

TEST(PandPRules, ParametersOverrideInOrder) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  PandPFile f;
  ASSERT_EQ(r.OpenAndLoad(f.Write()), 0u);
  auto set = [&](const char *name, const char *value) { ASSERT_EQ(r.env.SetParam(name, value), 0u); };
  set("pandpthresholdbndvalstrong", "2");
  set("pandpthresholdweakbnd", "3");
  set("pandpdetailtrace", "2");
  ASSERT_EQ(tts_kx_setParams(r.env.Record(), r.env.DctHandle(), r.env.Dct(), &r.rules), 0u);
  EXPECT_EQ(Whole(r.rules.thresholds[PANDP_THRESHOLD_BND_VAL_STRONG]), 2u);
  EXPECT_EQ(Whole(r.rules.thresholds[PANDP_THRESHOLD_WEAK_BND]), 3u);
  EXPECT_EQ(r.rules.detailTrace, 2);
  set("pandpphrasesize", "default");
  ASSERT_EQ(tts_kx_setParams(r.env.Record(), r.env.DctHandle(), r.env.Dct(), &r.rules), 0u);
  EXPECT_EQ(r.rules.thresholds[PANDP_THRESHOLD_WEAK_BND].intPart, 1);
  EXPECT_EQ(r.rules.thresholds[PANDP_THRESHOLD_WEAK_BND].fracPart, 5);
  EXPECT_EQ(Whole(r.rules.thresholds[PANDP_THRESHOLD_BND_VAL_STRONG]), 3u);
  set("pandpphrasesize", "min");
  ASSERT_EQ(tts_kx_setParams(r.env.Record(), r.env.DctHandle(), r.env.Dct(), &r.rules), 0u);
  EXPECT_EQ(Whole(r.rules.thresholds[PANDP_THRESHOLD_BND_VAL_WEAK]), 0u);
  EXPECT_EQ(Whole(r.rules.thresholds[PANDP_THRESHOLD_WEAK_FRAG]), 0u);
  EXPECT_EQ(Whole(r.rules.thresholds[PANDP_THRESHOLD_WEAK_BND]), 3u);
}

TEST(PandPRules, CompoundScopeFromFecfgCreatesTheParameter) {
  struct Case {
    const char *fecfg;
    const char *param;  // null: not set
    TAMR_U32 want;
  } cases[] = {{"usecompound\tYES\n", nullptr, 1},
               {"usecompound\tno\n", nullptr, 0},
               {"", nullptr, 0},
               {"usecompound\tyes\n", "0", 0},
               {"", "3", 1}};
  for (const Case &c : cases) {
    kxtest::TestHeap heap;
    LoadedPandP r(heap);
    kxtest::FrontEndEnv::Params params;
    if (c.param != nullptr) params.emplace_back("statcompwidescope", c.param);
    ASSERT_EQ(r.Open(c.fecfg, params), 0u);
    PandPFile f;
    ASSERT_EQ(r.Load(f.Write()), 0u);
    ASSERT_EQ(tts_kx_setParams(r.env.Record(), r.env.DctHandle(), r.env.Dct(), &r.rules), 0u);
    EXPECT_EQ(r.rules.compoundWideScope, c.want) << c.fecfg;
    const char *value = nullptr;
    ASSERT_EQ(tts_kx_paramc_ParamGetStr(r.env.Record()->pParamc, "statcompwidescope", &value), 0u);
    if (c.param == nullptr) {
      EXPECT_STREQ(value, c.want ? "1" : "0");
    }
  }
}

}  // namespace
