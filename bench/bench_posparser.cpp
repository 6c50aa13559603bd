// The Arabic POS parser's dictionary stage on a sentence of 20 words with
// multiword spans of up to three words (mwSpan 2), a context dictionary
// that knows every fourth word and one two-word phrase. Counters:
// sentences per second and dictionary lookups per word.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "fe_env.h"
#include "frontend/tagging/posparser.h"
#include "test_heap.h"

namespace {

// The service table with its lookups counted.
const IFeDctLkp *g_real = nullptr;
long g_lookups = 0;

TAMR_ERROR CountedLookup(KX_HSAFE h, const char *name, const char *key, char ***results, TAMR_U16 *selector,
                         uint8_t *separator) {
  ++g_lookups;
  return g_real->LookupUtf(h, name, key, results, selector, separator);
}

TAMR_ERROR CountedPartLookup(KX_HSAFE h, const char *name, const char *key, char ***results, TAMR_U16 *selector,
                             uint8_t *separator, uint8_t parts) {
  ++g_lookups;
  return g_real->PartLookupUtf(h, name, key, results, selector, separator, parts);
}

void BM_PosParserDictionaryStage20Words(benchmark::State &state) {
  std::string dict = "araparsermwspan\t2\naraparsernumparts\t1\nnrpart_tn\t1\n[tn]\n";
  std::string text;
  for (int i = 0; i < 20; ++i) {
    const std::string word = "k" + std::string(1, (char)('b' + i % 20)) + "t";
    if (i % 4 == 0) dict += word + "\t" + "ka" + word.substr(1) + "|x|x|x|x|1\n";
    text += (i ? " " : "") + word;
  }
  dict += "kdt kft\tkadt kaft\n";
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  PosParser *p = nullptr;
  if (env.OpenStandard(dict) != 0 || tts_kx_posparser_Open(env.Record(), &p) != 0) {
    state.SkipWithError("the surroundings do not open");
    return;
  }
  g_real = env.Dct();
  IFeDctLkp counted = *env.Dct();
  counted.LookupUtf = CountedLookup;
  counted.PartLookupUtf = CountedPartLookup;
  p->pDctLkp = &counted;
  p->hDctLkp = env.DctHandle();
  if (tts_kx_posparser_ProcessStart(p) != 0) {
    state.SkipWithError("the message does not start");
    return;
  }
  MarkerT own{};
  own.curLen = (TAMR_U32)text.size();
  long sentences = 0, stageLookups = 0;
  for (auto _ : state) {
    PosParserWord *words = nullptr;
    TAMR_U32 n = 0;
    tts_kx_posparser_ExtractWords(p, &own, 1, text.c_str(), (TAMR_U32)text.size(), &words, &n);
    char *t = static_cast<char *>(tts_kx_heap_Alloc(env.Record()->pHeap, text.size() + 1));
    memcpy(t, text.c_str(), text.size() + 1);
    MarkerT *m = nullptr;
    TAMR_U32 nm = 0;
    const long before = g_lookups;
    if (tts_kx_posparser_Process(p, KX_HSAFE{}, words, n, 0, 0, &t, &m, &nm) != 0) state.SkipWithError("failed");
    stageLookups += g_lookups - before;
    tts_kx_heap_Free(env.Record()->pHeap, t);
    tts_kx_posparser_FreeWords(p, words, n);
    ++sentences;
  }
  state.counters["sentences/s"] = benchmark::Counter((double)sentences, benchmark::Counter::kIsRate);
  state.counters["lookups/word"] = sentences ? (double)stageLookups / (double)(sentences * 20) : 0.0;
  tts_kx_posparser_ProcessEnd(p);
  tts_kx_posparser_Close(p);
}
BENCHMARK(BM_PosParserDictionaryStage20Words);

}  // namespace
