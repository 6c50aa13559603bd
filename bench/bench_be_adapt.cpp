// Back-end adaptation of a 30-word sentence with both grammars (modules
// that rewrite layer 0) and a voice lexicon holding an entry for every
// tenth word, chosen by the boundary after it. Counters: sentences per
// second and heap calls per sentence (the component's own).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_sentence.h"
#include "fe_env.h"
#include "frontend/prosody/be_adapt.h"
#include "test_heap.h"

namespace {

void BM_BeAdapt30Words(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  std::string data = "[adaptlex]\n";
  for (int i = 0; i < 30; i += 10)
    data += "word" + std::to_string(i) + ":w" + std::to_string(i) + "\t|0;x|3;y|\n";
  data += "[adaptcfg]\nfn\tBND\nft\tBND\n";
  if (env.OpenStandard(data) != 0) {
    state.SkipWithError("the surroundings do not open");
    return;
  }
  const auto lower = [](kxtest::FakeDepes &d) -> TAMR_ERROR {
    std::string l = d.Layer(0);
    for (char &c : l)
      if (c == 'W') c = 'w';
    d.SetLayer(0, l);
    return 0;
  };
  env.depes.AddModule("pre_be_adapt", lower);
  env.depes.AddModule("post_be_adapt", lower);
  const void *table = nullptr;
  KX_HSAFE h{};
  if (tts_kx_be_adapt_GetInterface(1, &table) != 0 ||
      static_cast<const IFeBeadapt *>(table)->pfObjOpen(KX_HSAFE{}, env.Handle(), &h) != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  const IFeBeadapt *t = static_cast<const IFeBeadapt *>(table);
  std::string text;
  std::vector<kxtest::FeWord> words;
  for (int i = 0; i < 30; ++i) {
    if (i > 0) text += ' ';
    kxtest::FeWord w;
    w.type = WORD_DCT;
    w.from = (TAMR_U16)text.size();
    text += "word" + std::to_string(i);
    w.to = (TAMR_U16)text.size();
    w.phon = "W" + std::to_string(i);
    w.hasPhon = true;
    w.prm = "0";
    words.push_back(w);
  }
  kxbench::RunSentences(
      state, heap, [&]() { return env.NewSentence(text) != 0 || env.AddWords(words) != 0 ? 1 : 0; },
      [&]() {
        TAMR_U32 result = 0;
        return t->pfProcess(h, env.Db(), &result);
      },
      "adaptation failed");
  t->pfObjClose(h);
}
BENCHMARK(BM_BeAdapt30Words);

}  // namespace
