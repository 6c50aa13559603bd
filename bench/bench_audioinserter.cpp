// The audio inserter per second of 22050 Hz audio: passing audio and
// markers through in buffers of 1024 samples, and the same second with a
// chime inserted (fetch, volume and the time-scaler at 100 %). Counters:
// rtf (seconds of CPU per second of audio) and heap_calls_per_buffer once
// running.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio_env.h"
#include "backend/waveform/audioinsertion/audioinserter.h"
#include "streams/marker.h"
#include "test_heap.h"
#include "tools/audiofile_writer.h"

namespace {

constexpr TAMR_U32 kRate = 22050;
constexpr TAMR_U32 kBuffer = 1024;

// A request's streams around the inserter: plain writers at position 0
// (they drop what every reader consumed), readers at position 2.
struct Request {
  kxtest::AudioEnv &env;
  const ISynthStream *ss;
  KX_HSAFE set{}, audioIn{}, markersIn{}, audioOut{}, markersOut{};

  explicit Request(kxtest::AudioEnv &e) : env(e), ss(e.env.Ss()) {
    ss->ObjOpen(KX_HSAFE{}, env.env.Handle(), &set);
    const std::string audio = kxtest::AudioEnv::AudioType(kRate);
    ss->StreamOpen(set, 1, audio.c_str(), nullptr, KX_SYNTHSTREAM_WRITE, &audioIn);
    ss->StreamOpen(set, 1, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_WRITE, &markersIn);
    ss->SetPipelinePos(set, 1);
    env.env.Table(0)->pfProcessStart(env.env.Object(0), set);
    ss->SetPipelinePos(set, 2);
    ss->StreamOpen(set, 1, audio.c_str(), nullptr, KX_SYNTHSTREAM_READ, &audioOut);
    ss->StreamOpen(set, 1, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &markersOut);
  }
  ~Request() {
    env.env.Table(0)->pfProcessEnd(env.env.Object(0));
    for (KX_HSAFE h : {audioIn, markersIn, audioOut, markersOut})
      if (h.pHandleData != nullptr) ss->StreamClose(h);
    ss->ObjClose(set);
  }
  // One buffer of audio with one marker; runs the inserter on it and
  // drains its outputs.
  long Buffer(const TAMR_S16 *samples, TAMR_U32 n, const MarkerT &marker) {
    ss->Write(markersIn, &marker, sizeof marker);
    ss->Write(audioIn, samples, n * 2);
    long out = 0;
    for (int i = 0; i < 100; ++i) {
      TAMR_U32 result = 0;
      if (env.env.Table(0)->pfProcess(env.env.Object(0), KX_HSAFE{}, &result) != 0) break;
      out += Drain();
      if (result != KX_RESULTS_PARTIAL) break;
    }
    return out;
  }
  long Drain() {
    void *p = nullptr;
    TAMR_U32 bytes = 0;
    ss->ReadDirectStart(audioOut, &p, &bytes);
    benchmark::DoNotOptimize(p);
    ss->ReadDirectEnd(audioOut, bytes);
    TAMR_U32 markerBytes = 0;
    ss->ReadDirectStart(markersOut, &p, &markerBytes);
    ss->ReadDirectEnd(markersOut, markerBytes);
    return bytes / 2;
  }
};

void Run(benchmark::State &state, bool insert) {
  kxtest::TestHeap heap;
  kxtest::AudioEnv env(heap, 0);
  env.Open(kRate);
  env.files.Add("chime.wav", kxtools::WavPcm16(kxtools::Chime(kRate), kRate));
  env.env.AddComponent(&tts_kx_audioinserter_GetInterface);
  const std::vector<int16_t> second = kxtools::Tone(150.0, kRate, kRate, 6000.0);
  char uri[] = "chime.wav";
  long calls = 0, buffers = 0;
  {
    // One request over every iteration, so that its streams keep their
    // working size; the first second warms them up.
    Request r(env);
    TAMR_U32 at = 0;
    auto second_ = [&](bool count) {
      const long before = heap.AllocCalls();
      long out = 0;
      for (TAMR_U32 pos = 0; pos < kRate; pos += kBuffer) {
        MarkerT m{};
        m.type = MARKER_WORD;
        m.curPos = m.refPos = at + pos;
        if (insert && pos == 10 * kBuffer) {
          m.type = MARKER_INSERT_AUDIO;
          m.arg.str = uri;
        }
        out += r.Buffer(second.data() + pos, std::min(kBuffer, kRate - pos), m);
        if (count) ++buffers;
      }
      at += kRate;
      if (count) calls += heap.AllocCalls() - before;
      benchmark::DoNotOptimize(out);
    };
    second_(false);
    for (auto _ : state) second_(true);
  }
  state.counters["rtf"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["heap_calls_per_buffer"] = buffers ? (double)calls / (double)buffers : 0;
  env.Close();
}

void BM_AudioInserterPassThrough(benchmark::State &state) { Run(state, false); }
BENCHMARK(BM_AudioInserterPassThrough)->Unit(benchmark::kMicrosecond);

void BM_AudioInserterWithInsertion(benchmark::State &state) { Run(state, true); }
BENCHMARK(BM_AudioInserterWithInsertion)->Unit(benchmark::kMicrosecond);

}  // namespace
