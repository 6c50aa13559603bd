// The token normaliser's runtime data: the order of the match list, the
// block pool's limit, the span operations, domain ranges with their active
// set and pruning, and the function maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/normalisation/tokentn_checks.h"
#include "frontend/normalisation/tokentn_sentence.h"
#include "tokn_fixture.h"

using kxtest::TestHeap;
using tntest::Component;

namespace {

// A match labelled by its block index.
TnMatchData Labelled(TAMR_U16 label) {
  // Value-initialising leaves the rule pointer null and the submatch and expansion counts at zero,
  // so records made here differ in their label alone.
  TnMatchData m{};
  m.blockIndex = label;
  return m;
}

// Key and record are locals that end with this call, while the tests read them back from the nodes
// later; the node therefore has to hold its own copies.
TAMR_ERROR Add(TokenTnObject *o, TAMR_S16 from, TAMR_S16 to, TAMR_U16 label) {
  const TnKey k{from, to};
  const TnMatchData m = Labelled(label);
  return tts_kx_FERuntimeData_AddMatch(o, &k, &m);
}

// "from,to#label ..." in list order; the back links are checked on the way.
std::string List(const TokenTnObject *o) {
  std::string out;
  const TnMatchNode *previous = nullptr;
  for (const TnMatchNode *n = o->runtimeData->first; n != nullptr; n = n->next) {
    // The first node must have a null back link and later ones must point at the node just
    // visited. An insertion or deletion that mends only the forward links fails here even if the
    // printed order is right.
    EXPECT_EQ(n->previous, previous);
    previous = n;
    out += std::to_string(n->key.from) + "," + std::to_string(n->key.to) + "#" + std::to_string(n->match.blockIndex) +
           " ";
  }
  return out;
}

class Runtime : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the bodies can use o without a
  // null check.
  void SetUp() override {
    ASSERT_EQ(c.Open(kxtools::BuildTokn(tntest::Basic())), 0u);
    o = c.Object();
  }
  // Declared before the component, which takes it by reference; members are destroyed in reverse
  // order, so the heap outlives everything allocated from it.
  TestHeap heap;
  Component c{heap};
  TokenTnObject *o = nullptr;
};

TEST_F(Runtime, MatchesKeepKeyOrderAndPlaceEqualSpansAfterTheFirst) {
  ASSERT_EQ(Add(o, 0, 3, 1), 0u);
  ASSERT_EQ(Add(o, 0, 5, 2), 0u);
  ASSERT_EQ(Add(o, 0, 3, 3), 0u);  // the first one's span again: second
  EXPECT_EQ(List(o), "0,3#1 0,3#3 0,5#2 ");
  ASSERT_EQ(Add(o, 0, 5, 4), 0u);  // a later one's span again: before it
  EXPECT_EQ(List(o), "0,3#1 0,3#3 0,5#4 0,5#2 ");
  // The start decides before the end: 0,2 goes ahead of 0,3, 4,6 goes last, and 2,9 still lands
  // before 4,6 although it ends later.
  ASSERT_EQ(Add(o, 0, 2, 5), 0u);
  ASSERT_EQ(Add(o, 4, 6, 6), 0u);
  ASSERT_EQ(Add(o, 2, 9, 7), 0u);
  ASSERT_EQ(Add(o, -1, 0, 8), 0u);  // signed comparison
  EXPECT_EQ(List(o), "-1,0#8 0,2#5 0,3#1 0,3#3 0,5#4 0,5#2 2,9#7 4,6#6 ");
  EXPECT_EQ(tts_kx_FERuntimeData_GetNumMatches(o), 8);
}

TEST_F(Runtime, PoolHolds245MatchesAndAgainAfterFreeing) {
  // The second round proves that freeing gives back the full capacity and not just an empty list.
  for (int round = 0; round < 2; ++round) {
    // At the limit 245 matches occupy 49 blocks, which is five to a block. Match 246 would need
    // another block, and that request is the one refused.
    for (int i = 0; i < 245; ++i) ASSERT_EQ(Add(o, (TAMR_S16)i, (TAMR_S16)(i + 1), 0), 0u) << round << " " << i;
    EXPECT_FALSE(c.Logged(24036));
    EXPECT_EQ(Add(o, 300, 301, 0), KX_TOKENTN_ERR_GENERAL);
    const auto *p = c.env.log.FindPublic(24036);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Value("maxBlocks"), "50");
    EXPECT_EQ(o->runtimeData->blockCount, 49);
    EXPECT_EQ(tts_kx_FERuntimeData_GetNumMatches(o), 245);
    // Freeing empties the list and resets the count, but one block stays with the pool.
    EXPECT_EQ(tts_kx_FERuntimeData_FreeMatches(o, 0), 0u);
    EXPECT_EQ(tts_kx_FERuntimeData_GetNumMatches(o), 0);
    EXPECT_EQ(o->runtimeData->first, nullptr);
    EXPECT_EQ(o->runtimeData->blockCount, 1);
    // Without this the second round would find the first round's 24036 and fail its check that
    // nothing was logged while filling.
    c.env.log.Clear();
  }
}

TEST_F(Runtime, SpanOperations) {
  // Nothing stored: outputs untouched.
  TnKey key{7, 7};
  // 99 and the key 7,7 are values no lookup here would produce, so an unwanted write shows.
  TAMR_S16 end = 99;
  TnMatchData *record = nullptr;
  EXPECT_EQ(tts_kx_FERuntimeData_FindLongestMatch(o, &key, &end), 0u);
  EXPECT_EQ(end, 99);
  EXPECT_EQ(tts_kx_FERuntimeData_GetKeyAtPos(o, 0, &key, &record), 0u);
  EXPECT_EQ(record, nullptr);

  ASSERT_EQ(Add(o, 0, 2, 1), 0u);
  ASSERT_EQ(Add(o, 0, 6, 2), 0u);
  ASSERT_EQ(Add(o, 0, 6, 3), 0u);
  ASSERT_EQ(Add(o, 2, 4, 4), 0u);   // starts inside
  ASSERT_EQ(Add(o, 3, 9, 5), 0u);   // starts inside, reaches past the end
  ASSERT_EQ(Add(o, 6, 6, 6), 0u);   // empty at the end
  ASSERT_EQ(Add(o, 6, 8, 7), 0u);   // starts at the end
  ASSERT_EQ(Add(o, -2, 1, 8), 0u);  // starts before

  // Two spans start at 0, ending at 2 and 6; the key's own end of 2 does not limit the search, and
  // 6 is returned.
  key = TnKey{0, 2};
  EXPECT_EQ(tts_kx_FERuntimeData_FindLongestMatch(o, &key, &end), 0u);
  EXPECT_EQ(end, 6);
  key = TnKey{1, 1};
  end = 99;
  EXPECT_EQ(tts_kx_FERuntimeData_FindLongestMatch(o, &key, &end), 0u);
  EXPECT_EQ(end, 1) << "no match at that start: the key's own end";

  // The 3 is a start position and not a list index: by index the fourth node is 0,6#2, but the
  // record found is the match 3,9.
  EXPECT_EQ(tts_kx_FERuntimeData_GetKeyAtPos(o, 3, &key, &record), 0u);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->blockIndex, 5);
  EXPECT_EQ(key.to, 9);

  // With the end at 6, the shorter 0,2 goes, and so do 2,4, 3,9 and the empty 6,6. Both 0,6
  // matches stay, as does 6,8, which begins where the span ends, and -2,1, which overlaps but
  // starts earlier.
  key = TnKey{0, 2};
  EXPECT_EQ(tts_kx_FERuntimeData_DeleteSubsumedkeys(o, &key, 6), 0u);
  EXPECT_EQ(List(o), "-2,1#8 0,6#3 0,6#2 6,8#7 ");

  // The two matches of the front span go into the match list (the one
  // before them is taken off first, as the resolution does).
  const TnKey front{-2, 1};
  const TnMatchData first = Labelled(8);
  EXPECT_EQ(tts_kx_FERuntimeData_DeleteMatch(o, &front, &first), 0u);
  ASSERT_EQ(tts_kx_initMatchList(o), 0u);
  key = TnKey{0, 6};
  EXPECT_EQ(tts_kx_FERuntimeData_GetAllMatchesAtKey(o, &key), 0u);
  ASSERT_EQ(o->matchList.count, 2);
  // Entries follow list order, and the later addition of an equal span stands first, hence 3
  // before 2.
  EXPECT_EQ(o->matchList.entries[0]->blockIndex, 3);
  EXPECT_EQ(o->matchList.entries[1]->blockIndex, 2);
  key = TnKey{6, 8};  // not at the front: nothing
  // The count drops from 2 to 0, so a call replaces the earlier result and does not add to it.
  EXPECT_EQ(tts_kx_FERuntimeData_GetAllMatchesAtKey(o, &key), 0u);
  EXPECT_EQ(o->matchList.count, 0);
  tts_kx_freeMatchList(o);

  // DeleteMatch takes the first of the span with the same rule.
  TnMatchData byRule = Labelled(0);
  const TnRuleListElement rule{};
  // The list is now 0,6#3 0,6#2 6,8#7. Label 0 in the search record fits neither 0,6 match and
  // 0,6#3 has a null rule, so the rule pointer alone makes the deletion pass over the first and
  // take the second.
  o->runtimeData->first->next->match.rule = &rule;  // 0,6#2
  byRule.rule = &rule;
  key = TnKey{0, 6};
  EXPECT_EQ(tts_kx_FERuntimeData_DeleteMatch(o, &key, &byRule), 0u);
  EXPECT_EQ(List(o), "0,6#3 6,8#7 ");
  EXPECT_EQ(tts_kx_FERuntimeData_GetNumMatches(o), 8) << "deleting does not lower the count";
}

TEST(RuntimeData, DumpShowsSubmatchesAndExpansions) {
  TestHeap heap;
  Component c(heap, 5);
  ASSERT_EQ(c.Open(kxtools::BuildTokn(tntest::Basic())), 0u);
  TokenTnObject *o = c.Object();
  ASSERT_EQ(c.env.NewSentence("12 May"), 0u);
  tntest::SentenceScope scope(c);
  o->detailedLogging = true;
  TnMatchData m{};
  m.submatchCount = 2;
  // Submatch keys are offsets into the sentence: 0,2 selects "12" from "12 May", while -1,-1
  // stands for no text and is dumped as NULL.
  m.submatches[0] = TnKey{0, 2};
  m.submatches[1] = TnKey{-1, -1};
  m.rule = &o->data->blockData->blocks[0].domainSet->ruleLists[1].elements[0];
  // The record holds just a count of expansions; the string itself has to be in the expanded pool
  // before the dump can show it.
  ASSERT_EQ(tts_kx_add2StringV5(o, &o->expandedPool, "twelve"), 0u);
  m.expandedCount = 1;
  const TnKey key{0, 6};
  ASSERT_EQ(tts_kx_FERuntimeData_AddMatch(o, &key, &m), 0u);
  EXPECT_EQ(tts_kx_FERuntimeData_DumpMatches(o, "T", 1), 0u);
  EXPECT_TRUE(c.env.log.HasText("<LOGFE>               NUMBER [0,6] _12 May_ (domainBlockID=0, domainNum=0)"));
  EXPECT_TRUE(c.env.log.HasText("MATCH[1] [0,2] _12_"));
  EXPECT_TRUE(c.env.log.HasText("MATCH[2] [-1,-1] _NULL_"));
  EXPECT_TRUE(c.env.log.HasText("EXPANDEDORTH[0] \"twelve\""));
}

TEST_F(Runtime, ActiveDomainsCoverTheTokenAndStopAt500) {
  struct Range {
    TAMR_S16 start, end;
  };
  // The position in this array is the index that the lookup reports.
  const Range ranges[] = {{0, 10}, {2, 4}, {3, 8}, {-5, 3}, {4, 20}};
  for (const Range &r : ranges) {
    TnDomainRange *d = nullptr;
    ASSERT_EQ(tts_kx_FERuntimeData_AddDomainRange(o, &d), 0u);
    d->start = r.start;
    d->end = r.end;
    d->active = 1;
  }
  // A range must cover the whole token, both ends included. For 2,3 the range -5..3 still counts
  // because it ends exactly at 3; for 8,11 the range 0..10 falls out because it stops one short.
  struct Case {
    TAMR_S16 from, to;
    std::vector<TAMR_U16> expected;
  } cases[] = {{2, 3, {0, 1, 3}}, {3, 4, {0, 1, 2}}, {4, 8, {0, 2, 4}}, {8, 11, {4}}, {-5, 0, {3}}};
  for (const Case &k : cases) {
    // The call is given no capacity, so the array must have room for the maximum it may write.
    TAMR_U16 got[KX_TN_MAX_ACTIVE_DOMAINS];
    TAMR_U16 n = 0;
    EXPECT_EQ(tts_kx_FERuntimeData_GetActiveDomains(o, got, &n, k.from, k.to, 0), 0u);
    EXPECT_EQ(std::vector<TAMR_U16>(got, got + n), k.expected) << k.from << "," << k.to;
  }
  // Together with the five above this makes 605 ranges, indices 0 to 604: well over the limit of
  // 500, and 605 is the first index out of range.
  for (int i = 0; i < 600; ++i) {
    TnDomainRange *d = nullptr;
    ASSERT_EQ(tts_kx_FERuntimeData_AddDomainRange(o, &d), 0u);
    d->end = 100;
  }
  TAMR_U16 got[KX_TN_MAX_ACTIVE_DOMAINS];
  TAMR_U16 n = 0;
  // With 1 as the last argument coverage no longer matters: range 1 (2..4) does not cover the
  // token 0,1, yet 500 results ending in index 499 leave no index out.
  EXPECT_EQ(tts_kx_FERuntimeData_GetActiveDomains(o, got, &n, 0, 1, 1), 0u);
  EXPECT_EQ(n, 500);
  EXPECT_EQ(got[499], 499);

  TnDomainRange *r = nullptr;
  EXPECT_EQ(tts_kx_FERuntimeData_GetDomainRange(o, 605, &r), KX_TOKENTN_ERR_GENERAL);
  EXPECT_EQ(c.env.log.FindPublic(24037)->Value("domainIndex"), "605");
  TAMR_U16 block = 0, number = 0;
  EXPECT_EQ(tts_kx_FERuntimeData_GetDomainBlockIndex(o, 605, &block, &number), KX_TOKENTN_ERR_GENERAL);
  EXPECT_EQ(c.env.log.FindPublic(24038)->Value("iDomainIndexID"), "605");
  EXPECT_EQ(tts_kx_FERuntimeData_UpdateDomainRange(o, 1, 44), 0u);
  ASSERT_EQ(tts_kx_FERuntimeData_GetDomainRange(o, 1, &r), 0u);
  EXPECT_EQ(r->end, 44);
}

TEST_F(Runtime, PruningRemovesAdjacentInactiveRanges) {
  // Two inactive ranges side by side catch a loop that steps past the entry which moved into a
  // removed slot; the inactive last one covers the end of the array.
  const TAMR_U32 active[] = {1, 0, 0, 1, 0};
  for (int i = 0; i < 5; ++i) {
    TnDomainRange *d = nullptr;
    ASSERT_EQ(tts_kx_FERuntimeData_AddDomainRange(o, &d), 0u);
    d->start = (TAMR_S16)i;
    d->active = active[i];
  }
  EXPECT_EQ(tts_kx_FERuntimeData_PruneAndDumpActiveDomains(o), 0u);
  ASSERT_EQ(tts_kx_FERuntimeData_GetNumDomainRanges(o), 2);
  TnDomainRange *r = nullptr;
  ASSERT_EQ(tts_kx_FERuntimeData_GetDomainRange(o, 1, &r), 0u);
  // The start holds the original index, so this shows that range 3 moved down to index 1.
  EXPECT_EQ(r->start, 3);
  // Passing 1 clears the domain ranges along with the matches.
  EXPECT_EQ(tts_kx_FERuntimeData_FreeMatches(o, 1), 0u);
  EXPECT_EQ(tts_kx_FERuntimeData_GetNumDomainRanges(o), 0);
}

TEST_F(Runtime, FunctionMapsHoldTheChecks) {
  for (TAMR_U32 id = 0; id < 14; ++id) {
    // Any non-null value will do: a null afterwards proves that the lookup wrote its output for an
    // unknown id as well, while still returning 0.
    TnFunction f = reinterpret_cast<TnFunction>(&heap);
    EXPECT_EQ(tts_kx_FEFunctionMap_GetFunction(o, KX_TN_MAP_CHECKS, &id, &f), 0u);
    EXPECT_EQ(f != nullptr, id >= 4 && id <= 11) << id;
  }
  const TAMR_U32 id = 5;
  TnFunction f = nullptr;
  EXPECT_EQ(tts_kx_FEFunctionMap_GetFunction(o, KX_TN_MAP_CHECKS, &id, &f), 0u);
  EXPECT_EQ(f, &tts_kx_tokenizer_CheckGreaterThan);
  // The action map is filled by the expansion stage: empty here.
  EXPECT_EQ(tts_kx_FEFunctionMap_GetFunction(o, KX_TN_MAP_ACTIONS, &id, &f), 0u);
  EXPECT_EQ(f, nullptr);
}

TEST(RuntimeData, AnotherPoolBlockThatCannotBeHadIsReported) {
  tntest::FaultSweep([](TestHeap &heap, long n) {
    Component c(heap);
    EXPECT_EQ(c.Open(kxtools::BuildTokn(tntest::Basic())), 0u);
    TokenTnObject *o = c.Object();
    // Set after Open, so that n counts allocations made while adding matches.
    heap.FailAt(n);
    TAMR_ERROR e = 0;
    // Twelve matches at five to a block outgrow the first block, which forces the pool to
    // allocate.
    for (int i = 0; i < 12 && e == 0; ++i) e = Add(o, (TAMR_S16)i, (TAMR_S16)(i + 1), 0);
    // The fault is switched off before the checks and the freeing, so that neither runs into it.
    heap.FailAt(0);
    if (heap.Failed()) {
      EXPECT_EQ(e, KX_TOKENTN_ERR_NO_MEMORY);
      EXPECT_TRUE(c.Logged(24048));
    } else {
      EXPECT_EQ(e, 0u);
    }
    tts_kx_FERuntimeData_FreeMatches(o, 1);
    // Tells the sweep whether allocation n was reached at all.
    return heap.Failed();
  });
}

}  // namespace
