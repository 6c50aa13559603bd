// Rule-grammar tagging by the part-of-speech component: a sentence of 30
// words with two readings each, tagged through a grammar module that takes
// each column's first reading. Counters: sentences per second and heap
// calls per sentence (the component's own, not the sentence set-up).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_sentence.h"
#include "fe_env.h"
#include "frontend/tagging/pos.h"
#include "test_heap.h"

namespace {

// Each token of the layer cut at its first '\'.
std::string FirstAlternatives(const std::string &layer) {
  std::string out;
  bool skipping = false;
  for (char c : layer) {
    if (c == ' ' || c == '~')
      skipping = false;
    else if (c == '\\')
      skipping = true;
    if (!skipping) out += c;
  }
  return out;
}

void BM_PosRuleGrammar30Words(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  if (env.OpenStandard() != 0) {
    state.SkipWithError("the surroundings do not open");
    return;
  }
  env.depes.AddModule("partofspeech", [](kxtest::FakeDepes &d) -> TAMR_ERROR {
    d.SetLayer(1, FirstAlternatives(d.Layer(1)));
    d.SetLayer(2, FirstAlternatives(d.Layer(2)));
    return 0;
  });
  const void *table = nullptr;
  KX_HSAFE h{};
  if (tts_kx_fe_pos_GetInterface(1, &table) != 0 ||
      static_cast<const IFePos *>(table)->pfObjOpen(KX_HSAFE{}, env.Handle(), &h) != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  const IFePos *t = static_cast<const IFePos *>(table);
  std::string text;
  std::vector<kxtest::FeWord> words;
  for (int i = 0; i < 30; ++i) {
    if (i > 0) text += ' ';
    const TAMR_U16 from = (TAMR_U16)text.size();
    text += "word" + std::to_string(i);
    for (int r = 0; r < 2; ++r) {
      kxtest::FeWord w;
      w.type = WORD_DCT;
      w.from = from;
      w.to = (TAMR_U16)text.size();
      w.pos = r == 0 ? "n" : "v";
      w.cgn = r == 0 ? "s" : "p";
      w.priority = r;
      words.push_back(w);
    }
  }
  kxbench::RunSentences(
      state, heap, [&]() { return env.NewSentence(text) != 0 || env.AddWords(words) != 0 ? 1 : 0; },
      [&]() {
        TAMR_U32 result = 0;
        return t->pfProcess(h, env.Db(), &result);
      },
      "tagging failed");
  t->pfObjClose(h);
}
BENCHMARK(BM_PosRuleGrammar30Words);

}  // namespace
