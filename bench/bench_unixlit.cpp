// The literal-character component over one sentence of 1,000 characters,
// one symbol in every two (each looked up once in the literal dictionary).
// Counters: characters per second, lookups per symbol, heap calls per call.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fake_depes.h"
#include "frontend/normalisation/fe_unixlit.h"
#include "platform/objc.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "test_heap.h"

namespace {

void BM_UnixlitSymbols(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap, 0);
  kxtest::FakeDepes depes;
  const char *symbols[] = {"&", "%", "@", "+", "\xe2\x82\xac"};
  // Keys are the hex digits of the symbol's UTF-8 bytes, so the euro sign is e282ac. The literal
  // is split because a hex escape takes in every hex digit after it: the "a" of "and" would join
  // \x91.
  env.dictionary.Add("utfunixlit", "26", "\xe2\x96\x91" "and" "\xe2\x96\x91");
  env.dictionary.Add("utfunixlit", "25", "\xe2\x96\x91" "percent" "\xe2\x96\x91");
  env.dictionary.Add("utfunixlit", "40", "\xe2\x96\x91" "at" "\xe2\x96\x91");
  env.dictionary.Add("utfunixlit", "2b", "\xe2\x96\x91" "plus" "\xe2\x96\x91");
  env.dictionary.Add("utfunixlit", "e282ac", "\xe2\x96\x91" "euro" "\xe2\x96\x91");
  KxObjcObject o = depes.Object();
  if (env.Open() != 0 || env.RegisterDictionary() != 0 ||
      tts_kx_objc_RegisterObject(env.Record()->pObjc, "FE_DEPES", &o) != 0 ||
      env.AddComponent(&tts_kx_fe_unixlit_GetInterface) != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  env.AddInput(KX_CONTENT_TYPE_MARKERS);
  if (env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS}) != 0) {
    state.SkipWithError("the streams do not open");
    return;
  }
  std::string text;
  int characters = 0, symbolCount = 0;
  while (characters < 1000) {
    text += "a";
    text += symbols[symbolCount % 5];
    // Counts characters, not bytes: 500 pairs make 1,000 characters but 1,200 bytes, as each of
    // the 100 euro signs takes three. The marker length below is in bytes.
    characters += 2;
    ++symbolCount;
  }
  MarkerT sync{};
  sync.type = MARKER_SYNC;
  sync.curPos = 1;
  sync.curLen = (TAMR_U32)text.size();
  long calls = 0;
  size_t lookups = 0;
  for (auto _ : state) {
    const long before = heap.AllocCalls();
    // The call log keeps growing across iterations, so only its growth is added.
    const size_t asked = env.dictionary.Calls().size();
    TAMR_U32 result = 0;
    TAMR_ERROR e = env.Feed(text);
    // Each step runs only if the one before succeeded, so e keeps the first error.
    if (e == 0) e = env.FeedInput(0, &sync, sizeof sync);
    if (e == 0) e = env.Process(0, &result);
    benchmark::DoNotOptimize(env.TakeBytes(0));
    benchmark::DoNotOptimize(env.TakeMarkerTs(1));
    if (e != 0) {
      state.SkipWithError("processing failed");
      return;
    }
    calls += heap.AllocCalls() - before;
    lookups += env.dictionary.Calls().size() - asked;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["characters_per_second"] = benchmark::Counter(characters * n, benchmark::Counter::kIsRate);
  // 500 lookups in a pass over 500 symbols give 1.0.
  state.counters["lookups_per_symbol"] = static_cast<double>(lookups) / (n * symbolCount);
  state.counters["heap_calls_per_call"] = static_cast<double>(calls) / n;
  env.EndSynthesis();
  env.CloseComponents();
  tts_kx_objc_UnregisterObject(env.Record()->pObjc, "FE_DEPES");
}
BENCHMARK(BM_UnixlitSymbols)->Unit(benchmark::kMicrosecond);

}  // namespace
