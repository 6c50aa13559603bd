// Speed of the engine's own memory, string and sort functions next to the
// C library's, on a few sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/cstdlib.h"

namespace {

// Runs the engine's copy, length and sort routines and their C library counterparts on identical
// input, so the figures can be set side by side. The copy and length benchmarks take the size from
// the benchmark argument and report bytes per second. The sorts share one template whose index
// picks the function, and they all start from the same seeded input.
void BM_memcpy_engine(benchmark::State &state) {
  size_t n = static_cast<size_t>(state.range(0));
  // One spare byte in the target lets the copy start at offset 1 and still end inside the buffer:
  // n bytes fill indices 1 to n.
  std::vector<char> src(n + 1, 'x'), dst(n + 1);
  for (auto _ : state) {
    tts_kx_cstdlib_memcpy(dst.data() + 1, src.data(), n);  // destination off word alignment
    // Makes the compiler treat the copied bytes as read; otherwise it could drop a copy whose
    // result nobody uses.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_memcpy_libc(benchmark::State &state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<char> src(n + 1, 'x'), dst(n + 1);
  for (auto _ : state) {
    // Keeps the same one-byte offset as the engine run, or the two would not be comparable.
    std::memcpy(dst.data() + 1, src.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_strlen_engine(benchmark::State &state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<char> s(n + 1, 'x');
  s[n] = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(tts_kx_cstdlib_strlen(s.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_strlen_libc(benchmark::State &state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<char> s(n + 1, 'x');
  s[n] = 0;
  for (auto _ : state) {
    // Letting the pointer escape stops the compiler from assuming the string is unchanged and
    // computing its length once, outside the loop.
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(std::strlen(s.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// Compares instead of subtracting, because an unsigned difference wraps: 0 - 3000000000 gives
// 1294967296, which as an int would rank 0 as the larger.
int CompareU32(const void *a, const void *b) {
  uint32_t x = *static_cast<const uint32_t *>(a);
  uint32_t y = *static_cast<const uint32_t *>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int CompareU32Ud(const void *a, const void *b, void *) { return CompareU32(a, b); }

std::vector<uint32_t> SortInput(size_t n) {
  std::mt19937 rng(7);
  std::vector<uint32_t> v(n);
  // For 100000 elements the values lie between 0 and 25000, about four of each. The + 1 keeps the
  // divisor from being zero when n is below 4.
  for (auto &x : v) x = rng() % (n / 4 + 1);  // with duplicates
  return v;
}

// if constexpr leaves just the chosen call in each instance, so picking the function costs nothing
// at run time.
template <int Which>
void BM_sort(benchmark::State &state) {
  const auto input = SortInput(static_cast<size_t>(state.range(0)));
  std::vector<uint32_t> v;
  for (auto _ : state) {
    // Each round must sort the unsorted input again, and restoring it is kept off the clock.
    state.PauseTiming();
    v = input;
    state.ResumeTiming();
    uint32_t n = static_cast<uint32_t>(v.size());
    if constexpr (Which == 0) tts_kx_zmit_qsort(v.data(), n, sizeof(uint32_t), CompareU32);
    if constexpr (Which == 1) tts_kx_wzstdlib_qsort(v.data(), n, sizeof(uint32_t), CompareU32);
    if constexpr (Which == 2) tts_kx_wzstdlib_udqsort(v.data(), n, sizeof(uint32_t), nullptr, CompareU32Ud);
    if constexpr (Which == 3) std::qsort(v.data(), n, sizeof(uint32_t), CompareU32);
    benchmark::DoNotOptimize(v.data());
  }
}

}  // namespace

BENCHMARK(BM_memcpy_engine)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_memcpy_libc)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_strlen_engine)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_strlen_libc)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_sort<0>)->Name("BM_sort_zmit_qsort")->Arg(100000);
BENCHMARK(BM_sort<1>)->Name("BM_sort_wzstdlib_qsort")->Arg(100000);
BENCHMARK(BM_sort<2>)->Name("BM_sort_wzstdlib_udqsort")->Arg(100000);
BENCHMARK(BM_sort<3>)->Name("BM_sort_libc_qsort")->Arg(100000);
