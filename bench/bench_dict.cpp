// Benchmarks of dictionary lookups: DICT_Find of present and absent keys
// over dictionaries of several sizes, the walk of a duplicate chain, and
// DICT_Add for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/dict.h"
#include "platform/heap.h"

namespace {

// Measures lookups on a DICT whose memory comes from the C library through four thin wrappers in a
// heap table. BenchDict chains table, heap, allocator and DICT together, fills the DICT and keeps
// one list of keys it holds and one of keys it lacks. The find benchmarks build it before their
// timed loop and step round a key list, while the build benchmark makes a new one in each
// iteration.
void *BenchMalloc(void *, size_t n) { return std::malloc(n); }
void *BenchCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *BenchRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void BenchFree(void *, void *p) { std::free(p); }

// Word-like keys "w0000123x" in random order, each with 8 bytes of data.
struct BenchDict {
  // heap holds the address of table, so a BenchDict must not be copied or moved.
  KxHeapTable table{BenchMalloc, BenchCalloc, BenchRealloc, BenchFree, nullptr, nullptr, nullptr};
  KxHeap heap{&table, nullptr};
  OOCAllocator alloc{};
  DICT dict{};
  std::vector<std::string> keys;
  std::vector<std::string> absent;

  explicit BenchDict(int count, int duplicates = 1) {
    tts_kx_OOCAllocator_ConOnHeap(&alloc, &heap);
    tts_kx_DICT_Init(&dict, &alloc, 1024, 64 * 1024);
    for (int i = 0; i < count; ++i) {
      char key[32];
      std::snprintf(key, sizeof key, "w%07dx", i);
      keys.push_back(key);
      // Differs from the present key only in its last character, as w0000007y from w0000007x, so
      // neither length nor prefix gives the absence away.
      std::snprintf(key, sizeof key, "w%07dy", i);
      absent.push_back(key);
    }
    std::mt19937 rng(1);
    std::vector<std::string> order = keys;
    std::shuffle(order.begin(), order.end(), rng);
    const char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Each round adds the whole key list again, so the entries of one key lie a full pass of other
    // keys apart.
    for (int d = 0; d < duplicates; ++d) {
      for (const std::string &k : order) {
        int isNew = 0;
        tts_kx_DICT_Add(&dict, k.c_str(), data, sizeof data, &isNew);
      }
    }
    // Present lookups thus follow neither counting nor insertion order; absent stays in counting
    // order.
    std::shuffle(keys.begin(), keys.end(), rng);
  }
  ~BenchDict() { tts_kx_DICT_Destruct(&dict); }
};

void BM_DictFindPresent(benchmark::State &state) {
  BenchDict b((int)state.range(0));
  size_t i = 0;
  DICTENTRY e;
  int notFound = 0;
  for (auto _ : state) {
    tts_kx_DICT_Find(&b.dict, b.keys[i].c_str(), &e, &notFound);
    benchmark::DoNotOptimize(e.data);
    if (++i == b.keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictFindPresent)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_DictFindAbsent(benchmark::State &state) {
  BenchDict b((int)state.range(0));
  size_t i = 0;
  DICTENTRY e;
  int notFound = 0;
  for (auto _ : state) {
    tts_kx_DICT_Find(&b.dict, b.absent[i].c_str(), &e, &notFound);
    benchmark::DoNotOptimize(notFound);
    if (++i == b.absent.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictFindAbsent)->Arg(100)->Arg(10000)->Arg(1000000);

// Lookup of a key with 4 entries and the walk along its chain.
void BM_DictFindChain(benchmark::State &state) {
  BenchDict b(10000, 4);
  size_t i = 0;
  DICTENTRY e;
  int notFound = 0;
  for (auto _ : state) {
    do {
      tts_kx_DICT_Find(&b.dict, b.keys[i].c_str(), &e, &notFound);
    } while (!notFound && e.more);
    benchmark::DoNotOptimize(e.data);
    if (++i == b.keys.size()) i = 0;
  }
  // One item is a whole chain, not one Find call.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictFindChain);

void BM_DictBuild(benchmark::State &state) {
  for (auto _ : state) {
    // Key formatting, both shuffles and the destructor are timed along with the adds.
    BenchDict b((int)state.range(0));
    benchmark::DoNotOptimize(b.dict.store.count);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DictBuild)->Arg(10000);

}  // namespace
