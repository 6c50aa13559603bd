// Prompt-template lookups on their hot path: a PT10 set of 100,000 templates
// read from broker data (only the offsets and the top levels of the search
// tree stay loaded), then requests applied to it, each a key with one slot
// found among them (lookups per second); and per lookup the bytes the set
// maps from the broker data (entries below the cached levels, the template)
// and what the data streams underneath read for them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/normalisation/pts.h"
#include "platform/broker.h"
#include "platform/brkcalls.h"
#include "platform/heap.h"
#include "pp_env.h"
#include "test_heap.h"
#include "tools/pt10_builder.h"

namespace {

constexpr int kTemplates = 100000;
constexpr const char *kName = "pt10/enu/bench";

std::string Key(int i) {
  char key[64];
  std::snprintf(key, sizeof key, "Account %06d holds <> today", i);
  return key;
}

std::string Text(int i) {
  std::string text = Key(i);
  text.replace(text.find("<>"), 2, "\x1b\\slotbegin\\1234\x1b\\slotend\\");
  return text;
}

// Counts the bytes mapped through the broker table of the class record.
long g_mapped = 0, g_maps = 0;
TAMR_ERROR (*g_realMap)(KxBroker *, KxBrkData *, TAMR_U32, TAMR_U32, const void **) = nullptr;
TAMR_ERROR CountingMap(KxBroker *obj, KxBrkData *data, TAMR_U32 offset, TAMR_U32 length, const void **ptr) {
  ++g_maps;
  g_mapped += length;
  return g_realMap(obj, data, offset, length, ptr);
}
void CountMaps(RsrcRecord *record) {
  auto *table = const_cast<IBroker *>(tts_kx_brk_Table(record->pBroker->cls->rsrc));
  if (table->pfDataMap != &CountingMap) g_realMap = table->pfDataMap;
  table->pfDataMap = &CountingMap;
}

const std::string &Image() {
  static const std::string image = [] {
    kxtools::Pt10Set set;
    for (int i = 0; i < kTemplates; ++i) {
      char out[64];
      std::snprintf(out, sizeof out, "Account %d holds $1 dollars today.", i);
      set.templates.push_back({Key(i), {{{""}, {"*"}, out}}});
    }
    std::string bytes, error;
    if (!kxtools::BuildPt10(set, &bytes, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    return bytes;
  }();
  return image;
}

void BM_Pt10BrokerLookup(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap);
  env.files.Add(kName, Image());
  if (env.Open() != 0) {
    state.SkipWithError("environment");
    return;
  }
  KX_HSAFE set{};
  if (tts_kx_pts_ReadBinaryDataBroker(env.Handle(), kName, &set) != 0) {
    state.SkipWithError("reading the set");
    return;
  }
  std::vector<std::string> texts;
  for (int i = 0; i < 1024; ++i) texts.push_back(Text((int)((i * 7919L) % kTemplates)));
  char *out = nullptr;
  CountMaps(env.Record());
  g_mapped = g_maps = 0;
  const auto before = env.files.Count();
  size_t n = 0;
  for (auto _ : state) {
    if (tts_kx_pts_Apply(set, texts[n++ % texts.size()].c_str(), &out) != 0) {
      state.SkipWithError("apply");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  const auto after = env.files.Count();
  const double lookups = (double)state.iterations();
  state.counters["lookups/s"] = benchmark::Counter(lookups, benchmark::Counter::kIsRate);
  state.counters["maps/lookup"] = (double)g_maps / lookups;
  state.counters["bytes_mapped/lookup"] = (double)g_mapped / lookups;
  // Underneath: what the streams read (and map, when they map) for it.
  state.counters["stream_bytes/lookup"] =
      (double)(after.bytesRead - before.bytesRead + after.bytesMapped - before.bytesMapped) / lookups;
  tts_kx_heap_Free(env.Record()->pHeap, out);
  tts_kx_pts_Free(set);
}
BENCHMARK(BM_Pt10BrokerLookup);

// The same set in buffer mode: the lookup alone, nothing mapped.
void BM_Pt10BufferLookup(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap);
  if (env.Open() != 0) {
    state.SkipWithError("environment");
    return;
  }
  const std::string &image = Image();
  KX_HSAFE set{};
  if (tts_kx_pts_ReadBinaryDataBuffer(env.Handle(), image.data(), (TAMR_U32)image.size(), &set) != 0) {
    state.SkipWithError("reading the set");
    return;
  }
  std::vector<std::string> texts;
  for (int i = 0; i < 1024; ++i) texts.push_back(Text((int)((i * 7919L) % kTemplates)));
  char *out = nullptr;
  size_t n = 0;
  for (auto _ : state) {
    if (tts_kx_pts_Apply(set, texts[n++ % texts.size()].c_str(), &out) != 0) {
      state.SkipWithError("apply");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["lookups/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  tts_kx_heap_Free(env.Record()->pHeap, out);
  tts_kx_pts_Free(set);
}
BENCHMARK(BM_Pt10BufferLookup);

}  // namespace
