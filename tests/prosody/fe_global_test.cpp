// The sentence-level component fe/fe_global over a real linguistic
// database and a stand-in grammar service: the phrasing labels of the NLU
// strings, the "global" grammar and its foreign variant, the write-back,
// the morpho-syntax pass (sentence phonology, "be_adapt"), the refused
// nine-layer configuration and the failure paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/prosody/fe_global.h"
#include "mosynt_env.h"
#include "mosynt_toylang.h"
#include "test_heap.h"

namespace {

using kxtest::FeWord;

// A lexical word record with prominence "0", the value a PRM label may later replace. With an
// empty nlu argument hasNlu stays unset by this helper, so the record is built without an NLU
// string rather than with an empty one.
FeWord W(TAMR_U16 from, TAMR_U16 to, const std::string &phon, const std::string &nlu = "") {
  FeWord w;
  w.type = WORD_DCT;
  w.from = from;
  w.to = to;
  w.phon = phon;
  w.hasPhon = true;
  w.prm = "0";
  if (!nlu.empty()) {
    w.nlu = nlu;
    w.hasNlu = true;
  }
  return w;
}

// A phrase record with fixed priority 3 and silence 0. Records cut from it during processing show
// other values, so "prio=3 sil=0" in an expected string points to a phrase that kept its own
// settings.
FeWord P(TAMR_U16 from, TAMR_U16 to, const std::string &tag = "P") {
  FeWord w;
  w.type = WORD_PHRASE;
  w.from = from;
  w.to = to;
  w.tntag = tag;
  w.hasTag = true;
  w.priority = 3;
  w.silDur = 0;
  return w;
}

// Fixture around one component object. Tests set up modules and files in env first, then call
// Open, then Run once or several times on the same object. The destructor closes the object while
// env and heap still exist, because members are destroyed only after the destructor body.
class FeGlobal : public ::testing::Test {
 protected:
  ~FeGlobal() override { Close(); }
  TAMR_ERROR Open(const std::string &fecfg = "", const kxtest::FrontEndEnv::Params &params = {}) {
    // The environment is opened just once. If it is already open, fecfg and params of a later Open
    // call have no effect and only the component is opened.
    if (!env.Handle().pHandleData) {
      TAMR_ERROR e = env.OpenStandard(fecfg, params);
      if (e != 0) return e;
    }
    const void *table = nullptr;
    TAMR_ERROR e = tts_kx_fe_global_GetInterface(1, &table);
    if (e != 0) return e;
    t = static_cast<const IFeGlobal *>(table);
    return t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h);
  }
  void Close() {
    if (h.pHandleData != nullptr) {
      EXPECT_EQ(t->pfObjClose(h), 0u);
    }
    // Clearing the handle makes a second Close do nothing, so a test may close early and the
    // destructor can still call it.
    h = KX_HSAFE{};
  }
  FeGlobalObject *o() { return static_cast<FeGlobalObject *>(h.pHandleData); }
  // Stores the sentence and its words, then processes them; each step is skipped once an earlier
  // one has failed. The result check runs on failing calls too, so the component must report 1
  // even when pfProcess returns an error.
  TAMR_ERROR Run(const std::string &text, const std::vector<FeWord> &words) {
    TAMR_ERROR e = env.NewSentence(text);
    if (e == 0) e = env.AddWords(words);
    TAMR_U32 result = 0;
    if (e == 0) e = t->pfProcess(h, env.Db(), &result);
    EXPECT_EQ(result, 1u);
    return e;
  }
  // "type from-to [phon] prm sil prio tag" per record.
  std::string Records() {
    // Priority and silence are printed only when they are not negative. An expected string without
    // "sil=" therefore asserts that the record carries no silence value, which differs from
    // "sil=0".
    std::string out;
    for (const FeWord &w : env.Words()) {
      if (!out.empty()) out += "; ";
      out += std::to_string(w.type) + " " + std::to_string(w.from) + "-" + std::to_string(w.to);
      if (w.type == WORD_PHRASE) {
        out += " " + w.tntag;
        if (w.priority >= 0) out += " prio=" + std::to_string(w.priority);
      } else {
        out += " [" + w.phon + "] prm=" + w.prm;
      }
      if (w.silDur >= 0) out += " sil=" + std::to_string(w.silDur);
    }
    return out;
  }
  std::vector<std::string> Phons() {
    std::vector<std::string> out;
    for (const FeWord &w : env.Words())
      if (w.type != WORD_PHRASE) out.push_back(w.phon);
    return out;
  }
  // Registers a grammar that succeeds without touching any layer. Any change seen in the records
  // then comes from the other steps. Some "global" module is needed, since processing fails
  // without one.
  void Identity(const std::string &name = "global") {
    env.depes.AddModule(name, [](kxtest::FakeDepes &) { return TAMR_ERROR{0}; });
  }

  // heap stands before env because env is built on it; destruction in reverse order lets env give
  // its blocks back while the heap is still there.
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env{heap};
  const IFeGlobal *t = nullptr;
  KX_HSAFE h{};
};

TEST_F(FeGlobal, InterfaceAndHandles) {
  const void *table = nullptr;
  // Versions 0 and 1 are both accepted as requests for the interface; 2 is refused.
  EXPECT_EQ(tts_kx_fe_global_GetInterface(0, &table), 0u);
  EXPECT_EQ(tts_kx_fe_global_GetInterface(2, &table), KX_FE_GLOBAL_ERR_NOT_SUPPORTED);
  ASSERT_EQ(Open(), 0u);
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, env.Handle(), nullptr), KX_FE_GLOBAL_ERR_INVALID_ARG);
  TAMR_U32 result = 0;
  // The object pointer is right here but the check value is not, so the handle must be refused on
  // the check value alone.
  EXPECT_EQ(t->pfProcess(KX_HSAFE{h.pHandleData, 1}, env.Db(), &result), KX_FE_GLOBAL_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfObjClose(KX_HSAFE{}), KX_FE_GLOBAL_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfProcessStart(h, KX_HSAFE{}), 0u);
  EXPECT_EQ(t->pfProcessEnd(KX_HSAFE{}), KX_FE_GLOBAL_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfObjReopen(h), 0u);
}

TEST(FeGlobalNlu, CompatibilityRewriting) {
  struct Row {
    const char *in, *out;
  } rows[] = {
      {"PHR:B-NP+x;POS:NN+y", "PHR:NP;POS:NN"},
      {"PHR:O;PHR:I-VP;BND:S+z", "PHR:O;PHR:VP;BND:S+z"},  // "O" is kept; "+" only in PHR and POS
      {"PHR:B-;;POS:+", "PHR:B-;POS:"},                      // two characters stay; empty items go
      {"", ""},
  };
  for (const Row &r : rows) {
    std::string s = r.in;
    // The rewriting works in place and can shorten the text while s keeps its old size. Reading
    // through c_str() stops at the new terminator. For the empty string, &s[0] is the terminator
    // itself, which is valid to pass.
    tts_kx_fe_global_NluCompat(&s[0]);
    EXPECT_EQ(std::string(s.c_str()), r.out) << r.in;
  }
}

TEST_F(FeGlobal, PhrasingLabelsIntoProminenceSilencesAndPhrases) {
  Identity();
  ASSERT_EQ(Open(), 0u);
  // Before the first phrase record the labels are passed over. A new phrase
  // record takes the TN tag of the one it is cut from, which becomes "P".
  ASSERT_EQ(Run("aa bb cc dd ee",
                {W(0, 2, "a", "BND:S;PRM:2x"), P(3, 14, "Q"), W(3, 5, "'b", "BND:S;PRM:1"), W(6, 8, "c", "BND:W"),
                 W(9, 11, "d", "BND:N"), W(12, 14, "e", "PRM:")}),
            0u);
  // Cuts fall at the start of the next word: the phrase 3-14 is cut at 6 after 'b and at 9 after
  // c. "BND:S" gives the new phrase priority 1 and both it and the word silence 200; "BND:W" gives
  // priority 2 and silence 0. The tag Q moves along with each cut to the last piece. "PRM:1" sets
  // the prominence, while the empty "PRM:" leaves it at 0.
  EXPECT_EQ(Records(),
            "4 0-2 [a] prm=0; 15 3-6 P prio=3 sil=0; 4 3-5 ['b] prm=1 sil=200; 15 6-9 P prio=1 sil=200; "
            "4 6-8 [c] prm=0 sil=0; 15 9-14 Q prio=2 sil=0; 4 9-11 [d] prm=0 sil=0; 4 12-14 [e] prm=0");
}

TEST_F(FeGlobal, BoundaryNMergesTheNextPhraseRecord) {
  Identity();
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Run("aa bb cc", {P(0, 5, "P"), W(0, 2, "a"), W(3, 5, "b", "BND:N"), P(6, 8, "X"), W(6, 8, "c")}), 0u);
  // The phrases 0-5 and 6-8 become one record 0-8, placed where the first stood. It takes the tag
  // X of the absorbed record, and the record list shrinks from five to four.
  EXPECT_EQ(Records(), "15 0-8 X prio=3 sil=0; 4 0-2 [a] prm=0; 4 3-5 [b] prm=0 sil=0; 4 6-8 [c] prm=0");
  // A boundary "N" before a word record changes no phrase.
  ASSERT_EQ(Run("aa bb", {P(0, 5, "P"), W(0, 2, "a", "BND:N"), W(3, 5, "b")}), 0u);
  EXPECT_EQ(Records(), "15 0-5 P prio=3 sil=0; 4 0-2 [a] prm=0 sil=0; 4 3-5 [b] prm=0");
}

TEST_F(FeGlobal, NluCompatibilityByParameter) {
  Identity();
  ASSERT_EQ(Open("", {{"nlucompatqd6be", "yes"}}), 0u);
  ASSERT_EQ(Run("aa bb", {P(0, 5), W(0, 2, "a", "PHR:B-NP+x;POS:NN+y;;PHR:O"), W(3, 5, "b", "POS:V+q")}), 0u);
  const auto words = env.Words();
  // Index 0 is the phrase record, so the two words are at 1 and 2.
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[1].nlu, "PHR:NP;POS:NN;PHR:O");
  EXPECT_EQ(words[2].nlu, "POS:V");
  // The parameter is changed on the open object and counts from the next sentence on; no reopen is
  // needed.
  ASSERT_EQ(env.SetParam("nlucompatqd6be", "Yes"), 0u);  // only "yes" switches it on
  ASSERT_EQ(Run("aa", {P(0, 2), W(0, 2, "a", "POS:V+q")}), 0u);
  EXPECT_EQ(env.Words()[1].nlu, "POS:V+q");
}

TEST_F(FeGlobal, TheGrammarOutputIsWrittenBack) {
  // Layer 0 carries the phones of the whole sentence. Replacing each "a" by "i" keeps the length,
  // so the word borders stay where they were and both words get their own changed part back.
  env.depes.AddModule("global", [](kxtest::FakeDepes &d) {
    std::string l = d.Layer(0);
    for (char &c : l)
      if (c == 'a') c = 'i';
    d.SetLayer(0, l);
    return TAMR_ERROR{0};
  });
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Run("the apple", {W(0, 3, "Da"), W(4, 9, "apl")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"Di", "ipl"}));
  EXPECT_EQ(env.depes.Executed(), (std::vector<std::string>{"global"}));
  // A sentence without text, or with a text of one byte, is left untouched.
  for (const char *text : {"", "a"}) {
    // Run still demands success and result 1 here, although the grammar is not called.
    ASSERT_EQ(Run(text, {W(0, 1, "Da")}), 0u) << text;
    EXPECT_EQ(Phons(), (std::vector<std::string>{"Da"})) << text;
  }
  // The count is still 1 from the first sentence, which shows that neither short text reached the
  // grammar.
  EXPECT_EQ(env.depes.Executed().size(), 1u);
}

TEST_F(FeGlobal, ForeignVariantFallsBackToGlobal) {
  env.depes.AddModule("global", [](kxtest::FakeDepes &d) {
    d.SetLayer(0, "g");
    return TAMR_ERROR{0};
  });
  ASSERT_EQ(Open("", {{"foreignpron", "yes"}}), 0u);
  ASSERT_EQ(Run("aa", {W(0, 2, "a")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"g"}));
  // The fake lists an attempt even when the module does not exist. The failed try of
  // "globalforeign" is swallowed and "global" runs after it.
  EXPECT_EQ(env.depes.Executed(), (std::vector<std::string>{"globalforeign", "global"}));
  // Registered after Open, the module is found at the next sentence, so the choice between the two
  // grammars is made for each call. With the foreign variant succeeding, its "f" is what reaches
  // the word, not the "g" of "global".
  env.depes.AddModule("globalforeign", [](kxtest::FakeDepes &d) {
    d.SetLayer(0, "f");
    return TAMR_ERROR{0};
  });
  ASSERT_EQ(Run("aa", {W(0, 2, "a")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"f"}));
  // Without the parameter the foreign variant is not tried.
  ASSERT_EQ(env.SetParam("foreignpron", "no"), 0u);
  ASSERT_EQ(Run("aa", {W(0, 2, "a")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"g"}));
}

TEST_F(FeGlobal, AFailingGlobalEndsTheCall) {
  ASSERT_EQ(Open(), 0u);  // no module "global" at all
  EXPECT_NE(Run("aa", {W(0, 2, "a")}), 0u);
  // The error comes before the write-back, so the word keeps the phones it had.
  EXPECT_EQ(Phons(), (std::vector<std::string>{"a"}));
  env.depes.AddModule("global", [](kxtest::FakeDepes &) { return TAMR_ERROR{0x8e202005}; });
  // The module's own error code is handed on unchanged, not replaced by one of the component.
  EXPECT_EQ(Run("aa", {W(0, 2, "a")}), 0x8e202005u);
}

TEST_F(FeGlobal, ConsistencyCheckOptionsBySwitch) {
  struct Row {
    const char *fecfg;
    // The expected options are sums of bits: 34 is 32 + 2, and the morpho-syntax setting adds 64
    // to give 98. keep_stress leaves just 2, also when both settings are on. It accepts "yes" and
    // "YES" but not the mixed spelling "Yes".
    TAMR_U32 option;
  } rows[] = {{"", 34}, {"keep_stress\tyes\n", 2}, {"keep_stress\tYES\n", 2}, {"keep_stress\tYes\n", 34},
              {"mosynt_usemosynt\tyes\n", 98}, {"mosynt_usemosynt\tyes\nkeep_stress\tyes\n", 2}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.fecfg);
    kxtest::TestHeap heap2;
    // Each row needs its own environment, since the configuration is given when the environment is
    // opened and the fixture opens its own just once.
    kxtest::FrontEndEnv env2(heap2);
    kxtest::AddMosyntKnowledge(env2.files);
    ASSERT_EQ(env2.OpenStandard(r.fecfg), 0u);
    const void *table = nullptr;
    ASSERT_EQ(tts_kx_fe_global_GetInterface(1, &table), 0u);
    const IFeGlobal *g = static_cast<const IFeGlobal *>(table);
    KX_HSAFE hh{};
    ASSERT_EQ(g->pfObjOpen(KX_HSAFE{}, env2.Handle(), &hh), 0u);
    EXPECT_EQ(tts_kx_fe_global_CheckOption(static_cast<FeGlobalObject *>(hh.pHandleData)), r.option);
    EXPECT_EQ(g->pfObjClose(hh), 0u);
  }
}

TEST_F(FeGlobal, NineLayersAreRefusedAtSetUp) {
  struct Row {
    const char *fecfg;
    kxtest::FrontEndEnv::Params params;
    // "usetntag" is accepted alone, and so is the morpho-syntax setting. It is refused when
    // combined with either the morpho-syntax setting or the "prmigexists" parameter.
    TAMR_ERROR expect;
  } rows[] = {{"usetntag\t1\n", {}, 0},
              {"usetntag\t1\nmosynt_usemosynt\tyes\n", {}, KX_FE_GLOBAL_ERR_NOT_SUPPORTED},
              {"usetntag\t1\n", {{"prmigexists", "1"}}, KX_FE_GLOBAL_ERR_NOT_SUPPORTED},
              {"mosynt_usemosynt\tyes\n", {}, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.fecfg);
    kxtest::TestHeap heap2;
    kxtest::FrontEndEnv env2(heap2);
    kxtest::AddMosyntKnowledge(env2.files);
    ASSERT_EQ(env2.OpenStandard(r.fecfg, r.params), 0u);
    const void *table = nullptr;
    ASSERT_EQ(tts_kx_fe_global_GetInterface(1, &table), 0u);
    const IFeGlobal *g = static_cast<const IFeGlobal *>(table);
    KX_HSAFE hh{};
    EXPECT_EQ(g->pfObjOpen(KX_HSAFE{}, env2.Handle(), &hh), r.expect);
    if (r.expect != 0) {
      // A refused open must leave the handle empty. There is then nothing to close, and the row
      // ends here.
      EXPECT_EQ(hh.pHandleData, nullptr);
      continue;
    }
    const GlobalBeAdaptObject *b = &static_cast<FeGlobalObject *>(hh.pHandleData)->g;
    // For the accepted rows the layer count must stay within what the grammar service can take in
    // one call.
    EXPECT_LE(b->layers.u16LayerCount, KX_DEPES_SET_LAYERS);
    EXPECT_EQ(g->pfObjClose(hh), 0u);
  }
}

// ---- the morpho-syntax pass ----

// The toy language's symbol table and transducers with a sentence
// phonology that voices "d" -> "t" everywhere it is allowed to.
void AddToyKnowledge(kxtest::TestDataStreams &files) {
  kxtest::ToyLanguage lang;
  // The toy language brings its own sentence rules. All slots are emptied first so that the single
  // rewriting of "d" to "t" is the one sentence rule left and the expected phones depend on
  // nothing else.
  for (auto &s : lang.sentPhono) s.clear();
  lang.sentPhono[0] = {kxtest::ToyLanguage::Rewrite({{"d", "t"}})};
  lang.AddFiles(files);
}

TEST_F(FeGlobal, SentencePhonologyChangesTheSentencesPhones) {
  // The files have to be in place before Open, which reads the configuration and opens the
  // component in one go.
  AddToyKnowledge(env.files);
  Identity();
  ASSERT_EQ(Open("mosynt_usemosynt\tyes\n"), 0u);
  // A loaded symbol table shows that the morpho-syntax pass is really on; without it the tests
  // below would compare phones that nothing could change.
  ASSERT_NE(o()->symTab, nullptr);
  ASSERT_EQ(Run("cat dog", {W(0, 3, "kat"), W(4, 7, "dOg")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"kat", "tOg"}));
  // The fillers of a word shorter than its orthography are no phones.
  ASSERT_EQ(Run("cats dog", {W(0, 4, "kat"), W(5, 8, "dOg")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"kat", "tOg"}));
  // A word of another language keeps its phones.
  FeWord foreign = W(4, 7, "dOg");
  // The language code differs from that of the other word, so "dOg" keeps its "d" although the
  // rule would fit.
  foreign.lng = "ged";
  foreign.hasLng = true;
  ASSERT_EQ(Run("cat dog", {W(0, 3, "kat"), foreign}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"kat", "dOg"}));
  EXPECT_EQ(o()->work, nullptr);  // the work buffers are freed
}

TEST_F(FeGlobal, BeAdaptRunsWhenPresent) {
  AddToyKnowledge(env.files);
  Identity();
  ASSERT_EQ(Open("mosynt_usemosynt\tyes\n"), 0u);
  ASSERT_EQ(Run("cat", {W(0, 3, "kat")}), 0u);
  // "be_adapt" is missing from the list, whereas a missing "globalforeign" is listed once tried.
  // The component thus finds out first whether "be_adapt" exists and does not call it blindly.
  EXPECT_EQ(env.depes.Executed(), (std::vector<std::string>{"global"}));
  env.depes.AddModule("be_adapt", [](kxtest::FakeDepes &d) {
    d.SetLayer(0, "gat");
    return TAMR_ERROR{0};
  });
  ASSERT_EQ(Run("cat", {W(0, 3, "kat")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"gat"}));
  // A failure of cause 4 (nothing there) is ignored, any other ends the call.
  env.depes.AddModule("be_adapt", [](kxtest::FakeDepes &) { return TAMR_ERROR{0x8e202004}; });
  // The code ends in 4, so the call succeeds. The next module returns a code ending in 0a, which
  // is 10, and that one comes back unchanged.
  EXPECT_EQ(Run("cat", {W(0, 3, "kat")}), 0u);
  env.depes.AddModule("be_adapt", [](kxtest::FakeDepes &) { return TAMR_ERROR{0x8e20200a}; });
  EXPECT_EQ(Run("cat", {W(0, 3, "kat")}), 0x8e20200au);
  // The work buffers must be gone after a failed call as well, not just after a good one.
  EXPECT_EQ(o()->work, nullptr);
}

// ---- failures ----

TEST(FeGlobalFaults, OpenAndProcess) {
  // Both configurations are swept because the morpho-syntax pass has allocations of its own, such
  // as the symbol table and the work buffers.
  for (const char *fecfg : {"", "mosynt_usemosynt\tyes\n"}) {
    SCOPED_TRACE(fecfg);
    kxtest::FaultSweep(
        [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
          // Everything is built anew inside the function, so each run starts from the same state
          // and an allocation failure at any point is returned as an ordinary error.
          kxtest::FrontEndEnv env(heap);
          AddToyKnowledge(env.files);
          env.depes.AddModule("global", [](kxtest::FakeDepes &) { return TAMR_ERROR{0}; });
          TAMR_ERROR e = env.OpenStandard(fecfg);
          if (e != 0) return e;
          const void *table = nullptr;
          tts_kx_fe_global_GetInterface(1, &table);
          const IFeGlobal *t = static_cast<const IFeGlobal *>(table);
          KX_HSAFE h{};
          if ((e = t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h)) != 0) {
            // A failed open leaves no half-built object behind: the handle is empty and the caller
            // has nothing to close.
            EXPECT_EQ(h.pHandleData, nullptr);
            return e;
          }
          e = env.NewSentence("cat dog");
          // The labels make the pass cut the phrase and set a prominence, and "dOg" gives the
          // sentence rule something to change, so those paths are covered by the sweep as well.
          if (e == 0) e = env.AddWords({P(0, 7), W(0, 3, "kat", "BND:S;PRM:1"), W(4, 7, "dOg")});
          TAMR_U32 result = 0;
          if (e == 0) e = t->pfProcess(h, env.Db(), &result);
          if (e == 0) {
            EXPECT_EQ(static_cast<FeGlobalObject *>(h.pHandleData)->work, nullptr);
          }
          // The object is closed even when storing the sentence or processing it failed, and
          // closing must succeed in that state too.
          EXPECT_EQ(t->pfObjClose(h), 0u);
          return e;
        },
        100000, true);
  }
}

}  // namespace
