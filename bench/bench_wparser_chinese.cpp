// Chinese word-parser implementations: 10 KB of Chinese text in regions of
// about 120 bytes against a 5,000-word dictionary, through maximum matching
// and through the word graph. Reports characters per second and dictionary
// lookups per character.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "bench_wparser.h"
#include "frontend/wordparsers/wp_chinese.h"
#include "platform/heap.h"
#include "pp_env.h"
#include "test_heap.h"

namespace {

// Generates both dictionary and text from the same 512 characters with fixed seeds, so every run
// segments the same input. Run puts a counting function in front of the dictionary service, opens
// the chosen implementation on it and normalises region after region in one container. The encoder
// always emits three bytes, which is right only from U+0800 to U+FFFF: U+4E00 becomes E4 B8 80.
std::string Utf8(unsigned u) {
  return {(char)(0xE0 | (u >> 12)), (char)(0x80 | ((u >> 6) & 0x3F)), (char)(0x80 | (u & 0x3F))};
}

// 5,000 words of two to four characters over U+4E00..U+4FFF, each
// character with a "char" value.
std::string Dictionary() {
  std::string words = "[word]\n", chars = "[char]\n";
  unsigned seed = 7;
  // The comma expression advances the seed first, wrapping modulo 2^32, then returns nine of its
  // upper bits, a value from 0 to 511.
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x1FF; };
  std::vector<std::string> seen;
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    const int n = 2 + i % 3;
    for (int k = 0; k < n; ++k) w += Utf8(0x4E00 + next());
    // Entry 100 has the value w100\\3| with two backslashes, since 100 % 97 is 3.
    words += w + "\tw" + std::to_string(i) + "\\\\" + std::to_string(i % 97) + "|\n";
  }
  // Every character the regions can contain gets an entry, even if no word uses it.
  for (unsigned u = 0x4E00; u < 0x4E00 + 0x200; ++u) chars += Utf8(u) + "\tc\n";
  // Repeated keys are further values; that is fine for the benchmark.
  return words + chars;
}

// At three bytes each, 40 characters fill a region of 120 bytes. The total passes 10,240 at the
// 86th region, giving 3,440 characters.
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
// Global because the replaced table entry is a plain function with no parameter for a counter.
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
  // Only the copy is changed, so the service's own table stays as it was and the other entries
  // still reach it directly.
  IFeDctLkp counting = *service.Table();
  counting.LookupUtf = &CountingLookup;
  const void *t = nullptr;
  dag ? tts_kx_wparserDag_GetInterface(1, &t) : tts_kx_wparserDctMaxWords_GetInterface(1, &t);
  const auto *impl = static_cast<const IWparserImpl *>(t);
  KX_HSAFE h{};
  // Pairs the counting table with the service's own handle, which CountingLookup passes on
  // unchanged.
  WparserDictRecord dict{&counting, service.Handle(), 1, 0, 0};
  datac *container = nullptr;
  TAMR_ERROR e = impl->ObjOpen(KX_HSAFE{}, env.Handle(), &h);
  if (e == 0) e = impl->Init(h, &dict, "", "", 0, "");
  if (e == 0) e = wpbench::OpenBlocks(env.Handle(), &container);
  size_t chars = 0;
  const std::vector<std::string> regions = Regions(&chars);
  WordAlignList words{};
  long lookups = 0;
  for (auto _ : state) {
    // Reset on each pass, so lookups made during Init are excluded and the result is that of the
    // last pass alone.
    g_lookups = 0;
    for (const std::string &r : regions) {
      if (e != 0) break;
      e = wpbench::NormalizeRegion(env.Handle(), container, impl, h, r, &words);
    }
    lookups = g_lookups;
  }
  if (e != 0) state.SkipWithError("normalisation failed");
  // This flag multiplies by the iteration count, so the characters of one pass are given here.
  state.counters["chars/s"] = benchmark::Counter((double)chars, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lookups/char"] = (double)lookups / (double)chars;
  // The entries array outlives the Normalize calls that share the list, so it is freed once, after
  // the loop.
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
