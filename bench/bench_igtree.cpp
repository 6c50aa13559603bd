// IGTree classification per query over a six-level tree of 20 values a
// level, with wildcard entries and defaults; a query never reaches the heap.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frontend/rules/igtree.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"
#include "test_heap.h"
#include "tools/igtree_writer.h"

namespace {

constexpr unsigned kLevels = 6;  // five feature levels and the class level
constexpr unsigned kValues = 20;

std::string Value(unsigned level, unsigned v) { return "f" + std::to_string(level) + "v" + std::to_string(v); }

// Every node has entries for 12 of the 20 values (one of them a wildcard
// leading to the same child) and a default; leaves are classes.
std::vector<uint8_t> BuildTree(std::mt19937 &rng) {
  kxtools::IgtreeWriter w;
  w.Features({4, 2, 0, 3, 1});
  std::vector<uint32_t> level{w.Leaf(kLevels - 1, "C0")};
  for (unsigned c = 1; c < 64; ++c) level.push_back(w.Leaf(kLevels - 1, "C" + std::to_string(c)));
  for (int l = kLevels - 2; l >= 0; --l) {
    const unsigned nodes = l == 0 ? 1 : 24;
    std::vector<uint32_t> made;
    for (unsigned n = 0; n < nodes; ++n) {
      std::vector<kxtools::IgtreeEntry> entries;
      for (unsigned v = 0; v < 12; ++v) entries.push_back({Value(l, (v * 7 + n) % kValues), level[rng() % level.size()]});
      if (n % 3 == 0) entries.push_back(kxtools::IgtreeEntry::Any(level[rng() % level.size()]));
      made.push_back(w.Node(l, entries, "C" + std::to_string(rng() % 64)));
    }
    level = made;
  }
  return w.Write();
}

void *HMalloc(void *, size_t n) { return std::malloc(n); }
void *HCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *HRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void HFree(void *, void *p) { std::free(p); }

void BM_IgtreeClassify(benchmark::State &state) {
  static KxHeapTable table{HMalloc, HCalloc, HRealloc, HFree, nullptr, nullptr, nullptr};
  static KxHeap heap{&table, nullptr};
  std::mt19937 rng(42);
  std::vector<uint8_t> file = BuildTree(rng);
  KX_HRESOURCE h{};
  tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h);
  char form[5] = "IGTR";
  zmitriff_reader *reader = nullptr;
  IgtreeModel model{};
  if (tts_kx_zmitriff_reader_ObjOpenEx(h, KX_RIFF_SOURCE_MEMORY, "bench", file.data(), (TAMR_U32)file.size(), form,
                                       0x00020306, &reader) != 0 ||
      tts_kx_igtree_Init(h.pHandleData, h.u32Check, reader, &model) != 0) {
    state.SkipWithError("model did not load");
    return;
  }
  tts_kx_zmitriff_reader_ObjClose(reader);
  // Queries: mostly known values, some unknown ones that end in defaults.
  std::vector<std::string> storage;
  for (unsigned q = 0; q < 256; ++q) {
    for (unsigned f = 0; f < kLevels - 1; ++f) {
      storage.push_back(q % 5 == 0 ? "unknown" : Value(f == 4 ? 0 : f == 2 ? 1 : f == 0 ? 2 : f == 3 ? 3 : 4, rng() % kValues));
    }
  }
  std::vector<const char *> vectors;
  for (const std::string &s : storage) vectors.push_back(s.c_str());
  size_t q = 0;
  for (auto _ : state) {
    const char *cls = nullptr;
    tts_kx_igtree_Process(&model, &vectors[(q++ % 256) * (kLevels - 1)], &cls);
    benchmark::DoNotOptimize(cls);
  }
  state.SetItemsProcessed(state.iterations());
  tts_kx_igtree_Deinit(h.pHandleData, &model);
  tts_kx_rsrc_Close(h);
}
BENCHMARK(BM_IgtreeClassify);

}  // namespace
