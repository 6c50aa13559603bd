// User-dictionary engine lookups: Lookup_Utf8 over three enabled editable
// dictionaries of 10,000 entries each, for words the first-consulted one
// holds, words only the last one holds, and words none holds, with the heap
// calls per lookup.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "frontend/dictionaries/dcteg.h"
#include "test_heap.h"
#include "tools/edct_builder.h"
#include "voice_env.h"

namespace {

// Measures dictionary lookups against one fixture that is built on first use and shared by the
// three benchmarks. The fixture opens a voice environment and the engine, then generates, builds
// and loads the dictionaries, recording the words of each and a list of keys that none contains.
// Lookups cycles through one of these lists, counts successes and heap calls, and flags a hit run
// in which a lookup failed.
struct Fixture {
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env{heap};
  const IDcteg *t = nullptr;
  KX_HSAFE h{};
  std::vector<std::string> archives;
  std::vector<std::vector<std::string>> words;  // by dictionary, in load order
  std::vector<std::string> misses;
  bool ok = false;

  // Each early return leaves ok false, which Lookups reports as an error.
  Fixture() {
    if (env.Open() != 0 || env.SetParam("langcode", "enu") != 0) return;
    const void *table = nullptr;
    tts_kx_dcteg_GetInterface(1, &table);
    t = static_cast<const IDcteg *>(table);
    if (t->ObjOpen(KX_HSAFE{}, env.Handle(), &h) != 0) return;
    std::mt19937 rng(7);
    const char *phones[] = {"p", "t", "k", "'a", "E", "i", "O", "u", "s", "m", "n", "l"};
    // With room for all three, push_back never relocates the strings whose data pointers have gone
    // into load requests.
    archives.reserve(3);
    for (int d = 0; d < 3; ++d) {
      std::vector<kxtools::EdctSourceEntry> entries;
      std::vector<std::string> keys;
      while (entries.size() < 10000) {
        kxtools::EdctSourceEntry e;
        // The length is drawn once, in the loop's initialiser: 4 to 11 letters, to which the
        // dictionary's digit is then added.
        for (size_t i = 0, n = 4 + rng() % 8; i < n; ++i) e.key += (char)('a' + rng() % 26);
        e.key += (char)('0' + d);  // the dictionaries share no word
        for (size_t i = 0, n = 2 + rng() % 5; i < n; ++i) e.text += phones[rng() % 12];
        e.language = "enu";
        entries.push_back(e);
        keys.push_back(e.key);
        // Keys consist of letters and a digit, so one ending in # cannot exist, yet it shares its
        // whole length with a real word. The list grows to 30000 keys across the three
        // dictionaries.
        misses.push_back(e.key + "#");
      }
      archives.push_back(std::string());
      const std::vector<uint8_t> bytes = kxtools::BuildEdctArchive(entries, false);
      archives.back().assign(bytes.begin(), bytes.end());
      UDctLoadRequest q{};
      q.data = archives.back().data();
      q.size = (TAMR_U32)archives.back().size();
      q.contentType = "application/edct-bin-dictionary";
      KX_HSAFE dict{};
      if (t->LoadDictionary(h, &q, &dict) != 0) return;
      words.push_back(keys);
    }
    ok = true;
  }
  ~Fixture() {
    // If the set-up stopped early, t may still be null; a set handle implies that it is not.
    if (h.pHandleData != nullptr) t->ObjClose(h);
  }
};

Fixture &Shared() {
  static Fixture f;
  return f;
}

void Lookups(benchmark::State &state, const std::vector<std::string> &keys, bool expectFound) {
  Fixture &f = Shared();
  if (!f.ok) {
    state.SkipWithError("the dictionaries could not be loaded");
    return;
  }
  char out[256];
  size_t i = 0;
  uint64_t found = 0;
  const long calls = f.heap.AllocCalls() + f.heap.FreeCalls();
  for (auto _ : state) {
    // Length, type and language are passed by address, so they are set afresh for each lookup;
    // length goes in as the capacity of out.
    TAMR_U16 length = sizeof out;
    TAMR_U32 type = 0;
    const char *language = "enu";
    // The comparison binds tighter than +=, so each successful lookup adds one.
    found += f.t->Lookup_Utf8(f.h, keys[i].c_str(), &length, out, &type, &language, nullptr, 0) == 0;
    benchmark::DoNotOptimize(out);
    if (++i == keys.size()) i = 0;
  }
  state.counters["heap_calls_per_lookup"] = benchmark::Counter(
      (double)(f.heap.AllocCalls() + f.heap.FreeCalls() - calls) / (double)state.iterations());
  if (expectFound != (found == (uint64_t)state.iterations())) state.SkipWithError("unexpected lookup results");
}

// The latest load is consulted first.
void BM_DctegHitFirst(benchmark::State &state) { Lookups(state, Shared().words.back(), true); }
// Dictionary 0 was loaded first and is therefore consulted last, after the other two have been
// searched in vain.
void BM_DctegHitLast(benchmark::State &state) { Lookups(state, Shared().words.front(), true); }
void BM_DctegMiss(benchmark::State &state) { Lookups(state, Shared().misses, false); }

BENCHMARK(BM_DctegHitFirst);
BENCHMARK(BM_DctegHitLast);
BENCHMARK(BM_DctegMiss);

}  // namespace
