// Pitch-synchronous unit synthesis: one second of 22050 Hz speech from 50
// units of a tone recording with known pitch marks, at pitch 100 and 150
// (the argument). Counters: rtf (seconds of CPU per second of audio) and
// heap_calls per unit.
#include <benchmark/benchmark.h>

#include <vector>

#include "psola_env.h"
#include "test_heap.h"

namespace {

void BM_PsolaSecond(benchmark::State &state) {
  kxtest::PsolaEnv env;
  const int units = 50;
  if (!env.Load(kxtest::PeriodicTone(147, 200), kxtest::GridUnits(882, std::vector<uint32_t>(units, 441), 147))) {
    state.SkipWithError("voice not built");
    return;
  }
  for (int u = 0; u < units; ++u) env.AddUnit(u);
  env.pitch = (TAMR_U16)state.range(0);
  env.bufferSamples = 1024;
  long calls = 0, runs = 0;
  double seconds = 0;
  for (auto _ : state) {
    const long before = env.Heap().AllocCalls();
    if (env.Run(0, 0, 1000) != 0) {
      state.SkipWithError("synthesis failed");
      return;
    }
    calls += env.Heap().AllocCalls() - before;
    seconds += (double)env.out.size() / 22050.0;
    ++runs;
  }
  state.counters["rtf"] = benchmark::Counter(seconds / (double)runs, benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
  state.counters["heap_calls_per_unit"] = runs ? (double)calls / (double)(runs * units) : 0;
}
BENCHMARK(BM_PsolaSecond)->Arg(150)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
