// Thai word-parser implementation: 5 KB of Thai text (UTF-8) in regions of
// about 120 bytes against a 3,000-word dictionary; the stretches between
// dictionary words go to the orthography-to-phone converter. Reports
// characters per second and converter calls per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "bench_wparser.h"
#include "frontend/wordparsers/wp_thai.h"
#include "platform/heap.h"
#include "pp_env.h"
#include "test_heap.h"

namespace {

// A Thai consonant (U+0E01..U+0E2E) and a vowel sign as UTF-8, and the
// same syllable as Windows-874.
std::string Utf8(unsigned u) {
  return {(char)(0xE0 | (u >> 12)), (char)(0x80 | ((u >> 6) & 0x3F)), (char)(0x80 | (u & 0x3F))};
}
const unsigned kVowels[] = {0x0E32, 0x0E35, 0x0E39};  // า ี ู
struct Syllable {
  std::string utf8, win874;
};
Syllable Make(unsigned consonant, unsigned vowel) {
  return {Utf8(consonant) + Utf8(vowel), std::string{(char)(consonant - 0x0D60), (char)(vowel - 0x0D60)}};
}

unsigned g_seed = 7;
unsigned Next() { return g_seed = g_seed * 1103515245u + 12345u, (g_seed >> 16) & 0x7FFF; }

// 3,000 words of two or three syllables.
std::vector<Syllable> g_words;
std::string Dictionary() {
  std::string out = "[word]\n";
  for (int i = 0; i < 3000; ++i) {
    Syllable w;
    const int n = 2 + i % 2;
    for (int k = 0; k < n; ++k) {
      const Syllable s = Make(0x0E01 + Next() % 0x2E, kVowels[Next() % 3]);
      w.utf8 += s.utf8;
      w.win874 += s.win874;
    }
    g_words.push_back(w);
    out += w.win874 + "\tw" + std::to_string(i) + "|\n";
  }
  return out;
}

// Dictionary words, and now and then a syllable of ะ that no word holds.
std::vector<std::string> Regions(size_t *chars) {
  std::vector<std::string> out;
  *chars = 0;
  for (size_t total = 0; total < 5120;) {
    std::string r;
    while (r.size() < 120) {
      if (Next() % 4 == 0) {
        r += Utf8(0x0E01 + Next() % 0x2E) + Utf8(0x0E30);
        *chars += 2;
      } else {
        const Syllable &w = g_words[Next() % g_words.size()];
        r += w.utf8;
        *chars += w.win874.size();
      }
    }
    total += r.size();
    out.push_back(r);
  }
  return out;
}

void BM_DctPlusRules(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap, 0);
  kxtest::AddDctLkpFiles(env.files, "[sys]\na\tb\n", Dictionary());
  kxtest::DctLkpShared service;
  if (env.Open() != 0 || service.Open(env.Handle()) != 0) {
    state.SkipWithError("environment");
    return;
  }
  const void *t = nullptr;
  tts_kx_wparserDctPlusRules_GetInterface(1, &t);
  const auto *impl = static_cast<const IWparserImpl *>(t);
  KX_HSAFE h{};
  WparserDictRecord dict{service.Table(), service.Handle(), 1, 0, 0};
  datac *container = nullptr;
  TAMR_ERROR e = impl->ObjOpen(KX_HSAFE{}, env.Handle(), &h);
  if (e == 0) e = impl->Init(h, &dict, "", "win874", 0, "");
  if (e == 0) e = wpbench::OpenBlocks(env.Handle(), &container);
  size_t chars = 0;
  const std::vector<std::string> regions = Regions(&chars);
  WordAlignList words{};
  TAMR_U32 calls = 0;
  for (auto _ : state) {
    O2tObject *o2t = e == 0 ? static_cast<WparserThai *>(h.pHandleData)->o2t : nullptr;
    if (o2t != nullptr) o2t->transcribeCalls = 0;
    for (const std::string &r : regions) {
      if (e != 0) break;
      e = wpbench::NormalizeRegion(env.Handle(), container, impl, h, r, &words);
    }
    if (o2t != nullptr) calls = o2t->transcribeCalls;
  }
  if (e != 0) state.SkipWithError("normalisation failed");
  state.counters["chars/s"] = benchmark::Counter((double)chars, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["o2t calls/s"] = benchmark::Counter((double)calls, benchmark::Counter::kIsIterationInvariantRate);
  tts_kx_heap_Free(heap.Engine(), words.entries);
  if (container != nullptr) tts_kx_datac_ObjClose(container);
  if (h.pHandleData != nullptr) impl->ObjClose(h);
  service.Close();
  env.Close();
}

}  // namespace

BENCHMARK(BM_DctPlusRules)->Unit(benchmark::kMillisecond);
