// The Arabic POS parser on two sentences:
// - the dictionary stage (and the output) on a sentence of 20 words with
//   multiword spans of up to three words (mwSpan 2), a context dictionary
//   that knows every fourth word and one two-word phrase. Counters:
//   sentences per second and dictionary lookups per word;
// - the letter n-gram stage on a sentence of ten unknown words of four
//   letters over a level-4 n-gram dictionary. Counters: sentences per
//   second, dictionary lookups per letter, and the share of key lookups
//   the cache answered (from one traced run).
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
    tts_kx_heap_Free(env.Record()->pHeap, m);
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

// Ten words over five letters, so that contexts recur within the sentence.
const char kNgramText[] = "bcdb cdbc dbcd bcdb cdbc bdcb cbdc dcbd bcdb cdbc";

std::string NgramDict() {
  std::string dict =
      "araparsernumparts\t1\nnrpart_tn\t1\naraparsernumdicts\t1\naraparserdicname\tng\n"
      "araparserngramlevel\t4\n[ng]\n";
  const char letters[] = "bcd";
  // Every three-letter context with a fill byte or a space at either end.
  for (char a : letters) {
    if (a == 0) continue;
    for (char b : letters) {
      if (b == 0) continue;
      for (char c : letters) {
        if (c == 0) continue;
        const std::string mid = std::string(1, a) + b + c;
        dict += "@" + mid + "\t5|a;u;i;o\n";
        dict += mid + "@\t3|a;i;u;e\n";
      }
    }
  }
  return dict;
}

struct NgramRun {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env;
  PosParser *p = nullptr;
  explicit NgramRun(TAMR_U32 logLevel) : env(heap, logLevel) {}
  ~NgramRun() {
    if (p != nullptr) {
      tts_kx_posparser_ProcessEnd(p);
      tts_kx_posparser_Close(p);
    }
  }
  bool Open(const IFeDctLkp *table) {
    if (env.OpenStandard(NgramDict()) != 0 || tts_kx_posparser_Open(env.Record(), &p) != 0) return false;
    p->pDctLkp = table != nullptr ? table : env.Dct();
    p->hDctLkp = env.DctHandle();
    return tts_kx_posparser_ProcessStart(p) == 0;
  }
  bool Sentence() {
    MarkerT own{};
    own.curLen = (TAMR_U32)strlen(kNgramText);
    PosParserWord *words = nullptr;
    TAMR_U32 n = 0;
    KxHeap *h = env.Record()->pHeap;
    bool ok = tts_kx_posparser_ExtractWords(p, &own, 1, kNgramText, own.curLen, &words, &n) == 0;
    char *t = static_cast<char *>(tts_kx_heap_Alloc(h, own.curLen + 1));
    MarkerT *m = tts_kx_heap_New<MarkerT>(h, 2);
    TAMR_U32 nm = 1;
    if (t == nullptr || m == nullptr) ok = false;
    if (ok) {
      memcpy(t, kNgramText, own.curLen + 1);
      m[0] = own;
      ok = tts_kx_posparser_Process(p, KX_HSAFE{}, words, n, 0, 0, &t, &m, &nm) == 0;
    }
    tts_kx_heap_Free(h, m);
    tts_kx_heap_Free(h, t);
    tts_kx_posparser_FreeWords(p, words, n);
    return ok;
  }
};

void BM_PosParserNgramStage10Words(benchmark::State &state) {
  // The cache's share from one traced run.
  double hitRate = 0.0;
  {
    NgramRun traced(5);
    if (!traced.Open(nullptr) || !traced.Sentence()) {
      state.SkipWithError("the traced run fails");
      return;
    }
    long hits = 0, lookups = 0;
    for (const auto &t : traced.env.log.Texts()) {
      if (t.text.find("in cache, cachedDictStr") != std::string::npos || t.text.find("(CACHED)") != std::string::npos)
        ++hits;
      else if (t.text.rfind("NGRAM DICT LOOKUP", 0) == 0)
        ++lookups;
    }
    hitRate = hits + lookups != 0 ? (double)hits / (double)(hits + lookups) : 0.0;
  }
  NgramRun run(0);
  g_real = nullptr;
  IFeDctLkp counted{};
  if (!run.Open(nullptr)) {
    state.SkipWithError("the surroundings do not open");
    return;
  }
  g_real = run.env.Dct();
  counted = *run.env.Dct();
  counted.PartLookupUtf = CountedPartLookup;
  run.p->pDctLkp = &counted;
  long sentences = 0, lookups = 0;
  for (auto _ : state) {
    const long before = g_lookups;
    if (!run.Sentence()) state.SkipWithError("failed");
    lookups += g_lookups - before;
    ++sentences;
  }
  const double letters = 40.0;
  state.counters["sentences/s"] = benchmark::Counter((double)sentences, benchmark::Counter::kIsRate);
  state.counters["lookups/letter"] = sentences ? (double)lookups / ((double)sentences * letters) : 0.0;
  state.counters["cache hit rate"] = hitRate;
}
BENCHMARK(BM_PosParserNgramStage10Words);

}  // namespace
