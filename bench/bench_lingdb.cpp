// Fill, annotate and clear cycles of the linguistic database over a 60-word
// sentence; after warm-up a cycle must not reach the heap at all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/lingdb/database/lingdb.h"
#include "streams/marker.h"
#include "test_heap.h"
#include "test_rsrc.h"

namespace {

constexpr int kWords = 60;

// The input of a cycle, built once so that the timed part formats no text. Each word has six
// characters and one space before the next: word00 covers 0 to 6, word01 covers 7 to 13, and the
// whole text has 419 characters. The end positions are exclusive.
struct Sentence {
  std::string text;
  std::vector<TAMR_U16> from, to;
  // The first two markers point into this object's own `voice` and `lang` arrays, so a copied
  // Sentence would still refer to the original's strings.
  MarkerT markers[3] = {};
  char voice[8] = "anna";
  char lang[8] = "eng";

  Sentence() {
    for (int i = 0; i < kWords; ++i) {
      if (i != 0) text += ' ';
      from.push_back((TAMR_U16)text.size());
      char word[16];
      std::snprintf(word, sizeof word, "word%02d", i);
      text += word;
      to.push_back((TAMR_U16)text.size());
    }
    markers[0].type = MARKER_SET_VOICE;
    markers[0].arg.str = voice;
    markers[1].type = MARKER_SET_LANG;
    markers[1].arg.str = lang;
    markers[2].type = MARKER_SET_RATE_100;
    markers[2].curPos = 20;
    markers[2].arg.number = 120;
  }
};

// Writes a single element through an untyped pointer. The callers spell out T because its width
// has to fit the field; a plain literal would otherwise pass an int.
template <typename T>
void Num(const iLingDB *t, KX_HSAFE h, TAMR_U16 rec, uint8_t field, T value) {
  t->LD_writeField(h, rec, field, 1, &value, nullptr);
}
// The length written is n + 1, so the terminating null goes along; `s` must therefore have its
// null at s[n].
void Str(const iLingDB *t, KX_HSAFE h, TAMR_U16 rec, uint8_t field, const char *s, size_t n) {
  t->LD_writeField(h, rec, field, (TAMR_U16)(n + 1), s, nullptr);
}

// One sentence: filled as the filler does, annotated as the word-level
// components do, then cleared as the writer does. Returns a failure code.
TAMR_ERROR Cycle(const iLingDB *t, KX_HSAFE h, const Sentence &s) {
  // Each cycle starts from an empty database, so record numbers and chains from the previous
  // sentence cannot leak into this one.
  TAMR_ERROR e = t->LD_reset(h);
  if (e != 0) return e;
  // Record 1 is the sentence: it takes the text and markers here and is the parent of the first
  // token and the first word below.
  t->LD_writeField(h, 1, LD_SE_TEXT, (TAMR_U16)(s.text.size() + 1), s.text.c_str(), nullptr);
  t->LD_writeField(h, 1, LD_SE_MARKERS, 3, s.markers, nullptr);
  Num<TAMR_U32>(t, h, 1, LD_SE_EOS, 1);
  TAMR_U16 token = 0, word = 0;
  for (int i = 0; i < kWords; ++i) {
    // The first token hangs under the sentence and each later one follows its predecessor. `token`
    // is both the input and the output of the call, so it always names the tail of the chain.
    e = i == 0 ? t->LD_createChild(h, LD_TOKEN_REC, 1, &token) : t->LD_createNext(h, token, &token);
    if (e != 0) return e;
    Num<TAMR_U32>(t, h, token, LD_T_TYPE, TOKEN_ALPHA);
    Num<TAMR_U16>(t, h, token, LD_T_FROMPOS, s.from[i]);
    Num<TAMR_U16>(t, h, token, LD_T_TOPOS, s.to[i]);
    // The words form a second chain under the same sentence, parallel to the tokens and with the
    // same positions.
    e = i == 0 ? t->LD_createChild(h, LD_WORD_REC, 1, &word) : t->LD_createNext(h, word, &word);
    if (e != 0) return e;
    Num<TAMR_U32>(t, h, word, LD_W_TYPE, WORD_DCT);
    Num<TAMR_U16>(t, h, word, LD_W_FROMPOS, s.from[i]);
    Num<TAMR_U16>(t, h, word, LD_W_TOPOS, s.to[i]);
    Str(t, h, word, LD_W_TNTAG, "normal", 6);
  }
  // Annotation: walk the words, read what earlier steps wrote, add the
  // transcription, part of speech, prominence, NLU and a layer of symbols;
  // put a phrase record in front of every tenth word.
  TAMR_U16 w = 0;
  e = t->LD_findChild(h, LD_WORD_REC, 1, &w);
  // The walk ends either on an error or when `w` becomes 0 after the last word; the check of `e`
  // after the loop tells the two apart.
  for (int i = 0; e == 0 && w != 0; ++i) {
    void *p = nullptr;
    TAMR_U16 n = 0;
    t->LD_readDirectField(h, w, LD_W_TNTAG, &p, &n);
    // Kept for the phrase record further down, which starts where its word starts.
    TAMR_U16 fromPos = 0;
    t->LD_readField(h, w, LD_W_FROMPOS, 1, &fromPos, &n);
    Str(t, h, w, LD_W_PHON, "'w3rd", 5);
    Str(t, h, w, LD_W_POS, "NN", 2);
    Str(t, h, w, LD_W_PRM, "1", 1);
    Str(t, h, w, LD_W_NLU, "POS:NN", 6);
    Str(t, h, w, LD_W_PHON, "'w3:d", 5);  // a later component rewrites it
    TAMR_U16 layer = 0, sym = 0;
    // One layer per word with three symbols chained beneath it, so a sentence gains 60 layers and
    // 180 symbols. A failure here only shortens the layer and does not end the cycle.
    if (t->LD_createChild(h, LD_SI_LAYER_REC, w, &layer) == 0) {
      for (int k = 0; k < 3; ++k) {
        if ((k == 0 ? t->LD_createChild(h, LD_SI_TOKEN_REC, layer, &sym) : t->LD_createNext(h, sym, &sym)) != 0)
          break;
        Str(t, h, sym, SYMBOL, "w", 1);
      }
    }
    if (i % 10 == 0) {
      TAMR_U16 phrase = 0;
      // Taken for words 0, 10, 20 up to 50, six phrases in all. The new record goes in front of
      // `w` and `w` itself is unchanged, so the walk continues with the next word and does not
      // meet the phrase.
      if (t->LD_createPrev(h, w, &phrase) == 0) {
        Num<TAMR_U32>(t, h, phrase, LD_W_TYPE, WORD_PHRASE);
        Num<TAMR_U16>(t, h, phrase, LD_W_FROMPOS, fromPos);
        Str(t, h, phrase, LD_W_TNTAG, "P", 1);
        Num<TAMR_U16>(t, h, phrase, LD_W_SILDUR, 200);
      }
    }
    e = t->LD_nextInSent(h, w, &w);
  }
  if (e != 0) return e;
  TAMR_U32 inPrompt = 0;
  // The answer is not used; the query is there to be part of the measured work.
  t->LD_checkIfIsInPrompt(h, 100, &inPrompt);
  return t->LD_clear(h);
}

// Heap traffic is split into three stages by reading the call totals after opening, after warm-up
// and after the timed loop, allocations and frees together. The counters are the differences
// between those readings.
void BM_FillAnnotateClear(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::TestResource res(heap);
  if (res.Open() != 0 || res.OpenParamc() != 0) {
    state.SkipWithError("resource");
    return;
  }
  const void *table = nullptr;
  tts_kx_lingdb_GetInterface(1, &table);
  const iLingDB *t = static_cast<const iLingDB *>(table);
  KX_HSAFE h{};
  if (t->LD_objOpen(KX_HSAFE{}, res.Handle(), &h) != 0) {
    state.SkipWithError("open");
    return;
  }
  Sentence s;
  const long openCalls = heap.AllocCalls() + heap.FreeCalls();
  for (int i = 0; i < 3; ++i) Cycle(t, h, s);  // warm-up: the pool and table reach their size
  const long warmCalls = heap.AllocCalls() + heap.FreeCalls();
  TAMR_ERROR e = 0;
  for (auto _ : state) {
    e = Cycle(t, h, s);
    if (e != 0) break;
  }
  // Read before the counters are filled in and before the object is closed, so that closing does
  // not count as traffic of the cycles.
  const long after = heap.AllocCalls() + heap.FreeCalls();
  state.counters["heap_calls_open"] = (double)openCalls;
  state.counters["heap_calls_warmup"] = (double)(warmCalls - openCalls);
  state.counters["heap_calls_after_warmup"] = (double)(after - warmCalls);
  state.counters["live_heap_bytes"] = (double)heap.LiveBytes();
  state.counters["words_per_s"] = benchmark::Counter((double)state.iterations() * kWords, benchmark::Counter::kIsRate);
  if (e != 0) state.SkipWithError("cycle failed");
  // A single heap call in 10,000 cycles is enough to fail the benchmark, which makes it a check as
  // well as a measurement.
  if (after != warmCalls) state.SkipWithError("heap calls after warm-up");
  t->LD_objClose(h);
}
// The fixed count makes every run cover the same number of cycles, instead of leaving it to the
// library's timing.
BENCHMARK(BM_FillAnnotateClear)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
