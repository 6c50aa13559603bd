// The language-identification component over one chunk of 20 sentences,
// English and German in turn, each after an "unknown" language marker
// (user-defined scope) or all as one message (message scope), with the
// WORD markers the word parser writes. Models trained by tools/lid_trainer
// from short word lists. Counters: words per second and heap calls per
// chunk.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fe_lid_env.h"
#include "test_heap.h"

namespace {

void BM_FeLidChunk(benchmark::State &state) {
  const bool message = state.range(0) != 0;
  kxtest::TestHeap heap;
  kxtest::LidComponent lid(heap, 0);
  const std::string source = kxtest::LidSource(message ? "lidscope\tmessage\n" : "lidscope\tuser-defined\n");
  if (lid.Open(source, {{"mlset", "enu,ged"}}) != 0 || lid.Start() != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  std::string text;
  std::vector<MarkerT> markers = {kxtest::Sync(0)};
  size_t words = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string sentence = std::string(i % 2 == 0 ? kxtest::kEnglishText : kxtest::kGermanText) + ". ";
    const TAMR_U32 at = static_cast<TAMR_U32>(text.size());
    if (!message) markers.push_back(kxtest::Lang(at, "unknown"));
    const std::vector<MarkerT> w = kxtest::Words(sentence, at);
    markers.insert(markers.end(), w.begin(), w.end());
    words += w.size();
    text += sentence;
  }
  long calls = 0;
  for (auto _ : state) {
    const long before = heap.AllocCalls();
    TAMR_ERROR e = 0;
    benchmark::DoNotOptimize(lid.Chunk(text, markers, &e));
    if (e != 0) {
      state.SkipWithError("processing failed");
      return;
    }
    calls += heap.AllocCalls() - before;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["words_per_second"] =
      benchmark::Counter(static_cast<double>(words) * n, benchmark::Counter::kIsRate);
  state.counters["heap_calls_per_chunk"] = static_cast<double>(calls) / n;
}
BENCHMARK(BM_FeLidChunk)->Arg(0)->Arg(1)->ArgNames({"message"})->Unit(benchmark::kMicrosecond);

}  // namespace
