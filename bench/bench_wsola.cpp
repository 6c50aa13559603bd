// Waveform output chain: the WSOLA time-scaler alone at several rates, and
// the time-scale and volume stages of the concatenative synthesiser
// together, per second of 22050 Hz audio. Counters: rtf (seconds of CPU per
// second of audio) and heap_calls per block once running.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "backend/waveform/dsp/tsm.h"
#include "backend/waveform/dsp/vol.h"
#include "backend/waveform/dsp/wsola.h"
#include "platform/paramc.h"
#include "streams/marker.h"
#include "test_heap.h"
#include "test_rsrc.h"

namespace {

// Each benchmark builds one second of test signal up front and sends it block by block through a
// time-scaler in every timed pass. The first drives the WSOLA object directly and overwrites its
// output. The second opens its chain from the back, sink first, then writes input into buffers
// that the chain lends it. The test heap's call counter is read around each pass to get the
// allocation figure. One pass is one second of input, so time per pass is also the real-time
// factor.
constexpr TAMR_U32 kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

// One second of a voiced signal: harmonics of a gliding 120 ... 180 Hz.
std::vector<TAMR_S16> Voice() {
  std::vector<TAMR_S16> v(kRate);
  double phase = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    // Summing the phase sample by sample keeps the wave continuous while the pitch glides.
    phase += 2 * kPi * (120.0 + 60.0 * i / v.size()) / kRate;
    double s = 0;
    for (int h = 1; h <= 8; ++h) s += std::sin(h * phase) / h;
    // The eight harmonics sum to at most 1 + 1/2 + ... + 1/8, about 2.72, so the peak stays below
    // 13,600 and fits 16 bits.
    v[i] = (TAMR_S16)std::lround(5000 * s);
  }
  return v;
}

void BM_WsolaTimeScale(benchmark::State &state) {
  const TAMR_S16 percent = (TAMR_S16)state.range(0);
  kxtest::TestHeap heap;
  RsrcRecord rsrc{};
  rsrc.u16Check = KX_RSRC_CHECK;
  rsrc.pHeap = heap.Engine();
  WSOLA *w = tts_kx_WSOLA__Create(&rsrc, kRate);
  const std::vector<TAMR_S16> in = Voice();
  std::vector<TAMR_S16> out(1024);
  long calls = 0, blocks = 0;
  for (auto _ : state) {
    const long before = heap.AllocCalls();
    tts_kx_WSOLA__Initialise(w);
    for (size_t pos = 0; pos < in.size(); pos += 1024) {
      const TAMR_U32 n = (TAMR_U32)std::min<size_t>(1024, in.size() - pos);
      // With 22050 samples there are 22 blocks: 21 full ones and a last one of 546 samples, which
      // carries the end flag.
      const bool last = pos + n >= in.size();
      // A full output buffer means the same input block must be offered again, with count, tag and
      // status reset, until the scaler reports another status.
      for (;;) {
        TAMR_U32 count = 1024;
        uint8_t tag = 1;
        TAMR_S32 status = 0;
        tts_kx_WSOLA__TimeScaleInputBuffer(w, last ? KX_WSOLA_LAST_BLOCK : 0, in.data() + pos, n, out.data(), &count,
                                           (TAMR_S16)(percent - 100), &tag, &status);
        benchmark::DoNotOptimize(out.data());
        if (status != KX_WSOLA_FULL) break;
      }
      ++blocks;
    }
    calls += heap.AllocCalls() - before;
  }
  // Inverting the rate of 1.0 per iteration gives seconds per iteration, that is, per second of
  // input whatever the scaling rate.
  state.counters["rtf"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  state.counters["heap_calls_per_block"] = blocks ? (double)calls / (double)blocks : 0;
  tts_kx_WSOLA__Remove(&w);
}
BENCHMARK(BM_WsolaTimeScale)->Arg(150)->Arg(100)->Arg(200)->Arg(50)->Unit(benchmark::kMicrosecond);

// The push function at the end of the chain: takes the samples, lends the
// next buffer.
struct Push {
  std::vector<TAMR_S16> buffer = std::vector<TAMR_S16>(4096);
  long samples = 0;
  static TAMR_ERROR Process(void *object, TAMR_U32 mode, TAMR_S16 **buf, TAMR_U32 *count, MarkerT *, TAMR_U32) {
    auto *self = static_cast<Push *>(object);
    // A null buffer is a request for space only, so its count is not added.
    if (*buf != nullptr) self->samples += *count;
    const bool last = (mode & KX_STAGE_MODE_LAST) != 0;
    *buf = last ? nullptr : self->buffer.data();
    *count = last ? 0 : 4096;
    return 0;
  }
};

// tsm at rate 150 into vol at volume 60 (a ramp at every marker), with a
// word marker every 250 ms and a volume change every second.
void BM_TsmAndVol(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::TestResource res(heap);
  res.OpenAll();
  tts_kx_paramc_ParamSetUInt(res.Paramc(), "frequencyhz", kRate);
  tts_kx_paramc_ParamSetStr(res.Paramc(), "volume", "60");
  tts_kx_paramc_ParamSetStr(res.Paramc(), "rate", "150");
  Push push;
  const KxSynthStage pushStage{&push, &Push::Process};
  void *vol = nullptr, *tsm = nullptr;
  // Each stage is opened with a descriptor of the one after it, so vol must exist before volStage
  // and tsm can be set up.
  tts_kx_vol_ObjOpen(res.Handle(), &pushStage, &vol);
  const KxSynthStage volStage{vol, &tts_kx_vol_Process};
  tts_kx_tsm_ObjOpen(res.Handle(), &volStage, &tsm);
  const std::vector<TAMR_S16> in = Voice();
  long calls = 0, blocks = 0;
  bool warm = false;
  for (auto _ : state) {
    const long before = heap.AllocCalls();
    TAMR_S16 *buf = nullptr;
    TAMR_U32 size = 0;
    // This first call delivers no samples; it obtains the first input buffer and its size. That
    // size stays the stride of the loop, so later calls get the separate variable count to write
    // to.
    tts_kx_tsm_Process(tsm, 0, &buf, &size, nullptr, 0);
    for (size_t pos = 0; pos < in.size() && buf != nullptr; pos += size) {
      const TAMR_U32 n = (TAMR_U32)std::min<size_t>(size, in.size() - pos);
      const bool last = pos + n >= in.size();
      std::copy(in.begin() + pos, in.begin() + pos + n, buf);
      MarkerT m[2] = {};
      m[0].type = MARKER_WORD;
      m[0].curPos = n / 2;
      m[1].type = MARKER_SET_VOLUME_100;
      m[1].curPos = n / 3;
      m[1].arg.number = (pos / size) % 2 == 0 ? 50 : 70;
      TAMR_U32 count = n;
      // The last argument is 2 on blocks 0, 4, 8 and so on, and 1 otherwise, when only the word
      // marker is passed.
      tts_kx_tsm_Process(tsm, last ? 3 : 2, &buf, &count, m, pos % (4 * size) == 0 ? 2 : 1);
    }
    // The first pass is left out, so its allocations do not count. Here blocks rises once per
    // pass, and stays 0 if only one pass runs.
    if (warm) {
      calls += heap.AllocCalls() - before;
      ++blocks;
    }
    warm = true;
  }
  state.counters["rtf"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  state.counters["heap_calls_per_block"] = blocks ? (double)calls / (double)blocks : 0;
  state.counters["out_samples"] = benchmark::Counter((double)push.samples, benchmark::Counter::kAvgIterations);
  // Closing runs from the front, because tsm was opened on top of vol.
  tts_kx_tsm_ObjClose(tsm);
  tts_kx_vol_ObjClose(vol);
}
BENCHMARK(BM_TsmAndVol)->Unit(benchmark::kMicrosecond);

}  // namespace
