// The punctuation and spacing component over one sentence of 2,000 bytes:
// 200 words, each followed by a dictionary token "7" written "seven" and
// doubled and tripled blanks, one region over the whole, 200 word markers;
// the grammar (the test kit's stand-in) leaves the layers as they are.
// Every blank removed moves every token and marker after it. Counters:
// sentences per second and heap calls per sentence.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/normalisation/fe_puncsptn.h"
#include "streams/marker.h"
#include "test_heap.h"

namespace {

void BM_PuncsptnSentence(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 3);
  if (env.OpenStandard() != 0) {
    state.SkipWithError("the surroundings do not open");
    return;
  }
  env.depes.AddModule("disambiguate_punctuation", [](kxtest::FakeDepes &) -> TAMR_ERROR { return 0; });
  const void *table = nullptr;
  KX_HSAFE h{};
  if (tts_kx_fe_puncsptn_GetInterface(1, &table) != 0 ||
      static_cast<const IFePuncsptn *>(table)->pfObjOpen(KX_HSAFE{}, env.Handle(), &h) != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  const std::string unit = "wxyz  7   ";  // ten bytes
  std::string text;
  std::vector<kxtest::FeToken> tokens;
  std::vector<MarkerT> markers;
  for (TAMR_U32 i = 0; i < 200; ++i) {
    const TAMR_U32 at = (TAMR_U32)text.size();
    text += unit;
    kxtest::FeToken seven;
    seven.type = TOKEN_DCT;
    seven.from = (TAMR_U16)(at + 6);
    seven.to = (TAMR_U16)(at + 7);
    seven.norm = "seven";
    tokens.push_back(seven);
    markers.push_back(kxtest::FeMarker(MARKER_WORD, at));
  }
  kxtest::FeToken region;
  region.type = TOKEN_USER_TN;
  region.to = (TAMR_U16)text.size();
  region.tag = "normal";
  tokens.insert(tokens.begin(), region);
  markers.insert(markers.begin(), kxtest::FeMarker(MARKER_SENTENCE_BOUNDARY, 0, nullptr, (TAMR_U32)text.size()));
  long calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = env.NewSentence(text, markers) == 0 && env.AddTokens(tokens) == 0;
    state.ResumeTiming();
    const long before = heap.AllocCalls();
    TAMR_U32 result = 0;
    if (!ready || tts_kx_fe_puncsptn_Process(h, env.Db(), &result) != 0) {
      state.SkipWithError("processing failed");
      break;
    }
    calls += heap.AllocCalls() - before;
  }
  tts_kx_fe_puncsptn_ObjClose(h);
  const double n = static_cast<double>(state.iterations());
  state.counters["sentences_per_second"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["heap_calls_per_sentence"] = static_cast<double>(calls) / n;
}
BENCHMARK(BM_PuncsptnSentence)->Unit(benchmark::kMicrosecond);

}  // namespace
