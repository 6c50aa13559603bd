// The part-of-speech component: its interface and handles, the switches
// that choose the sentence steps, rule-grammar tagging (the three layers
// it builds and the write-back of the grammar's choice), the morpho-syntax
// step, and fault sweeps.
#include "frontend/tagging/pos.h"
#include "frontend/tagging/pos_local.h"
#include "statcomp_fixture.h"
#include "tools/mosynt_grammar_builder.h"
#include "tagging_fixture.h"

namespace {

using kxtest::FakeDepes;
using kxtest::FeWord;
using tagtest::Word;

constexpr const char *kModule = "partofspeech";

// With "usecompound" on the component loads the compound rules: an empty
// rule file is there for it.
struct PosComponent : tagtest::Component {
  explicit PosComponent(kxtest::TestHeap &heap) : Component(heap, &tts_kx_fe_pos_GetInterface) {
    env.files.Add("enu/statcomp", tagtest::CompoundImage(""));
  }
  FePosObject *Object() const { return Record<FePosObject>(); }
};

// A module that keeps the three layers it was given and answers with the
// given output layers 1 and 2.
struct Grammar {
  std::string in[3];
  int runs = 0;
  void Answer(FakeDepes &depes, const std::string &pos, const std::string &cgn) {
    depes.AddModule(kModule, [this, pos, cgn](FakeDepes &d) -> TAMR_ERROR {
      for (unsigned i = 0; i < 3; ++i) in[i] = d.Layer(i);
      ++runs;
      d.SetLayer(1, pos);
      d.SetLayer(2, cgn);
      return 0;
    });
  }
  // Echoes the layers: every column keeps all its readings.
  void Echo(FakeDepes &depes) {
    depes.AddModule(kModule, [this](FakeDepes &d) -> TAMR_ERROR {
      for (unsigned i = 0; i < 3; ++i) in[i] = d.Layer(i);
      ++runs;
      return 0;
    });
  }
};

// Words as "text/POS/CGN", readings of one stretch joined by "|".
std::string Shown(const kxtest::FrontEndEnv &env) {
  const std::string text = env.Text();
  std::string out;
  int lastFrom = -1;
  for (const FeWord &w : env.Words()) {
    if (!pos_loc_TakesPart(w.type)) continue;
    if (!out.empty()) out += w.from == lastFrom ? "|" : " ";
    out += text.substr(w.from, w.to - w.from) + "/" + w.pos + "/" + w.cgn;
    lastFrom = w.from;
  }
  return out;
}

TEST(PosInterface, VersionsSlotsAndHandles) {
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_fe_pos_GetInterface(0, &table), 0u);
  const IFePos *t = static_cast<const IFePos *>(table);
  EXPECT_EQ(t->pfClassOpen, nullptr);
  EXPECT_EQ(t->pfResourceLoad, nullptr);
  EXPECT_EQ(t->pfObjReopen, &tts_kx_fe_pos_ObjReopen);
  EXPECT_EQ(t->pfProcess, &tts_kx_fe_pos_Process);
  EXPECT_EQ(tts_kx_fe_pos_GetInterface(1, &table), 0u);
  EXPECT_EQ(tts_kx_fe_pos_GetInterface(2, &table), 0x89e02001u);
  EXPECT_EQ(table, nullptr);

  kxtest::TestHeap heap;
  PosComponent c(heap);
  ASSERT_EQ(c.OpenEnvironment(), 0u);
  EXPECT_EQ(tts_kx_fe_pos_ObjOpen(KX_HSAFE{}, c.env.Handle(), nullptr), 0x89e02007u);
  ASSERT_EQ(c.OpenComponent(), 0u);
  int object = 0;
  const KX_HSAFE wrong{&object, 1}, null{nullptr, KX_POS_CHECK};
  TAMR_U32 result = 0;
  EXPECT_EQ(tts_kx_fe_pos_ObjClose(wrong), 0x89e02008u);
  EXPECT_EQ(tts_kx_fe_pos_ObjClose(null), 0u);
  EXPECT_EQ(tts_kx_fe_pos_ObjReopen(wrong), 0x89e02008u);
  EXPECT_EQ(tts_kx_fe_pos_ObjReopen(null), 0x89e02006u);
  EXPECT_EQ(tts_kx_fe_pos_Process(wrong, c.env.Db(), &result), 0x89e02008u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(tts_kx_fe_pos_ProcessStart(wrong, KX_HSAFE{}), 0x89e02008u);
  EXPECT_EQ(tts_kx_fe_pos_ProcessEnd(null), 0x89e02008u);
  EXPECT_EQ(tts_kx_fe_pos_ProcessStart(c.h, KX_HSAFE{}), 0u);
  EXPECT_EQ(tts_kx_fe_pos_ProcessEnd(c.h), 0u);
}

// Which steps a sentence goes through, by the statistical tagger (only
// active in corpus-alignment mode here) and the morpho-syntax switches.
TEST(PosProcess, StepsOverTheSwitches) {
  struct Case {
    const char *fecfg;
    kxtest::FrontEndEnv::Params params;
    bool statPos, mosynt, symTab;
    bool grammar, syntax;
  } cases[] = {
      {"", {}, false, false, false, true, false},
      {"mosynt_usemosynt\tyes\n", {}, false, true, true, false, true},
      {"mosynt_usemosynt\tYES\nstathmogrph_fepos_mosyntoff\tyes\n", {}, false, true, false, false, false},
      {"mosynt_usemosynt\tyes\nusecompound\tyes\n", {}, false, false, false, true, false},
      {"mosynt_usemosynt\tyes\nmosynt_usepkupos\tyes\n", {}, false, false, false, true, false},
      {"", {{"statpos_do_corpus_alignment", "1"}}, true, false, false, false, false},
      {"mosynt_usemosynt\tyes\n", {{"statpos_do_corpus_alignment", "1"}}, true, true, true, false, true},
      {"", {{"statpos_do_corpus_alignment", "2"}}, false, false, false, true, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.fecfg) + (k.params.empty() ? "" : " alignment " + k.params[0].second));
    kxtest::TestHeap heap;
    PosComponent c(heap);
    ASSERT_EQ(c.Open(k.fecfg, k.params), 0u);
    EXPECT_EQ(c.Object()->statPosActive != 0, k.statPos);
    EXPECT_EQ(c.Object()->statPosRulesOnly != 0, k.statPos);
    EXPECT_EQ(c.Object()->useMosynt != 0, k.mosynt);
    EXPECT_EQ(c.Object()->symTab != nullptr, k.symTab);
    Grammar g;
    g.Echo(c.env.depes);
    // Corpus alignment reads each word's reference items.
    std::vector<FeWord> words{Word(0, 1, "d"), Word(2, 3, "n")};
    words[0].nlu = "POS:d;PHR:O";
    words[1].nlu = "POS:n;PHR:O";
    ASSERT_EQ(c.Run("a b", words, {kxtest::FeMarker(MARKER_WORD, 0), kxtest::FeMarker(MARKER_WORD, 2)}), 0u);
    EXPECT_EQ(g.runs, k.grammar ? 1 : 0);
    EXPECT_EQ(!c.env.Syntax().empty(), k.syntax);
  }
}

TEST(PosOpen, ReopenFollowsTheSwitches) {
  kxtest::TestHeap heap;
  PosComponent c(heap);
  ASSERT_EQ(c.Open(), 0u);
  EXPECT_EQ(c.Object()->useMosynt, 0u);
  ASSERT_EQ(c.Change("mosynt_usemosynt\tyes\n"), 0u);
  EXPECT_EQ(c.Object()->useMosynt, 1u);
  EXPECT_NE(c.Object()->symTab, nullptr);
  ASSERT_EQ(c.Change("mosynt_usemosynt\tyes\n"), 0u);
  EXPECT_NE(c.Object()->symTab, nullptr);
  ASSERT_EQ(c.Change("mosynt_usemosynt\tyes\nusecompound\tyes\n"), 0u);
  EXPECT_EQ(c.Object()->useStatComp, 1u);
  EXPECT_EQ(c.Object()->useMosynt, 0u);
  EXPECT_EQ(c.Object()->symTab, nullptr);
  ASSERT_EQ(c.Change("mosynt_usemosynt\tno\nusecompound\tYe\n"), 0u);
  EXPECT_EQ(c.Object()->useStatComp, 0u);
}

// The three layers of rule-grammar tagging for one sentence each.
TEST(PosGrammar, LayersOfColumns) {
  const std::string cut9(9, 'p');
  struct Case {
    const char *name;
    std::string text;
    std::vector<FeWord> words;
    std::string l0, l1, l2;
  } cases[] = {
      {"readings by priority, padding to the widest layer",
       "a live show",
       {Word(0, 1, "d", "x", 0), Word(2, 6, "v", "1", 1), Word(2, 6, "j", "2", 5), Word(7, 11, "n", "", 0)},
       "a live show", "d j\\v~ n~~~", "x 2\\1~ ~~~~"},
      {"a value standing already is emptied, wider readings pad the text",
       "x y",
       {Word(0, 1, "n", "a", 3), Word(0, 1, "n", "b", 2), Word(0, 1, "n", "a", 9), Word(2, 3, "v", "c")},
       "x~~ y", "n~~ v", "a\\b c"},
      {"an emptied value sorted first leaves the next value first",
       "ab",
       {Word(0, 2, "n", "a", 1), Word(0, 2, "n", "b", 7)},
       "ab~", "n~~", "b\\a"},
      {"words of other types take no part",
       "to 5 go",
       {Word(0, 2, "t", "", 0), Word(3, 4, "", "", 0, WORD_USER_TN), Word(3, 4, "q", "", 0, WORD_CROSSTOKEN),
        Word(5, 7, "v", "", 0, WORD_USER)},
       "to 5 go", "t~ q v~", "~~ ~ ~~"},
      {"a character before the column, not a blank",
       "l'ami",
       {Word(0, 1, "d"), Word(2, 5, "n")},
       "l'ami", "d n~~", "~ ~~~"},
      {"no word takes part", "hm", {Word(0, 2, "", "", 0, WORD_USER_TN)}, "", "", ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    PosComponent c(heap);
    ASSERT_EQ(c.Open(), 0u);
    Grammar g;
    g.Echo(c.env.depes);
    ASSERT_EQ(c.Run(k.text, k.words), 0u);
    EXPECT_EQ(g.runs, 1);
    EXPECT_EQ(g.in[0], k.l0);
    EXPECT_EQ(g.in[1], k.l1);
    EXPECT_EQ(g.in[2], k.l2);
  }
}

// Ten readings of nine bytes at most per column; longer values are cut,
// further readings left out, and the layers grow past their first size.
TEST(PosGrammar, CandidateLimitsAndGrowth) {
  kxtest::TestHeap heap;
  PosComponent c(heap);
  ASSERT_EQ(c.Open(), 0u);
  Grammar g;
  g.Echo(c.env.depes);
  std::vector<FeWord> words;
  std::string expected;
  for (int column = 0; column < 3; ++column) {
    for (int i = 0; i < 12; ++i) {
      const std::string pos = std::string(1, (char)('a' + i)) + "0123456789";
      words.push_back(Word((TAMR_U16)(column * 2), (TAMR_U16)(column * 2 + 1), pos, "", 20 - i));
    }
  }
  ASSERT_EQ(c.Run("x y z", words), 0u);
  std::string column;
  for (int i = 0; i < 10; ++i) column += (i ? "\\" : "") + std::string(1, (char)('a' + i)) + "01234567";
  EXPECT_EQ(g.in[1], column + " " + column + " " + column);
  EXPECT_EQ(g.in[0], "x" + std::string(98, '~') + " y" + std::string(98, '~') + " z" + std::string(98, '~'));
  EXPECT_EQ(g.in[2], std::string(99, '~') + " " + std::string(99, '~') + " " + std::string(99, '~'));
}

// The grammar's choice written back: a token contained in a reading's POS
// (or "*" on either side) chooses it; a column nothing matched keeps its
// readings, each cut to its first alternative.
TEST(PosGrammar, WriteBack) {
  struct Case {
    const char *name;
    std::vector<FeWord> words;  // over "a b c"
    std::string pos, cgn;       // output layers 1 and 2
    std::string shown;
  } cases[] = {
      {"both readings contain the token",
       {Word(0, 1, "N\\V", "x\\y"), Word(0, 1, "N", "z"), Word(2, 3, "d"), Word(4, 5, "v")},
       "N~~ d v", "q~~ 1 2", "a/N/q|a/N/q b/d/1 c/v/2"},
      {"readings without the token are deleted",
       {Word(0, 1, "V", "1"), Word(0, 1, "J", "2"), Word(0, 1, "N", "3"), Word(2, 3, "d"), Word(4, 5, "v")},
       "N d v", "3 1 2", "a/N/3 b/d/1 c/v/2"},
      {"no reading contains the token",
       {Word(0, 1, "V\\N", "1\\2"), Word(0, 1, "J", "3"), Word(2, 3, "d"), Word(4, 5, "v")},
       "X d v", "9 1 2", "a/V/1|a/J/3 b/d/1 c/v/2"},
      {"a chosen \"*\" and a reading \"*\"",
       {Word(0, 1, "V", "1"), Word(0, 1, "J", "2"), Word(2, 3, "*"), Word(2, 3, "D"), Word(4, 5, "v")},
       "* Q v", "s t u", "a/*/s|a/*/s b/Q/t c/v/u"},
      {"fewer tokens than columns leave the last columns unmatched",
       {Word(0, 1, "n"), Word(2, 3, "V\\N", "1\\2"), Word(2, 3, "J", "3"), Word(4, 5, "v\\w")},
       "n", "k", "a/n/k b/V/1|b/J/3 c/v/"},
      {"a missing CGN token leaves its column unmatched",
       {Word(0, 1, "n\\m", "c\\d"), Word(2, 3, "d")},
       "n d", "c", "a/n/c b/d/"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    PosComponent c(heap);
    ASSERT_EQ(c.Open(), 0u);
    Grammar g;
    g.Answer(c.env.depes, k.pos, k.cgn);
    ASSERT_EQ(c.Run("a b c", k.words), 0u);
    EXPECT_EQ(Shown(c.env), k.shown);
  }
}

// More readings of one stretch than the pending list holds: those past it
// are kept as unmatched readings, never written past the list.
TEST(PosGrammar, PendingLimit) {
  kxtest::TestHeap heap;
  PosComponent c(heap);
  ASSERT_EQ(c.Open(), 0u);
  Grammar g;
  g.Answer(c.env.depes, "N", "k");
  std::vector<FeWord> words;
  for (int i = 0; i < 130; ++i) words.push_back(Word(0, 1, "V\\W", "1\\2"));
  words.push_back(Word(0, 1, "N", "3"));
  ASSERT_EQ(c.Run("a", words), 0u);
  const std::vector<FeWord> left = c.env.Words();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].pos, "V");
  EXPECT_EQ(left[0].cgn, "1");
  EXPECT_EQ(left[2].pos, "N");
  EXPECT_EQ(left[2].cgn, "k");
}

TEST(PosGrammar, SentenceEdgesAndFailures) {
  kxtest::TestHeap heap;
  PosComponent c(heap);
  ASSERT_EQ(c.Open(), 0u);
  Grammar g;
  g.Echo(c.env.depes);
  // An empty text: nothing runs.
  ASSERT_EQ(c.Run("", {Word(0, 0, "n")}), 0u);
  EXPECT_EQ(g.runs, 0);
  // A word that ends before it starts.
  EXPECT_EQ(c.Run("ab", {Word(0, 1, "d"), Word(2, 1, "n")}), 0x89e03eb1u);
  EXPECT_EQ(g.runs, 0);
  // The grammar's failure, and a grammar without the module.
  c.env.depes.FailExec(0x89702014u);
  EXPECT_EQ(c.Run("ab", {Word(0, 2, "n")}), 0x89702014u);
  c.env.depes.FailExec(0);
  kxtest::TestHeap heap2;
  PosComponent bare(heap2);
  ASSERT_EQ(bare.Open(), 0u);
  EXPECT_EQ(bare.Run("ab", {Word(0, 2, "n")}), KX_DEPES_ERR_NOT_FOUND);
}

// The morpho-syntax step keeps the readings on the parse, writes the
// chosen reading and the tree, and drops the readings off the tree: the
// grammar S -> PRON VP, VP -> V ADV takes the verb reading, although the
// adjective is cheaper.
TEST(PosMosynt, ReadingsOffTheTreeAreDropped) {
  kxtest::TestHeap heap;
  PosComponent c(heap);
  c.mosyntTables.phones = {"a", "#", "_"};
  c.mosyntTables.constituents = {"S", "PRON", "V", "N", "ADJ", "ADV", "VP"};
  c.mosyntTables.graphemes = {"a", "#"};
  kxtools::SGramSpec grammar;
  grammar.startCons = 1;
  grammar.rules = {kxtools::MakeRule(1, 2, 7, 1), kxtools::MakeRule(7, 3, 6, 1)};
  c.env.files.Add("mosynt_sgram_enu", kxtools::BuildSGramFile(grammar));
  ASSERT_EQ(c.Open("mosynt_usemosynt\tyes\n"), 0u);
  ASSERT_EQ(c.Run("They live here.", {Word(0, 4, "PRON", "", 1), Word(5, 9, "V\\N", "", 2), Word(5, 9, "ADJ", "", 1),
                                      Word(10, 15, "ADV", "", 0)}),
            0u);
  EXPECT_EQ(Shown(c.env), "They/PRON()/ live/V()/ here./ADV()/");
  EXPECT_EQ(c.env.Syntax(), "S()[PRON()<0,5>,VP()[V()<5,10>,ADV()<10,16>]]");
  // An empty text is left alone.
  ASSERT_EQ(c.Run("", {}), 0u);
  EXPECT_EQ(c.env.Syntax(), "");
}

// A morpho-syntax step that fails midway is reported, and the sentence
// keeps its readings for no later step to speak them all unnoticed.
TEST(PosMosynt, AFailingStepIsReported) {
  kxtest::TestHeap heap;
  PosComponent c(heap);
  ASSERT_EQ(c.Open("mosynt_usemosynt\tyes\n"), 0u);
  ASSERT_EQ(c.Sentence("a live show", {Word(0, 1, "D"), Word(2, 6, "V", "", 2), Word(2, 6, "ADJ", "", 1)}), 0u);
  heap.FailAt(1);
  TAMR_U32 result = 0;
  EXPECT_EQ(c.t->pfProcess(c.h, c.env.Db(), &result), KX_POS_ERR_NO_MEMORY);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(c.env.Words().size(), 3u);
  EXPECT_EQ(c.env.Syntax(), "");
}

// Compound detection inside Process: user markup with wide scope, then the
// search over the rules, before the rule grammar. ProcessStart refreshes
// the compound settings.
TEST(PosCompound, ProcessDecidesAndWritesCompounds) {
  const std::string rules = tagtest::CompoundImage(
      "regex any .\ncrule COMPOUND_2 lex\nctypes 0 0\ncword | ORT=any |\ncword | ORT=any |\n"
      "cfilter ALGO_INLEXICON NN\ncprom MATCHED_ALGO_INLEXICON\n");
  const std::string fecfg = "usecompound\tyes\n[lex]\nice cream\tNN|SL|ajs krim|\n";
  struct Case {
    kxtest::FrontEndEnv::Params params;
    std::string first, second, phon;
  } cases[] = {
      {{}, "POS:n;S_COMP:SL;S_COMPPOS:NN", "POS:n;E_COMP:SL;E_COMPPOS:NN", "ajs"},
      {{{"statcompwidescope", "0"}}, "POS:n;COMP:B-SL;COMPPOS:B-NN", "POS:n;COMP:I-SL;COMPPOS:I-NN", "ajs"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.first);
    kxtest::TestHeap heap;
    PosComponent c(heap);
    c.env.files.Add("enu/statcomp", rules);
    ASSERT_EQ(c.Open(fecfg, k.params), 0u);
    ASSERT_EQ(c.Object()->useStatComp, 1u);
    ASSERT_EQ(tts_kx_fe_pos_ProcessStart(c.h, KX_HSAFE{}), 0u);
    Grammar g;
    g.Answer(c.env.depes, "n n", "");
    std::vector<FeWord> words = {Word(0, 3, "n"), Word(4, 9, "n")};
    for (FeWord &w : words) {
      w.nlu = "POS:n";
      w.hasNlu = true;
      w.phon = "x";
      w.hasPhon = true;
    }
    ASSERT_EQ(c.Run("ice cream", words), 0u);
    const std::vector<FeWord> out = c.env.Words();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].nlu, k.first);
    EXPECT_EQ(out[1].nlu, k.second);
    EXPECT_EQ(out[0].phon, k.phon);
  }
  // Without its rule file the component does not open.
  kxtest::TestHeap heap;
  PosComponent c(heap);
  c.env.files.Add("enu/statcomp", "");
  EXPECT_NE(c.Open(fecfg), 0u);
  EXPECT_EQ(c.h.pHandleData, nullptr);
}

TEST(PosFaults, OpenAndReopen) {
  for (const char *fecfg : {"", "mosynt_usemosynt\tyes\n", "usecompound\tyes\n"}) {
    SCOPED_TRACE(fecfg);
    kxtest::FaultSweep(
        [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
          PosComponent c(heap);
          TAMR_ERROR e = c.OpenEnvironment(fecfg);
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
}

// A failure inside either step is reported: the morpho-syntax step's, too,
// so that no sentence reaches the back end with all its readings.
TEST(PosFaults, ProcessOfASentence) {
  for (const char *fecfg : {"", "mosynt_usemosynt\tyes\n"}) {
    SCOPED_TRACE(fecfg);
    kxtest::FaultSweep(
        [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
          PosComponent c(heap);
          TAMR_ERROR e = c.Open(fecfg);
          if (e != 0) return e;
          Grammar g;
          g.Answer(c.env.depes, "d n~~~~~~~~~~~~ v", "1 2 3");
          std::vector<FeWord> words = {Word(0, 1, "d"), Word(2, 6, "N", "", 1)};
          for (int i = 0; i < 12; ++i) words.push_back(Word(2, 6, "x" + std::to_string(i), "", 0));
          words.push_back(Word(7, 11, "v"));
          return c.Run("a live show", words);
        },
        100000, true);
  }
}

}  // namespace
