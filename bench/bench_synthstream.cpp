// Stream-set hot paths: writes and direct reads of 4 KB audio chunks and of
// 32-byte markers between one writer and one reader, in steady state.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/heap.h"
#include "platform/rsrc.h"
#include "streams/marker.h"
#include "streams/synthstream.h"

namespace {

// Heap calls are counted so that each benchmark reports its allocations
// per iteration (steady state should need none but the marker strings).
long g_allocs = 0;
void *Malloc(void *, size_t n) { return ++g_allocs, std::malloc(n); }
void *Calloc(void *, size_t c, size_t n) { return ++g_allocs, std::calloc(c, n); }
void *Realloc(void *, void *p, size_t n) { return ++g_allocs, std::realloc(p, n); }

void ReportAllocs(benchmark::State &state, long before) {
  state.counters["allocs/iter"] =
      benchmark::Counter((double)(g_allocs - before), benchmark::Counter::kAvgIterations);
}
void Free(void *, void *p) { std::free(p); }

KxHeapTable g_table{Malloc, Calloc, Realloc, Free, nullptr, nullptr, nullptr};
KxHeap g_heap{&g_table, nullptr};

// A set with one writer at position 1 and one reader at position 2; no log,
// no parameters (default thresholds). Stream positions are 32-bit, so a
// long run renews the set (untimed) before 4 GB have gone through.
struct Pipe {
  const ISynthStream *ss = nullptr;
  KX_HRESOURCE hRsrc{};
  KX_HSAFE set{}, w{}, r{};

  explicit Pipe(const char *contentType) {
    tts_kx_synthstream_GetInterface(1, &ss);
    tts_kx_rsrc_Open(&g_heap, nullptr, nullptr, nullptr, &hRsrc);
    ss->ObjOpen(KX_HSAFE{}, hRsrc, &set);
    ss->SetPipelinePos(set, 1);
    ss->StreamOpen(set, 1, contentType, nullptr, KX_SYNTHSTREAM_WRITE, &w);
    ss->SetPipelinePos(set, 2);
    ss->StreamOpen(set, 2, contentType, nullptr, KX_SYNTHSTREAM_READ, &r);
  }
  ~Pipe() {
    ss->StreamClose(r);
    ss->StreamClose(w);
    ss->ObjClose(set);
    tts_kx_rsrc_Close(hRsrc);
  }
  TAMR_U32 Written() {
    TAMR_U32 pos = 0;
    ss->GetPosition(w, &pos);
    return pos;
  }
  // Everything unread, in place, then consumed. Returns the byte count.
  TAMR_U32 DrainDirect() {
    void *p = nullptr;
    TAMR_U32 n = 0;
    ss->ReadDirectStart(r, &p, &n);
    benchmark::DoNotOptimize(p);
    ss->ReadDirectEnd(r, n);
    return n;
  }
};

constexpr TAMR_U32 kChunk = 4096;

void Renew(benchmark::State &state, std::unique_ptr<Pipe> &pipe, const char *contentType) {
  if (pipe->Written() < 0xC0000000u) return;
  state.PauseTiming();
  pipe.reset();
  pipe = std::make_unique<Pipe>(contentType);
  state.ResumeTiming();
}

constexpr const char *kAudioType = "audio/L16;rate=22050";

void BM_AudioWriteThenDirectRead(benchmark::State &state) {
  auto pipe = std::make_unique<Pipe>(kAudioType);
  std::vector<char> pcm(kChunk, 3);
  const long before = g_allocs;
  for (auto _ : state) {
    Renew(state, pipe, kAudioType);
    pipe->ss->Write(pipe->w, pcm.data(), kChunk);
    if (pipe->DrainDirect() != kChunk) state.SkipWithError("short read");
  }
  ReportAllocs(state, before);
  state.SetBytesProcessed((int64_t)state.iterations() * kChunk);
}
BENCHMARK(BM_AudioWriteThenDirectRead);

void BM_AudioDirectWriteThenDirectRead(benchmark::State &state) {
  auto pipe = std::make_unique<Pipe>(kAudioType);
  const long before = g_allocs;
  for (auto _ : state) {
    Renew(state, pipe, kAudioType);
    void *p = nullptr;
    pipe->ss->WriteDirectStart(pipe->w, &p, kChunk);
    static_cast<char *>(p)[0] = 1;
    pipe->ss->WriteDirectEnd(pipe->w, kChunk);
    if (pipe->DrainDirect() != kChunk) state.SkipWithError("short read");
  }
  ReportAllocs(state, before);
  state.SetBytesProcessed((int64_t)state.iterations() * kChunk);
}
BENCHMARK(BM_AudioDirectWriteThenDirectRead);

// Several chunks written before the reader drains them (a component
// producing more than one buffer per call).
void BM_AudioBurstThenDirectRead(benchmark::State &state) {
  auto pipe = std::make_unique<Pipe>(kAudioType);
  const int burst = (int)state.range(0);
  std::vector<char> pcm(kChunk, 3);
  const long before = g_allocs;
  for (auto _ : state) {
    Renew(state, pipe, kAudioType);
    for (int i = 0; i < burst; ++i) pipe->ss->Write(pipe->w, pcm.data(), kChunk);
    if (pipe->DrainDirect() != kChunk * (TAMR_U32)burst) state.SkipWithError("short read");
  }
  ReportAllocs(state, before);
  state.SetBytesProcessed((int64_t)state.iterations() * burst * kChunk);
}
BENCHMARK(BM_AudioBurstThenDirectRead)->Arg(4)->Arg(16);

// Markers: `batch` markers per write, drained in place. String markers
// cost a copy of their string on the way in and a free when consumed.
void MarkerLoop(benchmark::State &state, TAMR_U32 type, const char *str) {
  auto pipe = std::make_unique<Pipe>(KX_CONTENT_TYPE_MARKERS);
  const int batch = (int)state.range(0);
  std::vector<MarkerT> ms((size_t)batch);
  for (int i = 0; i < batch; ++i) {
    ms[(size_t)i].type = type;
    ms[(size_t)i].refPos = ms[(size_t)i].curPos = (TAMR_U32)i;
    ms[(size_t)i].arg.str = const_cast<char *>(str);
  }
  const TAMR_U32 bytes = (TAMR_U32)(batch * sizeof(MarkerT));
  const long before = g_allocs;
  for (auto _ : state) {
    Renew(state, pipe, KX_CONTENT_TYPE_MARKERS);
    pipe->ss->Write(pipe->w, ms.data(), bytes);
    if (pipe->DrainDirect() != bytes) state.SkipWithError("short read");
  }
  ReportAllocs(state, before);
  state.SetItemsProcessed((int64_t)state.iterations() * batch);
}

void BM_MarkerWriteThenDirectRead(benchmark::State &state) { MarkerLoop(state, MARKER_WORD, nullptr); }
BENCHMARK(BM_MarkerWriteThenDirectRead)->Arg(1)->Arg(32);

void BM_StringMarkerWriteThenDirectRead(benchmark::State &state) {
  MarkerLoop(state, MARKER_INSERT_BOOKMARK, "bookmark-17");
}
BENCHMARK(BM_StringMarkerWriteThenDirectRead)->Arg(1)->Arg(32);

}  // namespace
