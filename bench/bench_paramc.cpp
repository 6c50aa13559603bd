// Benchmarks of parameter store lookups: ParamGet and the typed reads over
// stores of several sizes, and the set that finds the value unchanged.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"

namespace {

void *BenchMalloc(void *, size_t n) { return std::malloc(n); }
void *BenchCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *BenchRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void BenchFree(void *, void *p) { std::free(p); }

// A store with `count` parameters "param.00000" ... holding decimal text,
// over the C heap and locks that do nothing.
struct BenchStore {
  KxHeapTable table{BenchMalloc, BenchCalloc, BenchRealloc, BenchFree, nullptr, nullptr, nullptr};
  KxHeap heap{&table, nullptr};
  KX_CRITSEC_INTERFACE noLocks{};
  KxLockClass *lockClass = nullptr;
  KX_HRESOURCE hRsrc{};
  KxParamc *store = nullptr;
  std::vector<std::string> names;

  explicit BenchStore(int count) {
    tts_kx_critsec_cb_ClassOpen(&heap, nullptr, &noLocks, nullptr, &lockClass);
    tts_kx_rsrc_Open(&heap, lockClass, nullptr, nullptr, &hRsrc);
    tts_kx_paramc_ObjOpen(nullptr, hRsrc, &store);
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "param.%05d", i);
      names.push_back(name);
      tts_kx_paramc_ParamSetInt(store, name, i * 7);
    }
  }
  ~BenchStore() {
    tts_kx_paramc_ObjClose(store);
    tts_kx_rsrc_Close(hRsrc);
    tts_kx_critsec_cb_ClassClose(&lockClass);
  }
};

void BM_ParamGet(benchmark::State &state) {
  BenchStore b((int)state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const char *bytes = nullptr;
    TAMR_U32 length = 0;
    TAMR_ERROR e = tts_kx_paramc_ParamGet(b.store, b.names[i].c_str(), &bytes, &length);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(bytes);
    i = (i + 7919) % b.names.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParamGet)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

void BM_ParamGetMissing(benchmark::State &state) {
  BenchStore b((int)state.range(0));
  for (auto _ : state) {
    const char *bytes = nullptr;
    benchmark::DoNotOptimize(tts_kx_paramc_ParamGet(b.store, "param.missing", &bytes, nullptr));
  }
}
BENCHMARK(BM_ParamGetMissing)->Arg(100)->Arg(10000);

void BM_ParamGetInt(benchmark::State &state) {
  BenchStore b((int)state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    TAMR_S32 n = 0;
    benchmark::DoNotOptimize(tts_kx_paramc_ParamGetInt(b.store, b.names[i].c_str(), &n));
    benchmark::DoNotOptimize(n);
    i = (i + 7919) % b.names.size();
  }
}
BENCHMARK(BM_ParamGetInt)->Arg(100);

// Components set the same settings again and again; an unchanged value
// must stay a lookup and a compare.
void BM_ParamSetUnchanged(benchmark::State &state) {
  BenchStore b(100);
  for (auto _ : state) benchmark::DoNotOptimize(tts_kx_paramc_ParamSetInt(b.store, "param.00042", 42 * 7));
}
BENCHMARK(BM_ParamSetUnchanged);

void BM_ParamSetChanged(benchmark::State &state) {
  BenchStore b(100);
  TAMR_S32 v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(tts_kx_paramc_ParamSetInt(b.store, "param.00042", ++v & 1023));
}
BENCHMARK(BM_ParamSetChanged);

}  // namespace
