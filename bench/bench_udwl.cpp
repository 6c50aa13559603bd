// The user word-list component over one sentence of 200 words, with no
// user dictionary and with an active editable dictionary of 10,000
// entries that none of the words matches through any of the six key
// variants. Counters: words per second, user-dictionary engine lookups per
// word, heap calls per sentence.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pp_env.h"
#include "streams/marker.h"
#include "test_heap.h"
#include "tools/edct_builder.h"
#include "udwl_env.h"

namespace {

// Runs on across benchmarks, so the loop works with differences and never resets it.
long gLookups = 0;
const IDcteg *gEngine = nullptr;

// Counts the call and passes it on unchanged to the real engine, as does CountedLengths below.
TAMR_ERROR CountedLookup(KX_HSAFE h, const char *key, TAMR_U16 *length, char *output, TAMR_U32 *type,
                         const char **language, const char **uri, TAMR_S32 trace) {
  ++gLookups;
  return gEngine->Lookup_Utf8(h, key, length, output, type, language, uri, trace);
}

TAMR_ERROR CountedLengths(KX_HSAFE h, const char *word, TAMR_U16 *length, char *buffer, TAMR_U16 *maximum) {
  ++gLookups;
  return gEngine->LookupMultiWordLengths(h, word, length, buffer, maximum);
}

// The keys are entry0, entry1 and so on, while the sentence holds Word0, Word1, so a lookup
// searches a full dictionary without a hit.
std::string Dictionary(int entries) {
  std::string source;
  for (int i = 0; i < entries; ++i) source += "entry" + std::to_string(i) + "\tphonetic\tt@.'mA.to&U\tenu\n";
  const std::vector<uint8_t> bytes = kxtools::BuildEdctArchive(kxtools::ParseEdctSource(source), false);
  // Built from a range, not from a C string, so zero bytes in the archive survive.
  return std::string(bytes.begin(), bytes.end());
}

void BM_UdwlSentence(benchmark::State &state) {
  const bool withDictionary = state.range(0) != 0;
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap, 0);
  kxtest::UdwlEnv udwl(env);
  const void *table = nullptr;
  tts_kx_dcteg_GetInterface(0, &table);
  gEngine = static_cast<const IDcteg *>(table);
  // Only this copy gets the counting functions. gEngine keeps pointing at the original table,
  // otherwise the wrappers would call themselves.
  IDcteg counted = *gEngine;
  counted.Lookup_Utf8 = CountedLookup;
  counted.LookupMultiWordLengths = CountedLengths;
  size_t at = 0;
  // AddComponent stores the component's index in at, which Load and every Process call then use.
  if (env.Open() != 0 || udwl.Attach(true, &counted) != 0 || udwl.AddComponent(&at) != 0 ||
      (withDictionary && udwl.Load(at, Dictionary(10000), "application/edct-bin-dictionary") != 0)) {
    state.SkipWithError("the component does not open");
    return;
  }
  env.AddInput(KX_CONTENT_TYPE_MARKERS);
  if (env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS}) != 0) {
    state.SkipWithError("the streams do not open");
    return;
  }
  // Every word changes in each variant step: quotes, brackets, a full
  // stop, a capital.
  std::string text;
  // The first marker covers the whole sentence; its length is filled in after the loop has built
  // the text.
  std::vector<MarkerT> markers(1);
  markers[0].type = MARKER_SYNC;
  const int words = 200;
  for (int i = 0; i < words; ++i) {
    if (!text.empty()) text += ' ';
    MarkerT w{};
    w.type = MARKER_WORD;
    // The position is taken after the separating blank, which so belongs to no word. The first
    // word is 11 characters long with its quotes and brackets, so the second starts at 12.
    w.curPos = w.refPos = (TAMR_U32)text.size();
    text += "\"(Word" + std::to_string(i) + ".).\"";
    w.curLen = w.refLen = (TAMR_U32)text.size() - w.curPos;
    markers.push_back(w);
  }
  markers[0].curLen = (TAMR_U32)text.size();
  long calls = 0, lookups = 0;
  for (auto _ : state) {
    const long before = heap.AllocCalls();
    const long asked = gLookups;
    TAMR_U32 result = 0;
    // Feeding the input and taking the output are timed and counted along with Process, since the
    // timer is never paused.
    TAMR_ERROR e = env.Feed(text);
    if (e == 0) e = env.FeedInput(0, markers.data(), (TAMR_U32)(markers.size() * sizeof(MarkerT)));
    if (e == 0) e = env.Process(at, &result);
    // Both outputs are emptied in each round, text from 0 and markers from 1, so that nothing
    // carries over to the next sentence.
    benchmark::DoNotOptimize(env.TakeBytes(0));
    benchmark::DoNotOptimize(env.TakeMarkerTs(1));
    if (e != 0) {
      state.SkipWithError("processing failed");
      return;
    }
    calls += heap.AllocCalls() - before;
    lookups += gLookups - asked;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["words_per_second"] = benchmark::Counter(words * n, benchmark::Counter::kIsRate);
  // Divided by sentences and words: 1200 lookups for one sentence of 200 words would show as 6.
  state.counters["lookups_per_word"] = static_cast<double>(lookups) / (n * words);
  state.counters["heap_calls_per_sentence"] = static_cast<double>(calls) / n;
  // The synthesis ends before its components are closed, and the counting table is detached while
  // it is still in scope.
  env.EndSynthesis();
  env.CloseComponents();
  udwl.Detach();
}
BENCHMARK(BM_UdwlSentence)->Arg(0)->Arg(1)->ArgNames({"dictionary"})->Unit(benchmark::kMicrosecond);

}  // namespace
