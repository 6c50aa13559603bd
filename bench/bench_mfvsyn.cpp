// Mixed-excitation vocoder: the frame synthesiser MFVSyn at 16 kHz with 24
// mel-cepstral terms and 5 ms frames, over voiced stretches with a gliding
// F0 and unvoiced ones (items: frames; counters: samples per second of
// processing, rtf in seconds of processing per second of audio, and heap
// calls per frame).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "backend/parametric/mfvsyn.h"
#include "test_heap.h"
#include "test_rsrc.h"
#include "tools/hmex_builder.h"

namespace {

void BM_MFVSynFrame16k(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::TestResource res(heap);
  if (res.Open() != 0) {
    state.SkipWithError("no resource record");
    return;
  }
  const std::string bytes = kxtools::BuildHmex(kxtools::GeneratedHmex(8, 64, 31));
  zmitriff_reader *reader = nullptr;
  char form[5] = "HMEX";
  MFVSyn *syn = nullptr;
  const MFVSynSettings settings{22, 400, 0x10000, 0x4000, 0x4000, 0x4000};
  if (tts_kx_zmitriff_reader_ObjOpenEx(res.Handle(), KX_RIFF_SOURCE_MEMORY, "bench", bytes.data(),
                                       (TAMR_U32)bytes.size(), form, 0x00020306, &reader) != 0 ||
      tts_kx_MFVSyn__init__MVF_Synthesis(&syn, res.Record(), &settings, reader, 5, 24, 0, 16000, 3, "") != 0) {
    if (reader != nullptr) tts_kx_zmitriff_reader_ObjClose(reader);
    state.SkipWithError("no synthesiser");
    return;
  }
  tts_kx_zmitriff_reader_ObjClose(reader);
  std::vector<TAMR_S32> c(25);
  c[0] = 6 << 22;
  for (int j = 1; j < 25; ++j) c[j] = (TAMR_S32)(0.4 * std::pow(-0.5, j) / j * (1 << 22));
  long frames = 0, calls = 0, samples = 0;
  TAMR_S32 n = 0;
  const TAMR_S16 *pcm = nullptr;
  for (auto _ : state) {
    const TAMR_S32 f0 = frames % 40 < 30 ? 6400 + 64 * (TAMR_S32)(frames % 30) : 0;
    const long before = heap.AllocCalls() + heap.FreeCalls();
    tts_kx_MFVSyn__SynthesisOneFrame(syn, f0, c.data(), f0 ? 4000 : 0, &n, &pcm);
    calls += heap.AllocCalls() + heap.FreeCalls() - before;
    benchmark::DoNotOptimize(pcm);
    samples += n;
    ++frames;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["samples_per_second"] = benchmark::Counter((double)samples, benchmark::Counter::kIsRate);
  state.counters["rtf"] =
      benchmark::Counter(samples / 16000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["heap_calls_per_frame"] = frames ? (double)calls / (double)frames : 0;
  tts_kx_MFVSyn__denit__MVF_Synthesis(&syn);
}
BENCHMARK(BM_MFVSynFrame16k);

}  // namespace
