// One front-end component's Process over one sentence per iteration: the
// sentence is built again outside the timing (`build`), `process` runs it,
// and the counters say sentences per second and heap calls per sentence.
#ifndef KX_BENCH_BENCH_SENTENCE_H
#define KX_BENCH_BENCH_SENTENCE_H

#include <benchmark/benchmark.h>

#include "kx_tts.h"
#include "test_heap.h"

namespace kxbench {

template <class Build, class Process>
void RunSentences(benchmark::State &state, kxtest::TestHeap &heap, Build build, Process process,
                  const char *failure) {
  long calls = 0, sentences = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (build() != 0) {
      state.SkipWithError("the sentence does not build");
      break;
    }
    const long before = heap.AllocCalls();
    state.ResumeTiming();
    if (process() != 0) {
      state.SkipWithError(failure);
      break;
    }
    calls += heap.AllocCalls() - before;
    ++sentences;
  }
  state.counters["sentences/s"] = benchmark::Counter((double)sentences, benchmark::Counter::kIsRate);
  state.counters["heap calls/sentence"] = sentences > 0 ? (double)calls / (double)sentences : 0.0;
}

}  // namespace kxbench

#endif  // KX_BENCH_BENCH_SENTENCE_H
