// Throughput of the 16.16 kit on the sequence labeller's hot operations:
// multiplication and the exponential, computed and answered from the cache.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/fix16.h"

namespace {

// Arguments spread over the series range, repeating every `distinct` values
// so the cache sees realistic reuse.
std::vector<fix16> Arguments(size_t n, size_t distinct) {
  std::vector<fix16> xs(n);
  uint32_t state = 12345;
  std::vector<fix16> pool(distinct);
  for (auto &x : pool) {
    state = state * 1664525u + 1013904223u;
    x = (fix16)((int32_t)(state >> 8) % (6 * 65536));  // within +-6.0
  }
  for (size_t i = 0; i < n; ++i) xs[i] = pool[i % distinct];
  return xs;
}

void BM_Fix16Mul(benchmark::State &state) {
  std::vector<fix16> a = Arguments(4096, 4096), b = Arguments(4096, 977);
  for (auto _ : state) {
    fix16 acc = 0;
    for (size_t i = 0; i < a.size(); ++i) acc ^= tts_kx_fix16_mul(a[i], b[i]);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)a.size());
}
BENCHMARK(BM_Fix16Mul);

void BM_Fix16Smul(benchmark::State &state) {
  std::vector<fix16> a = Arguments(4096, 4096), b = Arguments(4096, 977);
  for (auto _ : state) {
    fix16 acc = 0;
    for (size_t i = 0; i < a.size(); ++i) acc ^= tts_kx_fix16_smul(a[i], b[i]);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)a.size());
}
BENCHMARK(BM_Fix16Smul);

void BM_Fix16Exp(benchmark::State &state) {
  std::vector<fix16> xs = Arguments(4096, (size_t)state.range(0));
  for (auto _ : state) {
    fix16 acc = 0;
    for (fix16 x : xs) acc ^= tts_kx_fix16_exp(x);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)xs.size());
}
BENCHMARK(BM_Fix16Exp)->Arg(64)->Arg(4096);

// range(0) distinct arguments: 64 fit the cache without collisions in the
// steady state; 4096 collide often and show the cost of misses.
void BM_Fix16ExpCache(benchmark::State &state) {
  std::vector<fix16> xs = Arguments(4096, (size_t)state.range(0));
  std::vector<fix16> keys(KX_FIX16_EXP_CACHE_SIZE, 0), values(KX_FIX16_EXP_CACHE_SIZE, 0);
  for (auto _ : state) {
    fix16 acc = 0;
    for (fix16 x : xs) acc ^= tts_kx_fix16_exp_cache(x, keys.data(), values.data());
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)xs.size());
}
BENCHMARK(BM_Fix16ExpCache)->Arg(64)->Arg(4096);

}  // namespace
