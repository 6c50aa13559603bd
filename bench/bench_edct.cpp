// Editable user dictionary lookups: FetchTranscriptions per second on a
// read-only Dictionary of 10,000 keys (the user-dictionary engine's shape),
// for keys it holds and keys it does not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frontend/dictionaries/dictionary.h"

namespace {

// Times fetches from a dictionary opened out of an archive buffer. The fixture fills a writable
// Dictionary with random words, archives it to memory and constructs the dictionary under test
// from that buffer. Both benchmarks share this one fixture and pass their key list to a common
// loop, which fetches and returns the transcriptions of one key per iteration and then checks what
// was found.
void *Malloc(void *, size_t n) { return std::malloc(n); }
void *Calloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *Realloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void Free(void *, void *p) { std::free(p); }

KxHeapTable g_table{Malloc, Calloc, Realloc, Free, nullptr, nullptr, nullptr};
KxHeap g_heap{&g_table, nullptr};

struct Fixture {
  OOCAllocator alloc{};
  Dictionary *dict = nullptr;
  std::vector<std::string> hits, misses;

  Fixture() {
    tts_kx_OOCAllocator_ConOnHeap(&alloc, &g_heap);
    const TranscriptionSpec eng{"eng", nullptr, nullptr};
    Dictionary *rw = nullptr;
    tts_kx_PNEW_Dictionary_Con(&alloc, &eng, nullptr, nullptr, nullptr, 0, &rw);
    std::mt19937 rng(11);
    const char *phones[] = {"p", "t", "k", "'a", "E", "i", "O", "u", "s", "m", "n", "l"};
    // Counts successful adds only: a word that AddWord refuses enters neither list, and another is
    // drawn in its place.
    while (hits.size() < 10000) {
      std::string w;
      for (size_t i = 0, n = 3 + rng() % 8; i < n; ++i) w += (char)('a' + rng() % 26);
      std::string t;
      for (size_t i = 0, n = 2 + rng() % 5; i < n; ++i) t += std::string(i ? " " : "") + phones[rng() % 12];
      if (rng() % 10 == 0) t += " (s|z)";
      // The length includes the terminating zero.
      TranscriptionItem item{1, t.data(), t.size() + 1};
      if (tts_kx_Dictionary_AddWord(rw, w.c_str(), &item, &eng) != 0) continue;
      hits.push_back(w);
      misses.push_back(w + "#");  // inside the key range, never a key
    }
    TAMR_U32 size = 0;
    // The first call, without a buffer, yields the size to allocate; the second writes the
    // archive.
    tts_kx_edct_DctArchive(rw->store, nullptr, &size, 0);
    void *buffer = tts_kx_OOCAllocator_Malloc(&alloc, size, nullptr);
    tts_kx_edct_DctArchive(rw->store, buffer, &size, 0);
    // The writable dictionary can go now, since its content is in the buffer.
    tts_kx_RefCounted_DecRefCount(rw);
    tts_kx_PNEW_Dictionary_ConFromBuffer(&alloc, nullptr, buffer, size, 1, &dict);
    std::shuffle(hits.begin(), hits.end(), rng);
  }
  ~Fixture() { tts_kx_RefCounted_DecRefCount(dict); }
};

// Built on first use and kept until exit, because the library may call a benchmark function
// several times while it settles the iteration count. Both callers reach it before their timed
// loop starts.
Fixture &Shared() {
  static Fixture f;
  return f;
}

void Lookups(benchmark::State &state, const std::vector<std::string> &keys, bool expectFound) {
  Fixture &f = Shared();
  if (f.dict == nullptr) {
    state.SkipWithError("the dictionary could not be built");
    return;
  }
  const ITransLookUp *lk = f.dict->lookupInterface;
  size_t i = 0;
  uint64_t found = 0;
  for (auto _ : state) {
    TranscriptionItem *list = nullptr;
    uint64_t count = 0;
    lk->FetchTranscriptions(f.dict, keys[i].c_str(), &list, &count);
    benchmark::DoNotOptimize(list);
    found += count != 0;
    // Each fetched list goes back within the timed region, also when count is 0, so an iteration
    // covers the full round trip.
    lk->ReturnTranscriptions(f.dict, list);
    if (++i == keys.size()) i = 0;
  }
  // The check is uneven: a hit run fails only if no key at all was found, a miss run as soon as a
  // single one was.
  if ((found != 0) != expectFound) state.SkipWithError("unexpected lookup results");
  state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_EdctFetchHit(benchmark::State &state) { Lookups(state, Shared().hits, true); }
void BM_EdctFetchMiss(benchmark::State &state) { Lookups(state, Shared().misses, false); }
BENCHMARK(BM_EdctFetchHit);
BENCHMARK(BM_EdctFetchMiss);

}  // namespace
