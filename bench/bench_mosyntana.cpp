// Morpho-syntactic analysis: words per second of word analysis over a
// lexicon of 3000 morphemes (two-morpheme compounds, some with a plural
// suffix), and the time of one chart parse of a 30-word sentence with two
// or three categories per word at the edge limit 200.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "depes_env.h"
#include "frontend/morphosyntax/mosyntsentana.h"
#include "frontend/morphosyntax/mosyntwordana.h"
#include "mosynt_toylang.h"
#include "test_heap.h"

namespace {

using kxtest::ToyLanguage;

// Everything an analysis needs, loaded from a toy language. The constructor turns `lang` into
// files at once, so morphemes and rules have to be added to it beforehand. `heap` is declared
// before `env`, which is built on it.
struct Knowledge {
  explicit Knowledge(ToyLanguage &lang) : env(heap, 0) {
    ok = env.Open(false) == 0 && env.SetParam("langcode", "enu") == 0;
    if (!ok) return;
    lang.AddFiles(env.files);
    ok = kb.Load(env.Handle()) == 0;
    context.hOwner = env.Handle();
  }
  // The body runs before the members are destroyed, so the environment still exists while the
  // knowledge is unloaded.
  ~Knowledge() { kb.Unload(env.Handle()); }
  kxtest::TestHeap heap;
  kxtest::DepesEnv env;
  kxtest::ToyKnowledge kb;
  MosyntContext context{};
  bool ok = false;
};

// The generator has a fixed seed, so the stems are the same in every run and results can be
// compared.
void WordAnalysis(benchmark::State &state) {
  ToyLanguage lang;
  std::mt19937 random(7);
  std::vector<std::string> stems;
  while (stems.size() < 3000) {
    std::string key;
    // Stems have 3 to 6 letters. Duplicates are not filtered out, so 3000 entries may hold fewer
    // distinct keys.
    const int length = 3 + (int)(random() % 4);
    for (int i = 0; i < length; ++i) key += (char)('a' + random() % 26);
    stems.push_back(key);
    lang.morphemes.push_back({key, kxtest::kToyStem, 1 + (uint32_t)(random() % 3), key});
  }
  // Only the lexicon is sorted; `stems` keeps its random order, and the words below are drawn from
  // that.
  std::sort(lang.morphemes.begin(), lang.morphemes.end(),
            [](const kxtools::LexItem &a, const kxtools::LexItem &b) { return a.key < b.key; });
  Knowledge k(lang);
  if (!k.ok) {
    state.SkipWithError("no knowledge");
    return;
  }
  std::vector<std::string> words;
  for (int i = 0; i < 200; ++i) {
    std::string w = stems[random() % stems.size()] + stems[random() % stems.size()];
    // Words 0, 3, 6 up to 198 get the suffix, 67 of the 200.
    if (i % 3 == 0) w += "s";
    words.push_back(w);
  }
  const Fst *fsts[10] = {};
  const TAMR_S32 n = k.kb.Sequence(0, fsts);
  // The parser takes arrays of lexicons with a count; here each array holds one, hence the 1 in
  // front of `fl` and of `ml`.
  const KbLex *fl[1] = {k.kb.lex[0]}, *ml[1] = {k.kb.lex[1]};
  size_t next = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const std::string &w = words[next++ % words.size()];
    OutItem *items = nullptr;
    uint8_t any = 0;
    tts_kx_mosyntwordana_ParseWord(&k.context, 0, k.kb.symtab, 1, fl, 1, ml, k.kb.lex[2], n, fsts, k.kb.wgram, 0,
                                   w.c_str(), (TAMR_S32)w.size(), 1, 1, 1, &any, &items);
    found += any;
    // The item list belongs to the caller and is released in every iteration, so its disposal is
    // part of the measured time.
    tts_kx_mosyntdata_DisposeItemList(&k.context, &items);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["analysed_share"] = state.iterations() > 0 ? (double)found / (double)state.iterations() : 0;
}
BENCHMARK(WordAnalysis);

void SentenceParse(benchmark::State &state) {
  ToyLanguage lang;
  using namespace kxtest;
  // Noun phrases may chain (NP -> NP NP) so that the chart fills up.
  lang.sgram.rules.push_back(kxtools::MakeRule(kToyNP, kToyNP, kToyNP, 2));
  // Lets a bare noun stand as a noun phrase, so words without a determiner can join the chains
  // too. The 0 stands for an absent second constituent.
  lang.sgram.rules.push_back(kxtools::MakeRule(kToyNP, kToyN, 0, 2));
  Knowledge k(lang);
  if (!k.ok) {
    state.SkipWithError("no knowledge");
    return;
  }
  // The categories of the words by position modulo 3, with 0 as padding. Ten rounds of 2, 3 and 2
  // categories give 70 terminal edges for the sentence.
  const int32_t pattern[3][3] = {{kToyDet, kToyN, 0}, {kToyNPl, kToyN, kToyV}, {kToyV, kToyN, 0}};
  for (auto _ : state) {
    SentParseDesc *d = nullptr;
    // The descriptor is made anew in every iteration, so the time includes setting it up,
    // inserting the edges and disposing of it as well as the parse.
    tts_kx_mosyntsentana_CreateAndInitParseDesc(&k.context, 0, k.kb.symtab, k.kb.sgram, 200, &d);
    for (TAMR_S32 w = 0; w < 30; ++w)
      for (int32_t cons : pattern[w % 3]) {
        if (cons == 0) continue;
        TermInfo *info = nullptr;
        tts_kx_mosyntdata_NewTermInfo(&k.context, nullptr, &info);
        FeatList none{};
        // An edge runs between word boundaries, from w to w + 1. The categories of one word share
        // both ends and so compete as readings of the same stretch.
        tts_kx_mosyntsentana_InsertTerminalEdge(&k.context, d, w, w + 1, cons, &none, info, 1);
      }
    tts_kx_mosyntsentana_DoParse(&k.context, d);
    SyntNode *tree = nullptr;
    tts_kx_mosyntsentana_GetOptimalTree(&k.context, d, &tree);
    benchmark::DoNotOptimize(tree);
    // Disposing of the tree takes the descriptor as an argument, so it has to come before the
    // descriptor goes.
    tts_kx_mosyntsentana_DisposeTree(&k.context, d, &tree);
    tts_kx_mosyntsentana_DisposeParseDesc(&k.context, &d);
  }
}
BENCHMARK(SentenceParse)->Unit(benchmark::kMicrosecond);

}  // namespace
