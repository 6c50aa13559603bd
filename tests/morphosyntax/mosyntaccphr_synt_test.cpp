// Accentuation and syntax-driven prosodic phrasing: golden tables over toy
// syntax trees, the domain choice, the method choice, accent patterns,
// rhythmic shift, melting, post-cyclic deletion, phrase types and the
// accent normalisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "accphr_fixture.h"
#include "frontend/morphosyntax/mosyntaccphr_work.h"

namespace {

using aptest::Fixture;
using aptest::Punct;
using Props = std::vector<std::tuple<std::string, std::string, std::string>>;

// Walks the sibling chain in a loop and the children by recursion, so values come out in sentence
// order. Siblings of the starting node are collected as well, which is why callers pass a root
// that stands alone.
void Terminals(const AccNode *n, std::vector<int> &out) {
  for (; n != nullptr; n = n->next) {
    if (n->isTerminal) out.push_back(n->value);
    Terminals(n->firstChild, out);
  }
}
std::vector<int> Terminals(const AccNode *n) {
  std::vector<int> out;
  Terminals(n, out);
  return out;
}
// The index is shared by reference through the whole recursion, so levels are handed out left to
// right whatever the depth. Terminals beyond the end of the list keep the level they had.
void SetTerminals(AccNode *n, const std::vector<int> &levels, size_t &at) {
  for (; n != nullptr; n = n->next) {
    if (n->isTerminal && at < levels.size()) n->value = levels[at++];
    SetTerminals(n->firstChild, levels, at);
  }
}

// Works on the accent tree directly instead of through a full run, so the levels can be read
// before phrasing renumbers them. A matching pattern such as NP(%(1),*) leaves the first word at 1
// and puts the second at 2; without a match both stay at 1.
TEST(Accentuation, PatternMarksTheFirstAccentAndLowersTheOthers) {
  struct Case {
    bool useCorr;
    const char *tree;
    std::vector<int> levels;
  } cases[] = {
      // NP(%(1),*): the NP is the last of its siblings, so it matches.
      {false, "S()[NP()[N()<0,1>,N()<1,2>]]", {1, 2}},
      // A following sibling makes the sequence longer than the pattern.
      {false, "S()[NP()[N()<0,1>,N()<1,2>],V()<2,3>]", {1, 1, 1}},
      // Matched alone, the following sibling does not count.
      {true, "S()[NP()[N()<0,1>,N()<1,2>],V()<2,3>]", {1, 2, 1}},
      // A pattern over an unknown constituent never matches.
      {false, "S()[VP()[N()<0,1>,N()<1,2>]]", {1, 1}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.tree);
    // Both patterns are present in every case, and the constituent in the tree decides which one
    // is tried. The VP pattern names a constituent the symbol table does not know, so the last
    // case stays at 1, 1.
    Props props = {{"NP", "ACCPAT", "NP(%(1),*)"}, {"VP", "ACCPAT", "UNKNOWN(%(1),*)"}};
    if (k.useCorr) props.push_back({"%", "USECORRACCENTUATION", "1"});
    Fixture f(props);
    f.Sentence(k.tree);
    AccPhrWork *w = f.Work();
    AccNode *root = nullptr;
    ASSERT_EQ(tts_kx_mosyntaccphr_GenAccTree(w, f.tree, &root), 0u);
    TAMR_S32 count = 0;
    ASSERT_EQ(tts_kx_mosyntaccphr_Accentuation1(w, root->firstChild, &count), 0u);
    EXPECT_EQ(count, 1);  // the NP counts as one accent
    // The second call starts at S, and the expected levels are those left after both calls.
    ASSERT_EQ(tts_kx_mosyntaccphr_Accentuation1(w, root, &count), 0u);
    EXPECT_EQ(Terminals(root), k.levels);
  }
}

TEST(Accentuation, OneAccentedTerminalIsLeftAlone) {
  // DET has no MAXACC: its terminal is unaccentable (99).
  Fixture f({{"NP", "ACCPAT", "NP(%(1),*)"}});
  // The DET terminal is the point of the test: if it were lowered like an ordinary second word,
  // its 99 would change.
  f.Sentence("S()[NP()[N()<0,1>,DET()<1,2>]]");
  AccPhrWork *w = f.Work();
  AccNode *root = nullptr;
  ASSERT_EQ(tts_kx_mosyntaccphr_GenAccTree(w, f.tree, &root), 0u);
  // Pins the levels before accentuation, so the same check at the end proves that nothing was
  // touched. The count of 1 shows that the unaccentable word is not counted.
  EXPECT_EQ(Terminals(root), (std::vector<int>{1, 99}));
  TAMR_S32 count = 0;
  ASSERT_EQ(tts_kx_mosyntaccphr_Accentuation1(w, root, &count), 0u);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Terminals(root), (std::vector<int>{1, 99}));
}

// In the rows that change, the 1 at one end of the window stays, the middle word ends at 3 and the
// other end at 2. It is therefore not a plain swap: 2 2 1 becomes 2 3 1. Three equal levels and a
// window of only two words are left alone.
TEST(Accentuation, RhythmicShiftOverThreeAccentableTerminals) {
  struct Case {
    std::vector<int> before, after;
  } cases[] = {
      {{3, 2, 1}, {2, 3, 1}},
      {{2, 2, 1}, {2, 3, 1}},
      {{1, 2, 3}, {1, 3, 2}},
      {{1, 2, 2}, {1, 3, 2}},
      {{3, 99, 2, 1}, {2, 99, 3, 1}},  // 99 is outside the window
      {{1, 99, 2, 100, 3}, {1, 99, 3, 100, 2}},
      {{1, 1, 1}, {1, 1, 1}},
      {{2, 1}, {2, 1}},
  };
  for (const Case &k : cases) {
    // One extra element holds the root. The vector gets its full size here and never grows,
    // because the nodes point at each other and a reallocation would leave those links dangling.
    std::vector<AccNode> nodes(k.before.size() + 1);
    AccNode &root = nodes[0];
    for (size_t i = 0; i < k.before.size(); ++i) {
      AccNode &t = nodes[i + 1];
      t = AccNode{};
      t.isTerminal = 1;
      t.value = k.before[i];
      // The last terminal keeps a null link, which ends the sibling chain.
      if (i + 1 < k.before.size()) t.next = &nodes[i + 2];
    }
    root.firstChild = &nodes[1];
    tts_kx_mosyntaccphr_AccShift(&root);
    EXPECT_EQ(Terminals(&root), k.after) << ::testing::PrintToString(k.before);
  }
}

// Puts a domain command on the boundary at position 0, after any commands already there, so the
// order of calls is the order in the list. The function returns void because the ASSERT macros
// need that; a failed one leaves only this helper, not the calling test.
void AddDomainCommand(Fixture &f, TAMR_S32 value, const char *text) {
  ASSERT_EQ(tts_kx_mosyntdata_AssertBoundPosData(f.c(), f.data, 0), 0u);
  Command *c = nullptr;
  ASSERT_EQ(tts_kx_mosyntdata_NewCommand(f.c(), &c), 0u);
  c->type = KX_CMD_PROSDOMAIN;
  c->value = value;
  std::strncpy(c->text, text, sizeof c->text - 1);
  SentTermBound *b = tts_kx_mosyntdata_SentTermBoundData(f.data, 0);
  Command *head = b->commands, *tail = tts_kx_mosyntdata_LastCommand(head);
  // A single command is both the first and the last of the chain being appended. The head has to
  // be stored back afterwards, since appending to an empty list changes it.
  tts_kx_mosyntdata_AppendCommandList(&head, &tail, c, c);
  b->commands = head;
}

// The rows show what a command's value selects: 1 sets the paragraph domain, which the sentence
// then shares, 2 sets the sentence domain alone, and 0 returns both to the default. Unknown names,
// empty names and the value 7 change nothing.
TEST(AccentPhrasing, ProsodicDomainOfASentence) {
  struct Cmd {
    TAMR_S32 value;
    const char *text;
  };
  struct Case {
    std::vector<Cmd> commands;
    TAMR_S32 defaultId;
    const char *paragraph, *sentence;
  } cases[] = {
      {{}, aptest::DEFAULT_DOMAIN, "DEFAULT", "DEFAULT"},
      {{}, 99, "FIRST", "FIRST"},  // an unknown default: the first domain
      {{{1, "SPORT"}}, aptest::DEFAULT_DOMAIN, "DEFAULT", "DEFAULT"},
      {{{1, "NEWS"}}, aptest::DEFAULT_DOMAIN, "NEWS", "NEWS"},
      {{{1, "NEWS"}, {2, "SPORT"}}, aptest::DEFAULT_DOMAIN, "NEWS", "NEWS"},
      {{{1, "NEWS"}, {2, "DEFAULT"}}, aptest::DEFAULT_DOMAIN, "NEWS", "DEFAULT"},
      {{{1, "NEWS"}, {0, ""}}, aptest::DEFAULT_DOMAIN, "DEFAULT", "DEFAULT"},
      {{{1, "NEWS"}, {2, ""}}, aptest::DEFAULT_DOMAIN, "NEWS", "NEWS"},
      {{{1, ""}}, aptest::DEFAULT_DOMAIN, "DEFAULT", "DEFAULT"},
      {{{7, "NEWS"}}, aptest::DEFAULT_DOMAIN, "DEFAULT", "DEFAULT"},
      // Names compare over 50 characters at most.
      {{{1, "LONGNAME_0123456789012345678901234567890123456789_XYZ"}}, aptest::DEFAULT_DOMAIN, "LONG", "LONG"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.paragraph) + "/" + k.sentence + " " + std::to_string(k.commands.size()));
    Fixture f;
    kxtools::AcphBuilder b;
    // Added first on purpose: the row with default 99, an id that no domain here has, must fall
    // back to this one and not to DEFAULT.
    b.Domain("FIRST", 40, {});
    b.Domain("DEFAULT", aptest::DEFAULT_DOMAIN, {});
    b.Domain("NEWS", aptest::NEWS, {});
    // This name and the one in the command share their first 50 characters and differ only in the
    // last three, so they count as equal.
    b.Domain("LONGNAME_0123456789012345678901234567890123456789_ABC", 41, {});
    f.Base(b.File());
    f.Sentence("N()<0,1>");
    for (const Cmd &c : k.commands) AddDomainCommand(f, c.value, c.text);
    AccPhrWork *w = f.Work();
    // Overrides the default after the work record is made and before the domains are chosen.
    w->defaultDomainId = k.defaultId;
    tts_kx_mosyntaccphr_ChooseDomains(w, 0);
    // Reduces the long name to LONG so that the table can hold a short expected text.
    const auto name = [&](TAMR_S32 d) {
      const char *p = tts_kx_accphr_getScenarioNamePtr(f.kb, d);
      return std::string(p != nullptr ? p : "?").substr(0, 4) == "LONG" ? std::string("LONG") : std::string(p);
    };
    EXPECT_EQ(name(w->paragraphDomain), k.paragraph);
    EXPECT_EQ(name(w->sentenceDomain), k.sentence);
    EXPECT_EQ(w->activeDomain, w->sentenceDomain);
  }
}

// Method 0 has no phrasing base, method 1 a base of type 0 and method 2 a base of type 1. In the
// result text, # gives a boundary's strength, with -1 where no phrase boundary stands, the letters
// in brackets give the type of the phrase that starts there, and w gives the accent level of a
// word.
TEST(AccentPhrasing, MethodFollowsTheBaseAndItsType) {
  const char *tree = "S()[N()<0,1>,V()<1,2>]";
  std::string results[3];
  for (int method = 0; method < 3; ++method) {
    Fixture f;
    if (method > 0) {
      kxtools::AcphBuilder b;
      b.type = method == 1 ? 0 : 1;
      f.Base(b.File());
    }
    f.Sentence(tree, {{2, 9}});
    ASSERT_EQ(f.Run(), 0u);
    results[method] = f.Result();
  }
  EXPECT_EQ(results[0], "#0(T) w1 #-1 w1 #0");
  EXPECT_EQ(results[1], results[0]);  // type 0: syntax-driven as without a base
  EXPECT_EQ(results[2], "#0(T) w1 #-1 w3 #-1");
  // An empty tree does nothing.
  Fixture f;
  EXPECT_EQ(f.Run(), 0u);
  EXPECT_EQ(f.Result(), "");
  // Without a symbol table no property holds: every word is accentable.
  for (int method = 0; method < 2; ++method) {
    Fixture g;
    if (method == 1) g.Base(kxtools::AcphSample().File());
    g.Sentence(tree, {{2, 9}});
    // Called directly, not through the fixture's Run, so that the symbol table argument can be
    // null.
    ASSERT_EQ(tts_kx_mosyntaccphr_TreatSyntTree(g.c(), 1, nullptr, g.kb, 1, aptest::DEFAULT_DOMAIN, g.data, g.tree), 0u);
    // The sample base: V (without features) is the first entry of its hierarchy.
    EXPECT_EQ(g.Result(), method == 0 ? "#0(T) w1 #-1 w1 #0" : "#0(T) w3 #-1 w1 #-1");
  }
}

// Each mark is a position and a punctuation class, and 3 is the end of the only word. Class 10
// makes the phrase Y, or W when the word has QUESTTYPE 2; class 11 makes it E. Without any mark
// the final boundary gets strength 2 instead of 0.
TEST(ProsodicPhrasing, OneWordSentences) {
  struct Case {
    std::vector<Punct> punct;
    Props props;
    const char *result;
  } cases[] = {
      {{{3, 9}}, {}, "#0(T) w1 #0"},
      {{}, {}, "#0(T) w1 #2"},
      {{{3, 1}}, {}, "#0(T) w1 #1"},
      {{{3, 10}}, {}, "#0(Y) w1 #0"},
      {{{3, 11}}, {}, "#0(E) w1 #0"},
      {{{3, 10}}, {{"N", "QUESTTYPE", "2"}}, "#0(W) w1 #0"},
      // Unaccentable (99) but positive: still the phrase accent.
      {{{3, 9}}, {{"N", "MAXACC", "0"}}, "#0(T) w1 #0"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.result);
    // The second argument is false only for the case that brings its own MAXACC. Just the first
    // property is looked at, so a new case must list MAXACC first.
    Fixture f(k.props, k.props.empty() || std::get<1>(k.props[0]) != "MAXACC");
    f.Sentence("N()<0,3>", k.punct);
    ASSERT_EQ(f.Run(), 0u);
    EXPECT_EQ(f.Result(), k.result);
  }
}

// Position 3 lies between V and its NP, inside the VP. With the comma, that boundary gets strength
// 1 and splits the sentence: the first phrase becomes P and the last one keeps T. The accents are
// the same in both results.
TEST(ProsodicPhrasing, CommaDeepInTheTreeKeepsItsBoundary) {
  const char *tree = "S()[NP()[DET()<0,1>,N()<1,2>],VP()[V()<2,3>,NP()[DET()<3,4>,N()<4,5>]]]";
  std::string results[2];
  for (int comma = 0; comma < 2; ++comma) {
    Fixture f;
    std::vector<Punct> punct = {{5, 9}};
    if (comma) punct.push_back({3, 1});
    f.Sentence(tree, punct);
    ASSERT_EQ(f.Run(), 0u);
    results[comma] = f.Result();
  }
  EXPECT_EQ(results[0], "#0(T) w0 #-1 w1 #-1 w1 #-1 w0 #-1 w1 #0");
  EXPECT_EQ(results[1], "#0(P) w0 #-1 w1 #-1 w1 #1(T) w0 #-1 w1 #0");
}

TEST(ProsodicPhrasing, PhrasingParameterAndPostCyclicDeletion) {
  struct Case {
    Props props;
    const char *tree;
    TAMR_S32 phrPar;
    const char *result;
  } cases[] = {
      // A level-2 boundary (LEFTBOUND2FATHER) stays out of the rhythmic pass with 1.
      {{{"X", "LEFTBOUND2FATHER", "0"}}, "S()[N()<0,1>,X()<1,2>]", 1, "#0(P) w1 #2(T) w1 #0"},
      {{{"X", "LEFTBOUND2FATHER", "0"}}, "S()[N()<0,1>,X()<1,2>]", 2, "#0(T) w1 #-1 w1 #0"},
      // Weak boundaries after the nucleus go, unless asked to stay.
      {{{"X", "LEFTBOUND2FATHER", "0"},
        {"Y", "LEFTBOUND2FATHER", "0"},
        {"S", "ACCPAT", "S(%(1),*)"},
        {"S", "NOACCSHIFT", "1"}},
       "S()[N()<0,1>,X()<1,2>,Y()<2,3>]",
       1,
       "#0(T) w1 #-1 w2 #-1 w2 #0"},
      {{{"X", "LEFTBOUND2FATHER", "0"},
        {"Y", "LEFTBOUND2FATHER", "0"},
        {"S", "ACCPAT", "S(%(1),*)"},
        {"S", "NOACCSHIFT", "1"},
        {"%", "AVOIDPOSTCYCPHRDEL", "1"}},
       "S()[N()<0,1>,X()<1,2>,Y()<2,3>]",
       1,
       "#0(P) w1 #2(P) w1 #2(T) w1 #0"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.result);
    Fixture f(k.props);
    // The full stop must sit at the end of the last word, which is 3 for the trees with a Y and 2
    // for the others.
    f.Sentence(k.tree, {{std::string(k.tree).find("Y()") != std::string::npos ? 3 : 2, 9}});
    ASSERT_EQ(f.Run(k.phrPar), 0u);
    EXPECT_EQ(f.Result(), k.result);
  }
}

// Each A with QUESTTYPE 3 opens a phrase of its own at strength 2. The phrase before them is typed
// AI, the one between AM and the last AF.
TEST(ProsodicPhrasing, AlternativeQuestionTypesItsPhrases) {
  Fixture f({{"A", "QUESTTYPE", "3"}});
  f.Sentence("S()[V()<0,1>,A()<1,2>,A()<2,3>]", {{3, 10}});
  ASSERT_EQ(f.Run(), 0u);
  EXPECT_EQ(f.Result(), "#0(AI) w1 #2(AM) w1 #2(AF) w1 #0");
  // The same words as a yes/no question: one phrase "Y".
  Fixture g;
  g.Sentence("S()[V()<0,1>,A()<1,2>,A()<2,3>]", {{3, 10}});
  ASSERT_EQ(g.Run(), 0u);
  EXPECT_EQ(g.Result(), "#0(Y) w1 #-1 w1 #-1 w1 #0");
}

// The hand-set levels 1, 3, 7 have gaps and close up to 1, 2, 3. With MAXACC 3, B may not be
// stronger than 3, so its 2 is pushed to 3 while C stays at 3.
TEST(ProsodicPhrasing, LevelsAreRenumberedAndLimited) {
  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited);
    Props props;
    if (limited) props.push_back({"B", "MAXACC", "3"});
    Fixture f(props, false);  // levels are set by hand below
    f.Sentence("S()[A()<0,1>,B()<1,2>,C()<2,3>]", {{3, 9}});
    AccPhrWork *w = f.Work();
    AccNode *root = nullptr;
    ASSERT_EQ(tts_kx_mosyntaccphr_GenAccTree(w, f.tree, &root), 0u);
    size_t at = 0;
    SetTerminals(root, {1, 3, 7}, at);
    ASSERT_EQ(tts_kx_mosyntaccphr_ProsodicPhrasing(w, root), 0u);
    EXPECT_EQ(f.Result(), limited ? "#0(T) w1 #-1 w3 #-1 w3 #0" : "#0(T) w1 #-1 w2 #-1 w3 #0");
  }
}

// A first run without failures counts the allocations; then every one of them is made to fail in
// turn, each time with a new fixture.
TEST(ProsodicPhrasing, AllocationFailuresReleaseEverything) {
  const auto run = [](long fail, long *calls) {
    Fixture f({{"NP", "ACCPAT", "NP(%(1),*)"}});
    f.Sentence("S()[NP()[N()<0,1>,N()<1,2>],VP()[V()<2,3>,N()<3,4>]]", {{4, 9}});
    // Taken after the fixture and the sentence are built, so only allocations made by the phrasing
    // itself are counted.
    const long before = f.env.heap.AllocCalls();
    f.env.heap.FailAt(fail);
    const TAMR_ERROR e = f.Run();
    f.env.heap.FailAt(0);
    if (calls != nullptr) *calls = f.env.heap.AllocCalls() - before;
    // A pattern that cannot be read for lack of memory is skipped: success.
    EXPECT_TRUE(e == 0 || e == KX_MOSYNT_ERR_NO_MEMORY) << fail;
  };
  long calls = 0;
  run(0, &calls);
  // Guards against a count near zero, with which the loop below would test almost nothing.
  ASSERT_GT(calls, 5);
  for (long fail = 1; fail <= calls; ++fail) run(fail, nullptr);
}

}  // namespace

namespace {

TEST(Accentuation, StarredPatternsStopAtTheirStepBound) {
  // Nine stars over forty siblings would take billions of steps; the match
  // gives up after its bound and counts as no match.
  Fixture f({{"S", "ACCPAT", "S(*,*,*,*,*,*,*,*,*,%(5))"}});
  std::string tree = "S()[";
  for (int i = 0; i < 40; ++i) tree += (i ? "," : "") + std::string("N()<") + std::to_string(i) + "," + std::to_string(i + 1) + ">";
  f.Sentence(tree + "]");
  AccPhrWork *w = f.Work();
  AccNode *root = nullptr;
  ASSERT_EQ(tts_kx_mosyntaccphr_GenAccTree(w, f.tree, &root), 0u);
  // Fetches the parsed pattern by hand, which makes this test its owner: it has to be given back
  // with DisposeAccPat.
  KbAccPatIter it;
  AccPatNode *pattern = nullptr;
  tts_kx_kbsymtab_GetFirstAccPatVal(f.table, aptest::S, KX_PROP_ACCPAT, &it, &pattern);
  ASSERT_NE(pattern, nullptr);
  w->matchBudget = KX_ACCPHR_MATCH_BUDGET;
  EXPECT_FALSE(tts_kx_mosyntaccphr_MatchFound(w, root, false, pattern));
  // A budget below zero proves that the match gave up for lack of steps and did not simply fail to
  // fit.
  EXPECT_LT(w->matchBudget, 0);
  tts_kx_kbsymtab_DisposeAccPat(f.table, &pattern);
  // The whole sentence still gets its phrasing.
  EXPECT_EQ(f.Run(), 0u);
}

TEST(ProsodicPhrasing, DeepTreesReportIndexLevelsPastTheTable) {
  // A following word 100 levels down gets index 102.
  std::string tree = "N()<0,1>";
  // Only the first pass adds the second word, so both words end up together in the innermost S,
  // with 99 more levels wrapped around them.
  for (int i = 0; i < 100; ++i) tree = "S()[" + tree + (i == 0 ? ",N()<1,2>" : "") + "]";
  Fixture f;
  f.Sentence(tree, {{2, 9}});
  ASSERT_EQ(f.Run(), 0u);
  const std::vector<std::string> lines = f.env.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "*** maximum nr of phrase boundary index levels exceeded"),
            lines.end());
  // The message is only a report: the sentence is still phrased normally.
  EXPECT_EQ(f.Result(), "#0(T) w1 #-1 w1 #0");
}

}  // namespace
