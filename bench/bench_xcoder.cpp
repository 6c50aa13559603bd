// Transcoder hot path: UTF-16 input chunks through "xcoder" into the UTF-8
// text and sync streams, beside the bare converter, and word markers
// mapped back by "xcoder/mrksync", in steady state.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/mrksync.h"
#include "core/xcoder.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/utf8.h"
#include "streams/marker.h"
#include "streams/synthstream.h"
#include "test_heap.h"
#include "test_rsrc.h"

namespace {

constexpr size_t kChunkUnits = 2048;  // 4 KB of input per Process call

// One chunk of text of the given kind, cut so that no pair is split.
std::u16string Chunk(int kind) {
  std::u16string s;
  while (s.size() < kChunkUnits) {
    switch (kind) {
      case 0:
        s += u"The quick brown fox. ";
        break;
      case 1:
        s += u"D\u00e9j\u00e0 vu, na\u00efve caf\u00e9. ";
        break;
      case 2:
        s += u"\u4e2d\u6587\u6587\u672c\u3002";
        break;
      case 3:
        s += u"\U0001F600\U0001F680 ";
        break;
      default:
        s += u"Mix \u00e9 \u4e2d \U0001F600. ";
        break;
    }
  }
  s.resize(kChunkUnits);
  if (s.back() >= 0xD800 && s.back() <= 0xDBFF) s.back() = u' ';
  return s;
}
const char *KindName(int kind) {
  static const char *names[] = {"ascii", "latin", "cjk", "emoji", "mixed"};
  return names[kind];
}

// Input writer at 0, "xcoder" at 1, a marker writer at 2, "xcoder/mrksync"
// at 3, readers at 4. The input is written in mode 1 so that its consumed
// bytes go, as with pulled input. No log.
struct Bench {
  kxtest::TestHeap heap;
  kxtest::TestResource res{heap};
  const ISynthStream *ss = nullptr;
  const IPipelineModule *xc = nullptr, *ms = nullptr;
  KX_HSAFE xcObj{}, msObj{}, set{}, input{}, markers{}, text{}, sync{}, out{};
  bool withSync;

  explicit Bench(bool mrksync) : withSync(mrksync) {
    res.Open();
    res.OpenObjc();
    res.OpenParamc();
    tts_kx_synthstream_GetInterface(1, &ss);
    KxObjcObject o{KX_OBJC_KIND_INTERFACE, ss, KX_HSAFE{}, 0};
    tts_kx_objc_RegisterObject(res.Objc(), "SYNTHSTREAM", &o);
    tts_kx_paramc_ParamSetStr(res.Paramc(), "inputmimetype", "text/plain;charset=utf-16");
    tts_kx_xcoder_GetInterface(1, reinterpret_cast<const void **>(&xc));
    tts_kx_xcoder_mrksync_GetInterface(1, reinterpret_cast<const void **>(&ms));
    xc->pfObjOpen(KX_HSAFE{}, res.Handle(), &xcObj);
    if (withSync) ms->pfObjOpen(KX_HSAFE{}, res.Handle(), &msObj);
    Start();
  }
  ~Bench() {
    End();
    xc->pfObjClose(xcObj);
    if (withSync) ms->pfObjClose(msObj);
  }
  void Start() {
    ss->ObjOpen(KX_HSAFE{}, res.Handle(), &set);
    ss->StreamOpen(set, 192, "text/plain;charset=utf-16", nullptr, KX_SYNTHSTREAM_WRITE, &input);
    ss->SetPipelinePos(set, 1);
    xc->pfProcessStart(xcObj, set);
    if (withSync) {
      ss->SetPipelinePos(set, 2);
      ss->StreamOpen(set, 2, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_WRITE, &markers);
      ss->SetPipelinePos(set, 3);
      ms->pfProcessStart(msObj, set);
    }
    ss->SetPipelinePos(set, 4);
    ss->StreamOpen(set, 4, KX_CONTENT_TYPE_UTF8_TEXT, nullptr, KX_SYNTHSTREAM_READ, &text);
    ss->StreamOpen(set, 4, KX_CONTENT_TYPE_XCODER_SYNC, nullptr, KX_SYNTHSTREAM_READ, &sync);
    if (withSync) ss->StreamOpen(set, 4, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &out);
  }
  void End() {
    xc->pfProcessEnd(xcObj);
    if (withSync) ms->pfProcessEnd(msObj);
    for (KX_HSAFE *h : {&input, &markers, &text, &sync, &out}) {
      if (h->pHandleData != nullptr) ss->StreamClose(*h);
      *h = KX_HSAFE{};
    }
    ss->ObjClose(set);
  }
  // Stream positions are 32-bit: renew the synthesis long before 4 GB.
  void RenewIfLong(benchmark::State &state, TAMR_U32 written) {
    TAMR_U32 pos = 0;
    ss->GetPosition(sync, &pos);
    if (pos < 0xC0000000u - written) return;
    state.PauseTiming();
    End();
    Start();
    state.ResumeTiming();
  }
  TAMR_U32 Drain(KX_HSAFE r) {
    void *p = nullptr;
    TAMR_U32 n = 0;
    ss->ReadDirectStart(r, &p, &n);
    ss->ReadDirectEnd(r, n);
    return n;
  }
};

void ReportAllocs(benchmark::State &state, kxtest::TestHeap &heap, long before) {
  state.counters["allocs/iter"] =
      benchmark::Counter((double)(heap.AllocCalls() - before), benchmark::Counter::kAvgIterations);
}

// Input bytes per second through the component, text and sync drained by
// a later reader.
void BM_Xcoder(benchmark::State &state) {
  const std::u16string chunk = Chunk((int)state.range(0));
  state.SetLabel(KindName((int)state.range(0)));
  Bench b(false);
  const TAMR_U32 bytes = (TAMR_U32)(chunk.size() * 2);
  TAMR_U32 result = 0, utf8 = 0;
  for (int i = 0; i < 4; ++i) {  // warm the buffers up
    b.ss->Write(b.input, chunk.data(), bytes);
    b.xc->pfProcess(b.xcObj, KX_HSAFE{}, &result);
    b.Drain(b.text);
    b.Drain(b.sync);
  }
  const long allocs = b.heap.AllocCalls();
  for (auto _ : state) {
    b.ss->Write(b.input, chunk.data(), bytes);
    b.xc->pfProcess(b.xcObj, KX_HSAFE{}, &result);
    utf8 = b.Drain(b.text);
    b.Drain(b.sync);
    b.RenewIfLong(state, 16 * bytes);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * bytes);
  state.counters["utf8/chunk"] = utf8;
  ReportAllocs(state, b.heap, allocs);
}
BENCHMARK(BM_Xcoder)->DenseRange(0, 4);

// The bare conversion of the same chunk with its offsets, for comparison.
void BM_Utf16ToUtf8(benchmark::State &state) {
  const std::u16string chunk = Chunk((int)state.range(0));
  state.SetLabel(KindName((int)state.range(0)));
  std::vector<char> out(chunk.size() * 3 + 1);
  std::vector<TAMR_U32> offsets(out.size());
  for (auto _ : state) {
    TAMR_U32 used = 0, written = 0;
    tts_kx_utf8_Utf16ToUtf8(reinterpret_cast<const TAMR_U16 *>(chunk.data()), (TAMR_U32)chunk.size(), &used,
                            out.data(), (TAMR_U32)out.size(), &written, offsets.data());
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)chunk.size() * 2);
}
BENCHMARK(BM_Utf16ToUtf8)->DenseRange(0, 4);

// Word markers (one per 6 UTF-8 bytes of mixed text) mapped by the sync
// component after the transcoder's pass; items are markers.
void BM_MrkSync(benchmark::State &state) {
  const std::u16string chunk = Chunk(4);
  Bench b(true);
  const TAMR_U32 bytes = (TAMR_U32)(chunk.size() * 2);
  TAMR_U32 result = 0, base = 0;
  std::vector<MarkerT> words;
  auto pass = [&]() {
    b.ss->Write(b.input, chunk.data(), bytes);
    b.xc->pfProcess(b.xcObj, KX_HSAFE{}, &result);
    const TAMR_U32 n = b.Drain(b.text);
    b.Drain(b.sync);
    words.clear();
    for (TAMR_U32 p = 0; p + 6 <= n; p += 6) {
      MarkerT m{};
      m.type = MARKER_WORD;
      m.refPos = m.curPos = base + p;
      m.refLen = m.curLen = 5;
      words.push_back(m);
    }
    base += n;
    b.ss->Write(b.markers, words.data(), (TAMR_U32)(words.size() * sizeof(MarkerT)));
    b.ms->pfProcess(b.msObj, KX_HSAFE{}, &result);
    b.Drain(b.out);
  };
  for (int i = 0; i < 4; ++i) pass();
  const long allocs = b.heap.AllocCalls();
  int64_t markers = 0;
  for (auto _ : state) {
    pass();
    markers += (int64_t)words.size();
    if (base > 0x30000000u) {
      state.PauseTiming();
      b.End();
      b.Start();
      base = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(markers);
  state.SetBytesProcessed((int64_t)state.iterations() * bytes);
  ReportAllocs(state, b.heap, allocs);
}
BENCHMARK(BM_MrkSync);

}  // namespace
