// The front end's sentence cycle: sentences of 20 words (a spelled stretch,
// a bookmark and a pause among the markers) through "fe/fe_initlingdb", a
// word component that gives every word a transcription, and
// "fe/fe_deinitlingdb" with its consistency check and the three output
// streams. Reports sentences per second and the heap calls per sentence of
// the filler and the writer once the first sentence has warmed them up.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cycle_env.h"
#include "test_heap.h"

namespace {

void BM_SentenceCycle(benchmark::State &state) {
  static const char *const kWords[] = {"the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog", "near"};
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(i ? " " : "") + kWords[i % 10];
  const TAMR_U32 length = (TAMR_U32)text.size();
  kxtest::TestHeap heap;
  kxtest::CycleEnv env(heap, 0);
  if (env.Open("esctn\tnormal|spell\n") != 0 || env.AddFiller() != 0 ||
      env.AddComponent(&kxtest::CycleWords_GetInterface) != 0 || env.AddWriter() != 0 || env.Start() != 0)
    std::abort();
  TAMR_U32 base = 0;
  long sentences = 0, allocs = 0;
  bool warm = false;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<kxtest::CycleMarker> markers = {kxtest::Sync(base, length), kxtest::Tn(base + 10, "spell"),
                                                      kxtest::Bookmark(base + 20, "b"), kxtest::Tn(base + 30, "normal"),
                                                      kxtest::Pause(base + 40, 200)};
    if (env.Feed(text, markers) != 0) std::abort();
    base += length + 1;
    state.ResumeTiming();
    TAMR_U32 result = 0;
    long before = heap.AllocCalls();
    TAMR_ERROR e = env.Process(0, &result);
    long calls = heap.AllocCalls() - before;
    if (e == 0) e = env.Process(1, &result);
    before = heap.AllocCalls();
    if (e == 0) e = env.Process(2, &result);
    calls += heap.AllocCalls() - before;
    if (e != 0) state.SkipWithError("cycle failed");
    if (warm) {
      allocs += calls;
      ++sentences;
    }
    warm = true;
    state.PauseTiming();
    env.TakeText();
    env.TakeMarkers();
    env.TakePhonemes();
    state.ResumeTiming();
  }
  state.counters["sentences/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["heap calls/sentence"] = sentences ? (double)allocs / (double)sentences : 0;
}
BENCHMARK(BM_SentenceCycle)->Unit(benchmark::kMicrosecond);

}  // namespace
