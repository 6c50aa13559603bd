// Matching of statistical POS mapping rules: 300 rules over each word of a
// 30-word sentence, none firing, so every rule runs its pattern. Counters:
// words per second and heap calls per word while matching (none expected:
// patterns are compiled in the file and traces are off).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "fe_env.h"
#include "frontend/tagging/statpos.h"
#include "test_heap.h"
#include "tools/rulefile_builder.h"

namespace {

// Compiles the rules, then calls retagPOS directly on a hand-made sentence, without the sentence
// database. The time and heap calls counted are therefore those of matching; loading happens
// before the loop.
void BM_StatPosMapRules300x30Words(benchmark::State &state) {
  std::string source;
  // r5 accepts T5 alone or with a suffix of capitals, as in T5/NN. The tag NN used below fits none
  // of the thirty.
  for (int k = 0; k < 30; ++k) source += "regex r" + std::to_string(k) + " ^T" + std::to_string(k) + "(/[A-Z]+)?$\n";
  source += "regex w ^[a-z]+[0-9]*$\n";
  // The 300 rules share 30 tag patterns, so rule 45 uses r15. The word pattern accepts word0 to
  // word29, which leaves the tag condition to turn each rule down.
  for (int i = 0; i < 300; ++i)
    source += "rule MRTG T" + std::to_string(i) + " | | ORT=w POS=r" + std::to_string(i % 30) + " |\n";
  std::string image, error;
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  if (!kxtools::CompileRuleFileSource(source, &image, &error) || env.OpenStandard() != 0) {
    state.SkipWithError("the rule file or the surroundings do not build");
    return;
  }
  env.files.Add("enu/statpos", image);
  StatPosModel model{};
  model.owner = env.Record();
  if (tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &model.rules.pcre) != 0 ||
      tts_kx_tamrek_pcre_Init(model.rules.pcre, 30, 50) != 0 ||
      tts_kx_statpos_rules_load(env.Handle(), env.Record(), &model.rules) != 0) {
    state.SkipWithError("the rules do not load");
    return;
  }
  StatPosWord words[30] = {};
  char texts[30][16];
  for (int i = 0; i < 30; ++i) {
    std::snprintf(texts[i], sizeof texts[i], "word%d", i);
    // The column points into texts, so that array has to live as long as the words are in use.
    words[i].columns[STATPOS_DEF_ORT] = texts[i];
  }
  // The sentence borrows the local array; nothing here is allocated for it.
  StatPosSentence &s = model.sent;
  s.words = words;
  s.numWords = 30;
  long calls = 0, matched = 0;
  for (auto _ : state) {
    const long before = heap.AllocCalls();
    for (TAMR_U16 w = 0; w < 30; ++w) {
      // Tag and index are set afresh for each word, so a match starts from NN and from -1, the
      // value that counts as no rule fired.
      s.curPOS = "NN";
      TAMR_S32 index = -1;
      if (tts_kx_statpos_retagPOS(&model, &model.rules, &s, w, &index) != 0) {
        state.SkipWithError("matching failed");
        break;
      }
      matched += index >= 0;
    }
    calls += heap.AllocCalls() - before;
  }
  // The model is detached from the local words before anything is released, as it does not own
  // them.
  s.words = nullptr;
  s.numWords = 0;
  tts_kx_statpos_rules_unload(&model.rules);
  tts_kx_tamrek_pcre_DeInit(model.rules.pcre);
  tts_kx_tamrek_pcre_ObjClose(model.rules.pcre);
  // One iteration handles 30 words, so both per-word figures use iterations times 30.
  const double done = (double)state.iterations() * 30;
  state.counters["words/s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
  state.counters["heap_calls/word"] = done > 0 ? (double)calls / done : 0;
  state.counters["fired"] = (double)matched;
}
BENCHMARK(BM_StatPosMapRules300x30Words);

}  // namespace
