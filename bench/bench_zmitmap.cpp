// Ordered map hot paths: insertion and lookup with integer and string keys.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/zmitmap.h"

namespace {

// Measures the ordered map with two kinds of element, integers held in the pointer itself and
// strings handled by the map's own helpers. These wrappers ignore their first argument and forward
// to the C allocator, and g_heap hands them to each map. The insert benchmarks build and close a
// map in every iteration, while the find benchmarks fill one map before timing and then look up
// one key per iteration.
void *Malloc(void *, size_t n) { return std::malloc(n); }
void *Calloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *Realloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void Free(void *, void *p) { std::free(p); }

// The entries are matched by position, so their order must follow the members of KxHeapTable.
KxHeapTable g_table{Malloc, Calloc, Realloc, Free, nullptr, nullptr, nullptr};
KxHeap g_heap{&g_table, nullptr};

// Integer keys and values stored by value in the pointer itself: the map's
// own cost without per-element allocations.
TAMR_ERROR PtrCopy(const void *v, KxHeap *, void **stored) {
  *stored = const_cast<void *>(v);
  return 0;
}
// PtrCopy allocates nothing, so there is nothing to release.
void PtrFree(void *, KxHeap *) {}
int PtrCompare(const void *a, const void *b) {
  auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  // Comparing instead of subtracting matters because a pointer-sized difference may not fit an
  // int: with 64-bit pointers, keys exactly 2^32 apart could come out equal.
  return x < y ? -1 : (x > y ? 1 : 0);
}
IElem PtrElem() { return IElem{PtrCopy, PtrFree, PtrCompare, PtrCopy, PtrFree}; }
IElem StringElem() {
  return IElem{tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString, tts_kx_zmitmap_ElemCompareKeysString,
               tts_kx_zmitmap_ElemCopyString, tts_kx_zmitmap_ElemFreeString};
}

std::vector<uintptr_t> ShuffledKeys(size_t n) {
  std::vector<uintptr_t> keys(n);
  // Keys run from 1 to n, so none becomes a null pointer when cast, and no insertion meets a
  // duplicate.
  for (size_t i = 0; i < n; ++i) keys[i] = i + 1;
  // The fixed seed repeats the same order on each call, so runs stay comparable.
  std::mt19937 rng(7);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

std::vector<std::string> StringKeys(size_t n) {
  std::vector<std::string> keys;
  char buf[32];
  for (uintptr_t k : ShuffledKeys(n)) {
    // The odd multiplier scatters the numbers yet keeps them distinct, even if unsigned long has
    // 32 bits. Key 1 gives "param/9e3779b1". The shared prefix means two keys first differ after
    // six characters.
    std::snprintf(buf, sizeof buf, "param/%08lx", (unsigned long)(k * 2654435761u));
    keys.emplace_back(buf);
  }
  return keys;
}

void BM_InsertInt(benchmark::State &state) {
  auto keys = ShuffledKeys((size_t)state.range(0));
  for (auto _ : state) {
    zmitmap *m = nullptr;
    tts_kx_zmitmap_ObjOpen(&g_heap, 0, &m, PtrElem());
    for (uintptr_t k : keys) tts_kx_zmitmap_Insert(m, reinterpret_cast<void *>(k), reinterpret_cast<void *>(k));
    // Closing is inside the timed loop, so the insertion rate includes opening and tearing down
    // the map.
    tts_kx_zmitmap_ObjClose(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertInt)->Arg(100)->Arg(10000)->Arg(100000);

void BM_FindInt(benchmark::State &state) {
  auto keys = ShuffledKeys((size_t)state.range(0));
  zmitmap *m = nullptr;
  tts_kx_zmitmap_ObjOpen(&g_heap, 0, &m, PtrElem());
  for (uintptr_t k : keys) tts_kx_zmitmap_Insert(m, reinterpret_cast<void *>(k), reinterpret_cast<void *>(k));
  size_t i = 0;
  for (auto _ : state) {
    void *v = nullptr;
    tts_kx_zmitmap_Find(m, reinterpret_cast<void *>(keys[i]), &v);
    benchmark::DoNotOptimize(v);
    // Wrapping by comparison keeps a division out of the timed loop. Every lookup is for a key
    // that was inserted.
    if (++i == keys.size()) i = 0;
  }
  tts_kx_zmitmap_ObjClose(m);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindInt)->Arg(100)->Arg(10000)->Arg(100000);

void BM_InsertString(benchmark::State &state) {
  auto keys = StringKeys((size_t)state.range(0));
  for (auto _ : state) {
    zmitmap *m = nullptr;
    tts_kx_zmitmap_ObjOpen(&g_heap, 0, &m, StringElem());
    // Key and value both pass through the string copy and free helpers here, so the result covers
    // that work as well as the map's own.
    for (const std::string &k : keys) tts_kx_zmitmap_Insert(m, k.c_str(), "value");
    tts_kx_zmitmap_ObjClose(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertString)->Arg(100)->Arg(10000);

void BM_FindString(benchmark::State &state) {
  auto keys = StringKeys((size_t)state.range(0));
  zmitmap *m = nullptr;
  tts_kx_zmitmap_ObjOpen(&g_heap, 0, &m, StringElem());
  // Filling happens before the loop, so the copying of strings on insertion is not timed.
  for (const std::string &k : keys) tts_kx_zmitmap_Insert(m, k.c_str(), "value");
  size_t i = 0;
  for (auto _ : state) {
    void *v = nullptr;
    tts_kx_zmitmap_Find(m, keys[i].c_str(), &v);
    benchmark::DoNotOptimize(v);
    if (++i == keys.size()) i = 0;
  }
  tts_kx_zmitmap_ObjClose(m);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindString)->Arg(100)->Arg(10000);

}  // namespace
