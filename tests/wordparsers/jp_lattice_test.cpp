// The Japanese parser's lattice: forward costs and tie-breaking, nodes
// without predecessor and the unknown word over the gap, the predecessor
// limit, the backward search's paths, and the region driver with its
// position limit and a fault sweep.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontend/wordparsers/jp_lattice.h"
#include "jp_env.h"
#include "test_heap.h"

namespace {

using jptest::A;
using jptest::I;
using jptest::JpEnv;
using jptest::U;
using kxtest::TestHeap;
using Strings = std::vector<std::string>;

const char *const kPos = "002";

int64_t Sym(const char *name) { return tts_kx_get_number_of_symbol(&tts_kx_SF_symbol_file, name); }
int64_t Conn(int64_t l, int64_t r) { return tts_kx_connection_table(l, r, &tts_kx_CT_connection_table); }

// A box table filled by hand and the lattice over it.
struct Lattice {
  TestHeap &heap;
  std::unique_ptr<tts_kx_JpWork> work = std::make_unique<tts_kx_JpWork>();
  mbs cells{nullptr, 0};
  int n = 0;
  tts_kx_LatticeNode *end = nullptr;

  Lattice(TestHeap &h, const std::string &text) : heap(h) {
    tts_kx_box_hash_clear(&work->boxes);
    tts_kx_cyk_clear(&work->chart);
    for (auto &l : work->starts) l = nullptr;
    for (auto &l : work->ends) l = nullptr;
    EXPECT_EQ(tts_kx_mbs_create(&cells, 0, text.c_str(), h.Engine()), 0u);
    n = cells.length;
  }
  ~Lattice() {
    tts_kx_lattice_word_free_all(n, work->starts, work->ends, heap.Engine());
    tts_kx_cyk_free_all(&work->chart, heap.Engine());
    tts_kx_box_hash_free(&work->boxes, heap.Engine());
    tts_kx_mbs_free(&cells, heap.Engine());
  }
  // A word over [start, start + k]; a null cost leaves out "WCOST".
  tts_kx_WordData *Word(const std::string &surface, int start, int k, const char *wcost, const char *pos = kPos) {
    auto *w = tts_kx_heap_New<tts_kx_WordData>(heap.Engine());
    w->info = tts_kx_unknown_info_create(surface.c_str(), pos, surface.c_str(), wcost, heap.Engine());
    w->pos = Sym(pos);
    EXPECT_EQ(tts_kx_box_hash_add_word(&work->boxes, w, start, k, heap.Engine()), 1);
    return w;
  }
  tts_kx_LatticeNode *Forward() {
    end = tts_kx_forward_dp(n, &tts_kx_Inifile_global, &work->boxes, work->starts, work->ends,
                            &tts_kx_CT_connection_table, heap.Engine());
    return end;
  }
  tts_kx_Chart *Backward(int paths, int timeLimit) {
    tts_kx_Inifile s = tts_kx_Inifile_global;
    s.beginSymbol[0] = '\0';
    s.pathTimeLimit = timeLimit;
    return tts_kx_backward_as(end, paths, n, &s, work->ends, &cells, &tts_kx_SF_symbol_file, &work->chart,
                              heap.Engine());
  }
  // The chart's terminals as "start,k:WORD" in position order.
  Strings Terminals() {
    Strings out;
    for (int s = 0; s < n; ++s)
      for (int k = 0; s + k < n; ++k)
        for (const tts_kx_ChartTree *t = tts_kx_cyk_hash_get_leading_tree(&work->chart, s, k); t != nullptr;
             t = t->next)
          out.push_back(std::to_string(s) + "," + std::to_string(k) + ":" + jptest::Field(t->info, "WORD") +
                        (jptest::Field(t->info, "POS") == "unknown" ? "?" : ""));
    return out;
  }
};

std::string Text(const tts_kx_LatticeNode *node) {
  if (node == nullptr) return "-";
  if (node->word == nullptr) return node->isStart ? "<start>" : "<end>";
  return jptest::Field(node->word->info, "WORD");
}

// ---- Forward pass ----

// "ai" as one word against "a" + "i": the costs of both paths, and on a tie
// the longer word (the smaller start) wins.
TEST(JpLattice, ForwardCostsAndTiesToTheLongerWord) {
  const int64_t p = Sym(kPos), head = Conn(-1, p), mid = Conn(p, p), tail = Conn(p, -1);
  struct Case {
    int64_t extra;  // cost of the split path minus the whole word's
    const char *best;
  } cases[] = {{0, "ai"}, {-1, "i"}, {1, "ai"}};
  for (const Case &c : cases) {
    TestHeap heap;
    {
      Lattice l(heap, A + I + U);
      // ai: 100; a + i: 100 + extra - mid (the connection a-i is paid too).
      const int64_t wa = 40, wi = 100 + c.extra - mid - wa;
      l.Word("a", 0, 0, std::to_string(wa).c_str());
      l.Word("ai", 0, 1, "100");
      l.Word("i", 1, 0, std::to_string(wi).c_str());
      l.Word("u", 2, 0, "7");
      ASSERT_NE(l.Forward(), nullptr);
      tts_kx_LatticeNode *u = l.work->starts[3];
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(Text(u->best), c.best) << c.extra;
      EXPECT_EQ(u->predCount, 2);
      const int64_t best = head + 100 + mid + (c.extra < 0 ? c.extra : 0);
      EXPECT_EQ(u->cost, best);
      EXPECT_EQ(l.end->cost, best + 7 + tail);
      EXPECT_EQ(Text(l.end->best), "u");
      EXPECT_EQ(l.work->starts[0]->cost, 0);
      EXPECT_EQ(l.end->start, 3);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

// A word starting where nothing ends costs 1,000,000; the back-trace covers
// the text before it with one unknown word.
TEST(JpLattice, GapBeforeAWordIsOneUnknownWord) {
  TestHeap heap;
  {
    Lattice l(heap, A + I + U + A);
    l.Word("a", 0, 0, "1");
    l.Word("a2", 3, 0, "1");
    ASSERT_NE(l.Forward(), nullptr);
    const tts_kx_LatticeNode *last = l.work->starts[4];
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->cost, KX_JP_NO_PREDECESSOR_COST);
    EXPECT_EQ(last->best, nullptr);
    ASSERT_NE(l.Backward(1, 8), nullptr);
    EXPECT_EQ(l.Terminals(), (Strings{"0,0:a", "1,1:" + I + U + "?", "3,0:a2"}));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// 32 predecessors are taken, a 33rd refuses the node; a word without
// "WCOST" refuses its node. Either fails the whole pass.
TEST(JpLattice, PredecessorLimitAndMissingWordCost) {
  struct Case {
    int words;
    const char *cost;
    bool ok;
  } cases[] = {{32, "1", true}, {33, "1", false}, {1, nullptr, false}};
  for (const Case &c : cases) {
    TestHeap heap;
    {
      Lattice l(heap, A + I);
      for (int i = 0; i < c.words; ++i) l.Word("a" + std::to_string(i), 0, 0, "1");
      l.Word("i", 1, 0, c.cost);
      EXPECT_EQ(l.Forward() != nullptr, c.ok) << c.words;
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

// ---- Backward search ----

// Three readings of "ai": whole (cheapest), a + i, and an expensive whole
// word. The built-in time limit keeps the forward best path only; without a
// limit and two paths the chart holds the two cheapest.
TEST(JpBackward, BestPathOrTheUnionOfTheCheapest) {
  const int64_t mid = Conn(Sym(kPos), Sym(kPos));
  const std::string split = std::to_string(50 - mid);  // a + i: 50 + 50 - mid + mid = 100
  struct Case {
    int paths, limit;
    Strings want;
  } cases[] = {{1, 8, {"0,1:ai"}},
               {2, 8, {"0,1:ai"}},
               {1, -1, {"0,1:ai"}},
               {2, -1, {"0,0:a", "0,1:ai", "1,0:i"}},
               {3, -1, {"0,0:a", "0,1:ai", "0,1:AI", "1,0:i"}}};
  for (const Case &c : cases) {
    TestHeap heap;
    {
      Lattice l(heap, A + I);
      l.Word("a", 0, 0, "50");
      l.Word("ai", 0, 1, "90");
      l.Word("AI", 0, 1, "500");
      l.Word("i", 1, 0, split.c_str());
      ASSERT_NE(l.Forward(), nullptr);
      ASSERT_NE(l.Backward(c.paths, c.limit), nullptr);
      EXPECT_EQ(l.Terminals(), c.want) << c.paths << " " << c.limit;
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

// The unknown category must be a symbol; without memory the chart is
// emptied and the search fails.
TEST(JpBackward, FailuresFreeTheChart) {
  TestHeap heap;
  {
    Lattice l(heap, A + I);
    l.Word("i", 1, 0, "1");
    ASSERT_NE(l.Forward(), nullptr);
    tts_kx_Inifile s = tts_kx_Inifile_global;
    s.beginSymbol[0] = '\0';
    std::strcpy(s.unknownCategory, "no such symbol");
    EXPECT_EQ(tts_kx_backward_as(l.end, 1, l.n, &s, l.work->ends, &l.cells, &tts_kx_SF_symbol_file, &l.work->chart,
                                 heap.Engine()),
              nullptr);
    EXPECT_TRUE(l.Terminals().empty());
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  for (long f = 1; f < 50; ++f) {
    TestHeap h;
    bool done = false;
    {
      Lattice l(h, A + I + U);
      l.Word("a", 0, 0, "1");
      l.Word("ai", 0, 1, "1");
      l.Word("u", 2, 0, "1");
      l.Word("i", 1, 0, "1");
      ASSERT_NE(l.Forward(), nullptr);
      h.FailAt(f);
      tts_kx_Chart *c = l.Backward(2, -1);
      done = !h.Failed();
      if (!done) {
        EXPECT_EQ(c, nullptr);
        EXPECT_TRUE(l.Terminals().empty());
      }
      h.FailAt(0);
    }
    EXPECT_EQ(h.LiveBlocks(), 0u) << f;
    if (done) break;
  }
}

// ---- Region driver ----

struct Driver {
  TestHeap heap;
  JpEnv env{heap};
  tts_kx_Inifile settings = tts_kx_Inifile_global;
  tts_kx_ParseResult *result = nullptr;
  bool failed = false;
  ~Driver() { tts_kx_parser_result_free(result, heap.Engine()); }

  TAMR_ERROR Open(const std::string &dict) {
    TAMR_ERROR e = env.Open(dict);
    if (e == 0) e = tts_kx_jparser_set_symbols(&env.parser, &settings);
    if (e == 0) env.parser.begin = tts_kx_get_number_of_symbol(&tts_kx_SF_symbol_file, settings.beginSymbol);
    return e;
  }
  bool Message(TAMR_U32 id) const {
    for (const auto &m : env.log.Publics())
      if (m.id == id) return true;
    return false;
  }
  TAMR_ERROR Parse(const std::string &text, long failAt = 0) {
    tts_kx_parser_result_free(result, heap.Engine());
    result = nullptr;
    mbs cells{nullptr, 0};
    EXPECT_EQ(tts_kx_mbs_create(&cells, 0, text.c_str(), heap.Engine()), 0u);
    heap.FailAt(failAt);
    tts_kx_JpMarkerArgs args{nullptr, 0};
    TAMR_ERROR e = tts_kx_iso_parse_fdp_bas(&env.parser, &settings, &cells, &tts_kx_CT_connection_table, 0, &result,
                                            nullptr, 0, nullptr, &args, 0);
    failed = heap.Failed();
    heap.FailAt(0);
    tts_kx_mbs_free(&cells, heap.Engine());
    return e;
  }
};

void Leaves(const tts_kx_JpTree *t, Strings *out) {
  for (; t != nullptr; t = t->next) {
    if (t->child == nullptr && t->info != nullptr)
      for (const tts_kx_JpInfo *i = t->info; i != nullptr; i = i->next)
        if (std::string(i->name) == "PRON") out->push_back(i->value);
    Leaves(t->child, out);
  }
}

const std::string kDict = "[word]\n" + A + "\t|002,2|a|10\n" + A + I + "\t|002|ai|10\n" + I + "\t|002|i|10\n" + U +
                          "\t|002|u|10\n";

// The built-in settings give the cheapest words as the leaves in order.
TEST(JpDriver, RegionGivesTheCheapestWords) {
  Driver d;
  ASSERT_EQ(d.Open(kDict), 0u);
  ASSERT_EQ(d.Parse(A + I + U), 0u);
  ASSERT_NE(d.result, nullptr);
  ASSERT_EQ(d.result->status, 1);
  Strings leaves;
  Leaves(d.result->trees, &leaves);
  EXPECT_EQ(leaves, (Strings{"ai", "u"}));
  d.settings.skipParse = 1;
  ASSERT_EQ(d.Parse(A + I + U), 0u);
  EXPECT_EQ(d.result->status, 1);
  EXPECT_EQ(d.result->trees, nullptr);
  d.settings.skipParse = 0;
  d.settings.parseMethod = 4;
  ASSERT_EQ(d.Parse(A + I + U), 0u);
  EXPECT_EQ(d.result->status, 2);
}

// 2,048 positions are analysed; one more (the begin symbol counts) gives
// message 52000 and no parse.
TEST(JpDriver, PositionLimit) {
  std::string text;
  for (int i = 0; i < 2048; ++i) text += A;
  {
    Driver d;
    d.settings.beginSymbol[0] = '\0';
    d.settings.skipParse = 1;
    ASSERT_EQ(d.Open(kDict), 0u);
    ASSERT_EQ(d.Parse(text), 0u);
    ASSERT_NE(d.result, nullptr);
    EXPECT_EQ(d.result->status, 1);
    EXPECT_FALSE(d.Message(KX_JP_MSG_MAX_LENGTH));
  }
  {
    Driver d;
    ASSERT_EQ(d.Open(kDict), 0u);
    ASSERT_EQ(d.Parse(text), 0u);
    ASSERT_NE(d.result, nullptr);
    EXPECT_EQ(d.result->status, 2);
    EXPECT_TRUE(d.Message(KX_JP_MSG_MAX_LENGTH));
  }
}

// Errors of the dictionary step come back unchanged; every failing
// allocation leaves the heap balanced.
TEST(JpDriver, FaultsReleaseEverything) {
  {
    Driver d;
    ASSERT_EQ(d.Open(kDict), 0u);
    d.env.failLookupAt = 1;
    d.env.failCode = 0x8b70200a;  // lack of memory in the service
    EXPECT_EQ(d.Parse(A + I), 0x8b70200au);
    EXPECT_EQ(d.result, nullptr);
  }
  bool succeeded = false;
  for (long f = 1; f < 5000 && !succeeded; ++f) {
    Driver d;
    ASSERT_EQ(d.Open(kDict), 0u);
    // A first run lets the dictionary service make its lasting buffers.
    ASSERT_EQ(d.Parse(A + I + U), 0u);
    tts_kx_parser_result_free(d.result, d.heap.Engine());
    d.result = nullptr;
    const size_t live = d.heap.LiveBlocks();
    const TAMR_ERROR e = d.Parse(A + I + U, f);
    if (!d.failed) {
      ASSERT_EQ(e, 0u);
      ASSERT_NE(d.result, nullptr);
      EXPECT_EQ(d.result->status, 1);
      succeeded = true;
    }
    tts_kx_parser_result_free(d.result, d.heap.Engine());
    d.result = nullptr;
    EXPECT_EQ(d.heap.LiveBlocks(), live) << f;
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
