// Mapping archive entries through the broker's data layer: the window of an
// entry held in memory is handed out in place, others are read into a buffer.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/brkcalls.h"
#include "platform/paramc.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "tools/header_builder.h"
#include "tools/qbar_builder.h"

namespace {

void BM_DataMapExArchiveEntry(benchmark::State &state) {
  const bool memory = state.range(0) != 0;
  const TAMR_U32 window = (TAMR_U32)state.range(1);
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  kxtools::QbarBuilder qb;
  // The entry being mapped is 1 MiB and follows a one-byte entry in the archive.
  qb.Entry("first", std::string_view("x")).Entry("big", std::string(1 << 20, 'b'));
  auto bytes = qb.Build();
  files.Add("clc/bench", std::string(bytes.begin(), bytes.end()));
  kxtest::TestDataClass data(heap, files);
  KX_HRESOURCE h{};
  data.OpenResource(&h);
  RsrcRecord *rec = nullptr;
  tts_kx_InitRsrcFunction(h, &rec);
  tts_kx_paramc_ObjOpen(nullptr, h, &rec->pParamc);
  // Set before the broker class and the archive are opened; without it the run takes the default
  // path.
  if (memory) tts_kx_paramc_ParamSetStr(rec->pParamc, "broker_mmap_clc_data", "yes");
  const IBroker *t = nullptr;
  tts_kx_engbrk_GetInterface(1, &t);
  const std::string text = kxtools::HeaderBuilder("voice/x").Build();
  KxBrokerInstallInfo info{3, nullptr, 0, nullptr, text.c_str()};
  KxBrokerClass *cls = nullptr;
  tts_kx_brk_ClassOpen(h, t, &info, &cls);
  KxBroker *b = nullptr;
  tts_kx_brk_ObjOpen("bench", cls, &b);
  KxBrkData *d = nullptr;
  // The name joins the archive's stream name and the entry name with a colon.
  if (tts_kx_brk_DataOpen(b, "clc/bench:big", &d) != 0) {
    state.SkipWithError("archive did not open");
    return;
  }
  TAMR_U32 offset = 0;
  for (auto _ : state) {
    // Passed by address, so it is set back to the full window before each call.
    TAMR_U32 size = window;
    const void *p = nullptr;
    tts_kx_brk_DataMapEx(b, d, offset, &size, &p);
    benchmark::DoNotOptimize(p);
    tts_kx_brk_DataUnmap(b, d, p);
    // The modulus keeps offset + window inside the entry. The step of 4093 leaves offsets
    // unaligned, and 4096-byte windows overlap their predecessor by three bytes. With that window
    // the offset climbs to 1043715, then wraps to 3328.
    offset = (offset + 4093) % ((1u << 20) - window);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * window);
  // Closed in reverse order of opening.
  tts_kx_brk_DataClose(b, d);
  tts_kx_brk_ObjClose(b);
  tts_kx_brk_ClassClose(cls);
  tts_kx_paramc_ObjClose(rec->pParamc);
}

BENCHMARK(BM_DataMapExArchiveEntry)->Args({0, 256})->Args({0, 4096})->Args({1, 256})->Args({1, 4096});

}  // namespace
