// Rule-based accent phrasing: the chart of a syntax tree, rule tests
// (sizes, contexts, children), deferred rules, segments and the best
// combination of scenarios, rule application and the one accent per phrase.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "accphr_fixture.h"
#include "frontend/morphosyntax/mosyntaccphr_work.h"

namespace {

using aptest::Fixture;
using aptest::Punct;
using kxtools::AcphBuilder;
using kxtools::AcphCons;
using kxtools::AcphInstr;
using kxtools::AcphNode;
using kxtools::AcphRule;
namespace ap = aptest;

// The scenario id that WithScenario puts in the base; the unary chain test also expects it on the
// word edge.
constexpr int32_t kScen = 11;

// A base with one scenario of the default domain that lists `ruleIds`.
AcphBuilder WithScenario(const std::vector<int32_t> &ruleIds, int32_t emphasis = 1) {
  AcphBuilder b;
  // Where no list of constituents decides, this setting places the one accent of a phrase: 1 on
  // the first word, 2 on the last, 0 in the middle.
  b.header[1] = emphasis;
  std::vector<kxtools::AcphSetEntry> entries;
  for (int32_t id : ruleIds) entries.push_back({0, id, 0});
  b.Scenario("SC", kScen, entries);
  // The last number is the scenario's cost in this domain. With empty `ruleIds` the scenario still
  // exists but has no entries.
  b.Domain("DEFAULT", ap::DEFAULT_DOMAIN, {{0, kScen, 1}});
  return b;
}

// The chart of the fixture's sentence, with rules matched.
AccPhrWork *Chart(Fixture &f, bool match = true) {
  AccPhrWork *w = f.Work();
  // The order counts: the domains are chosen before the chart is built, and words are marked and
  // rules matched on the finished chart. Failures use EXPECT because a function that returns a
  // value cannot use ASSERT.
  tts_kx_mosyntaccphr_ChooseDomains(w, f.tree->startPos);
  EXPECT_EQ(tts_kx_mosyntaccphr_TreeToChart(w, f.tree), 0u);
  EXPECT_EQ(tts_kx_mosyntaccphr_MarkFunctionWords(w), 0u);
  // Without matching, the chart carries no recorded rules, so a test can call IsMatchingRule
  // itself or set scenarios and segments by hand.
  if (match) {
    EXPECT_EQ(tts_kx_mosyntaccphr_MatchAllEdges(w), 0u);
  }
  return w;
}

// Indexes start at 1, so word n runs from vertex n to vertex n + 1 and a sentence of three words
// ends at vertex 4. An unknown index gives null, which the callers mostly dereference unchecked,
// so pass one that exists.
APVertex *Vertex(AccPhrWork *w, int index) {
  APVertex *v = w->firstVertex;
  while (v != nullptr && v->index != index) v = v->next;
  return v;
}

std::vector<int32_t> Recorded(AccPhrWork *w, const APNode *n) {
  std::vector<int32_t> ids;
  // An entry refers to its rule in the base `w->kb`; getRule turns that into the id the tests were
  // written with. The ids come out in list order, which the comparisons depend on.
  for (const EdgeRule *r = n->rules; r != nullptr; r = r->next)
    ids.push_back(tts_kx_accphr_getRule(KX_ACPH_R_ID, w->kb, r->rule));
  return ids;
}

// S, NP and N span the same word, so they share one word edge instead of making three edges. Its
// node list runs from the outermost constituent to the innermost, and each node keeps its own
// recorded rules.
TEST(AccPhrChart, UnaryChainIsOneWordEdgeWithItsNodes) {
  Fixture f;
  AcphBuilder b = WithScenario({ap::R1, ap::R2, ap::R3});
  b.Rule(AcphRule{ap::R1, b.Node(AcphCons(ap::S))});
  b.Rule(AcphRule{ap::R2, b.Node(AcphCons(ap::NP))});
  b.Rule(AcphRule{ap::R3, b.Node(AcphCons(ap::N))});
  f.Base(b.File());
  // The span 0 to 4 is still a single word, hence a last vertex of 2. The pronunciation supplies
  // the two syllables and the one accent expected below.
  f.Sentence("S()[NP()[N()<0,4>]]", {}, {{0, "a.'i"}});
  AccPhrWork *w = Chart(f);
  ASSERT_EQ(w->lastVertex->index, 2);
  const APEdge *e = w->firstVertex->termEdgeOut;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(w->firstVertex->edgesOut, nullptr);
  EXPECT_EQ(e->syllables, 2);
  EXPECT_EQ(e->accents, 1);
  std::vector<int32_t> cons;
  std::vector<std::vector<int32_t>> rules;
  for (const APNode *n = e->nodes; n != nullptr; n = n->next) {
    cons.push_back(n->node->consId);
    rules.push_back(Recorded(w, n));
  }
  EXPECT_EQ(cons, (std::vector<int32_t>{ap::S, ap::NP, ap::N}));
  EXPECT_EQ(rules, (std::vector<std::vector<int32_t>>{{ap::R1}, {ap::R2}, {ap::R3}}));
  EXPECT_EQ(e->scenarios != nullptr ? e->scenarios->id : 0, kScen);
}

// The rule on S needs a record that the rule on V makes. With priority 0, S is tried before V has
// its record and R2 fails; with priority 1 it is tried again later and finds R1. The record on V
// is the same in both cases, so only the order differs.
TEST(AccPhrChart, SizeRangesAndDeferredRules) {
  struct Case {
    const char *what;
    int32_t priority;  // of the rule on S that needs R1 recorded on a child
    std::vector<int32_t> onS, onN;
  } cases[] = {
      {"not deferred: V is matched after S", 0, {ap::R3}, {}},
      {"deferred: sees R1 on V", 1, {ap::R2, ap::R3}, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f;
    AcphBuilder b = WithScenario({ap::R1, ap::R2, ap::R3});
    b.Rule(AcphRule{ap::R1, b.Node(AcphCons(ap::V))});
    AcphRule needs{ap::R2, b.Node(AcphCons(ap::S))};
    // The fourth field is the kind of pattern: 1 asks for a recorded rule, 2 for a constituent, 3
    // for a property. This one therefore wants a child edge on which R1 was recorded, whatever its
    // constituent.
    needs.children = b.Alternatives({{0, {AcphNode{0, 2, 0, 1, ap::R1, -1}}}});
    needs.priority = k.priority;
    b.Rule(needs);
    // Two to three words: holds on S, never on a word edge.
    AcphRule sized{ap::R3, b.Node(AcphCons(ap::S))};
    sized.wordMin = 2;
    sized.wordMax = 3;
    b.Rule(sized);
    // It shares the id R3 with the rule on S, but N spans one word and the minimum is two, so
    // nothing is recorded on N.
    AcphRule onWord{ap::R3, b.Node(AcphCons(ap::N))};
    onWord.wordMin = 2;
    onWord.wordMax = 3;
    b.Rule(onWord);
    f.Base(b.File());
    f.Sentence("S()[N()<0,1>,V()<1,2>]");
    AccPhrWork *w = Chart(f);
    const APEdge *s = w->firstVertex->edgesOut;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Recorded(w, s->nodes), k.onS);
    EXPECT_EQ(Recorded(w, w->firstVertex->termEdgeOut->nodes), k.onN);
    EXPECT_EQ(Recorded(w, Vertex(w, 2)->termEdgeOut->nodes), (std::vector<int32_t>{ap::R1}));
  }
}

// The word edge at vertex 1 ends at vertex 2, while the '?' stands at vertex 4. A pattern with
// bits 2 looks only at the neighbouring place, so it misses the mark; bits 6 add the recursive bit
// 4 and go on until it is found. From vertex 3 the edge ends at vertex 4 and bits 2 are enough. In
// the negated case the first field is 1, which turns the answer round.
TEST(AccPhrChart, ContextsAndChildren) {
  struct Case {
    const char *what;
    void (*rule)(AcphBuilder &, AcphRule &);
    int vertex;     // the start of the edge tested
    bool phrase;    // the phrase edge there, else the word edge
    bool holds;
  } cases[] = {
      {"right: '?' two vertices on, not recursive",
       [](AcphBuilder &b, AcphRule &r) { r.right = b.Node(AcphNode{0, 2, 0, 3, KX_ACPH_PROP_QOS, -1}); }, 1, false,
       false},
      {"right: '?' two vertices on, recursive",
       [](AcphBuilder &b, AcphRule &r) { r.right = b.Node(AcphNode{0, 6, 0, 3, KX_ACPH_PROP_QOS, -1}); }, 1, false,
       true},
      {"right: '?' at the edge's end",
       [](AcphBuilder &b, AcphRule &r) { r.right = b.Node(AcphNode{0, 2, 0, 3, KX_ACPH_PROP_QOS, -1}); }, 3, false,
       true},
      {"left: sentence start", [](AcphBuilder &b, AcphRule &r) { r.left = b.Node(AcphNode{0, 2, 0, 3, 2, -1}); }, 1,
       false, true},
      {"left: not the sentence start",
       [](AcphBuilder &b, AcphRule &r) { r.left = b.Node(AcphNode{0, 2, 0, 3, 2, -1}); }, 2, false, false},
      {"left: negated sentence start",
       [](AcphBuilder &b, AcphRule &r) { r.left = b.Node(AcphNode{1, 2, 0, 3, 2, -1}); }, 2, false, true},
      {"right neighbour V", [](AcphBuilder &b, AcphRule &r) { r.right = b.Node(AcphCons(ap::V, 2)); }, 1, false, true},
      {"right neighbour N, not recursive",
       [](AcphBuilder &b, AcphRule &r) { r.right = b.Node(AcphCons(ap::N, 2)); }, 1, false, false},
      {"right neighbour N, recursive",
       [](AcphBuilder &b, AcphRule &r) { r.right = b.Node(AcphCons(ap::N, 6)); }, 1, false, true},
      {"parent S", [](AcphBuilder &b, AcphRule &r) { r.parents = b.Node(AcphCons(ap::S, 2)); }, 1, false, true},
      {"parent VP", [](AcphBuilder &b, AcphRule &r) { r.parents = b.Node(AcphCons(ap::VP, 2)); }, 1, false, false},
      {"children N, V ordered and exact over N V N",
       [](AcphBuilder &b, AcphRule &r) { r.children = b.Alternatives({{2, {AcphCons(ap::N, 2), AcphCons(ap::V, 2)}}}); },
       1, true, false},
      {"children N, V ordered",
       [](AcphBuilder &b, AcphRule &r) { r.children = b.Alternatives({{1, {AcphCons(ap::N, 2), AcphCons(ap::V, 2)}}}); },
       1, true, true},
      {"children N, N ordered, not adjacent",
       [](AcphBuilder &b, AcphRule &r) { r.children = b.Alternatives({{1, {AcphCons(ap::N, 2), AcphCons(ap::N, 2)}}}); },
       1, true, true},
      {"children N V N ordered and exact",
       [](AcphBuilder &b, AcphRule &r) {
         // The leading number is the mode of the alternative: 0 accepts the children in any order,
         // 1 wants them in order but allows gaps, 2 wants them in order with none left over. So N,
         // V over N V N holds in mode 1 and fails in mode 2, where the last N remains.
         r.children = b.Alternatives({{2, {AcphCons(ap::N, 2), AcphCons(ap::V, 2), AcphCons(ap::N, 2)}}});
       },
       1, true, true},
      {"children V, N in any order",
       [](AcphBuilder &b, AcphRule &r) { r.children = b.Alternatives({{0, {AcphCons(ap::V, 2), AcphCons(ap::N, 2)}}}); },
       1, true, true},
      {"children without V",
       [](AcphBuilder &b, AcphRule &r) { r.children = b.Alternatives({{0, {AcphNode{1, 2, 0, 2, ap::V, -1}}}}); }, 1,
       true, false},
      {"second alternative holds",
       [](AcphBuilder &b, AcphRule &r) {
         // A lone V in mode 2 fails over N V N, so the match has to come from the second
         // alternative, the same V in mode 1.
         r.children = b.Alternatives({{2, {AcphCons(ap::V, 2)}}, {1, {AcphCons(ap::V, 2)}}});
       },
       1, true, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f;
    AcphBuilder b = WithScenario({});
    AcphRule r{ap::R1, b.Node(AcphCons(k.phrase ? ap::S : ap::N))};
    k.rule(b, r);
    b.Rule(r);
    f.Base(b.File());
    f.Sentence("S()[N()<0,1>,V()<1,2>,N()<2,3>]", {{3, 10}});
    AccPhrWork *w = Chart(f, false);
    APVertex *v = Vertex(w, k.vertex);
    APEdge *edge = k.phrase ? v->edgesOut : v->termEdgeOut;
    ASSERT_NE(edge, nullptr);
    // The loop stops at the last node if the constituent is absent. That happens at vertex 2,
    // where the word is V and the rule's head N; the negated case still expects a match there, so
    // IsMatchingRule is tested on the contexts and children, not on the head.
    APNode *node = edge->nodes;
    while (node->next != nullptr && node->node->consId != (k.phrase ? ap::S : ap::N)) node = node->next;
    bool holds = false;
    // The base holds a single rule, so its index is 0. The rule is listed in no scenario, which
    // does not matter for a direct call.
    ASSERT_EQ(tts_kx_mosyntaccphr_IsMatchingRule(w, 0, node, edge, &holds), 0u);
    EXPECT_EQ(holds, k.holds);
  }
}

// A chart whose scenarios are set by hand: scenario `id` on the edges listed.
struct Covered {
  // The index of the vertex where the edge starts. With `phrase` set, the scenario goes on the
  // first phrase edge there, otherwise on the word edge.
  int vertex;
  bool phrase;
  int32_t id;
};

std::vector<std::pair<int32_t, int32_t>> PathOf(Fixture &f, const std::vector<Covered> &covers,
                                                const std::vector<kxtools::AcphSetEntry> &domain) {
  AcphBuilder b;
  b.Domain("DEFAULT", ap::DEFAULT_DOMAIN, domain);
  f.Base(b.File());
  AccPhrWork *w = Chart(f, false);
  for (const Covered &c : covers) {
    APVertex *v = Vertex(w, c.vertex);
    APEdge *e = c.phrase ? v->edgesOut : v->termEdgeOut;
    // The id goes into the edge's list and also into the chart's own list, as both are set by hand
    // here in place of rule matching. This must be done before AddSegments, which builds the
    // segments from them.
    EXPECT_EQ(tts_kx_mosyntaccphr_InsertScenario(w, &e->scenarios, c.id), 0u);
    EXPECT_EQ(tts_kx_mosyntaccphr_InsertScenario(w, &w->scenarios, c.id), 0u);
  }
  EXPECT_EQ(tts_kx_mosyntaccphr_AddSegments(w), 0u);
  PathEle *path = nullptr;
  EXPECT_EQ(tts_kx_mosyntaccphr_BestPath(w, &path), 0u);
  std::vector<std::pair<int32_t, int32_t>> out;  // (scenario, start vertex)
  // The start vertex and the scenario are enough to tell paths apart: {6, 1}, {7, 3} means that 6
  // runs over the first two words and 7 takes the third.
  for (const PathEle *p = path; p != nullptr; p = p->next) out.push_back({p->segment->scenarioId, p->segment->start->index});
  return out;
}

// The choice goes by words covered, then by cost, then by the number of different scenarios. A
// cost counts once for a segment, not per word: 6 over two words and 7 over one come to 2 + 2 = 4.
// Against 5 at cost 4 that is a tie, which the single scenario wins; against 5 at cost 5 the pair
// wins. In the third case 9001 for three words beats 1 for one word.
TEST(AccPhrScenarios, BestCombinationOfSegments) {
  const char *tree = "S()[N()<0,1>,V()<1,2>,N()<2,3>]";
  struct Case {
    const char *what;
    std::vector<Covered> covers;
    std::vector<kxtools::AcphSetEntry> domain;
    std::vector<std::pair<int32_t, int32_t>> path;
  } cases[] = {
      {"one scenario over all beats two of equal cost",
       {{1, true, 5}, {1, false, 6}, {2, false, 6}, {3, false, 7}},
       {{0, 5, 4}, {0, 6, 2}, {0, 7, 2}},
       {{5, 1}}},
      {"lower cost wins at equal coverage", {{1, true, 5}, {1, false, 6}, {2, false, 6}, {3, false, 7}},
       {{0, 5, 5}, {0, 6, 2}, {0, 7, 2}}, {{6, 1}, {7, 3}}},
      {"more coverage wins whatever the cost", {{1, false, 5}, {2, false, 6}, {3, false, 6}},
       {{0, 5, 1}, {0, 6, 9000}}, {{5, 1}, {6, 2}}},
      {"an unlisted scenario costs 10000", {{1, true, 5}, {1, true, 6}}, {{0, 6, 9999}}, {{6, 1}}},
      {"a run of one scenario over adjacent edges", {{1, false, 5}, {2, false, 5}}, {{0, 5, 1}}, {{5, 1}}},
      {"no segments", {}, {}, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f;
    f.Sentence(tree, {{3, 9}});
    EXPECT_EQ(PathOf(f, k.covers, k.domain), k.path);
  }
}

// The walk over every combination, as the reference of the best-path search.
struct Option {
  // `covered` counts words, and `fresh` counts the scenarios that the path uses for the first
  // time, so a scenario that comes back later adds nothing.
  long covered = 0, cost = 0, fresh = 0;
  std::vector<const Segment *> path;
};
// Gives the best way from `v` to the end, given the scenarios in `used` on the way there. That set
// is needed because a later segment costs one more `fresh` or none depending on what came before
// it.
Option Exhaustive(const AccPhrWork *w, const APVertex *v, const std::set<int32_t> &used) {
  Option best;
  if (v == w->lastVertex) return best;
  // Leaving the word at `v` uncovered is the first candidate. At the last word the empty Option
  // already stands for this.
  if (v->next != w->lastVertex) best = Exhaustive(w, v->next, used);
  for (const Segment *s = v->segments; s != nullptr; s = s->next) {
    std::set<int32_t> with = used;
    with.insert(s->scenarioId);
    Option o = s->end == w->lastVertex ? Option{} : Exhaustive(w, s->end, with);
    // `o` holds the rest of the path after `s`; the segment's own share is added and the segment
    // put in front. All comparisons are strict, so in a full tie the earlier candidate stays:
    // skipping the word first, then the segments in list order.
    o.covered += s->length;
    o.cost += s->cost;
    o.fresh += used.count(s->scenarioId) == 0 ? 1 : 0;
    o.path.insert(o.path.begin(), s);
    if (o.covered > best.covered || (o.covered == best.covered && o.cost < best.cost) ||
        (o.covered == best.covered && o.cost == best.cost && o.fresh < best.fresh))
      best = o;
  }
  return best;
}

// The fixed seed makes a failing round repeatable. Sentences have 2 to 10 words and bases 1 to 4
// scenarios; as 9 and 4 share no factor, the first 36 rounds meet each pairing once. Longer
// sentences would make the exhaustive walk grow quickly.
TEST(AccPhrScenarios, SearchAgreesWithEveryCombination) {
  std::mt19937 random(20261220);
  for (int round = 0; round < 60; ++round) {
    const int words = 2 + round % 9;
    const int scenarios = 1 + round % 4;
    SCOPED_TRACE("round " + std::to_string(round) + " seed 20261220");
    Fixture f;
    std::string tree = "S()[";
    for (int i = 0; i < words; ++i) tree += (i ? "," : "") + std::string("N()<") + std::to_string(i) + "," + std::to_string(i + 1) + ">";
    f.Sentence(tree + "]");
    f.Base(AcphBuilder().File());
    AccPhrWork *w = Chart(f, false);
    // The base has no scenarios, so the count is set by hand to cover the indexes 0 to `scenarios`
    // - 1 given to the segments below.
    w->scenarioCount = scenarios;
    // Each vertex but the last gets none, one or two segments, so gaps in the coverage also occur.
    for (APVertex *v = w->firstVertex; v != w->lastVertex; v = v->next)
      for (int k = (int)(random() % 3); k > 0; --k) {
        Segment *s = nullptr;
        ASSERT_EQ(tts_kx_mosyntaccphr_New(w, KX_APK_SEGMENT, &s), 0u);
        APVertex *end = v->next;
        // A segment spans one to three words, cut off at the last vertex: from the last word it
        // can only have length 1.
        for (int n = (int)(random() % 3); n > 0 && end != w->lastVertex; --n) end = end->next;
        s->start = v;
        s->end = end;
        s->scenarioIndex = (int32_t)(random() % (unsigned)scenarios);
        s->scenarioId = 100 + s->scenarioIndex;
        s->length = end->index - v->index;
        // Costs of 0 to 2 make ties frequent, so the later criteria and the list order are put to
        // the test too.
        s->cost = (int32_t)(random() % 3);
        // New segments go to the front, so both searches meet the one made last first. This order
        // decides full ties.
        s->next = v->segments;
        v->segments = s;
      }
    const Option expected = Exhaustive(w, w->firstVertex, {});
    PathEle *path = nullptr;
    ASSERT_EQ(tts_kx_mosyntaccphr_BestPath(w, &path), 0u);
    std::vector<const Segment *> got;
    for (const PathEle *p = path; p != nullptr; p = p->next) got.push_back(p->segment);
    // The pointers are compared, not just the totals, so BestPath must also settle ties as the
    // walk does.
    EXPECT_EQ(got, expected.path);
  }
}

// Whole sentences through the entry point.
TEST(AccPhrRules, OneAccentPerPhraseWithoutRules) {
  const char *tree = "S()[N()<0,1>,V()<1,2>,N()<2,3>]";
  struct Case {
    const char *what;
    int32_t emphasis;
    bool hierarchy;
    std::vector<Punct> punct;
    // Each '#' is the boundary at a position, with -1 where no phrase starts and the phrase type
    // in brackets; each 'w' is the level of a word. Level 1 is the accent of the phrase and 3
    // another word. The comma after the first word gives two phrases, so 1 appears twice: "#0(P)
    // w1 #1(T) w1 #-1 w3 #-1".
    const char *result;
  } cases[] = {
      {"hierarchy: the verb", 1, true, {{3, 9}}, "#0(T) w3 #-1 w1 #-1 w3 #-1"},
      {"emphasis 1: the first word", 1, false, {{3, 9}}, "#0(T) w1 #-1 w3 #-1 w3 #-1"},
      {"emphasis 2: the last word", 2, false, {{3, 9}}, "#0(T) w3 #-1 w3 #-1 w1 #-1"},
      {"emphasis 0: the middle", 0, false, {{3, 9}}, "#0(T) w3 #-1 w1 #-1 w3 #-1"},
      {"a comma makes two phrases", 1, false, {{1, 1}, {3, 9}}, "#0(P) w1 #1(T) w1 #-1 w3 #-1"},
      {"a question", 1, false, {{1, 1}, {3, 10}}, "#0(P) w1 #1(Y) w1 #-1 w3 #-1"},
      {"an exclamation", 2, false, {{3, 11}}, "#0(E) w3 #-1 w3 #-1 w1 #-1"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f;
    AcphBuilder b = WithScenario({}, k.emphasis);
    // V comes before N in this list, so the accent moves to the verb although emphasis 1 alone
    // would take the first word. The negative feature asks for a V without SG, which the
    // featureless verb meets.
    if (k.hierarchy) b.header[3] = b.ConsList({{ap::V, b.FeatList({-ap::SG})}, {ap::N, -1}});
    f.Base(b.File());
    f.Sentence(tree, k.punct);
    ASSERT_EQ(f.Run(), 0u);
    EXPECT_EQ(f.Result(), k.result);
  }
}

// The rule sits on the NP over the first two words, so "after" means position 2 and "before" means
// position 0. A break there gives index 1 and a plain boundary index 2, but a comma's stronger 1
// is kept. At position 0 the sentence edge stays 0.
TEST(AccPhrRules, InstructionsOfTheChosenScenario) {
  const char *tree = "S()[N()<0,1>,V()<1,2>,N()<2,3>]";
  struct Case {
    const char *what;
    // The second field is the kind: 0 a boundary, 1 accent, 2 emphasis, 6 stress. The third is its
    // value, and the fifth picks the side, 0 for the left or first word and 1 for the right or
    // last.
    std::vector<AcphInstr> instructions;
    std::vector<Punct> punct;
    int32_t emphasis;
    bool functionWord;
    const char *result;
  } cases[] = {
      {"a break after the NP", {{-1, 0, 3, 0, 1, 0}}, {{3, 9}}, 1, false, "#0(P) w1 #-1 w3 #1(T) w1 #-1"},
      {"a break before the NP stays a sentence edge", {{-1, 0, 3, 0, 0, 0}}, {{3, 9}}, 1, false,
       "#0(T) w1 #-1 w3 #-1 w3 #-1"},
      {"a plain boundary", {{-1, 0, 0, 0, 1, 0}}, {{3, 9}}, 1, false, "#0(P) w1 #-1 w3 #2(T) w1 #-1"},
      {"a plain boundary keeps a comma's index 1", {{-1, 0, 0, 0, 1, 0}}, {{2, 1}, {3, 9}}, 1, false,
       "#0(P) w1 #-1 w3 #1(T) w1 #-1"},
      {"emphasis on both words, setting 1: the second becomes 3",
       {{-1, 2, 1, 0, 0, 0}, {-1, 2, 1, 0, 1, 0}}, {{3, 9}}, 1, false, "#0(T) w1 #-1 w3 #-1 w3 #-1"},
      {"emphasis on both words, setting 2: the first becomes 3",
       {{-1, 2, 1, 0, 0, 0}, {-1, 2, 1, 0, 1, 0}}, {{3, 9}}, 2, false, "#0(T) w3 #-1 w1 #-1 w3 #-1"},
      {"setting 2, a function word: the first becomes 0",
       {{-1, 2, 1, 0, 0, 0}, {-1, 2, 1, 0, 1, 0}}, {{3, 9}}, 2, true, "#0(T) w0 #-1 w1 #-1 w0 #-1"},
      {"accent and stress instructions do nothing", {{-1, 1, 5, 0, 0, 0}, {-1, 6, 5, 0, 0, 0}}, {{3, 9}}, 1, false,
       "#0(T) w1 #-1 w3 #-1 w3 #-1"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f;
    AcphBuilder b = WithScenario({ap::R1}, k.emphasis);
    // Both N words become function words and drop to level 0, leaving the verb with the accent.
    if (k.functionWord) b.header[2] = b.ConsList({{ap::N, -1}});
    // On the first two words: an S over N V.
    AcphRule r{ap::R1, b.Node(AcphCons(ap::NP))};
    r.instructions = b.Instructions(k.instructions);
    b.Rule(r);
    f.Base(b.File());
    f.Sentence("S()[NP()[N()<0,1>,V()<1,2>],N()<2,3>]", k.punct);
    (void)tree;
    ASSERT_EQ(f.Run(), 0u);
    EXPECT_EQ(f.Result(), k.result);
  }
}

TEST(AccPhrRules, ProsodyCommandsAndTemplates) {
  for (int range : {0, 1}) {
    SCOPED_TRACE(range);
    Fixture f;
    AcphBuilder b = WithScenario({ap::R1});
    AcphRule r{ap::R1, b.Node(AcphCons(ap::S))};
    // Kind 3 with value 4 is a speed command. Range 0 puts it on both words, range 1 only on the
    // word that the right flag selects.
    r.instructions = b.Instructions({{-1, 3, 4, range, 1, 0}});
    // Prominence: the first word 2, the second 1.
    r.templates = b.Alternatives({{0, {AcphCons(ap::V)}}, {0, {AcphNode{0, 1, 2, 2, ap::N, -1}, AcphNode{0, 1, 1, 0, 0, -1}}}});
    b.Rule(r);
    f.Base(b.File());
    f.Sentence("S()[N()<0,1>,V()<1,2>]", {{2, 9}});
    ASSERT_EQ(f.Run(), 0u);
    std::vector<std::vector<std::pair<TAMR_S32, TAMR_S32>>> lists;
    // Two words have three positions: the end code of the last word is found at position 2, next
    // to the punctuation.
    for (int pos = 0; pos <= 2; ++pos) {
      lists.emplace_back();
      for (const Command *c = tts_kx_mosyntdata_GetSentTermCommList(f.data, pos); c != nullptr; c = c->next) {
        TAMR_S32 v = 0;
        bool isEnd = false, symbolic = false;
        tts_kx_mosyntdata_DecodeSymbolicValue(c->value, &v, &isEnd, &symbolic);
        // A start code is kept as v and an end code as -v. Plain values are moved up by 100, so
        // punctuation 9 reads as 109 and cannot be taken for a speed code.
        lists.back().push_back({c->type, symbolic ? (isEnd ? -v : v) : 100 + c->value});
      }
    }
    using L = std::vector<std::pair<TAMR_S32, TAMR_S32>>;
    if (range == 0) {
      // Start codes at each word's start, end codes in front at each end:
      // at the middle the first word's end comes before the second's start.
      EXPECT_EQ(lists[0], (L{{KX_CMD_SPEED, 4}}));
      EXPECT_EQ(lists[1], (L{{KX_CMD_SPEED, -4}, {KX_CMD_SPEED, 4}}));
      EXPECT_EQ(lists[2], (L{{KX_CMD_SPEED, -4}, {KX_CMD_PUNCT, 109}}));
    } else {
      // Range 1 with the right flag: the last word only.
      EXPECT_EQ(lists[0], L{});
      EXPECT_EQ(lists[1], (L{{KX_CMD_SPEED, 4}}));
      EXPECT_EQ(lists[2], (L{{KX_CMD_SPEED, -4}, {KX_CMD_PUNCT, 109}}));
    }
    // The second template fits: levels 2 and 1.
    EXPECT_EQ(f.Result(), "#0(T) w2 #-1 w1 #-1");
  }
}

// A first run without failure counts the allocations, then one run for each of them lets that
// allocation fail. Each run builds a new fixture, so nothing carries over from the failure before.
TEST(AccPhrRules, AllocationFailuresReleaseEverything) {
  const auto run = [](long fail, long *calls) {
    Fixture f;
    AcphBuilder b = WithScenario({ap::R1, ap::R2});
    AcphRule r{ap::R1, b.Node(AcphCons(ap::S))};
    r.instructions = b.Instructions({{-1, 3, 4, 0, 1, 0}, {-1, 0, 3, 0, 1, 0}});
    b.Rule(r);
    // Its priority makes it a deferred rule, so the allocations of that path are among those that
    // fail.
    AcphRule d{ap::R2, b.Node(AcphCons(ap::N))};
    d.priority = 2;
    b.Rule(d);
    f.Base(b.File());
    f.Sentence("S()[N()<0,1>,V()<1,2>,N()<2,3>]", {{3, 9}});
    // Counted after the base and the sentence are set up, so the difference below covers only what
    // Run allocates.
    const long before = f.env.heap.AllocCalls();
    f.env.heap.FailAt(fail);
    const TAMR_ERROR e = f.Run();
    // Failures are switched off before the fixture is torn down.
    f.env.heap.FailAt(0);
    if (calls != nullptr) *calls = f.env.heap.AllocCalls() - before;
    // An injected failure may end in success or in the out-of-memory code, but in no other error.
    // Without one, success is required.
    EXPECT_TRUE(e == 0 || e == KX_MOSYNT_ERR_NO_MEMORY) << fail;
    if (fail == 0) {
      EXPECT_EQ(e, 0u);
    }
  };
  long calls = 0;
  run(0, &calls);
  // Guards the loop below, which would test almost nothing if Run made hardly any allocations.
  ASSERT_GT(calls, 10);
  for (long fail = 1; fail <= calls; ++fail) run(fail, nullptr);
}

}  // namespace

namespace {

TEST(AccPhrRules, SampleBaseOverASentence) {
  // The fuzz seeds' sample. SC2 (the deferred rule on S and the NP rule)
  // covers the whole sentence, so the N rule of SC1 is recorded but not
  // applied; the NP rule's template gives the object NP levels 2 and 1, the
  // function word DET keeps 0, and the comma opens the question phrase.
  Fixture f;
  f.Base(kxtools::AcphSample().File());
  f.Sentence("S()[NP()[DET()<0,1>,N()<1,2>],VP()[V()<2,3>,NP()[N()<3,4>,N()<4,5>]]]", {{2, 1}, {5, 10}});
  ASSERT_EQ(f.Run(2), 0u);
  // The result is copied before Chart works on the same fixture again, so it is the outcome of the
  // whole run that is compared.
  const std::string result = f.Result();
  AccPhrWork *w = Chart(f);
  std::vector<std::vector<int32_t>> recorded;
  // For each start vertex the phrase edges come first, then the word edge. Vertex 4 starts the
  // object NP and its first N, hence {4, 3}: 4 from the phrase and 3 from the word. Vertex 3
  // starts the VP and V, which have no rules, hence {}.
  for (APVertex *v = w->firstVertex; v != w->lastVertex; v = v->next) {
    std::vector<int32_t> ids;
    for (APEdge *e = v->edgesOut; e != nullptr; e = e->nextOut)
      for (const APNode *n = e->nodes; n != nullptr; n = n->next)
        for (int32_t id : Recorded(w, n)) ids.push_back(id);
    for (const APNode *n = v->termEdgeOut->nodes; n != nullptr; n = n->next)
      for (int32_t id : Recorded(w, n)) ids.push_back(id);
    recorded.push_back(ids);
  }
  EXPECT_EQ(recorded, (std::vector<std::vector<int32_t>>{{5, 4}, {3}, {}, {4, 3}, {3}}));
  EXPECT_EQ(result, "#0(P) w0 #-1 w1 #1(Y) w3 #-1 w2 #-1 w1 #-1");
}

}  // namespace

namespace {

// Only the beginning has to agree, so the expected texts below can leave out the rest of a line. A
// line shorter than `start` does not match.
bool HasLine(const std::vector<std::string> &lines, const std::string &start) {
  for (const std::string &l : lines)
    if (l.compare(0, start.size(), start) == 0) return true;
  return false;
}

// Comparing with `level > 0` also checks that a line is absent at level 0. Level 1 reports the
// chosen scenarios and the rules applied; only level 2 adds the outcome of each match.
TEST(AccPhrRules, TraceLinesAboveLevelZero) {
  for (TAMR_S32 level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    Fixture f;
    f.Base(kxtools::AcphSample().File());
    f.Sentence("S()[NP()[DET()<0,1>,N()<1,2>],VP()[V()<2,3>,NP()[N()<3,4>,N()<4,5>]]]", {{2, 1}, {5, 10}});
    // The entry point is called directly because the trace level is its second argument.
    ASSERT_EQ(tts_kx_mosyntaccphr_TreatSyntTree(f.c(), level, f.table, f.kb, 2, ap::DEFAULT_DOMAIN, f.data, f.tree), 0u);
    const std::vector<std::string> lines = f.env.Lines();
    EXPECT_EQ(HasLine(lines, "[AccPhr] Optimal Scenario Combination:"), level > 0);
    EXPECT_EQ(HasLine(lines, "[AccPhr] Scenario 'SC2' covers:  (1) DET ()[ a ]  (2) N ()[ a ]"), level > 0);
    EXPECT_EQ(HasLine(lines, "[AccPhr] <<<< Applying rule:"), level > 0);
    EXPECT_EQ(HasLine(lines, "[AccPhr] --> Instruction pitch = H : "), level > 0);
    EXPECT_EQ(HasLine(lines, "[AccPhr] --> Template <prom = [2] N$ [1] ?$ >"), level > 0);
    EXPECT_EQ(HasLine(lines, "[AccPhr] Rule matched successfully."), level > 1);
    EXPECT_EQ(HasLine(lines, "^R3 <-- S [ ~VP+, 'BOS', ? ]"), level > 0);
  }
}

}  // namespace

namespace {

// S is accepted as a parent of N with NP in between, so bit 1 reaches beyond the nearest node. The
// last case asks for the same N below S with bits 2, which want a separate child edge; a word edge
// has none, so it fails.
TEST(AccPhrChart, OwnEdgeOuterAndInnerNodes) {
  // On the unary chain S / NP / N: bit 1 patterns look at the outer nodes
  // (parents) or the inner ones (children) of the same word edge.
  struct Case {
    const char *what;
    int32_t head;
    void (*rule)(AcphBuilder &, AcphRule &);
    bool holds;
  } cases[] = {
      {"parent NP above N", ap::N, [](AcphBuilder &b, AcphRule &r) { r.parents = b.Node(AcphCons(ap::NP, 1)); }, true},
      {"parent S above N", ap::N, [](AcphBuilder &b, AcphRule &r) { r.parents = b.Node(AcphCons(ap::S, 1)); }, true},
      {"N is not above NP", ap::NP, [](AcphBuilder &b, AcphRule &r) { r.parents = b.Node(AcphCons(ap::N, 1)); }, false},
      {"child N below S, ordered", ap::S,
       [](AcphBuilder &b, AcphRule &r) { r.children = b.Alternatives({{1, {AcphCons(ap::N, 1)}}}); }, true},
      {"child N below S, any order", ap::S,
       [](AcphBuilder &b, AcphRule &r) { r.children = b.Alternatives({{0, {AcphCons(ap::N, 1)}}}); }, true},
      {"S is not below NP", ap::NP,
       [](AcphBuilder &b, AcphRule &r) { r.children = b.Alternatives({{1, {AcphCons(ap::S, 1)}}}); }, false},
      {"a word edge has no child edges", ap::S,
       [](AcphBuilder &b, AcphRule &r) { r.children = b.Alternatives({{1, {AcphCons(ap::N, 2)}}}); }, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f;
    AcphBuilder b = WithScenario({});
    AcphRule r{ap::R1, b.Node(AcphCons(k.head))};
    k.rule(b, r);
    b.Rule(r);
    f.Base(b.File());
    f.Sentence("S()[NP()[N()<0,1>]]");
    AccPhrWork *w = Chart(f, false);
    APEdge *edge = w->firstVertex->termEdgeOut;
    // The loop has no end check, so `head` must be one of S, NP and N.
    APNode *node = edge->nodes;
    while (node->node->consId != k.head) node = node->next;
    // Raised after the chart is built, so that IsMatchingRule writes its outcome to the log.
    w->traceLevel = 2;
    bool holds = false;
    ASSERT_EQ(tts_kx_mosyntaccphr_IsMatchingRule(w, 0, node, edge, &holds), 0u);
    EXPECT_EQ(holds, k.holds);
    const std::vector<std::string> lines = f.env.Lines();
    ASSERT_FALSE(lines.empty());
    // The outcome must be the last line and name the part that failed. An unset `parents` is
    // negative, so a value from 0 up shows that the case tests parents; otherwise it tests
    // children.
    EXPECT_EQ(lines.back(), k.holds ? "[AccPhr] Rule matched successfully."
                                    : std::string("[AccPhr] Rule doesn't match: ") +
                                          (r.parents >= 0 ? "parents" : "children") + " definition.");
  }
}

}  // namespace
