// Parameter generation of a 10-second sentence (2,000 frames of 5 ms) for
// a voice of 40 continuous dimensions and one multi-space stream: the frame
// grid, the multi-space solve and every chunk of the continuous stream.
// Reports milliseconds of generation per second of speech and heap calls
// per frame (the problems allocate per chunk and dimension, never per frame).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "backend/parametric/bet3gen.h"
#include "test_heap.h"
#include "test_rsrc.h"

namespace {

constexpr TAMR_S32 kStates = 5, kDims = 40, kModels = 100, kFramesPerState = 4;
constexpr double kSpeechSeconds = kModels * kStates * kFramesPerState * 0.005;

void BM_ParamGen10s40Dims(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::TestResource res(heap);
  if (res.Open() != 0) {
    state.SkipWithError("no resource record");
    return;
  }
  TAMR_S32 extents[6] = {0, 0, -1, 1, -1, 1};
  char on[] = "ON";
  std::vector<char *> breakers(kDims, on);
  VData data{};
  data.models.s32States = kStates;
  data.models.s32Streams = 3;
  data.models.as32IsDuration[0] = 1;
  data.models.as32IsContinuous[1] = 1;
  data.models.as32IsMsd[2] = 1;
  data.models.as32VectorSize[1] = 3 * kDims;
  data.models.as32VectorSize[2] = 3;
  for (TAMR_S32 s = 1; s < 3; ++s) {
    data.windows.stream[s].s32Windows = 3;
    data.windows.stream[s].ps32Extents = extents;
    data.windows.stream[s].s32HalfWidth = 1;
  }
  VParam param{};
  param.s32Streams = 3;
  param.stream[1].s32Kind = BET3_KIND_SPECTRUM;
  param.stream[1].s32Pairs = kDims;
  param.stream[1].ppszBreaker = breakers.data();
  param.stream[2].s32Kind = BET3_KIND_LOGF0;
  param.s32BrkTc = 20;
  param.s32BrkZpad = 5;
  std::vector<TAMR_S32> mean(3 * kDims), prec(3 * kDims, 4096);
  for (TAMR_S32 k = 0; k < 3 * kDims; ++k) mean[k] = (TAMR_S32)(std::sin(k * 0.3) * (1 << 24));

  long heapCalls = 0, frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    VStream vs;
    tts_kx_InitVStream(res.Record(), &vs);
    tts_kx_LoadVStream(&vs, &data, &param);
    tts_kx_InitUttModel(res.Record(), &vs.utt, &data, kModels);
    for (TAMR_S32 i = 0; i < kModels; ++i) {
      Model &m = vs.utt.pModels[i];
      if (i % 10 == 0 && i > 0) m.u32Flags = BET3_MODEL_CHUNK_START;
      for (TAMR_S32 s = 0; s < kStates; ++s) {
        m.ps32Duration[s] = kFramesPerState;
        m.pu8Voicing[s] = (i % 3 != 0) ? (uint8_t)(1u << BET3_KIND_LOGF0) : 0;
        m.appMean[1][s] = mean.data();
        m.appPrec[1][s] = prec.data();
        for (TAMR_S32 k = 0; k < 3; ++k) {
          m.appMean[2][s][k] = mean[k];
          m.appPrec[2][s][k] = prec[k];
        }
      }
      m.s32Total = kStates * kFramesPerState;
      vs.utt.s32TotalFrames += m.s32Total;
    }
    const long before = heap.AllocCalls();
    state.ResumeTiming();
    tts_kx_bet3_FrameGrid(&vs);
    tts_kx_bet3_GenerateMsd(&vs);
    TAMR_S32 done = 0;
    while (done == 0 && tts_kx_ParamGenFrames(&vs, &data, &done) == 0) {
      benchmark::DoNotOptimize(vs.stream[1].out.ppPar);
    }
    state.PauseTiming();
    heapCalls += heap.AllocCalls() - before;
    frames += vs.utt.s32TotalFrames;
    tts_kx_DeInitVStream(&vs);
    state.ResumeTiming();
  }
  // Generation time per second of speech (shown as a time).
  state.counters["per_speech_s"] = benchmark::Counter(
      kSpeechSeconds * (double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["heap_calls_per_frame"] = frames > 0 ? (double)heapCalls / (double)frames : 0.0;
}
BENCHMARK(BM_ParamGen10s40Dims)->Unit(benchmark::kMillisecond);

}  // namespace
