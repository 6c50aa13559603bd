// Chinese word-parser implementations: 10 KB of Chinese text in regions of
// about 120 bytes against a 5,000-word dictionary, through maximum matching
// and through the word graph. Reports characters per second and dictionary
// lookups per character.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "frontend/lingdb/preprocessing/pp_utoi_local.h"
#include "frontend/wordparsers/wp_chinese.h"
#include "platform/heap.h"
#include "pp_env.h"
#include "test_heap.h"

namespace {

std::string Utf8(unsigned u) {
  return {(char)(0xE0 | (u >> 12)), (char)(0x80 | ((u >> 6) & 0x3F)), (char)(0x80 | (u & 0x3F))};
}

// 5,000 words of two to four characters over U+4E00..U+4FFF, each
// character with a "char" value.
std::string Dictionary() {
  std::string words = "[word]\n", chars = "[char]\n";
  unsigned seed = 7;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x1FF; };
  std::vector<std::string> seen;
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    const int n = 2 + i % 3;
    for (int k = 0; k < n; ++k) w += Utf8(0x4E00 + next());
    words += w + "\tw" + std::to_string(i) + "\\\\" + std::to_string(i % 97) + "|\n";
  }
  for (unsigned u = 0x4E00; u < 0x4E00 + 0x200; ++u) chars += Utf8(u) + "\tc\n";
  // Repeated keys are further values; that is fine for the benchmark.
  return words + chars;
}

std::vector<std::string> Regions(size_t *chars) {
  std::vector<std::string> out;
  unsigned seed = 11;
  *chars = 0;
  for (size_t total = 0; total < 10240;) {
    std::string r;
    while (r.size() < 120) {
      seed = seed * 1103515245u + 12345u;
      r += Utf8(0x4E00 + ((seed >> 16) & 0x1FF));
      ++*chars;
    }
    total += r.size();
    out.push_back(r);
  }
  return out;
}

// Counts the service's lookups.
const IFeDctLkp *g_real = nullptr;
long g_lookups = 0;
TAMR_ERROR CountingLookup(KX_HSAFE h, const char *name, const char *key, char ***results, TAMR_U16 *selector,
                          uint8_t *separator) {
  ++g_lookups;
  return g_real->LookupUtf(h, name, key, results, selector, separator);
}

void Run(benchmark::State &state, bool dag) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap, 0);
  kxtest::AddDctLkpFiles(env.files, "[sys]\na\tb\n", Dictionary());
  kxtest::DctLkpShared service;
  if (env.Open() != 0 || service.Open(env.Handle()) != 0) {
    state.SkipWithError("environment");
    return;
  }
  g_real = service.Table();
  IFeDctLkp counting = *service.Table();
  counting.LookupUtf = &CountingLookup;
  const void *t = nullptr;
  dag ? tts_kx_wparserDag_GetInterface(1, &t) : tts_kx_wparserDctMaxWords_GetInterface(1, &t);
  const auto *impl = static_cast<const IWparserImpl *>(t);
  KX_HSAFE h{};
  WparserDictRecord dict{&counting, service.Handle(), 1, 0, 0};
  datac *container = nullptr;
  bed *text = nullptr, *marks = nullptr, *scratch = nullptr;
  TAMR_ERROR e = impl->ObjOpen(KX_HSAFE{}, env.Handle(), &h);
  if (e == 0) e = impl->Init(h, &dict, "", "", 0, "");
  if (e == 0) e = tts_kx_datac_ObjOpen(env.Handle(), &container, KX_MOD_PP_WORD_PARSER);
  const TAMR_U16 blocks[][3] = {{WORDPAR_POOL_BLOCK, 1, WORDPAR_POOL_QUANTUM},
                                {WORDPAR_TEXT_BLOCK, 1, WORDPAR_TEXT_QUANTUM},
                                {WORDPAR_MARKER_BLOCK, sizeof(IntMarkerT), WORDPAR_MARKER_QUANTUM},
                                {WORDPAR_SCRATCH_BLOCK, 1, WORDPAR_TEXT_QUANTUM}};
  for (const auto &b : blocks)
    if (e == 0) e = tts_kx_datac_RegisterBlock(container, b[0], b[1], b[2]);
  size_t chars = 0;
  const std::vector<std::string> regions = Regions(&chars);
  WordAlignList words{};
  long lookups = 0;
  for (auto _ : state) {
    g_lookups = 0;
    for (const std::string &r : regions) {
      if (e != 0) break;
      const std::string m = std::to_string(r.size());
      e = kxtest::PpFillBlocks(container, WORDPAR_TEXT_BLOCK, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK, r,
                               kxtest::PpParseMarkers("16384@0+" + m + ">0:" + m + " 7i@0+" + m + ">0:" + m + "=2"),
                               nullptr);
      if (e == 0) e = tts_kx_bed_ObjOpen(env.Handle(), container, WORDPAR_TEXT_BLOCK, &text, KX_MOD_PP_WORD_PARSER);
      if (e == 0) e = tts_kx_bed_ObjOpen(env.Handle(), container, WORDPAR_MARKER_BLOCK, &marks, KX_MOD_PP_WORD_PARSER);
      if (e == 0)
        e = tts_kx_bed_ObjOpen(env.Handle(), container, WORDPAR_SCRATCH_BLOCK, &scratch, KX_MOD_PP_WORD_PARSER);
      if (e == 0) e = tts_kx_bed_Goto(marks, 1);
      DatacBlockView *pool = nullptr;
      if (e == 0) e = tts_kx_datac_RequestBlock(container, WORDPAR_POOL_BLOCK, 1, &pool);
      if (e == 0) pool->u16Length = 0;
      std::string copy = r + std::string(1, '\0');
      TAMR_U16 inserted = 0;
      if (e == 0)
        e = impl->Normalize(h, copy.data(), (TAMR_U16)r.size(), (TAMR_U16)r.size(), text, marks, scratch, container,
                            pool, WORDPAR_POOL_BLOCK, &inserted, 1, nullptr, &words);
      for (bed **b : {&text, &marks, &scratch}) {
        if (*b != nullptr) tts_kx_bed_ObjClose(*b);
        *b = nullptr;
      }
    }
    lookups = g_lookups;
  }
  if (e != 0) state.SkipWithError("normalisation failed");
  state.counters["chars/s"] = benchmark::Counter((double)chars, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lookups/char"] = (double)lookups / (double)chars;
  tts_kx_heap_Free(heap.Engine(), words.entries);
  if (container != nullptr) tts_kx_datac_ObjClose(container);
  if (h.pHandleData != nullptr) impl->ObjClose(h);
  service.Close();
  env.Close();
}

void BM_MaxWords(benchmark::State &state) { Run(state, false); }
void BM_Dag(benchmark::State &state) { Run(state, true); }

}  // namespace

BENCHMARK(BM_MaxWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dag)->Unit(benchmark::kMillisecond);
