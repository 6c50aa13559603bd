// The word and sentence grammars: the builder's forms read back through the
// loaders, the transition and rule lookups, the follower relation, and the
// malformed files the loaders refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/morphosyntax/mosyntgram.h"
#include "mosynt_fixture.h"
#include "tools/mosynt_grammar_builder.h"

namespace {

using kxtools::MakeRule;
using kxtools::SGramRule;
using kxtools::SGramSpec;
using kxtools::WGramSpec;
using mstest::Env;

// Ties one grammar record to an environment that holds its file. The constructor does not load, so
// a test can check the code Load returns. Load and Unload have bodies just for WGram and SGram
// below; another G would not link.
template <class G>
struct Loaded {
  Loaded(const std::string &name, const std::string &file) {
    EXPECT_EQ(t.Open(), 0u);
    t.env.files.Add(name, file);
  }
  // Releases what Load left in g, including the partly read record of a refused file. The null
  // check is needed because the word-grammar unloader answers a null record with
  // KX_MOSYNT_ERR_INVALID_ARG. A test that calls Unload itself relies on g being null afterwards;
  // otherwise the record would be released twice.
  ~Loaded() {
    if (g != nullptr) Unload();
  }
  TAMR_ERROR Load();
  TAMR_ERROR Unload();
  Env t;
  G *g = nullptr;
};
template <>
TAMR_ERROR Loaded<WGram>::Load() {
  return tts_kx_wgram_LoadData(t.env.Handle(), &g);
}
template <>
TAMR_ERROR Loaded<WGram>::Unload() {
  return tts_kx_wgram_UnloadData(t.env.Handle(), &g);
}
template <>
TAMR_ERROR Loaded<SGram>::Load() {
  return tts_kx_sgram_LoadData(t.env.Handle(), &g);
}
template <>
TAMR_ERROR Loaded<SGram>::Unload() {
  return tts_kx_sgram_UnloadData(t.env.Handle(), &g);
}

// The file is built from the spec during construction, so a test has to finish its changes to the
// spec before it creates this object.
struct W : Loaded<WGram> {
  explicit W(const WGramSpec &spec) : Loaded<WGram>("mosynt_wgram_enu", kxtools::BuildWGramFile(spec)) {}
};
struct S : Loaded<SGram> {
  explicit S(const SGramSpec &spec) : Loaded<SGram>("mosynt_sgram_enu", kxtools::BuildSGramFile(spec)) {}
};

// (from, to, cost) of every labelled transition with the label.
std::vector<std::vector<TAMR_S32>> Trans(const WGram *g, TAMR_S32 label) {
  std::vector<std::vector<TAMR_S32>> out;
  WGramIter it;
  TAMR_S32 from = 0, to = 0, cost = 0;
  EXPECT_EQ(tts_kx_wgram_GetFirstTrans(g, label, &it, &from, &to, &cost), 0u);
  // A from of -1 marks the end. The cap of 20 stops a lookup that never ends from hanging the
  // test; the longest list expected here has two entries.
  while (from != -1 && out.size() < 20) {
    out.push_back({from, to, cost});
    EXPECT_EQ(tts_kx_wgram_GetNextTrans(g, label, &it, &from, &to, &cost), 0u);
  }
  // At the end the other two outputs are -1 too, even if the first call already finds nothing, as
  // with label 5. A loop stopped by the cap fails here, since to then still holds a state.
  EXPECT_EQ(to, -1);
  EXPECT_EQ(cost, -1);
  return out;
}

// (to, is-final, cost) of every epsilon transition from the state.
std::vector<std::vector<TAMR_S32>> Eps(const WGram *g, TAMR_S32 from) {
  std::vector<std::vector<TAMR_S32>> out;
  WGramIter it;
  TAMR_S32 to = 0, cost = 0;
  uint8_t final = 0;
  EXPECT_EQ(tts_kx_mosyntkbwgram_GetFirstEpsTrans(g, from, &it, &to, &final, &cost), 0u);
  // Here the target state is the end marker, because the source state is an input and does not
  // come back from the iterator.
  while (to != -1 && out.size() < 20) {
    out.push_back({to, final, cost});
    EXPECT_EQ(tts_kx_mosyntkbwgram_GetNextEpsTrans(g, from, &it, &to, &final, &cost), 0u);
  }
  return out;
}

// A small network whose buckets mix labels. With three buckets, label 4 falls in 4 % 3 = 1 and
// label 2 in bucket 2, which leaves bucket 0 empty. The start and final states, 10 and 99, differ
// from 0 so that they can be told from an empty grammar.
WGramSpec Sample() {
  WGramSpec s;
  s.start = 10;
  s.final = 99;
  s.transBuckets = 3;
  // Labels 1, 4 and 7 share bucket 1.
  s.transitions = {{10, 11, 4, 2}, {10, 12, 1, 3}, {11, 13, 4, 5}, {12, 14, 7, 1}, {10, 15, 2, 0}};
  s.epsBuckets = 2;
  // Each entry begins with the source and target states and ends with the cost. The two entries of
  // state 11 are apart in this list, so the test also shows that they are brought together in
  // their listed order.
  s.epsilons = {{11, 99, 0, 1}, {12, 11, 0, 4}, {13, 99, 0, 0}, {11, 12, 0, 7}};
  return s;
}

TEST(MosyntWGram, TransitionsBySharedBucketAndEpsilonsToTheFinalState) {
  W w(Sample());
  ASSERT_EQ(w.Load(), 0u);
  TAMR_S32 state = 0;
  EXPECT_EQ(tts_kx_mosyntkbwgram_GetNFAStartState(w.g, &state), 0u);
  EXPECT_EQ(state, 10);
  using V = std::vector<std::vector<TAMR_S32>>;
  // Bucket 1 also holds the entries of labels 1 and 7, so the lookup has to compare the label
  // itself and keep the order of the matches.
  EXPECT_EQ(Trans(w.g, 4), (V{{10, 11, 2}, {11, 13, 5}}));
  EXPECT_EQ(Trans(w.g, 7), (V{{12, 14, 1}}));
  EXPECT_EQ(Trans(w.g, 2), (V{{10, 15, 0}}));
  // Label 5 lands in the bucket of label 2 (5 % 3 = 2), so a filled bucket still has to give an
  // empty result. The negative label below must not be used as an index.
  EXPECT_EQ(Trans(w.g, 5), V{});
  EXPECT_EQ(Trans(w.g, -3), V{});
  // The is-final flag is 1 for the target 99, which equals s.final, and 0 for the step to 12.
  EXPECT_EQ(Eps(w.g, 11), (V{{99, 1, 1}, {12, 0, 7}}));
  EXPECT_EQ(Eps(w.g, 13), (V{{99, 1, 0}}));
  EXPECT_EQ(Eps(w.g, 14), V{});
  EXPECT_EQ(w.Unload(), 0u);
  EXPECT_EQ(w.g, nullptr);
}

// An unexpected first chunk id is no error for this loader: it returns 0 and a record whose states
// are 0 and whose lookups find nothing. Callers cannot tell this case from the return code.
TEST(MosyntWGram, AnotherFirstChunkGivesAnEmptyGrammar) {
  WGramSpec s = Sample();
  s.firstChunk = "NFAX";
  W w(s);
  ASSERT_EQ(w.Load(), 0u);
  ASSERT_NE(w.g, nullptr);
  // Presetting -1 proves that the getters really write the 0 expected below.
  TAMR_S32 start = -1, final = -1;
  tts_kx_wgram_GetStartState(w.g, &start);
  tts_kx_wgram_GetFinalState(w.g, &final);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(final, 0);
  EXPECT_TRUE(Trans(w.g, 4).empty());
  EXPECT_TRUE(Eps(w.g, 11).empty());
}

TEST(MosyntWGram, ZeroBucketsAndStartsOutsideTheEntriesAreRefused) {
  struct Case {
    const char *name;
    int32_t buckets;
    std::vector<int32_t> starts;
  };
  // Three buckets need four starts, rising from 0 to at most 5, the number of transitions. For the
  // sample they would be 0, 0, 4, 5: bucket 0 empty, four entries in bucket 1, one in bucket 2.
  // Each list below breaks one of these rules.
  for (const Case &c : {Case{"zero buckets", 0, {0}}, Case{"start past the entries", 3, {0, 1, 9, 9}},
                        Case{"descending starts", 3, {0, 3, 1, 5}}, Case{"too few starts", 3, {0, 5}},
                        Case{"negative start", 3, {-1, 1, 4, 5}}}) {
    WGramSpec s = Sample();
    s.transBuckets = c.buckets;
    s.transStarts = c.starts;
    W w(s);
    EXPECT_EQ(w.Load(), KX_MOSYNT_ERR_NO_CHUNK) << c.name;
    // The partly read record stays for the release.
    EXPECT_NE(w.g, nullptr) << c.name;
    EXPECT_EQ(w.Unload(), 0u) << c.name;
  }
}

TEST(MosyntWGram, NullArgumentsAndMissingFile) {
  Env t;
  ASSERT_EQ(t.Open(), 0u);
  EXPECT_EQ(tts_kx_wgram_LoadData(t.env.Handle(), nullptr), KX_MOSYNT_ERR_INVALID_ARG);
  WGram *g = nullptr;
  EXPECT_EQ(tts_kx_wgram_UnloadData(t.env.Handle(), &g), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_wgram_UnloadData(t.env.Handle(), nullptr), KX_MOSYNT_ERR_INVALID_ARG);
  // Whether a record exists after this failure is left open, so the release below depends on the
  // pointer.
  EXPECT_NE(tts_kx_wgram_LoadData(t.env.Handle(), &g), 0u);  // no file
  if (g != nullptr) {
    EXPECT_EQ(tts_kx_wgram_UnloadData(t.env.Handle(), &g), 0u);
  }
  WGramIter it;
  TAMR_S32 a = 0, b = 0, c = 0;
  EXPECT_EQ(tts_kx_wgram_GetStartState(nullptr, &a), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_wgram_GetFirstTrans(nullptr, 1, &it, &a, &b, &c), KX_MOSYNT_ERR_INVALID_ARG);
  // Even on a rejected call the source state is set to -1, so a loop that tests just that value
  // ends at once.
  EXPECT_EQ(a, -1);
}

// Constituents: A 1, B 2, D 3, E 4.
SGramSpec Rules() {
  SGramSpec s;
  s.startCons = 1;
  // The last daughter is the second one if there is one, else the first. That puts A -> B and E ->
  // E in one bucket, and A -> B D, ending in 3, in the other.
  s.lastBuckets = 2;  // B (2) and E (4) share a bucket
  s.firstBuckets = 2;
  SGramRule one = MakeRule(1, 2, 0, 5);     // A -> B
  // Three different cases for the feature lists: two entries for the head, one for the first
  // daughter, and no list at all for the second.
  one.headFeats = {-7, 0};
  one.firstFeats = {0};
  SGramRule two = MakeRule(1, 2, 3, 9, 1);  // A -> B D, invisible
  SGramRule three = MakeRule(4, 4, 0, 1);   // E -> E
  s.rules = {one, two, three};
  return s;
}

// (head, first, second) of the rules by last (or first) daughter.
std::vector<std::vector<TAMR_S32>> RulesOf(const SGram *g, TAMR_S32 cons, bool byLast) {
  std::vector<std::vector<TAMR_S32>> out;
  SGramRuleIter it;
  TAMR_S32 h = 0, f = 0, s = 0;
  if (byLast) {
    tts_kx_sgram_GetFirstRuleSameLast(g, cons, &it, &h, &f, &s);
  } else {
    tts_kx_sgram_GetFirstRuleSameFirst(g, cons, &it, &h, &f, &s);
  }
  // Head 0 marks the end, which works because the constituents are numbered from 1. The cap of 20
  // again bounds a lookup that does not stop.
  while (h != 0 && out.size() < 20) {
    out.push_back({h, f, s});
    if (byLast) {
      tts_kx_sgram_GetNextRuleSameLast(g, cons, &it, &h, &f, &s);
    } else {
      tts_kx_sgram_GetNextRuleSameFirst(g, cons, &it, &h, &f, &s);
    }
  }
  return out;
}

TEST(MosyntSGram, RulesByLastAndByFirstDaughter) {
  S s(Rules());
  ASSERT_EQ(s.Load(), 0u);
  using V = std::vector<std::vector<TAMR_S32>>;
  // E -> E is in the same bucket as A -> B and has to be skipped by comparing the daughter.
  EXPECT_EQ(RulesOf(s.g, 2, true), (V{{1, 2, 0}}));  // A -> B; not A -> B D
  EXPECT_EQ(RulesOf(s.g, 3, true), (V{{1, 2, 3}}));
  EXPECT_EQ(RulesOf(s.g, 4, true), (V{{4, 4, 0}}));
  EXPECT_EQ(RulesOf(s.g, 2, false), (V{{1, 2, 0}, {1, 2, 3}}));
  // D occurs just as a second daughter, so no rule starts with it.
  EXPECT_EQ(RulesOf(s.g, 3, false), V{});
  EXPECT_EQ(RulesOf(s.g, -1, false), V{});
  EXPECT_EQ(tts_kx_mosyntkbsgram_StartCons(s.g), 1);
}

// The iterator stands for the current rule: features, visibility and cost are read through it
// without passing the grammar, and they change with each step to the next rule.
TEST(MosyntSGram, FeatureListsVisibilityAndCostOfTheCurrentRule) {
  S s(Rules());
  ASSERT_EQ(s.Load(), 0u);
  SGramRuleIter it;
  TAMR_S32 h = 0, f = 0, d = 0, vis = -1, cost = -1;
  FeatList lh{}, lf{}, ls{};
  ASSERT_EQ(tts_kx_sgram_GetFirstRuleSameFirst(s.g, 2, &it, &h, &f, &d), 0u);
  ASSERT_EQ(tts_kx_sgram_GetRuleFeatLists(&it, &lh, &lf, &ls), 0u);
  EXPECT_EQ(lh.count, 2);
  EXPECT_EQ(lh.v[0], -7);
  EXPECT_EQ(lh.v[1], 0);
  EXPECT_EQ(lf.count, 1);
  EXPECT_EQ(ls.count, 0);  // no list
  tts_kx_sgram_GetRuleVisAndCost(&it, &vis, &cost);
  EXPECT_EQ(vis, 0);
  EXPECT_EQ(cost, 5);
  tts_kx_sgram_GetNextRuleSameFirst(s.g, 2, &it, &h, &f, &d);
  tts_kx_sgram_GetRuleVisAndCost(&it, &vis, &cost);
  EXPECT_EQ(vis, 1);
  EXPECT_EQ(cost, 9);
  // This step runs off the end. The accessors then give zeros and an empty list instead of the
  // values of the last rule.
  tts_kx_sgram_GetNextRuleSameFirst(s.g, 2, &it, &h, &f, &d);
  EXPECT_EQ(h, 0);
  tts_kx_sgram_GetRuleVisAndCost(&it, &vis, &cost);
  EXPECT_EQ(vis, 0);
  EXPECT_EQ(cost, 0);
  tts_kx_sgram_GetRuleFeatLists(&it, &lh, &lf, &ls);
  EXPECT_EQ(lh.count, 0);
}

TEST(MosyntSGram, EmptyRulesOnlyWithTheirTable) {
  S none(Rules());
  ASSERT_EQ(none.Load(), 0u);
  uint8_t has = 1;
  tts_kx_sgram_HasEmptyRules(none.g, &has);
  EXPECT_EQ(has, 0);
  // Without the table the first lookup succeeds with head 0, so callers need not ask HasEmptyRules
  // before they iterate.
  SGramRuleIter it;
  TAMR_S32 h = -1;
  EXPECT_EQ(tts_kx_mosyntkbsgram_GetFirstEmptyRule(none.g, &it, &h), 0u);
  EXPECT_EQ(h, 0);

  SGramSpec spec = Rules();
  spec.emptyRules = {MakeRule(3, 0, 0, 2), MakeRule(4, 0, 0, 6)};
  S with(spec);
  ASSERT_EQ(with.Load(), 0u);
  tts_kx_sgram_HasEmptyRules(with.g, &has);
  EXPECT_EQ(has, 1);
  std::vector<TAMR_S32> heads, costs;
  // The next call gets no grammar, so the iterator itself has to carry what is needed to go on.
  for (tts_kx_mosyntkbsgram_GetFirstEmptyRule(with.g, &it, &h); h != 0 && heads.size() < 5;
       tts_kx_mosyntkbsgram_GetNextEmptyRule(&it, &h)) {
    heads.push_back(h);
    TAMR_S32 vis = 0, cost = 0;
    tts_kx_sgram_GetRuleVisAndCost(&it, &vis, &cost);
    costs.push_back(cost);
  }
  EXPECT_EQ(heads, (std::vector<TAMR_S32>{3, 4}));
  EXPECT_EQ(costs, (std::vector<TAMR_S32>{2, 6}));
}

TEST(MosyntSGram, FollowerRelation) {
  SGram *none = nullptr;
  {
    S s(Rules());
    ASSERT_EQ(s.Load(), 0u);
    // Presetting 1 shows that the function writes the 0. A grammar without follower tables answers
    // no to a query and reports no error.
    uint8_t f = 1;
    tts_kx_sgram_HasSimpleFollowRel(s.g, &f);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(tts_kx_sgram_IsFollowerCons(s.g, 2, 1, &f), 0u);
    EXPECT_EQ(f, 0);
    none = s.g;
  }
  (void)none;
  SGramSpec spec = Rules();
  spec.followBuckets = 2;
  spec.pairBuckets = 2;
  // 1 and 3 share a pair bucket; 2, 4 and 6 share a member bucket.
  spec.followers = {{3, {4, 2, 5}}, {1, {6}}};
  S s(spec);
  ASSERT_EQ(s.Load(), 0u);
  struct Case {
    TAMR_S32 x, y;
    uint8_t follows;
  };
  // x is the follower and y the one before it. 6 after 3 is the telling case: 6 shares its member
  // bucket with 2 and 4, yet belongs to the pair of 1. Likewise 5 is a member but has no list of
  // its own, so 2 after 5 is 0.
  for (const Case &c : {Case{2, 3, 1}, Case{4, 3, 1}, Case{5, 3, 1}, Case{6, 3, 0}, Case{6, 1, 1},
                        Case{2, 1, 0}, Case{2, 5, 0}, Case{2, 2, 0}, Case{-1, 3, 0}}) {
    uint8_t f = 9;
    EXPECT_EQ(tts_kx_sgram_IsFollowerCons(s.g, c.x, c.y, &f), 0u);
    EXPECT_EQ(f, c.follows) << c.x << " after " << c.y;
  }
}

TEST(MosyntSGram, MalformedFilesAreRefused) {
  struct Case {
    const char *name;
    SGramSpec spec;
  };
  std::vector<Case> cases;
  // Each case starts from a good spec and spoils one thing. The follower pair is added before the
  // change, so the cases on member and pair buckets have tables to act on.
  auto add = [&](const char *name, auto change) {
    SGramSpec s = Rules();
    s.followers = {{3, {4}}};
    change(s);
    cases.push_back({name, s});
  };
  add("GRDS of 40 bytes", [](SGramSpec &s) {
    s.useRawGrds = true;
    s.rawGrds = std::string(40, '\0');
  });
  add("GRDS of 48 bytes", [](SGramSpec &s) {
    s.useRawGrds = true;
    s.rawGrds = std::string(48, '\0');
  });
  add("container of another id", [](SGramSpec &s) { s.rename = {"GRRU", "GRRX"}; });
  add("chunk of another id", [](SGramSpec &s) { s.rename = {"GRFL", "GRFX"}; });
  add("form container of another id", [](SGramSpec &s) { s.rename = {"GRAM", "GRAX"}; });
  // A patch is a word position in the GRDS chunk and its new value. Words 4, 5, 7 and 9 are bucket
  // counts, and zero is refused for each of them.
  add("zero same-last buckets", [](SGramSpec &s) { s.grdsPatch = {{4, 0}}; });
  add("zero same-first buckets", [](SGramSpec &s) { s.grdsPatch = {{5, 0}}; });
  add("zero member buckets", [](SGramSpec &s) { s.grdsPatch = {{7, 0}}; });
  add("zero pair buckets", [](SGramSpec &s) { s.grdsPatch = {{9, 0}}; });
  // The spec has two buckets, so an index built for two cannot serve a count of nine.
  add("more same-last buckets than the index holds", [](SGramSpec &s) { s.grdsPatch = {{4, 9}}; });
  add("empty-rule bound past its table", [](SGramSpec &s) {
    s.emptyRules = {MakeRule(3, 0, 0, 2)};
    s.grdsPatch = {{2, 16}};
  });
  // A rule record has ten words, so 10 + 8 is word 8 of record 1, its link in one chain; word 9 is
  // the link in the other. The target 40 lies far beyond the three rules.
  add("rule chain leaving the table", [](SGramSpec &s) { s.rulePatch = {{10 + 8, 40}}; });
  add("negative rule chain", [](SGramSpec &s) { s.rulePatch = {{10 + 9, -2}}; });
  for (const Case &c : cases) {
    S s(c.spec);
    EXPECT_EQ(s.Load(), KX_MOSYNT_ERR_NO_CHUNK) << c.name;
    EXPECT_NE(s.g, nullptr) << c.name;
    EXPECT_EQ(s.Unload(), 0u) << c.name;
  }
}

// A link to record 1 is inside the table, so the loader accepts it, and the lookups themselves
// have to limit their steps.
TEST(MosyntSGram, CyclicChainsEndAfterTheRuleCount) {
  SGramSpec spec = Rules();
  // Rule 1 (A -> B) links to itself along both chains.
  spec.rulePatch = {{10 + 8, 1}, {10 + 9, 1}};
  S s(spec);
  ASSERT_EQ(s.Load(), 0u);
  EXPECT_TRUE(RulesOf(s.g, 9, true).empty());
  // E -> E does start with 4, but A -> B comes before it in the bucket and now points to itself,
  // so the chain never gets there.
  EXPECT_TRUE(RulesOf(s.g, 4, false).empty());
  // The helper would collect 20 rules from an endless chain, so a size of at most 4 shows that the
  // library itself stopped.
  EXPECT_LE(RulesOf(s.g, 2, false).size(), 4u);
}

TEST(MosyntSGram, NullArguments) {
  S s(Rules());
  ASSERT_EQ(s.Load(), 0u);
  SGramRuleIter it;
  TAMR_S32 h = 0, f = 0, d = 0;
  uint8_t b = 0;
  FeatList l{};
  EXPECT_EQ(tts_kx_sgram_GetStartCons(nullptr, &h), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_sgram_GetFirstRuleSameLast(s.g, 2, nullptr, &h, &f, &d), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_sgram_GetFirstRuleSameFirst(nullptr, 2, &it, &h, &f, &d), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_sgram_IsFollowerCons(s.g, 1, 2, nullptr), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_sgram_HasEmptyRules(nullptr, &b), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_sgram_GetRuleFeatLists(nullptr, &l, &l, &l), KX_MOSYNT_ERR_INVALID_ARG);
  // A nil iterator has offset -1 and names no rule, so reading a cost through it is an error.
  tts_kx_mosyntkbsgram_NilIter(&it);
  EXPECT_TRUE(tts_kx_mosyntkbsgram_IsNilIter(&it));
  EXPECT_EQ(it.offset, -1);
  EXPECT_EQ(tts_kx_sgram_GetRuleVisAndCost(&it, &h, &f), KX_MOSYNT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_sgram_LoadData(s.t.env.Handle(), nullptr), KX_MOSYNT_ERR_INVALID_ARG);
}

}  // namespace

namespace {

TEST(MosyntGrams, AllocationFailuresAreReturnedAndTheRecordIsReleased) {
  SGramSpec spec = Rules();
  // Followers and empty rules are added so that the sweep also covers the loading of these
  // optional tables.
  spec.followers = {{3, {4}}};
  spec.emptyRules = {MakeRule(3, 0, 0, 2)};
  S s(spec);
  W w(Sample());
  for (int which = 0; which < 2; ++which) {
    Env &t = which == 0 ? s.t : w.t;
    bool failed = false, succeeded = false, noRecord = false;
    // Makes a later allocation fail in each round, until a load needs fewer allocations than the
    // number set and succeeds. The limit of 200 just bounds the loop.
    for (long fail = 1; fail < 200 && !succeeded; ++fail) {
      const size_t live = t.heap.LiveBlocks();
      t.heap.FailAt(fail);
      const TAMR_ERROR e = which == 0 ? s.Load() : w.Load();
      // Failure is switched off before the release, so that the unload runs undisturbed.
      t.heap.FailAt(0);
      if (e == 0) {
        succeeded = true;
      } else {
        failed = true;
        // A failed allocation may surface under another code as well, so it is enough that one
        // round reports KX_MOSYNT_ERR_NO_MEMORY.
        noRecord = noRecord || e == KX_MOSYNT_ERR_NO_MEMORY;
      }
      if (which == 0 ? s.g != nullptr : w.g != nullptr) {
        EXPECT_EQ(which == 0 ? s.Unload() : w.Unload(), 0u);
      }
      // Counts the blocks against those before the load: whichever step failed, load and unload
      // together must leave none behind.
      EXPECT_EQ(t.heap.LiveBlocks(), live) << which << " " << fail;
    }
    EXPECT_TRUE(failed && succeeded && noRecord) << which;
  }
}

}  // namespace
