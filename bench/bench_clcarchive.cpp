// QBAR archive hot paths: entry reads (GetData) in stream mode, through the
// section's random reader with and without block checksums, and in memory
// mode from the held copies; and whole parses of a many-entry archive.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "binblock_builder.h"
#include "platform/clcarchive.h"
#include "platform/rsrc.h"
#include "tools/qbar_builder.h"

namespace {

using kxtest::BbsMemStream;
using kxtools::QbarBuilder;
using kxtools::QbarBytes;

void *HMalloc(void *, size_t n) { return std::malloc(n); }
void *HCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *HRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void HFree(void *, void *p) { std::free(p); }
KxHeapTable g_table{HMalloc, HCalloc, HRealloc, HFree, nullptr, nullptr, nullptr};
KxHeap g_heap{&g_table, nullptr};

constexpr uint32_t kBigEntry = 1u << 20;

QbarBytes Bytes(size_t n, uint32_t seed) {
  QbarBytes b(n);
  for (auto &x : b) x = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
  return b;
}

QbarBytes BigArchive(bool checksums) {
  QbarBuilder b;
  b.Checksums(checksums).Entry("first", "x").Entry("voice_units", Bytes(kBigEntry, 7), {{1, 0, kBigEntry}});
  return b.Build();
}

// An archive parsed once on its own resource; closed at destruction.
struct Parsed {
  Parsed(const QbarBytes &bytes, TAMR_U32 mode) : stream(bytes), mem{bytes.data(), (TAMR_U32)bytes.size(), 0} {
    if (tts_kx_rsrc_Open(&g_heap, nullptr, nullptr, nullptr, &res) != 0) return;
    if (tts_kx_clcarchive_ObjOpen(res, "lang/voice_clc", &archive) != 0) return;
    TAMR_ERROR rc = mode == KX_CLC_MODE_STREAM
                        ? tts_kx_clcarchive_Parse(archive, BbsMemStream::ReaderCallbacks(), &stream, nullptr, mode)
                        : tts_kx_clcarchive_Parse(archive, &tts_kx_clcarchive_g_MemReaderCallbacks, &mem, nullptr,
                                                  mode);
    if (rc != 0) archive = nullptr;
  }
  ~Parsed() {
    if (archive) tts_kx_clcarchive_ObjClose(archive);
    tts_kx_rsrc_Close(res);
  }
  BbsMemStream stream;
  KxClcMemReader mem;
  KX_HRESOURCE res{};
  KxBrkArchive *archive = nullptr;
};

// Windows of range(0) bytes at offsets walking through the 1 MiB entry.
void EntryReads(benchmark::State &state, TAMR_U32 mode, bool checksums) {
  const TAMR_U32 window = (TAMR_U32)state.range(0);
  QbarBytes bytes = BigArchive(checksums);
  Parsed p(bytes, mode);
  if (p.archive == nullptr) {
    state.SkipWithError("parse failed");
    return;
  }
  TAMR_U32 offset = 0;
  for (auto _ : state) {
    if (offset + window > kBigEntry) offset = 0;
    void *buffer = nullptr;
    if (tts_kx_clcarchive_GetData(p.archive, 1, offset, window, &buffer) != 0) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(static_cast<unsigned char *>(buffer)[window - 1]);
    tts_kx_heap_Free(&g_heap, buffer);
    offset += window + 4093;  // never on a block boundary twice in a row
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)window);
}

void BM_EntryReadStream(benchmark::State &state) { EntryReads(state, KX_CLC_MODE_STREAM, state.range(1) != 0); }
BENCHMARK(BM_EntryReadStream)
    ->ArgNames({"window", "checksums"})
    ->Args({256, 1})
    ->Args({4096, 1})
    ->Args({65536, 1})
    ->Args({kBigEntry, 1})
    ->Args({256, 0})
    ->Args({65536, 0});

void BM_EntryReadMemory(benchmark::State &state) { EntryReads(state, KX_CLC_MODE_MEMORY, true); }
BENCHMARK(BM_EntryReadMemory)->ArgNames({"window"})->Arg(256)->Arg(65536);

// Parse of 1000 entries of 200 bytes, each with two run records.
void BM_Parse(benchmark::State &state) {
  const TAMR_U32 mode = (TAMR_U32)state.range(0);
  QbarBuilder b;
  for (int i = 0; i < 1000; ++i)
    b.Entry("entry_" + std::to_string(i), Bytes(200, (uint32_t)i), {{2, 0, 50}, {1, 100, 100}});
  QbarBytes bytes = b.Build();
  for (auto _ : state) {
    Parsed p(bytes, mode);
    if (p.archive == nullptr || p.archive->entryCount != 1000) {
      state.SkipWithError("parse failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Parse)->ArgNames({"memory"})->Arg(0)->Arg(1);

}  // namespace
