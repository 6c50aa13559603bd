// Word parser throughput: 20 KB of English-like text (sentences of a few
// words, abbreviations, an escape sequence now and then, W&Z+ input with
// its orthography) through "pp/text_parser", "pp/sent_parser" and
// "pp/word_parser", called in the pipeline scheduler's order until the
// word parser has closed its output. Reports words per second and the heap calls of
// the three parsers (and of the word parser alone) per sentence once the first synthesis has warmed them
// up.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pipemod.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "test_heap.h"

namespace {

std::string Text(size_t bytes) {
  static const char *const kSentences[] = {
      "The quick brown fox jumps over the lazy dog near the river bank today.",
      "Dr. Smith said he would come back later, but nobody believed him!",
      "Is this the right way to the station?",
      "\"We are ready,\" said Mr. Brown, and the others followed him inside.",
      "It was late; the lights of the town went out one by one.",
      "\x1b\\pause=200\\After a short pause the music started again.",
      "She said \x1b\\toi=wzp:hello\\h@'lo&U\x1b\\toi=orth\\ to the \x1b\\mrk=here\\neighbours twice.",
      "Prices rose by 3.5 percent in the last quarter of the year.",
  };
  std::string text;
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += kSentences[i % (sizeof kSentences / sizeof kSentences[0])];
    text += "  ";
  }
  return text;
}

void Drain(kxtest::PpEnv &env, size_t k) {
  void *p = nullptr;
  TAMR_U32 n = 0;
  if (env.Ss()->ReadDirectStart(env.Reader(k), &p, &n) == 0) env.Ss()->ReadDirectEnd(env.Reader(k), n);
}

// One synthesis of `text`; with `words` and `sentences` the output is read
// as marker records and counted, else it is only consumed.
bool Run(kxtest::PpEnv &env, const std::string &text, kxtest::TestHeap &heap, long allocs[3], long *words,
         long *sentences) {
  if (env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS}) != 0 || env.Feed(text) != 0 ||
      env.EndInput() != 0)
    return false;
  long before = heap.AllocCalls();
  bool ok = false;
  env.Schedule(
      [&](size_t i, TAMR_ERROR e, TAMR_U32) {
        allocs[i] += heap.AllocCalls() - before;
        if (e != 0) return false;
        if (i == 2) {
          Drain(env, 0);
          if (words != nullptr) {
            for (const kxtest::PpMarker &m : env.TakeMarkerTs(1)) {
              *words += m.type == MARKER_WORD;
              *sentences += m.type == MARKER_SYNC;
            }
          } else {
            Drain(env, 1);
          }
          if (env.OutputEnded(0) == 1) {
            ok = true;
            return false;
          }
        }
        before = heap.AllocCalls();
        return true;
      },
      1000000);
  return ok && env.EndSynthesis() == 0;
}

void BM_WordParser(benchmark::State &state) {
  const std::string text = Text((size_t)state.range(0));
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap, 0);
  for (const char *a : {"Dr.", "Mr.", "Mrs."}) env.dictionary.Add("neosnbs", a, "1");
  if (env.OpenWithData() != 0 || env.RegisterDictionary() != 0 || env.AddTextParser() != 0 ||
      env.AddSentenceParser() != 0 || env.AddWordParser() != 0)
    std::abort();
  // The first synthesis warms the parsers up and counts what comes out.
  long words = 0, sentences = 0, warmAllocs[3] = {0, 0, 0};
  if (!Run(env, text, heap, warmAllocs, &words, &sentences) || sentences == 0) std::abort();
  long allocs[3] = {0, 0, 0};
  for (auto _ : state) {
    if (!Run(env, text, heap, allocs, nullptr, nullptr)) state.SkipWithError("a parser failed");
  }
  const double portions = (double)(state.iterations() * sentences);
  state.SetBytesProcessed((int64_t)(state.iterations() * text.size()));
  state.counters["words/s"] =
      benchmark::Counter((double)(state.iterations() * words), benchmark::Counter::kIsRate);
  state.counters["words"] = (double)words;
  state.counters["sentences"] = (double)sentences;
  state.counters["heap calls/sentence"] = (double)(allocs[0] + allocs[1] + allocs[2]) / portions;
  state.counters["word parser heap calls/sentence"] = (double)allocs[2] / portions;
}
BENCHMARK(BM_WordParser)->Arg(20 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
