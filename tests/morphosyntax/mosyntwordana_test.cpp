// Word analysis over the toy language: full-form, morpheme and submorpheme
// readings, pruning and order of the readings, long and cut words, and the
// transducer pair that would make the search repeat without end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/morphosyntax/mosyntwordana.h"
#include "mosynt_fixture.h"
#include "mosynt_toylang.h"

namespace {

using kxtest::ToyKnowledge;
using kxtest::ToyLanguage;

// Analyses words of the toy language and compares the readings with plain values. Ana loads the
// knowledge once; its Parse runs the word parser with full-form, morpheme and submorpheme analysis
// switched on or off, copies the item list into Item and Read values and frees it. These values
// hold no pointer into parser memory, so a test can compare them after the call. The outcome of
// the last Parse also stays in found and terminated, while log lines add up over the calls of one
// Ana.
struct Read {
  TAMR_S32 cons, cost;
  std::vector<std::string> morphs;  // graph strings, first morpheme first
  bool operator==(const Read &o) const { return cons == o.cons && cost == o.cost && morphs == o.morphs; }
};
struct Item {
  TAMR_S32 from, to;
  std::vector<Read> readings;
};

// Google Test prints a failed comparison through this operator; cat and s at cost 2 show up as the
// constituent number followed by "/2:cat+s+".
std::ostream &operator<<(std::ostream &os, const Read &r) {
  os << r.cons << "/" << r.cost << ":";
  for (const auto &m : r.morphs) os << m << "+";
  return os;
}

struct Ana {
  explicit Ana(const ToyLanguage &lang = ToyLanguage()) {
    EXPECT_EQ(t.Open(), 0u);
    lang.AddFiles(t.env.files);
    EXPECT_EQ(kb.Load(t.env.Handle()), 0u);
  }
  ~Ana() { kb.Unload(t.env.Handle()); }
  // Items of kind 0; `terminated` tells whether the list ended with the terminator.
  std::vector<Item> Parse(const std::string &word, uint8_t full, uint8_t morph, uint8_t sub, TAMR_ERROR *rc = nullptr) {
    const Fst *fsts[10] = {};
    // Sequence 0 holds the analysis transducers. Of the lexicons, lex[0] has the full forms,
    // lex[1] the morphemes and lex[2] the submorphemes.
    const TAMR_S32 n = kb.Sequence(0, fsts);
    const KbLex *fl[1] = {kb.lex[0]}, *ml[1] = {kb.lex[1]};
    OutItem *items = nullptr;
    // Neither 0 nor 1, so a call that does not set found fails the check.
    found = 9;
    const TAMR_ERROR e = tts_kx_mosyntwordana_ParseWord(t.Context(), 0, kb.symtab, 1, fl, 1, ml, kb.lex[2], n, fsts,
                                                        kb.wgram, 0, word.c_str(), (TAMR_S32)word.size(), full,
                                                        morph, sub, &found, &items);
    if (rc != nullptr) *rc = e;
    std::vector<Item> out;
    terminated = false;
    for (OutItem *i = items; i != nullptr; i = i->next) {
      if (i->kind != 0) {
        // The terminator counts only at the very end of the list, with both positions -1 and no
        // readings.
        terminated = i->next == nullptr && i->fromPos == -1 && i->toPos == -1 && i->readings == nullptr;
        continue;
      }
      Item item{i->fromPos, i->toPos, {}};
      for (Reading *r = i->readings; r != nullptr; r = r->next) {
        Read read{r->consFeat, r->cost, {}};
        for (LexEle *l = r->lexEles; l != nullptr; l = l->next) {
          char graph[600];
          tts_kx_mosyntkblex_GetEntryGraph(t.Context(), &l->entry, graph, sizeof graph);
          // The entries are linked from the last morpheme back to the first; inserting at the
          // front turns s, cat into cat, s.
          read.morphs.insert(read.morphs.begin(), graph);
        }
        item.readings.push_back(read);
      }
      out.push_back(item);
    }
    tts_kx_mosyntdata_DisposeItemList(t.Context(), &items);
    return out;
  }
  size_t Count(const std::string &line) {
    const auto lines = t.Lines();
    return (size_t)std::count(lines.begin(), lines.end(), line);
  }
  mstest::Env t;
  ToyKnowledge kb;
  uint8_t found = 0;
  bool terminated = false;
};

using kxtest::kToyAdj;
using kxtest::kToyN;
using kxtest::kToyNPl;
using kxtest::kToyV;

TEST(MosyntWordAna, FullFormFoundFirstStopsTheMorphemeAnalysis) {
  Ana a;
  std::vector<Item> items = a.Parse("cats", 1, 1, 1);
  EXPECT_EQ(a.found, 1);
  EXPECT_TRUE(a.terminated);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].from, 0);
  EXPECT_EQ(items[0].to, 4);
  // The cheaper morpheme reading (cost 2) is not looked for.
  EXPECT_EQ(items[0].readings, (std::vector<Read>{{kToyN, 7, {"cats"}}}));
  // With full forms switched off the same word gives cat + s at cost 2, so the first call did pass
  // over a cheaper reading.
  items = a.Parse("cats", 0, 1, 1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].readings, (std::vector<Read>{{kToyNPl, 2, {"cat", "s"}}}));
}

TEST(MosyntWordAna, ReadingsMoreThanTwentyAboveTheBestAreDroppedTheRestInOrderFound) {
  Ana a;
  // The limit counts from the cheapest reading and includes 20 itself: 23 - 3 = 20 stays, 24 - 3 =
  // 21 goes.
  const std::vector<Item> items = a.Parse("tri", 1, 1, 1);
  ASSERT_EQ(items.size(), 1u);
  // Costs 3, 23 and 24: 24 goes, 23 stays; order of discovery kept.
  EXPECT_EQ(items[0].readings, (std::vector<Read>{{kToyN, 3, {"tri"}}, {kToyV, 23, {"tri"}}}));
  (void)kToyAdj;
}

TEST(MosyntWordAna, EqualCostsKeepThePathFoundFirst) {
  Ana a;
  // "ab" (cost 2) is found from position 0 before "a" + "b" (1 + 1) from
  // position 1 reaches the same state at the same cost.
  const std::vector<Item> items = a.Parse("ab", 0, 1, 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].readings, (std::vector<Read>{{kToyN, 2, {"ab"}}}));
  // Compounds whose prefix paths differ keep separate readings.
  const std::vector<Item> two = a.Parse("catdog", 0, 1, 0);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].readings, (std::vector<Read>{{kToyN, 2, {"cat", "dog"}}}));
}

TEST(MosyntWordAna, SubmorphemesOnlyWhenTheMorphemesFindNothing) {
  Ana a;
  std::vector<Item> items = a.Parse("zzq", 1, 1, 1);
  EXPECT_EQ(a.found, 1);
  ASSERT_EQ(items.size(), 1u);
  // START -SUB(2)-> N, "zz" 1; N -SUB(2)-> N, "q" 1.
  EXPECT_EQ(items[0].readings, (std::vector<Read>{{kToyN, 6, {"zz", "q"}}}));
  // Submorphemes are the only source of readings for this word, so without them nothing is found.
  items = a.Parse("zzq", 1, 1, 0);
  EXPECT_EQ(a.found, 0);
  EXPECT_TRUE(items.empty());
}

TEST(MosyntWordAna, NoAnalysisGivesTheTerminatorAloneAndALineWithSubmorphemes) {
  Ana a;
  const std::string line = "*** no word analysis found starting at token position 0";
  EXPECT_TRUE(a.Parse("xyz", 1, 1, 0).empty());
  EXPECT_EQ(a.found, 0);
  EXPECT_TRUE(a.terminated);
  // The line depends on the submorpheme analysis being switched on, so a failed search without it
  // stays silent.
  EXPECT_EQ(a.Count(line), 0u);
  EXPECT_TRUE(a.Parse("xyz", 1, 1, 1).empty());
  EXPECT_TRUE(a.terminated);
  EXPECT_EQ(a.Count(line), 1u);
  // An empty word is not analysed at all.
  EXPECT_TRUE(a.Parse("", 1, 1, 1).empty());
  EXPECT_EQ(a.found, 0);
  EXPECT_TRUE(a.terminated);
  // Still 1 from the call before, since Count goes over the whole log: the empty word added no
  // line.
  EXPECT_EQ(a.Count(line), 1u);
}

TEST(MosyntWordAna, LongWordsAreCutAt499AndUnknownCharactersEndTheWord) {
  Ana a;
  const std::vector<Item> items = a.Parse(std::string(600, 'a'), 0, 1, 0);
  // 600 characters less the 499 that are kept leaves 101, with one line for each.
  EXPECT_EQ(a.Count("*** token too long; character ignored"), 101u);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].to, 499);
  ASSERT_EQ(items[0].readings.size(), 1u);
  // Each kept "a" is a morpheme of its own, so the one reading holds a chain of 499 entries.
  EXPECT_EQ(items[0].readings[0].morphs.size(), 499u);
  // "9" has no graph id: "ab9s" is analysed as "ab".
  const std::vector<Item> cut = a.Parse("ab9s", 0, 1, 0);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].to, 2);
  EXPECT_EQ(cut[0].readings, (std::vector<Read>{{kToyN, 2, {"ab"}}}));
}

TEST(MosyntWordAna, PairsEmptyOnBothSidesArePassedOverWithALine) {
  ToyLanguage lang;
  // An empty pair of class 1 that would loop on state 1.
  lang.analysis.pairs.push_back({0, 0, 1});
  Ana a(lang);
  const std::vector<Item> items = a.Parse("cats", 0, 1, 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].readings, (std::vector<Read>{{kToyNPl, 2, {"cat", "s"}}}));
  // The pair is reported once for the whole word, not at each position the search passes.
  EXPECT_EQ(a.Count("*** pair with empty surface and lexical side ignored"), 1u);
}

TEST(MosyntWordAna, WithoutTheBoundaryPairNoStateAccepts) {
  ToyLanguage lang;
  // This counts on #:# being the last pair of the toy analysis transducer; with another pair added
  // behind it, the boundary pair would stay in.
  lang.analysis.pairs.pop_back();  // #:#
  Ana a(lang);
  EXPECT_TRUE(a.Parse("cats", 1, 1, 0).empty());
  EXPECT_EQ(a.found, 0);
  EXPECT_GE(a.Count("*** error: termination pair not found in FST alphabet"), 1u);
}

TEST(MosyntWordAna, TracesOfEntriesAndMorphemesAtLevelTwo) {
  Ana a;
  const Fst *fsts[10] = {};
  const TAMR_S32 n = a.kb.Sequence(0, fsts);
  const KbLex *ml[1] = {a.kb.lex[1]};
  OutItem *items = nullptr;
  uint8_t found = 0;
  // The parser is called directly because Ana::Parse fixes the trace level at 0. No full-form
  // lexicon is passed, so the trace is that of the morpheme search.
  ASSERT_EQ(tts_kx_mosyntwordana_ParseWord(a.t.Context(), 2, a.kb.symtab, 0, nullptr, 1, ml, a.kb.lex[2], n, fsts,
                                           a.kb.wgram, 0, "cats", 4, 0, 1, 0, &found, &items),
            0u);
  tts_kx_mosyntdata_DisposeItemList(a.t.Context(), &items);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(a.Count("[WANA] analyzing as morpheme sequence starting at position 0"), 1u);
  EXPECT_EQ(a.Count("[WANA] inserted edge from inexistent predecessor to position 0 / state START / FST state 1 "
                    "cost 0"),
            1u);
  EXPECT_EQ(a.Count("[WANA] found lex item s [z] cons PL from pos 3 / FST state 1 to pos 4 / FST state 1"), 1u);
  // This edge completes cat + s and carries cost 2, the cost of the whole reading.
  EXPECT_EQ(a.Count("[WANA] inserted edge from position 3 / state N / FST state 1 to position 4 / state NPL / FST "
                    "state 1 cost 2"),
            1u);
}

TEST(MosyntWordAna, AllocationFailuresAreReturnedAndNothingLeaks) {
  Ana a;
  const Fst *fsts[10] = {};
  const TAMR_S32 n = a.kb.Sequence(0, fsts);
  const KbLex *fl[1] = {a.kb.lex[0]}, *ml[1] = {a.kb.lex[1]};
  bool failed = false, succeeded = false;
  // Taken with the knowledge loaded, so a difference after a round is memory that this round left
  // behind.
  const size_t live = a.t.heap.LiveBlocks();
  // The failing allocation moves on by one each round until a round succeeds, which for "cats"
  // must happen before 400.
  for (long fail = 1; fail < 400 && !succeeded; ++fail) {
    a.t.heap.FailAt(fail);
    OutItem *items = nullptr;
    uint8_t found = 0;
    const TAMR_ERROR e = tts_kx_mosyntwordana_ParseWord(a.t.Context(), 0, a.kb.symtab, 1, fl, 1, ml, a.kb.lex[2], n,
                                                        fsts, a.kb.wgram, 0, "cats", 4, 0, 1, 0, &found, &items);
    a.t.heap.FailAt(0);
    if (e != 0) {
      failed = true;
      // A failed call hands out no partial list, and disposing of the null list below must be
      // harmless.
      EXPECT_EQ(items, nullptr);
    } else {
      succeeded = true;
      EXPECT_EQ(found, 1);
    }
    tts_kx_mosyntdata_DisposeItemList(a.t.Context(), &items);
    EXPECT_EQ(a.t.heap.LiveBlocks(), live) << fail;
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(succeeded);
}

}  // namespace
