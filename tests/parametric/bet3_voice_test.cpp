// The parametric voice file and its shared record: what a minimal voice
// loads and publishes, overrides from the parameters, the forced feature
// switches, unknown chunks, sharing by name, and every refused file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bet3_fixture.h"
#include "platform/paramc.h"

namespace {

using bet3test::VoiceTest;

// Reads a parameter together with its length, so zero bytes inside a binary value survive. A
// nonzero return becomes the text "<missing>", which a test can compare with directly.
std::string Binary(RsrcRecord *rsrc, const char *name) {
  const char *bytes = nullptr;
  TAMR_U32 length = 0;
  if (tts_kx_paramc_ParamGet(rsrc->pParamc, name, &bytes, &length) != 0) return "<missing>";
  return std::string(bytes, length);
}

TEST_F(VoiceTest, MinimalVoiceLoads) {
  Bet3Voice *v = Minimal();
  ASSERT_NE(v, nullptr);
  const VParam &p = v->param;
  EXPECT_STREQ(v->szVoiceName, "select/v0/bet3f22");
  EXPECT_EQ(p.s32Streams, 4);
  EXPECT_EQ(p.s32Alpha, 42);
  EXPECT_EQ(p.s32Order, 2);
  EXPECT_EQ(p.s32SpeechF0Mean, 180);
  EXPECT_STREQ(p.pszBreaker, "PHRASE");
  EXPECT_EQ(p.s32BrkLength, 1000);
  EXPECT_EQ(p.s16Rho, 0);
  EXPECT_STREQ(v->szSynthType, "mlsa");
  EXPECT_STREQ(v->pszVSynth, "init");
  EXPECT_STREQ(p.stream[2].pszName, "lf0");
  EXPECT_EQ(p.stream[2].s32Kind, 2);
  EXPECT_EQ(p.stream[1].s32Pairs, 3);
  EXPECT_STREQ(p.stream[1].ppszSolver[2], "MLPG2");
  EXPECT_STREQ(p.stream[1].apszModelName[0], "mgc.pdf");
  // The model set.
  const ModelSet &m = v->data.models;
  EXPECT_EQ(m.s32States, 2);
  EXPECT_EQ(m.as32IsDuration[0], 1);
  EXPECT_EQ(m.as32IsContinuous[1], 1);
  // The two flags are added to check both streams at once: 1 + 1 gives 2.
  EXPECT_EQ(m.as32IsMsd[2] + m.as32IsMsd[3], 2);
  EXPECT_EQ(m.as32VectorSize[1], 9);  // three windows of order 2 + 1
  EXPECT_EQ(m.as32VectorSize[2], 3);
  EXPECT_EQ(m.apMsd[2]->u16TargetQ, 20);
  EXPECT_EQ(m.apMsd[3]->u16TargetQ, 18);
  EXPECT_EQ(v->data.windows.stream[1].s32Windows, 3);
  EXPECT_EQ(v->data.windows.stream[0].s32Windows, 0);
  EXPECT_EQ(v->data.trees.stream[3].u16Trees, 2);
  // The MRCC block: keys given store their values, the rest read -1.
  EXPECT_EQ(v->pFeat->VBPARAM[6], 1);  // preset; the file has no VBOP
  EXPECT_EQ(v->as32Mrcc[4], 22050);    // SAMPLE_RATE
  EXPECT_EQ(v->as32Mrcc[73], 512);     // FFT_SIZE
  // Slots 72 and 74 sit on either side of FFT_SIZE at 73, so a value stored one place off would
  // show here. The -1 keeps "key not given" apart from a given 0.
  for (unsigned i : {0u, 28u, 32u, 72u, 74u}) EXPECT_EQ(v->as32Mrcc[i], -1) << i;
  // Names and values share one index: slot 73 of as32Mrcc held 512, and key 73 must be FFT_SIZE. A
  // name inserted or dropped in the key table would shift the ones after it, which these spot
  // checks catch.
  EXPECT_STREQ(tts_kx_bet3_MrccKeys[33], "SYN_DEBUZZ_PROCESS_MVF_SMOOTH_WIN");
  EXPECT_STREQ(tts_kx_bet3_MrccKeys[42], "SYN_DEBUZZ_PROCESS_MVF_3");
  EXPECT_STREQ(tts_kx_bet3_MrccKeys[73], "FFT_SIZE");
}

TEST_F(VoiceTest, PublishedSettings) {
  Bet3Voice *v = Minimal();
  ASSERT_NE(v, nullptr);
  RsrcRecord *r = env.Record();
  ASSERT_EQ(select_bet3_loc_SetSynthParams(r, v), 0u);
  const std::pair<const char *, const char *> expected[] = {
      {"synth_type", "mlsa"},          {"bet2voicealpha", "42"},    {"bet2voicebeta", "3"},
      {"bet2voicevol", "90"},          {"bet2voicevuvrelamp", "7"}, {"bet2voicemvfboost", "2"},
      {"bet2voicevsynthinit", "init"}, {"bet2voiceframesize", "5"}, {"bet2voiceorder", "2"},
      {"voicepitchavghz", "180"}};
  // Numbers are published as decimal text, so the comparison is between strings.
  for (const auto &e : expected) EXPECT_EQ(env.Param(e.first), e.second) << e.first;
  const TAMR_S32 *block = v->as32Mrcc;
  // The parameter carries the address itself, not the values behind it: the expected string is the
  // 8 bytes of the local pointer variable, the size of a 64-bit pointer. Whoever reads it depends
  // on the array still being there.
  EXPECT_EQ(Binary(r, "mrcc_synthparam_ref_ptr"), std::string(reinterpret_cast<const char *>(&block), 8));
  const int32_t equa[3] = {100, -200, 300};
  // Three 32-bit values in the machine's own byte order make the 12 bytes. The negative middle
  // value shows that the sign is kept.
  EXPECT_EQ(Binary(r, "bet3cepstralequalizer"), std::string(reinterpret_cast<const char *>(equa), 12));
  // Without EQUA the equaliser is not published.
  kxtools::Fix3VoiceSpec spec = kxtools::MinimalFix3Voice();
  spec.equa.reset();
  spec.synthType = "harmonic";
  Bet3Voice *w = nullptr;
  ASSERT_EQ(Load(spec, &w), 0u);
  // The first voice's equaliser is still in the record. Without this removal the last check of the
  // test would read those 12 bytes back and could not tell whether the second voice published
  // anything.
  ASSERT_EQ(env.RemoveParam("bet3cepstralequalizer"), 0u);
  ASSERT_EQ(select_bet3_loc_SetSynthParams(r, w), 0u);
  EXPECT_EQ(env.Param("synth_type"), "harmonic");
  EXPECT_EQ(Binary(r, "bet3cepstralequalizer"), "<missing>");
}

// One row: the override to set and the four values expected after the load. All four are compared
// in each row, so a row also shows that its override leaves the other three settings alone.
struct OverrideCase {
  const char *what;
  const char *parameter;  // after "bet3voiceoverride."
  const char *value;
  bool removeFromFile;  // the VCFG lacks the key
  TAMR_S32 alpha, vol, brkLength;
  const char *breaker;
};

// An override replaces a key the file gives; empty ones are ignored; only
// BREAKER and BRK_LENGTH apply without a VCFG key.
TEST_F(VoiceTest, OverridesFromParameters) {
  // Without an override the voice gives 42, 90, 1000 and PHRASE, and each row departs from that in
  // at most one value. In the VOL row the file has no such key, so the result is 0 and not the 11
  // of the override.
  const OverrideCase cases[] = {
      {"alpha", "ALPHA", "7", false, 7, 90, 1000, "PHRASE"},
      {"empty override", "ALPHA", "", false, 42, 90, 1000, "PHRASE"},
      {"key missing in the file", "VOL", "11", true, 42, 0, 1000, "PHRASE"},
      {"breaker without a key", "BREAKER", "WORD", false, 42, 90, 1000, "WORD"},
      {"length without a key", "BRK_LENGTH", "250", false, 42, 90, 250, "PHRASE"},
  };
  for (const OverrideCase &c : cases) {
    const std::string name = std::string("bet3voiceoverride.") + c.parameter;
    // The override has to be in the record before the load, because the voice takes its settings
    // from the parameters while it is being read.
    ASSERT_EQ(env.SetParam(name, c.value), 0u);
    kxtools::Fix3VoiceSpec spec = kxtools::MinimalFix3Voice();
    if (c.removeFromFile)
      for (auto it = spec.vcfg.begin(); it != spec.vcfg.end(); ++it)
        if (it->first == c.parameter) {
          // Erasing invalidates the iterator, so the loop must end here and not step on.
          spec.vcfg.erase(it);
          break;
        }
    Bet3Voice *v = nullptr;
    ASSERT_EQ(Load(spec, &v), 0u) << c.what;
    EXPECT_EQ(v->param.s32Alpha, c.alpha) << c.what;
    EXPECT_EQ(v->param.s32Vol, c.vol) << c.what;
    EXPECT_EQ(v->param.s32BrkLength, c.brkLength) << c.what;
    EXPECT_STREQ(v->param.pszBreaker, c.breaker) << c.what;
    // A leftover override would reach the next row: with BREAKER still set to WORD, the BRK_LENGTH
    // row would no longer read PHRASE.
    ASSERT_EQ(env.RemoveParam(name), 0u);
  }
}

TEST_F(VoiceTest, FeatureDescription) {
  kxtools::Fix3VoiceSpec spec = kxtools::MinimalFix3Voice();
  spec.alphabet = "#abca";  // 'a' twice: its last position counts
  spec.diff = "dd";
  spec.tags = {"NN", "VB"};
  spec.btoa = {"x"};
  spec.presel = {14, 5, 67, 68};
  spec.trans = {4, 8};
  // The 64 bytes are sixteen 32-bit words, low byte first. Byte 24 starts word 24 / 4 = 6 and byte
  // 60 starts word 15, so the two assignments below become VBPARAM[6] = 5 and VBPARAM[15] = 1.
  spec.vbop.assign(64, '\0');
  spec.vbop[24] = 5;
  spec.vbop[60] = 1;
  Bet3Voice *v = nullptr;
  ASSERT_EQ(Load(spec, &v), 0u);
  const UselVoice *f = v->pFeat;
  EXPECT_STREQ(f->Alphabet, "#abca");
  // 'a' stands at positions 1 and 4, and the later one overwrites the earlier. '#' maps to 0,
  // which is a valid position, so a character outside the alphabet needs the separate mark 0xFF.
  EXPECT_EQ(f->au8PhoneMap['a'], 4);
  EXPECT_EQ(f->au8PhoneMap['#'], 0);
  EXPECT_EQ(f->au8PhoneMap['z'], 0xFF);
  // The bounds go by character code, not by place in the string: 'c' is the maximum although the
  // alphabet ends in 'a'.
  EXPECT_EQ(f->minPhone, '#');
  EXPECT_EQ(f->maxPhone, 'c');
  EXPECT_STREQ(f->VoicingType, "-vvvvv");
  EXPECT_STREQ(f->Diff, "dd");
  ASSERT_EQ(f->TagAlphabet.u32Count, 2u);
  EXPECT_STREQ(v->param.apszTags[1], "VB");
  EXPECT_STREQ(v->btoa.ppszEntries[0], "x");
  EXPECT_EQ(f->VBPARAM[6], 5);   // the file's value over the preset
  EXPECT_EQ(f->VBPARAM[15], 1);  // bytes 60-63
  // Preselection: 67 kept, 68 logged; forced switches on top.
  EXPECT_TRUE(env.log.HasText("Unknown preselection feature: 68 for select/v0/bet3f22"));
  EXPECT_TRUE(env.log.HasText("Unknown transition feature: 8 for select/v0/bet3f22"));
  // 30, 39, 41 and 45 are not in the list given above, so their 1 comes from the forced switches.
  // 5, 14 and 67 come from the list.
  for (unsigned t : {5u, 14u, 30u, 39u, 41u, 45u, 67u}) EXPECT_EQ(f->as8PreselTypeMap[t], 1) << t;
  // Off is -1 here, not 0. Types 29, 40, 42 and 44 are neighbours of forced ones, so a switch set
  // one place off would show.
  for (unsigned t : {0u, 6u, 29u, 40u, 42u, 44u}) EXPECT_EQ(f->as8PreselTypeMap[t], -1) << t;
  EXPECT_EQ(f->as8TransIdMap[4], 1);
  EXPECT_EQ(f->u32UnitsPerPhoneme, 1u);
  // The need is a value and not a plain on/off flag, hence entries such as 8, 9 and 0xFF beside 0
  // and 1.
  struct {
    unsigned feature;
    uint8_t need;
  } needs[] = {{2, 1},     {3, 2},  {5, 2},  {8, 1},  {22, 1}, {23, 0},  {24, 8},    {25, 1},
               {26, 1},    {27, 0}, {31, 1}, {33, 0}, {34, 0}, {46, 9},  {52, 0xFF}, {55, 1},
               {56, 0xFF}, {64, 0}, {65, 1}, {77, 1}, {78, 0}, {172, 0}, {173, 1},   {195, 1}};
  for (const auto &n : needs) EXPECT_EQ(f->au8FeatureNeed[n.feature], n.need) << n.feature;
}

TEST_F(VoiceTest, ConditionalFeaturesStayOffWithoutTheirFlags) {
  Bet3Voice *v = Minimal();
  ASSERT_NE(v, nullptr);
  // 24, 25, 31 and 46 read 8, 1, 1 and 9 for the fuller voice of FeatureDescription. Reading 0
  // here shows that those values depend on what the file holds.
  for (unsigned feature : {24u, 25u, 27u, 31u, 33u, 34u, 37u, 46u})
    EXPECT_EQ(v->pFeat->au8FeatureNeed[feature], 0) << feature;
}

TEST_F(VoiceTest, UnknownChunksAreLoggedWithTheirPath) {
  // The chunk tree is changed before it is written, so that strange chunks can be put at three
  // depths: at the top, beneath STM3 and FEEX, and beneath a child of FEEX.
  std::vector<kxtools::UselChunk> chunks = kxtools::Fix3Chunks(kxtools::MinimalFix3Voice());
  chunks.push_back({"ZZZZ", "", "x", {}});
  // Only the children lists grow inside this loop. Appending to `chunks` itself here would
  // invalidate the reference in use, so the other additions stand before and after it.
  for (kxtools::UselChunk &c : chunks) {
    if (c.id == "STM3") c.children.push_back({"ABCD", "", "x", {}});
    if (c.id == "FEEX") {
      c.children.push_back({"QQQQ", "", "x", {}});
      // Child 0 has to be VCAT for the path expected below. QQQQ is appended behind it and so does
      // not move it.
      c.children[0].children.push_back({"WXYZ", "", "x", {}});
    }
  }
  // A SYNC whose first string is OTHER must leave the synthesis type as it is: the last check
  // still reads "mlsa", not "x".
  chunks.push_back({"SYNT", "", "", {{"SYNC", "", kxtools::UselZ("OTHER") + kxtools::UselZ("x"), {}}}});
  Bet3Voice *v = nullptr;
  ASSERT_EQ(Load(kxtools::WriteFix3(chunks), &v), 0u);
  for (const char *path : {"/ZZZZ", "/STM3/ABCD", "/FEEX/QQQQ", "/FEEX/VCAT/WXYZ"})
    EXPECT_TRUE(env.log.HasText(std::string("Unknown data: ") + path + " for select/v0/bet3f22")) << path;
  EXPECT_STREQ(v->szSynthType, "mlsa");
}

TEST_F(VoiceTest, SharedByNameAndReadOnce) {
  const std::string name = Add(kxtools::BuildFix3(kxtools::MinimalFix3Voice()));
  // A first load and release, so that what the data layer caches of the
  // name is in place before counting.
  Bet3Voice *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(select_bet3_VoiceGet(env.Registry(), name.c_str(), env.Record(), &a), 0u);
  ASSERT_EQ(select_bet3_VoiceRelease(env.Registry(), name.c_str()), 0u);
  const size_t before = heap.LiveBlocks();
  const long first = env.files.Opens(name);
  ASSERT_EQ(select_bet3_VoiceGet(env.Registry(), name.c_str(), env.Record(), &a), 0u);
  const long opens = env.files.Opens(name);
  EXPECT_GT(opens, first);  // released: read again
  ASSERT_EQ(select_bet3_VoiceGet(env.Registry(), name.c_str(), env.Record(), &b), 0u);
  // The same pointer and an unchanged count of opens together show that the second caller shares
  // the record and does not get a fresh copy.
  EXPECT_EQ(a, b);
  EXPECT_EQ(env.files.Opens(name), opens);
  // A reopen takes the new name before releasing the old: no reload.
  ASSERT_EQ(select_bet3_VoiceGet(env.Registry(), name.c_str(), env.Record(), &c), 0u);
  ASSERT_EQ(select_bet3_VoiceRelease(env.Registry(), name.c_str()), 0u);
  EXPECT_EQ(c, a);
  EXPECT_EQ(env.files.Opens(name), opens);
  // Three gets are open after the reload. The release above left two holders and this one leaves
  // one, so the blocks must still be live; the last release brings the heap back to the baseline.
  ASSERT_EQ(select_bet3_VoiceRelease(env.Registry(), name.c_str()), 0u);
  EXPECT_GT(heap.LiveBlocks(), before);
  ASSERT_EQ(select_bet3_VoiceRelease(env.Registry(), name.c_str()), 0u);
  EXPECT_EQ(heap.LiveBlocks(), before);
}

// Every refused file: its code, its message, and nothing left behind.
TEST_F(VoiceTest, RefusedFiles) {
  for (const auto &c : kxtools::Fix3RefusedCases()) {
    env.log.Clear();
    const std::string name = Add(c.second.bytes);
    Bet3Voice *v = nullptr;
    // The second attempt counts: the data layer keeps what it read of a name.
    EXPECT_EQ(Get(name, &v), c.second.code) << c.first;
    // Clearing the log again limits the message checks below to the second attempt.
    env.log.Clear();
    const size_t before = heap.LiveBlocks();
    EXPECT_EQ(Get(name, &v), c.second.code) << c.first;
    EXPECT_EQ(v, nullptr) << c.first;
    EXPECT_EQ(heap.LiveBlocks(), before) << c.first;
    if (c.second.message != 0) {
      EXPECT_NE(env.log.FindPublic(c.second.message), nullptr) << c.first;
    }
    // This also covers the cases with message 0: they ask for no message of their own, but 55003
    // must still be absent.
    if (c.second.message != 55003) {
      EXPECT_EQ(env.log.FindPublic(55003), nullptr) << c.first;
    }
  }
}

// The failing chunk's path and the reader's code go with message 55003.
TEST_F(VoiceTest, FailingChunkNamesItsPath) {
  const auto cases = kxtools::Fix3RefusedCases();
  // Each name must be a key of Fix3RefusedCases, since at() throws for one it lacks. The path ends
  // at the chunk that fails: the inner STC3 for a truncated child, STM3 itself for the case
  // stm3_eleven.
  const std::pair<const char *, const char *> paths[] = {{"stc3_truncated", "/STM3/STC3"},
                                                         {"vcfg_key_too_long", "/VCFG"},
                                                         {"alphabet_too_long", "/FEEX/VCAT/ALPH"},
                                                         {"synth_type_sixteen", "/SYNT/SYNC"},
                                                         {"stm3_eleven", "/STM3"},
                                                         {"equa_short", "/EQUA"}};
  for (const auto &p : paths) {
    env.log.Clear();
    Bet3Voice *v = nullptr;
    EXPECT_EQ(Load(cases.at(p.first).bytes, &v), KX_BET3_ERR_DATA) << p.first;
    const kxtest::TestLog::Public *m = env.log.FindPublic(55003);
    ASSERT_NE(m, nullptr) << p.first;
    EXPECT_EQ(m->Value("chunk"), p.second) << p.first;
    // The number in the name is that of the file added last. After the first load `files` is 1 and
    // the name is select/v0/bet3f22.
    EXPECT_EQ(m->Value("file"), "select/v" + std::to_string(files - 1) + "/bet3f22");
  }
}

TEST_F(VoiceTest, WrongFormOrVersion) {
  Bet3Voice *v = nullptr;
  // The first file has a foreign form name with version 6.3.2; the second comes from the FIX3
  // writer with version 6.3.3.
  const std::string usel =
      kxtools::WriteChunkForm("USEL", kxtools::Fix3Chunks(kxtools::MinimalFix3Voice()), "6.3.2");
  const std::string newer = kxtools::WriteFix3(kxtools::Fix3Chunks(kxtools::MinimalFix3Voice()), "6.3.3");
  for (const std::string &bytes : {usel, newer}) {
    const TAMR_ERROR e = Load(bytes, &v);
    // The mask clears the low 13 bits. What remains must be the module's general failure, and the
    // next check requires something in the low bits, so the underlying cause is passed on and not
    // lost.
    EXPECT_EQ(e & 0xFFFFE000u, KX_BET3_ERR_FAILED);
    EXPECT_NE(e, KX_BET3_ERR_FAILED);
  }
  EXPECT_EQ(Get("select/nobody/bet3f22", &v) & 0xFFFFE000u, KX_BET3_ERR_FAILED);
}

TEST_F(VoiceTest, BrokerStringFromParameters) {
  RsrcRecord *r = env.Record();
  char name[BET3_NAME_SIZE];
  ASSERT_EQ(env.SetParam("datapackagename", ""), 0u);
  ASSERT_EQ(env.SetParam("voicemodel", "bet3"), 0u);
  ASSERT_EQ(env.SetParam("frequencyhz", "22050"), 0u);
  // The rate enters the name in whole kilohertz: 22050 gives the "22" after the "f". An empty
  // package name leaves out the prefix together with its colon.
  ASSERT_EQ(select_bet3_loc_CreateDataBrkString(r, name), 0u);
  EXPECT_STREQ(name, "select/anna/bet3f22");
  ASSERT_EQ(env.SetParam("datapackagename", "pack"), 0u);
  ASSERT_EQ(select_bet3_loc_CreateDataBrkString(r, name), 0u);
  EXPECT_STREQ(name, "pack:select/anna/bet3f22");
  ASSERT_EQ(env.RemoveParam("voicemodel"), 0u);
  // The cause of the missing parameter is combined by OR into the module's failure code, the same
  // layout that WrongFormOrVersion takes apart with its mask.
  EXPECT_EQ(select_bet3_loc_CreateDataBrkString(r, name), KX_BET3_ERR_FAILED | KX_ERR_NOT_FOUND);
}

// Allocation failures anywhere in a load give an error and leak nothing.
TEST(Bet3VoiceFaults, EveryFailedAllocationIsReported) {
  const std::string bytes = kxtools::BuildFix3(kxtools::MinimalFix3Voice());
  const long runs = kxtest::FaultSweep(
      [&](kxtest::TestHeap &h) -> TAMR_ERROR {
        // Each run gets a new environment on the heap it is handed, so nothing from an earlier
        // failed run can help or disturb it. Opening the environment can itself be the step that
        // fails, and then its error is the run's result.
        kxtest::VoiceEnv env(h);
        TAMR_ERROR e = env.Open();
        if (e != 0) return e;
        env.AddVoice("select/anna/bet3f22", bytes);
        Bet3Voice *v = nullptr;
        e = select_bet3_VoiceGet(env.Registry(), "select/anna/bet3f22", env.Record(), &v);
        // The voice is released whenever the get succeeded, even if publishing then failed. The
        // release result is checked apart from `e`, so that the publishing error still reaches the
        // sweep.
        if (e == 0) {
          e = select_bet3_loc_SetSynthParams(env.Record(), v);
          EXPECT_EQ(select_bet3_VoiceRelease(env.Registry(), "select/anna/bet3f22"), 0u);
        }
        return e;
      },
      100000, true);
  // A sweep that stopped after a few runs would prove little; the lower bound guards against that.
  EXPECT_GT(runs, 50);
}

}  // namespace
