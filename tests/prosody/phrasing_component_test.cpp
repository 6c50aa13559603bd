// The phrasing component through its interface table: versions and
// handles, the method switches read at open and reopen, the sentence call
// on complete and incomplete sentences, and fault sweeps.
#include "phrasing_fixture.h"

namespace {

using phrtest::CatWords;
using phrtest::Component;
using phrtest::kCat;
using phrtest::Pause;
using phrtest::Start;

TEST(PhrasingInterface, VersionsZeroAndOneOnly) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_fe_phrasing_GetInterface(0, &table), 0u);
  const IFePhrasing *t = static_cast<const IFePhrasing *>(table);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->pfClassOpen, nullptr);
  EXPECT_EQ(t->pfResourceLoad, nullptr);
  EXPECT_EQ(t->pfProcess, &tts_kx_fe_phrasing_Process);
  EXPECT_EQ(tts_kx_fe_phrasing_GetInterface(1, &table), 0u);
  EXPECT_EQ(tts_kx_fe_phrasing_GetInterface(2, &table), 0x8a002001u);
  EXPECT_EQ(table, nullptr);
}

TEST(PhrasingInterface, BadHandlesAndNullObjects) {
  kxtest::TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.OpenEnvironment(), 0u);
  EXPECT_EQ(tts_kx_fe_phrasing_ObjOpen(KX_HSAFE{}, c.env.Handle(), nullptr), 0x8a002007u);
  ASSERT_EQ(c.OpenComponent(), 0u);
  int object = 0;
  const KX_HSAFE wrong{&object, 1}, null{nullptr, KX_PHRASING_CHECK};
  TAMR_U32 result = 0;
  EXPECT_EQ(tts_kx_fe_phrasing_ObjClose(wrong), 0x8a002008u);
  EXPECT_EQ(tts_kx_fe_phrasing_ObjClose(null), 0u);
  EXPECT_EQ(tts_kx_fe_phrasing_ObjReopen(wrong), 0x8a002008u);
  EXPECT_EQ(tts_kx_fe_phrasing_ObjReopen(null), 0x8a002006u);
  EXPECT_EQ(tts_kx_fe_phrasing_Process(wrong, c.env.Db(), &result), 0x8a002008u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(tts_kx_fe_phrasing_ProcessStart(null, KX_HSAFE{}), 0x8a002008u);
  EXPECT_EQ(tts_kx_fe_phrasing_ProcessStart(c.h, KX_HSAFE{}), 0u);
  EXPECT_EQ(tts_kx_fe_phrasing_ProcessEnd(c.h), 0u);
}

// Which method a sentence goes to, and "prmigactive" after the open.
TEST(PhrasingOpen, MethodChoiceOverTheSwitches) {
  struct Case {
    const char *fecfg;
    kxtest::FrontEndEnv::Params params;
    bool compound;
    PhrasingMethod method;
    int prmigActive;  // -1: not set
    bool symTab;
  } cases[] = {
      {"", {}, false, PHRASING_METHOD_DEPES, 1, false},
      {"mosynt_usemosynt\tyes\n", {}, false, PHRASING_METHOD_MOSYNT, -1, true},
      {"mosynt_usemosynt\tYES\n", {}, true, PHRASING_METHOD_DEPES, -1, true},
      {"mosynt_usemosynt\tyes\n", {{"statpos_do_corpus_alignment", "1"}}, false, PHRASING_METHOD_DEPES, 1, false},
      {"mosynt_usemosynt\tyes\n", {{"statpos_do_corpus_alignment", "2"}}, false, PHRASING_METHOD_MOSYNT, -1, true},
      // CRF phrasing and PandP rules are not part of this build.
      {"statbnd_include\tCRF\n", {}, false, PHRASING_METHOD_DEPES, 1, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.fecfg) + (k.params.empty() ? "" : " alignment " + k.params[0].second));
    kxtest::TestHeap heap;
    Component c(heap);
    ASSERT_EQ(c.Open(k.fecfg, k.params), 0u);
    EXPECT_EQ(phrasing_loc_Method(c.Record(), k.compound), k.method);
    EXPECT_EQ(c.PrmigActive(), k.prmigActive);
    EXPECT_EQ(c.Record()->symTab != nullptr, k.symTab);
    EXPECT_EQ(c.Record()->useCrf, 0u);
    EXPECT_EQ(c.Record()->usePandP, 0u);
  }
}

TEST(PhrasingOpen, ReopenFollowsTheMorphoSyntaxSwitch) {
  kxtest::TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(), 0u);
  EXPECT_EQ(c.Record()->useMosynt, 0u);
  ASSERT_EQ(c.env.RemoveParam("prmigactive"), 0u);
  ASSERT_EQ(c.Change("mosynt_usemosynt\tyes\n"), 0u);
  EXPECT_EQ(c.Record()->useMosynt, 1u);
  EXPECT_NE(c.Record()->symTab, nullptr);
  EXPECT_EQ(c.PrmigActive(), -1);
  // Loaded again while it stays on.
  ASSERT_EQ(c.Change("mosynt_usemosynt\tyes\n"), 0u);
  EXPECT_NE(c.Record()->symTab, nullptr);
  ASSERT_EQ(c.Change("mosynt_usemosynt\tno\n"), 0u);
  EXPECT_EQ(c.Record()->useMosynt, 0u);
  EXPECT_EQ(c.Record()->symTab, nullptr);
  EXPECT_EQ(c.PrmigActive(), 1);
}

TEST(PhrasingProcess, IncompleteSentenceUntouched) {
  kxtest::TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(), 0u);
  std::vector<kxtest::FeWord> words = CatWords();
  words[5].silDur = 40;
  ASSERT_EQ(c.Run(kCat, words, {Start(), Pause(12, 500)}, false), 0u);
  EXPECT_EQ(c.Shown(), "The cat sat on the mat:40");
  for (const kxtest::FeWord &w : c.env.Words()) EXPECT_EQ(w.silDur, w.id == c.env.Words()[5].id ? 40 : -1);
}

// Silences present are kept, pause markers add theirs. The morpho-syntax
// method marks present silences external and ends every other word with
// 0; DEPES (without a grammar here) keeps present silences as they are
// and makes the phrase records from them.
TEST(PhrasingProcess, SilencePassesAroundTheMethods) {
  struct Case {
    const char *fecfg;
    const char *shown;
  } cases[] = {
      {"", "|P0/200(0-3) The:200 |P1/200(4-11) cat sat:500x |T1/500(12-22) on the mat:40"},
      {"mosynt_usemosynt\tyes\nusecompound\tyes\n",
       "|P0/200(0-3) The:200 |P1/200(4-11) cat sat:500x |T1/500(12-22) on the mat:40"},
      {"mosynt_usemosynt\tyes\n", "The:200x cat sat:500x on the matx"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.fecfg);
    kxtest::TestHeap heap;
    Component c(heap);
    ASSERT_EQ(c.Open(k.fecfg), 0u);
    std::vector<kxtest::FeWord> words = CatWords();
    words[0].silDur = 200;
    words[5].silDur = 40;
    ASSERT_EQ(c.Run(kCat, words, {Start(), Pause(12, 300), Pause(12, 200)}), 0u);
    EXPECT_EQ(c.Shown(), k.shown);
    for (const kxtest::FeWord &w : c.env.Words()) EXPECT_GE(w.silDur, 0);
  }
}

TEST(PhrasingFaults, OpenAndReopen) {
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Component c(heap);
        TAMR_ERROR e = c.OpenEnvironment("mosynt_usemosynt\tyes\n");
        if (e != 0) return e;
        e = c.OpenComponent();
        if (e != 0) {
          EXPECT_EQ(c.h.pHandleData, nullptr);
          return e;
        }
        return c.t->pfObjReopen(c.h);
      },
      100000, true);
}

TEST(PhrasingFaults, ProcessOfASentence) {
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Component c(heap);
        TAMR_ERROR e = c.Open();
        if (e != 0) return e;
        std::vector<kxtest::FeWord> words = CatWords();
        words.insert(words.begin(), phrtest::Domain(0, 23, "normal"));
        words[2].silDur = 100;
        return c.Run(kCat, words, {Start(), Pause(12, 300), phrtest::SpellPause(15, 20)});
      },
      100000, true);
}

}  // namespace
