// Text parser throughput: 20 KB of text with an escape sequence about every
// 100 bytes through the "pp/text_parser" component, in its 128-byte pieces
// and as one nested call, with the allocation calls per Process call once
// the first synthesis has warmed the parser up.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/pipemod.h"
#include "pp_env.h"
#include "test_heap.h"

namespace {

// About `bytes` of sentences with one escape sequence every ~100 bytes:
// pauses, bookmarks, rate, volume, language and normalisation settings.
std::string Text(size_t bytes, size_t *sequences) {
  static const char *const kSeqs[] = {"\x1b\\pause=300\\", "\x1b\\mrk=b",      "\x1b\\rate=120\\",
                                      "\x1b\\vol=70\\",    "\x1b\\lang=ger\\", "\x1b\\tn=spell\\"};
  std::string text;
  size_t n = 0;
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += "The quick brown fox jumps over the lazy dog near the river bank today, said he. ";
    std::string seq = kSeqs[i % (sizeof kSeqs / sizeof kSeqs[0])];
    if (seq == "\x1b\\mrk=b") seq += std::to_string(i) + "\\";
    text += seq;
    ++n;
  }
  *sequences = n;
  return text;
}

// Consumes what a reader holds, as the sentence parser would.
void Drain(kxtest::PpEnv &env, size_t k) {
  void *p = nullptr;
  TAMR_U32 n = 0;
  if (env.Ss()->ReadDirectStart(env.Reader(k), &p, &n) == 0) env.Ss()->ReadDirectEnd(env.Reader(k), n);
}

void BM_TextParser(benchmark::State &state) {
  const bool nested = state.range(1) != 0;
  size_t sequences = 0;
  const std::string text = Text((size_t)state.range(0), &sequences);
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap, 0);
  if (env.OpenWithData() != 0 || (nested && env.SetParam("clcpppipelinemode", "yes") != 0) ||
      env.AddTextParser() != 0)
    std::abort();
  long calls = 0, allocs = 0;
  bool warm = false;
  for (auto _ : state) {
    state.PauseTiming();
    if (env.Start() != 0 || env.Feed(text) != 0 || env.EndInput() != 0) std::abort();
    state.ResumeTiming();
    for (;;) {
      TAMR_U32 result = 0;
      const long before = heap.AllocCalls();
      const TAMR_ERROR rc = env.Process(0, &result);
      if (warm) {
        allocs += heap.AllocCalls() - before;
        ++calls;
      }
      Drain(env, 0);
      Drain(env, 1);
      if (rc != 0) state.SkipWithError("process failed");
      if (rc != 0 || result == KX_RESULTS_FULL) break;
    }
    warm = true;
    state.PauseTiming();
    env.EndSynthesis();
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * text.size()));
  state.counters["sequences/s"] =
      benchmark::Counter((double)(state.iterations() * sequences), benchmark::Counter::kIsRate);
  state.counters["Process calls"] = calls ? (double)calls / (double)(state.iterations() - 1) : 0;
  state.counters["heap calls/Process"] = calls ? (double)allocs / (double)calls : 0;
}
BENCHMARK(BM_TextParser)->Args({20 * 1024, 0})->Args({20 * 1024, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
