// The sentence chart parser over small grammars from the builder: the
// cheaper parse, the artificial tree, invisible rules, empty-rule
// daughters, the edge limit, follower pruning, refused terminals and
// terminal edges that rule edges never replace.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "frontend/morphosyntax/mosyntsentana.h"
#include "mosynt_fixture.h"
#include "mosynt_toylang.h"

namespace {

using kxtools::MakeRule;
using kxtools::SGramRule;
using kxtools::SGramSpec;

// Constituents of these grammars.
enum : int32_t { S = 1, X, Y, Z, W, E, M, P, Q, R, T, A1, A2, A3, A4, A5 };

// Drives the chart parser from a grammar spec to a printed tree. The constructor loads the toy
// knowledge with the test's own sentence grammar and creates the parse descriptor. Word puts
// terminal edges into its chart, Parse builds the rule edges and prints the best tree, and EdgesAt
// and Logged look at chart and log afterwards. Terminals have to go in before Parse, and the chart
// stays readable until the destructor disposes of the descriptor.
struct Parser {
  explicit Parser(const SGramSpec &spec, TAMR_S32 limit = 200, TAMR_S32 trace = 0) {
    EXPECT_EQ(t.Open(), 0u);
    kxtest::ToyLanguage().AddFiles(t.env.files);
    t.env.files.Add("mosynt_sgram_enu", kxtools::BuildSGramFile(spec));
    EXPECT_EQ(kb.Load(t.env.Handle()), 0u);
    EXPECT_EQ(tts_kx_mosyntsentana_CreateAndInitParseDesc(c(), trace, kb.symtab, kb.sgram, limit, &d), 0u);
  }
  ~Parser() {
    // The descriptor was created with the symbol table and grammar of kb, so it goes before they
    // are unloaded.
    EXPECT_EQ(tts_kx_mosyntsentana_DisposeParseDesc(c(), &d), 0u);
    kb.Unload(t.env.Handle());
  }
  MosyntContext *c() { return t.Context(); }
  TAMR_ERROR Word(TAMR_S32 start, TAMR_S32 end, TAMR_S32 cons, TAMR_S32 cost = 0, std::vector<TAMR_S16> feats = {}) {
    TermInfo *info = nullptr;
    EXPECT_EQ(tts_kx_mosyntdata_NewTermInfo(c(), nullptr, &info), 0u);
    info->termId = start;
    FeatList f{};
    f.count = (TAMR_S16)feats.size();
    for (size_t i = 0; i < feats.size(); ++i) f.v[i] = feats[i];
    // The term info is not freed here, whatever the result: the insertion takes it over, and the
    // leak check of the allocation test depends on that.
    return tts_kx_mosyntsentana_InsertTerminalEdge(c(), d, start, end, cons, &f, info, cost);
  }
  // The tree as "cons(children)" with terminals "cons<start,end>".
  static std::string Text(const SyntNode *n) {
    std::string out;
    // Siblings are linked through next and children hang on firstChild, so one call prints a
    // sibling list and recurses for each daughter list. S over X and Y gives 1(2<0,1>,3<1,2>), and
    // an empty-rule edge, which has no child, gives 6().
    for (; n != nullptr; n = n->next) {
      if (!out.empty()) out += ",";
      out += std::to_string(n->consId);
      if (n->isTerminal) {
        out += "<" + std::to_string(n->startPos) + "," + std::to_string(n->endPos) + ">";
        EXPECT_NE(n->termInfo, nullptr);
      } else {
        out += "(" + Text(n->firstChild) + ")";
      }
    }
    return out;
  }
  std::string Parse(TAMR_S32 *score = nullptr) {
    EXPECT_EQ(tts_kx_mosyntsentana_DoParse(c(), d), 0u);
    SyntNode *tree = nullptr;
    EXPECT_EQ(tts_kx_mosyntsentana_GetOptimalTree(c(), d, &tree), 0u);
    // Score and text are copied out before the tree is disposed of. Without a tree the score stays
    // as the caller set it and the text is empty.
    if (score != nullptr && tree != nullptr) *score = tree->score;
    const std::string text = Text(tree);
    EXPECT_EQ(tts_kx_mosyntsentana_DisposeTree(c(), d, &tree), 0u);
    return text;
  }
  // Edges ending at a position by constituent: (count, terminal count).
  std::map<TAMR_S32, std::pair<int, int>> EdgesAt(TAMR_S32 p) {
    std::map<TAMR_S32, std::pair<int, int>> out;
    if (d->pos[p] == nullptr) return out;
    // Edges are hashed by constituent, so a bucket can mix constituents and the count goes by
    // k->cons, not by bucket number.
    for (SanaEdge *head : d->pos[p]->bucket)
      for (SanaEdge *k = head; k != nullptr; k = k->bucketNext) {
        ++out[k->cons].first;
        out[k->cons].second += k->terminal;
      }
    return out;
  }
  bool Logged(const std::string &part) {
    for (const auto &l : t.Lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  mstest::Env t;
  kxtest::ToyKnowledge kb;
  SentParseDesc *d = nullptr;
};

SGramSpec Grammar(std::vector<SGramRule> rules) {
  SGramSpec s;
  s.startCons = S;
  s.rules = std::move(rules);
  return s;
}

TEST(MosyntSentAna, TheCheaperOfTwoParses) {
  for (int cheapY : {0, 1}) {
    // X Y and X Z both span 0 to 2, so only the rule costs 3 and 10 decide. The second round swaps
    // them, which rules out that the order of rules or words picks the winner.
    Parser p(Grammar({MakeRule(S, X, Y, cheapY ? 3 : 10), MakeRule(S, X, Z, cheapY ? 10 : 3)}));
    p.Word(0, 1, X);
    p.Word(1, 2, Y);
    p.Word(1, 2, Z);
    EXPECT_EQ(p.Parse(), cheapY ? "1(2<0,1>,3<1,2>)" : "1(2<0,1>,4<1,2>)");
  }
}

TEST(MosyntSentAna, UnrelatedCategoriesGiveTheArtificialTree) {
  Parser p(Grammar({MakeRule(S, X, Y, 1)}), 200, 1);
  p.Word(0, 1, P, 2);
  p.Word(1, 2, Q, 3);
  p.Word(2, 3, R, 4);
  TAMR_S32 score = 0;
  EXPECT_EQ(p.Parse(&score), "1(8<0,1>,9<1,2>,10<2,3>)");
  // Each word put directly under S costs one KX_SANA_STEP plus its own cost: three steps and 2 + 3
  // + 4 = 9.
  EXPECT_EQ(score, 3 * KX_SANA_STEP + 2 + 3 + 4);
  EXPECT_TRUE(p.Logged("no syntactic analysis found; creating artificial tree"));
}

TEST(MosyntSentAna, FeatureListsThatDoNotUnifyMakeNoEdge) {
  SGramRule rule = MakeRule(S, X, Y, 1);
  rule.firstFeats = {-1};  // SG
  Parser p(Grammar({rule}));
  p.Word(0, 1, X, 0, {-2});  // PL
  p.Word(1, 2, Y);
  EXPECT_EQ(p.Parse(), "1(2<0,1>,3<1,2>)");  // artificial: S over the words
  // The artificial tree prints just like a real S from X and Y, so the text proves nothing about
  // the rule; the missing S edge at position 2 does.
  EXPECT_EQ(p.EdgesAt(2).count(S), 0u);
}

TEST(MosyntSentAna, AnInvisibleRuleLeavesItsDaughtersInItsPlace) {
  Parser p(Grammar({MakeRule(S, X, W, 1), MakeRule(W, Y, Z, 1, 1)}));
  p.Word(0, 1, X);
  p.Word(1, 2, Y);
  p.Word(2, 3, Z);
  EXPECT_EQ(p.Parse(), "1(2<0,1>,3<1,2>,4<2,3>)");
}

TEST(MosyntSentAna, EmptyRuleEdgesAreZeroWidthDaughters) {
  // M can be built with the empty E on either side of X; the costs 1 and 5 make the version with E
  // on the left win.
  SGramSpec spec = Grammar({MakeRule(S, Y, M, 1), MakeRule(M, E, X, 1), MakeRule(M, X, E, 5)});
  spec.emptyRules = {MakeRule(E, 0, 0, 0)};
  Parser p(spec);
  p.Word(0, 1, Y);
  p.Word(1, 2, X);
  // M from E (left, at 0) and X starts where X starts.
  EXPECT_EQ(p.Parse(), "1(3<0,1>,7(6(),2<1,2>))");
  // Without this flag the loop would also pass when the bucket holds no M at all.
  bool found = false;
  for (SanaEdge *k = p.d->pos[2]->bucket[M % KX_SANA_BUCKETS]; k != nullptr; k = k->bucketNext)
    if (k->cons == M) {
      EXPECT_EQ(k->start, 1);
      found = true;
    }
  EXPECT_TRUE(found);
}

TEST(MosyntSentAna, TheEdgeLimitBoundsNewRuleEdgesPerPosition) {
  std::vector<SGramRule> rules;
  for (int32_t a : {A1, A2, A3, A4, A5}) rules.push_back(MakeRule(a, T, 0, 1));
  struct Case {
    TAMR_S32 limit;
    int ruleEdges;
  };
  // One edge more than the limit gets in: 0 gives 1 and 2 gives 3. With 200 the five rules are the
  // bound.
  for (const Case &c : {Case{0, 1}, Case{2, 3}, Case{200, 5}}) {
    Parser p(Grammar(rules), c.limit);
    p.Word(0, 1, T);
    p.Parse();
    int count = 0;
    for (const auto &e : p.EdgesAt(1)) count += e.second.first - e.second.second;
    EXPECT_EQ(count, c.ruleEdges) << c.limit;
  }
}

TEST(MosyntSentAna, FollowerPruningKeepsTheBestPathAndSparesTheLastPosition) {
  SGramSpec spec = Grammar({});
  spec.followers = {{X, {Z}}};  // Z may follow X only
  Parser p(spec);
  p.Word(0, 1, X, 5);
  p.Word(0, 1, Y, 0);  // cheapest: the best path
  p.Word(0, 1, W, 1);
  p.Word(1, 2, Z);
  p.Word(1, 2, P);
  p.Parse();
  const auto at1 = p.EdgesAt(1);
  // X is the dearest of the three but may be followed by Z, which starts at 1. Y has no such
  // follower and stays because it is on the best path. W, at cost 1, has neither ground and goes.
  EXPECT_EQ(at1.count(X), 1u);
  EXPECT_EQ(at1.count(Y), 1u);
  EXPECT_EQ(at1.count(W), 0u);
  const auto at2 = p.EdgesAt(2);
  EXPECT_EQ(at2.count(Z), 1u);
  EXPECT_EQ(at2.count(P), 1u);
}

TEST(MosyntSentAna, BadTerminalsAreReportedAndLeftOut) {
  Parser p(Grammar({MakeRule(S, X, Y, 1)}));
  EXPECT_EQ(p.Word(0, 1, X), 0u);
  // A refusal is no error: these calls return 0, write a line to the log and add no edge, so the
  // sentence can still be parsed.
  EXPECT_EQ(p.Word(4990, 5001, Z), 0u);
  EXPECT_EQ(p.Word(-1, 2, Z), 0u);
  EXPECT_EQ(p.Word(1, 2, -3), 0u);
  EXPECT_EQ(p.Word(1, 2, Y), 0u);
  EXPECT_TRUE(p.Logged("impossible to insert terminal sentence edge ending at position 5001"));
  EXPECT_TRUE(p.Logged("tried to insert terminal sentence edge starting at position -1"));
  EXPECT_TRUE(p.Logged("tried to insert terminal sentence edge with constituent id < 0: -3"));
  EXPECT_EQ(p.d->last, 2);
  EXPECT_EQ(p.Parse(), "1(2<0,1>,3<1,2>)");
}

TEST(MosyntSentAna, ACheaperRuleEdgeNeverReplacesAnIdenticalTerminal) {
  // The rule would build X over 0 to 1 from the free word Y at a rule cost of 1, far below the 50
  // of the terminal X. The terminal still stays, and as the only X edge.
  Parser p(Grammar({MakeRule(X, Y, 0, 1)}), 200, 1);
  p.Word(0, 1, X, 50);
  p.Word(0, 1, Y, 0);
  p.Parse();
  const auto at1 = p.EdgesAt(1);
  ASSERT_EQ(at1.count(X), 1u);
  EXPECT_EQ(at1.at(X), std::make_pair(1, 1));
  EXPECT_TRUE(p.Logged("***** illegal attempt to replace terminal constituent '"));
}

TEST(MosyntSentAna, TheToyGrammarParsesASentence) {
  Parser p(kxtest::ToyLanguage().sgram);
  using namespace kxtest;
  // The second and third words are ambiguous; the best tree takes the plural noun and the verb,
  // both at cost 0, over the noun readings at 4 and 1.
  p.Word(0, 1, kToyDet);
  p.Word(1, 2, kToyNPl);
  p.Word(1, 2, kToyN, 4);
  p.Word(2, 3, kToyV);
  p.Word(2, 3, kToyN, 1);
  EXPECT_EQ(p.Parse(), std::to_string(kToyS) + "(" + std::to_string(kToyNP) + "(" + std::to_string(kToyDet) +
                           "<0,1>," + std::to_string(kToyNPl) + "<1,2>)," + std::to_string(kToyVP) + "(" +
                           std::to_string(kToyV) + "<2,3>))");
}

TEST(MosyntSentAna, AllocationFailuresAreReturnedAndTheDescriptorStaysDisposable) {
  mstest::Env t;
  ASSERT_EQ(t.Open(), 0u);
  kxtest::ToyLanguage lang;
  lang.AddFiles(t.env.files);
  kxtest::ToyKnowledge kb;
  ASSERT_EQ(kb.Load(t.env.Handle()), 0u);
  // Counted after loading, so that blocks of the knowledge are not taken for leaks.
  const size_t live = t.heap.LiveBlocks();
  bool failed = false, succeeded = false;
  // Each round fails a later allocation until one round gets through; the bound of 200 ends the
  // loop if none ever does.
  for (long fail = 1; fail < 200 && !succeeded; ++fail) {
    t.heap.FailAt(fail);
    SentParseDesc *d = nullptr;
    TAMR_ERROR e = tts_kx_mosyntsentana_CreateAndInitParseDesc(t.Context(), 0, kb.symtab, kb.sgram, 200, &d);
    for (TAMR_S32 w = 0; e == 0 && w < 3; ++w) {
      TermInfo *info = nullptr;
      e = tts_kx_mosyntdata_NewTermInfo(t.Context(), nullptr, &info);
      FeatList none{};
      const TAMR_S32 cons[3] = {kxtest::kToyDet, kxtest::kToyNPl, kxtest::kToyV};
      if (e == 0) e = tts_kx_mosyntsentana_InsertTerminalEdge(t.Context(), d, w, w + 1, cons[w], &none, info, 0);
    }
    if (e == 0) e = tts_kx_mosyntsentana_DoParse(t.Context(), d);
    SyntNode *tree = nullptr;
    if (e == 0) e = tts_kx_mosyntsentana_GetOptimalTree(t.Context(), d, &tree);
    t.heap.FailAt(0);
    (e != 0 ? failed : succeeded) = true;
    tts_kx_mosyntsentana_DisposeTree(t.Context(), d, &tree);
    // Disposal has to return 0 whichever step failed, even when creation itself broke off.
    EXPECT_EQ(tts_kx_mosyntsentana_DisposeParseDesc(t.Context(), &d), 0u);
    EXPECT_EQ(t.heap.LiveBlocks(), live) << fail;
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(succeeded);
  kb.Unload(t.env.Handle());
}

}  // namespace
