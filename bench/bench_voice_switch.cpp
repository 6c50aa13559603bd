// The voice-switch component over 64 KB of text without escape sequences,
// fed and processed in one call each iteration (input not ended, so the
// last character waits for the next chunk). Counters: megabytes per
// second and heap calls per call.
#include <benchmark/benchmark.h>

#include <string>

#include "frontend/wordparsers/voice_switch.h"
#include "pp_env.h"
#include "test_heap.h"

namespace {

void BM_VoiceSwitchPlainText(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap, 0);
  if (env.Open() != 0 || env.SetParam("voice", "demovox") != 0 ||
      env.AddComponent(&tts_kx_voice_switch_GetInterface) != 0 || env.Start({"text/plain;charset=utf-8"}) != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  std::string text;
  while (text.size() < 65536) text += "The quick brown fox jumps over the lazy dog, one two three. ";
  text.resize(65536);
  long calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (env.Feed(text) != 0) {
      state.SkipWithError("feeding failed");
      return;
    }
    state.ResumeTiming();
    const long before = heap.AllocCalls();
    TAMR_U32 result = 0;
    if (env.Process(0, &result) != 0) {
      state.SkipWithError("processing failed");
      return;
    }
    calls += heap.AllocCalls() - before;
    state.PauseTiming();
    benchmark::DoNotOptimize(env.TakeBytes(0));
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["MB_per_second"] =
      benchmark::Counter(static_cast<double>(text.size()) * n / 1e6, benchmark::Counter::kIsRate);
  state.counters["heap_calls_per_call"] = static_cast<double>(calls) / n;
}
BENCHMARK(BM_VoiceSwitchPlainText)->Unit(benchmark::kMicrosecond);

}  // namespace
