// Sentence parser throughput: 20 KB of English-like text (sentences of a
// few words, abbreviations, quotes, an escape sequence now and then)
// through "pp/text_parser" and "pp/sent_parser" as the scheduler calls
// them, with a dictionary service that knows the abbreviations. Reports
// sentences per second and the sentence parser's heap calls per sentence
// once the first synthesis has warmed the parsers up.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/pipemod.h"
#include "pp_env.h"
#include "test_heap.h"

namespace {

// `bytes` is a minimum: whole sentences are added until it is reached, so the text may run over by
// part of one. The number added is the count the benchmark later demands of the parser. An entry
// must therefore parse as one sentence; a split after "Dr." would make the count too high.
std::string Text(size_t bytes, size_t *sentences) {
  static const char *const kSentences[] = {
      "The quick brown fox jumps over the lazy dog near the river bank today.",
      "Dr. Smith said he would come back later, but nobody believed him!",
      "Is this the right way to the station?",
      "\"We are ready,\" said Mr. Brown, and the others followed him inside.",
      "It was late; the lights of the town went out one by one.",
      "\x1b\\pause=200\\After a short pause the music started again.",
      "Prices rose by 3.5 percent in the last quarter of the year.",
      "\x1b\\mrk=here\\She opened the letter and read it twice before she spoke.",
  };
  std::string text;
  size_t n = 0;
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += kSentences[i % (sizeof kSentences / sizeof kSentences[0])];
    text += "  ";
    ++n;
  }
  *sentences = n;
  return text;
}

// Consumes what reader k holds at the moment. Called after each step of the sentence parser, it
// keeps output from piling up over the synthesis.
void Drain(kxtest::PpEnv &env, size_t k) {
  void *p = nullptr;
  TAMR_U32 n = 0;
  if (env.Ss()->ReadDirectStart(env.Reader(k), &p, &n) == 0) env.Ss()->ReadDirectEnd(env.Reader(k), n);
}

void BM_SentenceParser(benchmark::State &state) {
  size_t sentences = 0;
  const std::string text = Text((size_t)state.range(0), &sentences);
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap, 0);
  for (const char *a : {"Dr.", "Mr.", "Mrs."}) env.dictionary.Add("neosnbs", a, "1");
  // The order of adding fixes the indices used below: the text parser is component 0 and the
  // sentence parser component 1.
  if (env.OpenWithData() != 0 || env.RegisterDictionary() != 0 || env.AddTextParser() != 0 ||
      env.AddSentenceParser() != 0)
    std::abort();
  long elements = 0, allocs = 0;
  bool warm = false;
  for (auto _ : state) {
    state.PauseTiming();
    if (env.Start() != 0 || env.Feed(text) != 0 || env.EndInput() != 0) std::abort();
    state.ResumeTiming();
    long count = 0;
    // The loop pulls from the end of the pipeline: the sentence parser runs first, and the text
    // parser gets one step when more input is asked for. That step overwrites `result`, which the
    // next round sets anew.
    for (;;) {
      TAMR_U32 result = 0;
      const long before = heap.AllocCalls();
      const TAMR_ERROR rc = env.Process(1, &result);
      // Just the sentence parser's call is sampled, and the first synthesis is skipped, as it also
      // pays for buffers growing to their working size.
      if (warm) allocs += heap.AllocCalls() - before;
      Drain(env, 0);
      Drain(env, 1);
      if (rc != 0) state.SkipWithError("process failed");
      if (rc != 0 || result == KX_RESULTS_FULL) break;
      // A partial result stands for one finished sentence, while the full result ends the loop
      // uncounted. The last sentence must thus arrive as a partial result first.
      if (result == KX_RESULTS_PARTIAL) ++count;
      if (result == KX_RESULTS_NONE_NEED_MORE_INPUT && env.Process(0, &result) != 0)
        state.SkipWithError("text parser failed");
    }
    if (warm) elements += count;
    // A wrong count fails the benchmark, so a parser cannot look fast by merging or dropping
    // sentences.
    if ((size_t)count != sentences) state.SkipWithError("wrong number of sentences");
    warm = true;
    state.PauseTiming();
    env.EndSynthesis();
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * text.size()));
  state.counters["sentences/s"] =
      benchmark::Counter((double)(state.iterations() * sentences), benchmark::Counter::kIsRate);
  // `elements` leaves out the first synthesis, as `allocs` does, so a run of one iteration reports
  // 0. The sentence rate above includes that first one.
  state.counters["heap calls/sentence"] = elements ? (double)allocs / (double)elements : 0;
}
BENCHMARK(BM_SentenceParser)->Arg(20 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
