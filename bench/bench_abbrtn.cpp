// The abbreviation component over a sentence of 60 words: every third word
// has multi-word counts (3, 2 and 1) in "femwtn", every fifth is an
// abbreviation of "tn", one region over the whole, basic tokens as the
// token normaliser leaves them; the grammar is not needed (no entry asks
// for its context). Each word start tries its counts' candidates, the word
// and its canonical form. Counters: sentences and candidate lookups per
// second, lookups and heap calls per sentence.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/normalisation/fe_abbrtn.h"
#include "test_heap.h"

namespace {

long gLookups = 0;
const IFeDctLkp *gService = nullptr;

TAMR_ERROR CountingLookup(KX_HSAFE h, const char *name, const char *key, char ***results, TAMR_U16 *count,
                          uint8_t *separator, uint8_t parts) {
  ++gLookups;
  return gService->PartLookupAddonDct(h, name, key, results, count, separator, parts);
}

void BM_AbbrtnSentence(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 3);
  const std::string dictionary =
      "[tn]\nDr.\tDoctor|||Dr.|5\netc.\tet cetera||||3\nnew york city\tNew York City\n"
      "[femwtn]\nnew\t3\nnew\t2\nnew\t1\n";
  if (env.OpenStandard(dictionary) != 0) {
    state.SkipWithError("the surroundings do not open");
    return;
  }
  const void *table = nullptr;
  KX_HSAFE h{};
  if (tts_kx_fe_abbrtn_GetInterface(1, &table) != 0 ||
      static_cast<const IFeAbbrtn *>(table)->pfObjOpen(KX_HSAFE{}, env.Handle(), &h) != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  FeAbbrtn *object = static_cast<FeAbbrtn *>(h.pHandleData);
  gService = object->dct;
  IFeDctLkp counting = *object->dct;
  counting.PartLookupAddonDct = &CountingLookup;
  object->dct = &counting;

  std::string text;
  std::vector<kxtest::FeToken> tokens;
  auto add = [&](TAMR_U32 type, size_t from, size_t to) {
    kxtest::FeToken t;
    t.type = type;
    t.from = (TAMR_U16)from;
    t.to = (TAMR_U16)to;
    tokens.push_back(t);
  };
  for (int i = 0; i < 60; ++i) {
    if (i > 0) {
      add(TOKEN_WSPACE, text.size(), text.size() + 1);
      text += " ";
    }
    const size_t at = text.size();
    if (i % 5 == 4) {
      text += "Dr.";
      add(TOKEN_ALPHA, at, at + 2);
      add(TOKEN_PUNCT, at + 2, at + 3);
    } else {
      text += i % 3 == 0 ? "new" : "word";
      add(TOKEN_ALPHA, at, text.size());
    }
  }
  kxtest::FeToken region;
  region.type = TOKEN_USER_TN;
  region.to = (TAMR_U16)text.size();
  region.tag = "normal";
  tokens.insert(tokens.begin(), region);
  long calls = 0;
  gLookups = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = env.NewSentence(text) == 0 && env.AddTokens(tokens) == 0;
    state.ResumeTiming();
    const long before = heap.AllocCalls();
    TAMR_U32 result = 0;
    if (!ready || tts_kx_fe_abbrtn_Process(h, env.Db(), &result) != 0) {
      state.SkipWithError("processing failed");
      break;
    }
    calls += heap.AllocCalls() - before;
  }
  object->dct = gService;
  tts_kx_fe_abbrtn_ObjClose(h);
  const double n = static_cast<double>(state.iterations());
  state.counters["sentences_per_second"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["lookups_per_second"] = benchmark::Counter(static_cast<double>(gLookups), benchmark::Counter::kIsRate);
  state.counters["lookups_per_sentence"] = static_cast<double>(gLookups) / n;
  state.counters["heap_calls_per_sentence"] = static_cast<double>(calls) / n;
}
BENCHMARK(BM_AbbrtnSentence)->Unit(benchmark::kMicrosecond);

}  // namespace
