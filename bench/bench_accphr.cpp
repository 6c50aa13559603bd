// Accent phrasing: one 30-word sentence by the syntax-driven method (no
// base) and by the rule-based method (the sample base), and the best-path
// search over the scenario segments of 10 to 40 words when every vertex
// starts overlapping segments of one, two and three words. Counters: heap
// calls per sentence and the search's results kept per sentence.
#include <benchmark/benchmark.h>

#include <string>

#include "depes_env.h"
#include "frontend/morphosyntax/mosyntaccphr_work.h"
#include "mosynt_env.h"
#include "test_heap.h"
#include "tools/acph_builder.h"

namespace {

// Holds what both benchmarks share: environment, symbol table, accent-phrase base and context. The
// constructor cannot report failure, so callers test ok before using table or kb. env is built on
// heap, so heap has to stay declared first; members are destroyed in reverse order.
struct Setup {
  kxtest::TestHeap heap;
  kxtest::DepesEnv env{heap, 0};
  KbSymTab *table = nullptr;
  AccPhrKB *kb = nullptr;
  MosyntContext context{};
  bool ok = false;

  Setup() {
    // An early return leaves ok false and both pointers null.
    if (env.Open(false) != 0 || env.SetParam("langcode", "enu") != 0) return;
    kxtools::SymbolTables t;
    t.phones = {"a", ".", "'"};
    t.constituents = {"S", "NP", "VP", "N", "V", "A", "B", "C", "X", "Y", "DET", "*", "**", "%", "%%"};
    t.atoms = {"SG", "PL", "R1", "R2", "R3", "DEFAULT", "NEWS"};
    for (const char *id : {"4", "5"}) t.properties.push_back({std::string(":") + id + ":MAXACC", "1"});
    t.properties.push_back({":2:ACCPAT", "NP(%(1),*)"});
    // The symbol tables and the sample base go into env.files before the two loads in the last
    // statement.
    kxtest::AddMosyntKnowledge(env.files, t);
    env.files.Add("mosynt_accphr_enu", kxtools::AcphSample().File());
    context.hOwner = env.Handle();
    // The base is loaded only if the symbol table loaded, because && stops at the first failure.
    ok = tts_kx_kbsymtab_LoadData(env.Handle(), &table, 0) == 0 && tts_kx_accphr_LoadData(env.Handle(), &kb) == 0;
  }
  // Unloads in reverse order of loading.
  ~Setup() {
    tts_kx_accphr_UnloadData(env.Handle(), &kb);
    tts_kx_kbsymtab_UnloadData(&table);
  }
};

// Six clauses of five words: DET N V N N, a comma after each.
std::string Tree(int clauses, int *words) {
  std::string s = "S()[";
  int pos = 0;
  for (int c = 0; c < clauses; ++c) {
    // Each call consumes the next word position, so the order of calls decides which word gets
    // which span.
    const auto w = [&](const char *cons) {
      const std::string t = std::string(cons) + "()<" + std::to_string(pos) + "," + std::to_string(pos + 1) + ">";
      ++pos;
      return t;
    };
    if (c > 0) s += ",";
    // Separate declarators run left to right, which fixes the positions. The first clause becomes
    // S()[NP()[DET()<0,1>,N()<1,2>],VP()[V()<2,3>,NP()[N()<3,4>,N()<4,5>]]], and six clauses leave
    // *words at 30.
    const std::string det = w("DET"), n = w("N"), v = w("V"), o1 = w("N"), o2 = w("N");
    s += "S()[NP()[" + det + "," + n + "],VP()[" + v + ",NP()[" + o1 + "," + o2 + "]]]";
  }
  *words = pos;
  return s + "]";
}

// Gives every word the same two-syllable phoneme list and puts punctuation after each fifth word,
// matching the clauses of Tree.
SentTermData *Data(Setup &s, int words) {
  SentTermData *data = nullptr;
  tts_kx_mosyntdata_CreateAndInitSentTermData(&s.context, &data);
  for (int pos = 0; pos < words; ++pos) {
    PhonEle *head = nullptr, *tail = nullptr;
    tts_kx_mosyntdata_StringToLexPhonList(&s.context, s.table, "a.'a", 4, &head, &tail);
    tts_kx_mosyntdata_InsertSentTermWord(&s.context, data, pos, pos + 1, pos, head);
    // With 30 words, code 1 goes in at positions 5, 10, 15, 20 and 25 and code 9 at 30. The
    // closing 9 appears only when the word count is a multiple of five.
    if (pos % 5 == 4) tts_kx_mosyntdata_InsertSentTermPunct(&s.context, data, pos + 1, pos + 1 == words ? 9 : 1);
  }
  return data;
}

void ThirtyWords(benchmark::State &state) {
  Setup s;
  if (!s.ok) {
    state.SkipWithError("no knowledge");
    return;
  }
  int words = 0;
  const std::string text = Tree(6, &words);
  SyntNode *tree = nullptr;
  tts_kx_mosyntdata_StringToSyntTree(&s.context, s.table, text.c_str(), &tree);
  // A null base selects the syntax-driven method.
  const AccPhrKB *kb = state.range(0) != 0 ? s.kb : nullptr;
  long calls = 0, runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Sentence data is made afresh for each run with the clock stopped, while the tree is shared
    // by all runs. The heap count is read after this, so building the data is not counted.
    SentTermData *data = Data(s, words);
    const long before = s.heap.AllocCalls();
    state.ResumeTiming();
    const TAMR_ERROR e = tts_kx_mosyntaccphr_TreatSyntTree(&s.context, 0, s.table, kb, 2, 6, data, tree);
    state.PauseTiming();
    calls += s.heap.AllocCalls() - before;
    ++runs;
    if (e != 0) state.SkipWithError("phrasing failed");
    tts_kx_mosyntdata_DisposeSentTermData(&s.context, &data);
    state.ResumeTiming();
  }
  tts_kx_mosyntdata_DisposeSyntTree(&s.context, &tree);
  state.counters["heap_calls_per_sentence"] = runs > 0 ? (double)calls / (double)runs : 0;
  state.SetLabel(kb != nullptr ? "rule-based" : "syntax-driven");
}
BENCHMARK(ThirtyWords)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BestPath(benchmark::State &state) {
  Setup s;
  if (!s.ok) {
    state.SkipWithError("no knowledge");
    return;
  }
  const int words = (int)state.range(0);
  const int scenarios = (int)state.range(1);
  std::string text = "S()[";
  for (int i = 0; i < words; ++i)
    text += (i ? "," : "") + std::string("N()<") + std::to_string(i) + "," + std::to_string(i + 1) + ">";
  text += "]";
  SyntNode *tree = nullptr;
  tts_kx_mosyntdata_StringToSyntTree(&s.context, s.table, text.c_str(), &tree);
  SentTermData *data = Data(s, words);
  long memos = 0, runs = 0;
  for (auto _ : state) {
    // Starts zeroed in each iteration, since ReleaseAll at the end gives up the chart, segments
    // and results of the previous one.
    AccPhrWork w{};
    w.context = &s.context;
    w.symTab = s.table;
    w.kb = s.kb;
    w.termData = data;
    w.scenarioCount = scenarios;
    tts_kx_mosyntaccphr_TreeToChart(&w, tree);
    int k = 0;
    // lastVertex is left out because no segment can start there.
    for (APVertex *v = w.firstVertex; v != w.lastVertex; v = v->next)
      for (int length = 1; length <= 3; ++length) {
        APVertex *end = v;
        // Stops at lastVertex, so the vertex just before it gets three segments that all span one
        // step.
        for (int n = 0; n < length && end != w.lastVertex; ++n) end = end->next;
        Segment *seg = nullptr;
        tts_kx_mosyntaccphr_New(&w, KX_APK_SEGMENT, &seg);
        seg->start = v;
        seg->end = end;
        // k is raised here, before the cost is worked out. The first three segments get scenarios
        // 0, 1, 2 and costs 2, 3, 1. With three scenarios every vertex repeats this; with six,
        // vertices alternate between scenarios 0-2 and 3-5.
        seg->scenarioIndex = k++ % scenarios;
        seg->scenarioId = 100 + seg->scenarioIndex;
        // Taken from the vertex indexes, so a shortened segment reports its real span.
        seg->length = end->index - v->index;
        seg->cost = 1 + (k % 3);
        // Pushed at the front, so each vertex lists its longest segment first.
        seg->next = v->segments;
        v->segments = seg;
      }
    PathEle *path = nullptr;
    tts_kx_mosyntaccphr_BestPath(&w, &path);
    benchmark::DoNotOptimize(path);
    // Counts the results on every vertex, lastVertex included, and must run before ReleaseAll.
    for (APVertex *v = w.firstVertex; v != nullptr; v = v->next)
      for (const BestMemo *m = v->memo; m != nullptr; m = m->next) ++memos;
    ++runs;
    tts_kx_mosyntaccphr_ReleaseAll(&w);
  }
  tts_kx_mosyntdata_DisposeSentTermData(&s.context, &data);
  tts_kx_mosyntdata_DisposeSyntTree(&s.context, &tree);
  state.counters["results_kept"] = runs > 0 ? (double)memos / (double)runs : 0;
}
BENCHMARK(BestPath)
    ->Args({10, 3})
    ->Args({20, 3})
    ->Args({40, 3})
    ->Args({10, 6})
    ->Args({20, 6})
    ->Args({40, 6})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
