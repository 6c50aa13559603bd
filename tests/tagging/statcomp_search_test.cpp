// Compound search and decision over a table of sentences: runs and their
// shrinking, hyphenated groups, filters, the three lexicon algorithms, the
// POS and PROM lists and the compound IGTree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statcomp_fixture.h"

namespace {

using kxtest::FeWord;
using tagtest::CompoundRig;
using tagtest::CWord;
using tagtest::CWords;

// An open or hyphenated rule of n words accepting any word, with the
// filter, POS and PROM lines given.
std::string AnyRule(const std::string &label, int n, const std::string &lists, const char *types = nullptr) {
  // With n = 2 and types "1" this gives a "crule" line, "ctypes 1 1", two lines "cword | ORT=any
  // |" and then the lists as they stand. The lists must therefore bring their own line ends, and
  // the caller must define the regex "any" in front of the rule.
  std::string s = "crule " + label + " lex\nctypes";
  for (int i = 0; i < n; ++i) s += types != nullptr ? std::string(" ") + types : " 0";
  s += "\n";
  for (int i = 0; i < n; ++i) s += "cword | ORT=any |\n";
  return s + lists;
}

// Most cases need a rule that simply succeeds: this filter passes for words outside tokens, and
// the default gives SL. A compound formed through it therefore shows as B-SL followed by I-SL.
constexpr const char *kPass = "cfilter FILTER_BLOCK_ACROSS_TOKEN_BOUNDARIES\ncprom SETDEFAULT SL\n";

struct Case {
  const char *name;
  std::string rules;
  std::string text;
  std::string dictionaries;
  // The expected marks, one per word and separated by blanks: "-" for a word outside any compound,
  // else B- or I- and the prominence.
  const char *comps;
};

// Each case gets its own heap and rig, so neither rules nor sentence data carry over from one case
// to the next.
void RunCases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TestHeap heap;
    CompoundRig r(heap);
    // The two regexes come with every case because AnyRule refers to "any" and some rules to "nn";
    // a case adds only the regexes of its own.
    ASSERT_EQ(r.OpenAndLoad("regex any .\nregex nn ^NN$\n" + c.rules, c.dictionaries), 0u);
    ASSERT_EQ(r.Build(c.text, CWords(c.text)), 0u);
    // The start value is neither 0 nor 1, so the check below also shows that the call sets the
    // flag itself.
    TAMR_U32 changed = 9;
    ASSERT_EQ(tts_kx_statcomp_processCompounds(&r.model, &changed), 0u);
    EXPECT_EQ(r.Comps(), c.comps);
    // The flag must be 1 exactly when a compound was formed, and each formed compound has one B
    // mark, so the expected value follows from the marks.
    EXPECT_EQ(changed, std::string(c.comps).find('B') != std::string::npos ? 1u : 0u);
  }
}

TEST(StatCompSearch, RunsAndTheirLimits) {
  // In "ab cd, ef gh" the three-word rule would have to reach past the comma after "cd", so the
  // run stops at two words and the search goes on with "ef gh". A comma on the last word of a run
  // does no harm, but "ab," as the first word cannot start one. In "ab ba bb cd" the rule wants
  // two words beginning with b, so the search moves past "ab" and takes "ba bb".
  RunCases({
      {"window 1 forms nothing", AnyRule("COMPOUND_1", 1, kPass), "ab cd", "", "- -"},
      {"two words", AnyRule("COMPOUND_2", 2, kPass), "ab cd ef", "", "B-SL I-SL -"},
      {"longest run first", AnyRule("COMPOUND_2", 2, kPass) + AnyRule("COMPOUND_3", 3, kPass), "ab cd ef gh", "",
       "B-SL I-SL I-SL -"},
      {"a comma word ends the run", AnyRule("COMPOUND_2", 2, kPass) + AnyRule("COMPOUND_3", 3, kPass), "ab cd, ef gh",
       "", "B-SL I-SL B-SL I-SL"},
      {"a comma word never starts one", AnyRule("COMPOUND_2", 2, kPass), "ab, cd ef", "", "- B-SL I-SL"},
      {"the membership rules decide",
       "regex b ^b\ncrule COMPOUND_X lex\nctypes 0 0\ncword | ORT=b |\ncword | ORT=b |\n" + std::string(kPass),
       "ab ba bb cd", "", "- B-SL I-SL -"},
      {"extra rules over the whole run",
       "regex pair ^NN NN$\ncrule COMPOUND_X lex\nctypes 0 0\ncword | ORT=nn |\ncword | |\ncextra | POS=pair |\n" +
           std::string(kPass),
       "ab cd", "", "B-SL I-SL"},
  });
}

// A group is the words joined by "_" in the text. Its rule must cover all of its words: with a
// two-word rule "ab_cd_ef" gets no mark at all, rather than a compound "ab cd" with "ef" left
// over. Open rules do not step in for a group without a fitting rule.
TEST(StatCompSearch, HyphenatedGroupsAreWholeOrNotAtAll) {
  // The hyphenated rules carry type 1 for each word, the open ones the default type 0.
  const std::string hyphen3 = AnyRule("HYPHEN_3", 3, kPass, "1");
  const std::string hyphen2 = AnyRule("HYPHEN_2", 2, kPass, "1");
  const std::string open2 = AnyRule("COMPOUND_2", 2, kPass);
  RunCases({
      {"the whole group", hyphen3 + open2, "x ab_cd_ef", "", "- B-SL I-SL I-SL"},
      {"no rule for the whole group: none of it", hyphen2 + open2, "ab_cd_ef x", "", "- - - -"},
      {"an open rule never takes a group word", open2, "x ab_cd", "", "- - -"},
      {"group then open run", AnyRule("HYPHEN_2", 2, kPass, "1") + open2, "ab_cd ef gh", "", "B-SL I-SL B-SL I-SL"},
      {"single letters are an abbreviation",
       AnyRule("HYPHEN_3", 3, "cfilter FILTER_NO_TOKEN_NO_ABBREVIATION\ncprom SETDEFAULT SL\n", "1"), "U_S_A", "",
       "- - -"},
      {"words pass the abbreviation filter",
       AnyRule("HYPHEN_2", 2, "cfilter FILTER_NO_TOKEN_NO_ABBREVIATION\ncprom SETDEFAULT SL\n", "1"), "ab_cd", "",
       "B-SL I-SL"},
      // With an empty ending (a trailing comma) every last word would count
      // as an abbreviation.
      {"an empty ending counts nothing",
       AnyRule("HYPHEN_2", 2, "cfilter FILTER_NO_TOKEN_NO_ABBREVIATION\ncprom SETDEFAULT SL\n", "1"), "xy_ab",
       "compoundabbrendingstrip\ts,\n", "B-SL I-SL"},
  });
}

TEST(StatCompSearch, AbbreviationEndingsCutTheLastWord) {
  // The ending cuts "zs" to "z", which counts twice (the cut and its one
  // letter): every group word counts as a letter.
  const std::string rule =
      AnyRule("HYPHEN_2", 2, "cfilter FILTER_NO_TOKEN_NO_ABBREVIATION\ncprom SETDEFAULT SL\n", "1");
  // The first case is the control: the same rule and words form a compound when no endings are
  // loaded. In the second the matching ending is the second of the list "t,s", so the search must
  // go past the first. In "sz" the ending stands at the very start, cutting would leave nothing,
  // and the compound is formed.
  RunCases({{"no ending", rule, "xy_zs", "", "B-SL I-SL"},
            {"ending s", rule, "xy_zs", "compoundabbrendingstrip\tt,s\n", "- -"},
            {"ending at the first character does not count", rule, "xy_sz", "compoundabbrendingstrip\ts\n",
             "B-SL I-SL"}});
}

TEST(StatCompSearch, FilterLists) {
  // The key is the whole run, the value its fields, each closed by a bar: the first is compared
  // with the argument of the algorithm, the second is the prominence.
  const std::string lex = "[lex]\nab cd\tNN|SL|\n";
  // A rule needs some filter or algorithm to succeed; a PROM list alone forms nothing. Where the
  // rule succeeds but no PROM line yields a value, the prominence is LS. That is why the expected
  // marks switch from SL to LS in the cases without a usable PROM line.
  RunCases({
      {"no filters fails", AnyRule("COMPOUND_2", 2, "cprom SETDEFAULT SL\n"), "ab cd", "", "- -"},
      {"ELSE_IGNORE turns success into failure",
       AnyRule("COMPOUND_2", 2, "cfilter FILTER_BLOCK_ACROSS_TOKEN_BOUNDARIES\ncfilter ELSE_IGNORE\n"), "ab cd", "",
       "- -"},
      {"an algorithm without an entry fails", AnyRule("COMPOUND_2", 2, "cfilter ALGO_INLEXICON NN\n"), "ab cd", "",
       "- -"},
      {"an algorithm with an entry succeeds",
       AnyRule("COMPOUND_2", 2, "cfilter ALGO_INLEXICON NN\ncprom MATCHED_ALGO_INLEXICON\n"), "ab cd", lex,
       "B-SL I-SL"},
      {"the argument must match the first field", AnyRule("COMPOUND_2", 2, "cfilter ALGO_INLEXICON JJ\n"), "ab cd",
       lex, "- -"},
      {"a passing filter and no entry: the PROM fallback",
       AnyRule("COMPOUND_2", 2,
               "cfilter ALGO_INLEXICON NN\ncfilter FILTER_BLOCK_ACROSS_TOKEN_BOUNDARIES\ncprom MATCHED_ALGO_INLEXICON\n"),
       "ab cd", "", "B-LS I-LS"},
      {"a failing filter ends the list",
       AnyRule("COMPOUND_2", 2, "cfilter FILTER_NO_TOKEN_NO_ABBREVIATION\ncfilter ALGO_INLEXICON NN\n"), "ab cd", lex,
       "- -"},
      {"unknown filters are skipped",
       AnyRule("COMPOUND_2", 2, "cfilter FILTER_OTHER\ncfilter FILTER_BLOCK_ACROSS_TOKEN_BOUNDARIES\n"), "ab cd", "",
       "B-LS I-LS"},
  });
}

TEST(StatCompSearch, LexiconAlgorithmsAndTheProminenceList) {
  // This algorithm looks up the first and the last word separately, and the third field is the
  // frequency that settles a conflict. With SL at 7 against SS at 3 the first word wins, with 2
  // against 3 the last word does. At 3 against 3 neither wins and LS results. When both patterns
  // are SS, the frequencies 3 and 9 do not matter.
  const std::string ext = AnyRule("COMPOUND_2", 2, "cfilter ALGO_EXTENDEDLEXMATCH NN\ncprom MATCHED_ALGO_EXTENDEDLEXMATCH\n");
  // Only the first word is looked up here, and its value needs no frequency: "NN|SL" without a
  // second bar is enough.
  const std::string first =
      AnyRule("COMPOUND_2", 2, "cfilter ALGO_EXTENDEDFIRSTWORDLEXMATCH NN\ncprom MATCHED_ALGO_EXTENDEDFIRSTWORDLEXMATCH\n");
  // In the last case the first-word algorithm succeeds and finds SL, but the PROM line asks for
  // the result of ALGO_INLEXICON. That line yields nothing, OTHER yields nothing either, and the
  // default SS decides.
  RunCases({
      {"first word only", ext, "ab cd", "[lex_firstword]\nab\tNN|SL|3\n", "B-SL I-SL"},
      {"last word only", ext, "ab cd", "[lex_lastword]\ncd\tNN|SS|3\n", "B-SS I-SS"},
      {"both, first more frequent", ext, "ab cd", "[lex_firstword]\nab\tNN|SL|7\n[lex_lastword]\ncd\tNN|SS|3\n",
       "B-SL I-SL"},
      {"both, last more frequent", ext, "ab cd", "[lex_firstword]\nab\tNN|SL|2\n[lex_lastword]\ncd\tNN|SS|3\n",
       "B-SS I-SS"},
      {"both, equal frequencies", ext, "ab cd", "[lex_firstword]\nab\tNN|SL|3\n[lex_lastword]\ncd\tNN|SS|3\n",
       "B-LS I-LS"},
      {"both, equal patterns", ext, "ab cd", "[lex_firstword]\nab\tNN|SS|3\n[lex_lastword]\ncd\tNN|SS|9\n",
       "B-SS I-SS"},
      {"first-word lexicon", first, "ab cd", "[lex_firstword]\nab\tNN|SL\n", "B-SL I-SL"},
      {"a cached result of another algorithm is not used",
       AnyRule("COMPOUND_2", 2,
               "cfilter ALGO_EXTENDEDFIRSTWORDLEXMATCH NN\ncprom MATCHED_ALGO_INLEXICON\ncprom OTHER\ncprom SETDEFAULT "
               "SS\n"),
       "ab cd", "[lex_firstword]\nab\tNN|SL\n", "B-SS I-SS"},
  });
}

TEST(StatCompSearch, POSListAndLexiconTranscription) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  // The POS list is walked in order: the unknown line OTHER is logged and skipped, then the first
  // SETDEFAULT gives JJ and the later VB has no effect. The third lexicon field is the
  // transcription, with a blank between the words.
  ASSERT_EQ(r.OpenAndLoad("regex any .\n" + AnyRule("COMPOUND_2", 2,
                                                    "cfilter ALGO_INLEXICON NN\ncpos OTHER x\ncpos SETDEFAULT JJ\ncpos "
                                                    "SETDEFAULT VB\ncprom MATCHED_ALGO_INLEXICON\n"),
                          "[lex]\nab cd\tNN|SL|a.b c|\n"),
            0u);
  // The words start with transcriptions of their own, so that it shows when the lexicon replaces
  // them.
  std::vector<FeWord> words = {CWord(0, 2, "NN", "x"), CWord(3, 5, "NN", "y")};
  TAMR_U32 changed = 0;
  ASSERT_EQ(r.Run("ab cd", words, &changed), 0u);
  EXPECT_EQ(changed, 1u);
  const std::vector<FeWord> out = r.env.Words();
  // The scope parameter is not set here, and the result is written with S_ and E_ items instead of
  // COMP items.
  EXPECT_EQ(out[0].nlu, "POS:NN;S_COMP:SL;S_COMPPOS:JJ");
  EXPECT_EQ(out[1].nlu, "POS:NN;E_COMP:SL;E_COMPPOS:JJ");
  // "a.b c" is divided at the blank, one part for each word; the dot stays inside its part.
  EXPECT_EQ(out[0].phon, "a.b");
  EXPECT_EQ(out[1].phon, "c");
  EXPECT_TRUE(r.env.log.HasText("UNIMPLEMENTED POS rule OTHER x - skip"));
}

TEST(StatCompSearch, LexiconValuesWithoutSeparatorsAreRefused) {
  // The message names the first field whose closing bar is missing: "NN" fails at field 1, "NN|SL"
  // at field 2. The first-word algorithm reads only up to the first bar, so its case leaves that
  // one out.
  struct Case {
    const char *algo, *dict;
    TAMR_U32 message;
  } cases[] = {{"ALGO_INLEXICON", "[lex]\nab cd\tNN\n", KX_STATCOMP_MSG_LEX_FIELD1},
               {"ALGO_INLEXICON", "[lex]\nab cd\tNN|SL\n", KX_STATCOMP_MSG_LEX_FIELD2},
               {"ALGO_EXTENDEDLEXMATCH", "[lex_firstword]\nab\tNN|SL\n", KX_STATCOMP_MSG_LEX_FIELD2},
               {"ALGO_EXTENDEDFIRSTWORDLEXMATCH", "[lex_firstword]\nab\tNN\n", KX_STATCOMP_MSG_LEX_FIELD1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dict);
    kxtest::TestHeap heap;
    CompoundRig r(heap);
    ASSERT_EQ(r.OpenAndLoad("regex any .\n" + AnyRule("COMPOUND_2", 2, std::string("cfilter ") + c.algo + " NN\n"),
                            c.dict),
              0u);
    ASSERT_EQ(r.Build("ab cd", CWords("ab cd")), 0u);
    TAMR_U32 changed = 0;
    // A malformed entry is an error of the whole call and not a failed lookup, and it is logged
    // once.
    EXPECT_EQ(tts_kx_statcomp_processCompounds(&r.model, &changed), 0x89e02000u);
    EXPECT_EQ(r.env.log.CountPublic(c.message), 1u);
  }
}

TEST(StatCompSearch, UserCompoundsAndTokensAreNotSearched) {
  kxtest::TestHeap heap;
  CompoundRig r(heap);
  ASSERT_EQ(r.OpenAndLoad("regex any .\n" + AnyRule("COMPOUND_2", 2, kPass), "", {{"statcompwidescope", "0"}}), 0u);
  std::vector<FeWord> words = CWords("ab cd ef gh 12 34 ij kl");
  words[1].nlu += ";S_COMP:SS+NN";
  words[2].nlu += ";E_COMP:SS+NN";
  // The token covers positions 12 to 17, that is both "12" and "34". It is a further record beside
  // the two words and does not replace them.
  FeWord token;
  token.type = WORD_INT_TN;
  token.from = 12;
  token.to = 17;
  words.push_back(token);
  ASSERT_EQ(r.Build("ab cd ef gh 12 34 ij kl", words), 0u);
  TAMR_U32 changed = 0;
  ASSERT_EQ(tts_kx_statcomp_processCompounds(&r.model, &changed), 0u);
  // ab stands alone before the user's compound; gh before the token.
  EXPECT_EQ(r.Comps(), "- B-SS I-SS - - - B-SL I-SL");
  // The numbers in the log count words from 0, so "cd ef" is words 1 to 2.
  EXPECT_TRUE(r.env.log.HasText("skip user marked compound word \"cd ef\" from word 1 to 2"));
  EXPECT_TRUE(r.env.log.HasText("skip TOK word \"12 34\" from word 4 to 5"));
}

TEST(StatCompSearch, TheModelChoosesTheProminence) {
  struct Case {
    const char *text, *comps;
  } cases[] = {{"ice cream", "B-SL I-SL"}, {"hot dog", "B-LS I-LS"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    kxtest::TestHeap heap;
    CompoundRig r(heap);
    // Both features are tested in order, first word and then second. The class "=" stands for no
    // SL decision here: "hot dog" reaches it and comes out as LS, while "ice cream" gets SL from
    // its own rule.
    const std::vector<uint8_t> tree =
        tagtest::TreeImage("names N1_ORTH N2_ORTH class\ntest 0 1\ndefault =\nrule ice cream SL\nrule hot dog =\n");
    // The name "cm" ties three things together: this file, the "set IGTREE_cm" line and the "cprom
    // IGTREE cm" line. The file must be there before the load.
    r.env.files.Add("cm_igtree", tree.data(), tree.size());
    ASSERT_EQ(r.OpenAndLoad("regex any .\nset IGTREE_cm 1_2\n" +
                            AnyRule("COMPOUND_2", 2, "cfilter FILTER_BLOCK_ACROSS_TOKEN_BOUNDARIES\ncprom IGTREE cm\n")),
              0u);
    ASSERT_EQ(r.Build(c.text, CWords(c.text)), 0u);
    TAMR_U32 changed = 0;
    ASSERT_EQ(tts_kx_statcomp_processCompounds(&r.model, &changed), 0u);
    EXPECT_EQ(r.Comps(), c.comps);
  }
}

// Every allocation of the load (with a model and the feature map) and of a
// sentence with a user compound, a hyphenated group and a lexicon compound
// fails once: the failure is reported and nothing leaks.
TEST(StatCompFaults, LoadAndSentence) {
  const std::vector<uint8_t> tree =
      tagtest::TreeImage("names N1_ORTH N2_CW_ORTH_LEN freq class\ntest 0 1\ndefault =\nrule ab cd SL\n");
  const std::string dictionaries =
      "compoundabbrendingstrip\ts,t\n[lex]\nef gh\tNN|SL|e f|\n[compounds_feature_key]\ncm\t1|freq\n"
      "[compounds_feature_map]\nnumMappings\t1\n0\tF+freq\n[compounds_feature_info]\nab\tcm|3\n";
  const std::string rules = "regex any .\nset IGTREE_cm 1_2\n" +
                            AnyRule("HYPHEN_2", 2, "cfilter FILTER_NO_TOKEN_NO_ABBREVIATION\ncprom IGTREE cm\n", "1") +
                            AnyRule("COMPOUND_2", 2, "cfilter ALGO_INLEXICON NN\ncprom MATCHED_ALGO_INLEXICON\n");
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        // The rig lives inside the callback, so it is torn down on every way out, also after a
        // failed load, before the sweep gets control back.
        CompoundRig r(heap);
        r.env.files.Add("cm_igtree", tree.data(), tree.size());
        TAMR_ERROR e = r.OpenAndLoad(rules, dictionaries, {{"statcompwidescope", "0"}});
        if (e != 0) return e;
        const std::string text = "ab_cd ef gh ij kl";
        std::vector<FeWord> words = CWords(text);
        // Words 4 and 5 are "ij kl", the user compound. "ab_cd" is the group and "ef gh" the run
        // with a lexicon entry, so one sentence goes through all three paths.
        words[4].nlu += ";S_COMP:LS+NN";
        words[5].nlu += ";E_COMP:LS+NN";
        e = r.Run(text, words);
        // The result is checked only when the run succeeded; after a failed allocation only the
        // returned error counts.
        if (e == 0) {
          EXPECT_EQ(r.Nlus()[2], "POS:NN;COMP:B-SL;COMPPOS:B-NN");
        }
        return e;
      },
      100000, true);
}

}  // namespace
