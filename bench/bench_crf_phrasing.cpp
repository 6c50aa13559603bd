// Punctuation phrasing of the CRF method on a sentence of nine 7-character
// words with eight weak boundaries: every weak phrase is short, so the
// whole sentence is one strong span that goes to the A* split with g = 8
// (1023 states), plus the simple rules consulted at each state. Counter:
// sentences per second (the boundaries are set anew each round).
#include <benchmark/benchmark.h>

#include <string>

#include "fe_env.h"
#include "frontend/prosody/crf_phrasing.h"
#include "test_heap.h"
#include "tools/dstr_builder.h"

namespace {

void BM_PuncPhrasingEightWeakBoundaries(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  if (env.OpenStandard("", {{"fecfg", "demo"}}) != 0) {
    state.SkipWithError("the surroundings do not open");
    return;
  }
  kxtools::DstrBuilder rules;
  rules.lines = {"rules: 3", "0_last-pos(p|u) --> keep", "0_has-pos(x)^1_first-character(q) --> keep",
                 "0_last-character(z) --> keep"};
  env.files.Add("sprules_enu_demo", rules.Form());
  CrfPhrasingModel model{};
  RsrcRecord *rsrc = env.Record();
  if (tts_kx_pandpCrfInit(env.Handle(), rsrc, env.DctHandle(), env.Dct(), &model) != 0 ||
      model.spRules.numAdded != 3) {
    state.SkipWithError("the rules do not load");
    return;
  }
  PandPData d{};
  d.rsrc = rsrc;
  d.rules.numDefs = d.rules.numWordDefs = 2;
  d.rules.defPos = 1;
  for (int i = 0; i < 9; ++i) {
    const std::string w(7, (char)('a' + i));
    if (tts_kx_addWord(rsrc, w.c_str(), 7, (TAMR_U16)(8 * i), (TAMR_U16)(8 * i + 7), nullptr, 0, &d.rules, &d.sent) != 0) {
      state.SkipWithError("the sentence does not build");
      return;
    }
    d.sent.words[i].defStrings[1] = tts_kx_pandp_Dup(rsrc, "n", 1);
  }
  for (auto _ : state) {
    for (int i = 0; i < 9; ++i) d.sent.words[i].bndType = i < 8 ? PANDP_BND_WEAK : 0;
    tts_kx_puncPhrasing(rsrc, &d.sent, &model);
    benchmark::DoNotOptimize(d.sent.words[3].bndType);
  }
  state.counters["sentences/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  tts_kx_freeSentenceData(&d);
  tts_kx_pandpCrfDeinit(rsrc, &model);
}
BENCHMARK(BM_PuncPhrasingEightWeakBoundaries);

}  // namespace
