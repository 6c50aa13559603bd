// The phrasing component through its interface table: versions and
// handles, the method switches read at open and reopen, the sentence call
// on complete and incomplete sentences, and fault sweeps.
#include "phrasing_fixture.h"
#include "tools/rulefile_builder_pandp.h"

namespace {

// A loadable PandP rule file without token rule sets.
std::string PlainRules() { return kxtools::PandPFile().Write(); }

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
    const char *what;
    const char *pandpFile;  // rule data present under this name (null: none)
    const char *fecfg;
    kxtest::FrontEndEnv::Params params;
    bool compound;
    PhrasingMethod method;
    int prmigActive;  // -1: not set
    bool symTab;
  } cases[] = {
      {"nothing switched on", nullptr, "", {}, false, PHRASING_METHOD_DEPES, 1, false},
      {"morpho-syntax", nullptr, "mosynt_usemosynt\tyes\n", {}, false, PHRASING_METHOD_MOSYNT, -1, true},
      {"morpho-syntax, compound", nullptr, "mosynt_usemosynt\tYES\n", {}, true, PHRASING_METHOD_DEPES, -1, true},
      {"morpho-syntax in lower and upper case only", nullptr, "mosynt_usemosynt\tYes\n", {}, false,
       PHRASING_METHOD_DEPES, 1, false},
      {"corpus alignment", nullptr, "mosynt_usemosynt\tyes\n", {{"statpos_do_corpus_alignment", "1"}}, false,
       PHRASING_METHOD_DEPES, 1, false},
      {"corpus alignment 2 is none", nullptr, "mosynt_usemosynt\tyes\n", {{"statpos_do_corpus_alignment", "2"}},
       false, PHRASING_METHOD_MOSYNT, -1, true},
      {"CRF", nullptr, "statbnd_include\tCRF\n", {}, false, PHRASING_METHOD_CRF, 1, false},
      {"crf over the morpho-syntax", nullptr, "statbnd_include\tcrf\nmosynt_usemosynt\tyes\n", {}, false,
       PHRASING_METHOD_CRF, -1, true},
      {"CRF with corpus alignment", nullptr, "statbnd_include\tCRF\n", {{"statpos_do_corpus_alignment", "1"}},
       false, PHRASING_METHOD_CRF, 1, false},
      {"statbnd_include NO", nullptr, "statbnd_include\tNO\n", {}, false, PHRASING_METHOD_DEPES, 1, false},
      {"voice-independent rules", "pandp/enu", "statbnd_include\tCRF\n", {}, false, PHRASING_METHOD_PANDP, 1,
       false},
      {"voice-dependent rules", "pandp/enu/anna", "mosynt_usemosynt\tyes\n", {}, false, PHRASING_METHOD_PANDP, 1,
       true},
      {"legacy rules", "pandp/ms/enu/anna", "", {}, false, PHRASING_METHOD_PANDP, 1, false},
      {"voice-dependent rules disabled", "pandp/enu/anna", "", {{"basicclcprosody", "yes"}}, false,
       PHRASING_METHOD_DEPES, 1, false},
      {"rules under corpus alignment", "pandp/enu", "", {{"statpos_do_corpus_alignment", "1"}}, false,
       PHRASING_METHOD_DEPES, 1, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    kxtest::TestHeap heap;
    Component c(heap);
    if (k.pandpFile != nullptr) c.env.files.Add(k.pandpFile, PlainRules());
    ASSERT_EQ(c.Open(k.fecfg, k.params), 0u);
    EXPECT_EQ(phrasing_loc_Method(c.Record(), k.compound), k.method);
    EXPECT_EQ(c.PrmigActive(), k.prmigActive);
    EXPECT_EQ(c.Record()->symTab != nullptr, k.symTab);
    EXPECT_EQ(c.Record()->accPhrKb != nullptr, k.symTab);
  }
}

// A sentence PandP fails on before writing anything (a token no token rule
// set selects): it says so, clears "prmigactive" and goes on to the next
// method (CRF when on, else DEPES).
TEST(PhrasingProcess, PandPFallsBack) {
  for (const char *fecfg : {"", "statbnd_include\tCRF\n"}) {
    SCOPED_TRACE(fecfg);
    kxtest::TestHeap heap;
    Component c(heap, 5);
    c.env.files.Add("pandp/enu", PlainRules());
    ASSERT_EQ(c.Open(fecfg), 0u);
    EXPECT_EQ(c.PrmigActive(), 1);
    std::vector<kxtest::FeWord> words = CatWords();
    kxtest::FeWord token = phrtest::Word(4, 7);
    token.type = WORD_INT_TN;
    token.tntag = "<X>";
    words.push_back(token);
    ASSERT_EQ(c.Run(kCat, words, {Start(), Pause(12, 300)}), 0u);
    EXPECT_EQ(c.PrmigActive(), 0);
    bool fellBack = false, crf = false;
    for (const auto &t : c.env.log.Texts()) {
      fellBack = fellBack || t.text == "FEPHRRES: processing failed, fall back to alternative method";
      crf = crf || t.text == "FEPHRRES: CRF Phrasing Enabled";
    }
    EXPECT_TRUE(fellBack);
    EXPECT_EQ(crf, *fecfg != 0);
    // The CRF write-back's first phrase record takes the first word's
    // silence (none) like the PandP one does.
    EXPECT_EQ(c.Shown(), *fecfg != 0 ? "|P0/0(0-11) The cat sat:300x |T1/300(12-22) on the mat"
                                     : "|P0/200(0-11) The cat sat:300x |T1/300(12-22) on the mat");
  }
}

// A rule file for "the dog ran home": NP chunks get boundary weight 3.0
// (strong under the default thresholds), pauses of 180 ms.
std::string TwoChunkRules() {
  kxtools::PandPFile f;
  std::string error;
  EXPECT_TRUE(f.builder.Regex("np", "^NP", &error)) << error;
  kxtools::PandPNumRuleSpec np;
  EXPECT_TRUE(f.Rule(" | PHR=np | ", &np.rule, &error)) << error;
  np.value = {3, 0};
  f.pandp.genr = {np};
  f.pandp.paud = {{f.builder.String("normal"), {180, 0}}};
  return f.Write();
}

std::vector<kxtest::FeWord> TwoChunkWords() {
  std::vector<kxtest::FeWord> words = {phrtest::Word(0, 3), phrtest::Word(4, 7), phrtest::Word(8, 11),
                                       phrtest::Word(12, 16)};
  const char *nlu[] = {"POS:DT;PHR:B-NP", "POS:NN;PHR:I-NP", "POS:VB;PHR:B-VP", "POS:NN;PHR:I-VP"};
  for (int i = 0; i < 4; ++i) {
    words[i].nlu = nlu[i];
    words[i].hasNlu = true;
  }
  return words;
}

// The PandP method end to end: a phrase record per chunk and NLU items on
// the words; the silence passes after it give the word before the strong
// boundary the domain pause (200 without "tnpausedur") over the rule's 180.
TEST(PhrasingProcess, PandPPhrasesTwoChunks) {
  kxtest::TestHeap heap;
  Component c(heap);
  c.env.files.Add("pandp/enu", TwoChunkRules());
  ASSERT_EQ(c.Open(), 0u);
  ASSERT_EQ(c.Run("the dog ran home", TwoChunkWords()), 0u);
  EXPECT_EQ(c.Shown(), "|P0/0(0-8) the dog:200 |T1/200(8-16) ran home");
  EXPECT_EQ(c.PrmigActive(), 1);
  const std::vector<kxtest::FeWord> words = c.env.Words();
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(words[2].nlu, "POS:NN;PHR:I-NP");
  EXPECT_EQ(words[2].prm, "0");
}

// Once the write-back has begun, a failure is returned and no other
// method adds its phrase records to the sentence: here a word past the
// end of the text, which the sentence leaves out and the write-back then
// cannot place.
TEST(PhrasingProcess, PandPFailingInItsWriteBackDoesNotFallBack) {
  kxtest::TestHeap heap;
  Component c(heap, 5);
  c.env.files.Add("pandp/enu", TwoChunkRules());
  ASSERT_EQ(c.Open(), 0u);
  std::vector<kxtest::FeWord> words = TwoChunkWords();
  words.push_back(phrtest::Word(17, 19));
  EXPECT_EQ(c.Run("the dog ran home", words), 0x8a002000u);
  EXPECT_FALSE(c.env.log.HasText("FEPHRRES: processing failed, fall back to alternative method"));
  EXPECT_TRUE(c.env.log.HasText("cant align lingdb word : no word found with fromPos=17"));
  size_t phrases = 0;
  for (const kxtest::FeWord &w : c.env.Words()) phrases += w.type == WORD_PHRASE;
  EXPECT_EQ(phrases, 2u);
}

TEST(PhrasingFaults, PandPNeverPhrasesASentenceTwice) {
  const std::string rules = TwoChunkRules();
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Component c(heap);
        c.env.files.Add("pandp/enu", rules);
        TAMR_ERROR e = c.Open();
        if (e != 0) return e;
        e = c.Run("the dog ran home", TwoChunkWords());
        const std::vector<kxtest::FeWord> words = c.env.Words();
        for (size_t i = 1; i < words.size(); ++i)
          EXPECT_FALSE(words[i].type == WORD_PHRASE && words[i - 1].type == WORD_PHRASE) << c.Shown();
        size_t phrases = 0;
        for (const kxtest::FeWord &w : words) phrases += w.type == WORD_PHRASE;
        EXPECT_LE(phrases, 2u) << c.Shown();
        return e;
      },
      100000, true);
}

// CRF phrasing without its labeller: the words that ask for it are split,
// present silences are external and kept, and the phrase records come
// from the silences (priority 1 after a pause, "Y" for a question).
TEST(PhrasingProcess, CrfPhraseRecords) {
  kxtest::TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open("statbnd_include\tcrf\n"), 0u);
  std::vector<kxtest::FeWord> words = {phrtest::Word(0, 4, 40), phrtest::Word(5, 7, 20), phrtest::Word(8, 11)};
  // The write-back gives every word an NLU string with its part of speech,
  // which the split divides.
  for (kxtest::FeWord &w : words) w.pos = "NN";
  words[0].phon = "AB{SEP2}CD";
  words[0].hasPhon = true;
  ASSERT_EQ(c.Run("abcd ef gh?", words), 0u);
  EXPECT_EQ(c.env.Text(), "ab cd ef gh?");
  // The split word's silence moves to its second half; the first gets priority 3.
  // The first record is the write-back's (it takes the first word's
  // silence, none); the external silences open the others.
  EXPECT_EQ(c.Shown(), "|P0/0(0-5) abx cd:40x |P1/40(6-8) ef:20x |Y1/20(9-12) gh?");
  EXPECT_EQ(c.env.Words()[1].priority, 3);
}

// The NLU part-of-speech map that runs after the CRF and PandP methods.
TEST(PhrasingProcess, NluPartOfSpeechMap) {
  kxtest::TestHeap heap;
  Component c(heap, 5);
  ASSERT_EQ(c.Open("statbnd_include\tCRF\nnluposmap\tyes\nnluposmapcounter\t3\nnluposmap0\tNN|NNS\tN\nnluposmap2\tVB\tV\n"), 0u);
  ASSERT_NE(c.Record()->nluPosMap, nullptr);
  struct Case {
    const char *what, *pos, *nlu;
    bool hasNlu;
    const char *after;
  } cases[] = {
      {"mapped", "XY", "POS:NNS;K:v", true, "N"},
      {"mapped, second source", "XY", "POS:VB", true, "V"},
      {"unmapped", "XY", "POS:JJR", true, "J"},
      {"no POS item", "XY", "K:v", true, ""},
      {"empty NLU", "XY", "", true, "X"},
      {"one-character tag", "Q", "POS:NN", true, "Q"},
      {"no NLU", "XY", "", false, "XY"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    kxtest::FeWord w = phrtest::Word(0, 2);
    w.pos = k.pos;
    w.nlu = k.nlu;
    w.hasNlu = k.hasNlu;
    kxtest::FeWord u = w;
    u.from = 3;
    u.to = 5;
    // The pass alone: the methods' write-backs put each word's part of
    // speech into its NLU string before it runs.
    ASSERT_EQ(c.Sentence("ab cd", {w, u}), 0u);
    PhrasingSentence s = c.Passes();
    ASSERT_EQ(hlp_setNLUPOSMappings(&s), 0u);
    for (const kxtest::FeWord &r : c.env.Words()) {
      if (phrasing_loc_IsRealWord(r.type)) {
        EXPECT_EQ(r.pos, k.after);
      }
    }
  }
  // Through the CRF method: the write-back's POS item is mapped.
  kxtest::FeWord v = phrtest::Word(0, 2);
  v.pos = "NNS";
  ASSERT_EQ(c.Run("ab", {v}), 0u);
  EXPECT_EQ(c.env.Words()[1].pos, "N");
  // Off: nothing changes.
  ASSERT_EQ(c.Change("statbnd_include\tCRF\nnluposmap\tno\n"), 0u);
  EXPECT_EQ(c.Record()->nluPosMap, nullptr);
  kxtest::FeWord w = phrtest::Word(0, 2);
  w.pos = "XY";
  w.nlu = "POS:NN";
  w.hasNlu = true;
  ASSERT_EQ(c.Run("ab", {w}), 0u);
  for (const kxtest::FeWord &r : c.env.Words()) {
    if (phrasing_loc_IsRealWord(r.type)) {
      EXPECT_EQ(r.pos, "XY");
    }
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
  EXPECT_EQ(c.Record()->accPhrKb, nullptr);
  EXPECT_EQ(c.PrmigActive(), 1);
  // CRF and the NLU map follow their switches too; rule data that appears
  // is found.
  ASSERT_EQ(c.Change("statbnd_include\tCRF\nnluposmap\tyes\nnluposmapcounter\t1\nnluposmap0\tA\tB\n"), 0u);
  EXPECT_EQ(c.Record()->useCrf, 1u);
  EXPECT_NE(c.Record()->nluPosMap, nullptr);
  c.env.files.Add("pandp/enu", PlainRules());
  ASSERT_EQ(c.Change(""), 0u);
  EXPECT_EQ(c.Record()->useCrf, 0u);
  EXPECT_EQ(c.Record()->nluPosMap, nullptr);
  EXPECT_EQ(c.Record()->usePandP, 1u);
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
        c.env.files.Add("pandp/enu", PlainRules());
        TAMR_ERROR e = c.OpenEnvironment(
            "mosynt_usemosynt\tyes\nstatbnd_include\tCRF\nnluposmap\tyes\nnluposmapcounter\t2\n"
            "nluposmap0\tNN|NNS\tN\nnluposmap1\tVB\tV\n");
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
