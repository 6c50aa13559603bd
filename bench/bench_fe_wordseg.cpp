// The Chinese word-segmentation component over sentences of 30 syllables
// (ten words of three, each with its SET_HEXA codes) and a grammar of 50
// rules, two of which split every word before its last syllable, so that
// each sentence has its markers rebuilt. Reports sentences per second and
// heap calls per sentence.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "test_heap.h"
#include "wordseg_fixture.h"

namespace {

std::string Grammar() {
  std::string g = "layers 4\ngram never\n";
  for (int i = 0; i < 48; ++i) g += "rule 5 \"q" + std::to_string(i) + "x\" | | | \"q\"\n";
  g += "gram split1\nrule 5 \"*\" | \"6\" | \"b\" | \" \"\n";
  g += "gram split2\nlayerrule 2 2\nrule 5 \"*\" | \"2\" | \"r\" | \" \"\n";
  g += "module word_segmentation never split1 split2\n";
  return g;
}

void BM_FeWordSegSentence(benchmark::State &state) {
  kxtest::TestHeap heap;
  wstest::WordSeg w(heap, 0);
  if (w.Open(false, Grammar()) != 0 || w.Start() != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  std::string text;
  std::vector<MarkerT> words;
  for (int i = 0; i < 10; ++i) {
    if (!text.empty()) text += ' ';
    const TAMR_U32 at = (TAMR_U32)text.size();
    text += "zhong1guo2ren2";
    words.push_back(wstest::Word(at, 14));
    words.push_back(wstest::Hexa(at, "2d4efd56ba4e"));
  }
  const std::vector<MarkerT> markers = wstest::Sentence(text, words);
  long calls = 0;
  for (auto _ : state) {
    const long before = heap.AllocCalls();
    TAMR_ERROR e = 0;
    benchmark::DoNotOptimize(w.Run(text, markers, &e));
    if (e != 0 || w.outText.size() != text.size() + 10) {
      state.SkipWithError("processing failed");
      return;
    }
    calls += heap.AllocCalls() - before;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sentences_per_second"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["heap_calls_per_sentence"] = static_cast<double>(calls) / n;
}
BENCHMARK(BM_FeWordSegSentence)->Unit(benchmark::kMicrosecond);

}  // namespace
