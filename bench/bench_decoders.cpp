// Speech decoders through the voice-font lookup: every unit of a ten-second
// 16 kHz font decoded with tts_kx_Lookup_Init / Decode / DeInit in buffers
// of 320 samples, the way the synthesiser reads units; vssq5 and sch1. And
// the polyphone unit lookup: every demi-unit of a font of hand-packed
// 1175mrf22 chunks loaded with 400 samples of context on each side, each
// decoded from its chunk's first frame.
// Counters: rtf (seconds of CPU per second of audio decoded) and
// heap_calls_per_range (allocations per unit decoded, 0 once open; the
// polyphone lookup allocates one work vector a unit).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "backend/waveform/decoders/rhelp2_lkp.h"
#include "backend/waveform/decoders/synth_lkp.h"
#include "poly_fixture.h"
#include "test_heap.h"
#include "tools/vfnt_builder.h"
#include "voice_env.h"

namespace {

constexpr unsigned kRate = 16000;

// Ten seconds of "speech": 100 phones of 100 ms (harmonic tones and
// noise), 10 utterances.
void Recording(std::vector<int16_t> *samples, std::vector<kxtools::UselLabel> *labels) {
  uint32_t seed = 36;
  double phase = 0;
  for (unsigned p = 0; p < 100; ++p) {
    const uint32_t start = (uint32_t)samples->size();
    const bool voiced = p % 3 != 2;
    const double f0 = 110 + 5 * (p % 7);
    for (unsigned i = 0; i < kRate / 10; ++i) {
      double s = 0;
      if (voiced) {
        phase += 2 * M_PI * f0 / kRate;
        for (int h = 1; h <= 10; ++h) s += 3000.0 * std::sin(h * phase) / h;
      } else {
        seed = seed * 1664525u + 1013904223u;
        s = (double)(int32_t)(seed >> 16 & 0x7fff) - 16384.0;
        s *= 0.2;
      }
      samples->push_back((int16_t)std::lround(s));
    }
    labels->push_back(kxtools::UselLabel{p / 10, (uint8_t)('a' + p % 20), start, (uint32_t)samples->size()});
  }
}

// Runs `unit(i)` (the samples it decoded) over every unit each iteration
// and sets the counters.
template <typename Unit>
void DecodeEveryUnit(benchmark::State &state, kxtest::TestHeap &heap, TAMR_U32 units, unsigned rate, Unit unit) {
  long calls = 0, ranges = 0;
  double seconds = 0;
  for (auto _ : state) {
    const long before = heap.AllocCalls();
    uint64_t decoded = 0;
    for (TAMR_U32 i = 0; i < units; ++i) {
      decoded += unit(i);
      ++ranges;
    }
    calls += heap.AllocCalls() - before;
    seconds = (double)decoded / rate;
  }
  state.counters["rtf"] = benchmark::Counter(
      seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["heap_calls_per_range"] = ranges ? (double)calls / (double)ranges : 0;
}

void BM_LookupDecode(benchmark::State &state, const std::string &coder) {
  std::vector<int16_t> samples;
  std::vector<kxtools::UselLabel> labels;
  Recording(&samples, &labels);
  kxtools::VfntVoiceOptions o;
  o.coder = coder;
  kxtools::VfntSpec spec;
  std::string error;
  if (!kxtools::VfntFromRecording(samples, kRate, labels, o, &spec, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env(heap, 3, nullptr, "", true);  // windows through the mapping functions
  env.Open();
  env.AddVoice("synth/bench", kxtools::BuildVfnt(spec));
  KxLookup *l = nullptr;
  if (tts_kx_Lookup_ObjOpen(env.Handle(), nullptr, "synth/bench", &l) != 0) {
    state.SkipWithError("open");
    return;
  }
  TAMR_U32 units = 0;
  tts_kx_Lookup_NrUnits(l, &units);
  std::vector<TAMR_S16> out(320);
  DecodeEveryUnit(state, heap, units, kRate, [&](TAMR_U32 i) {
    KxLookupUnitData u{};
    tts_kx_Lookup_GetUnitData(l, i, &u);
    TAMR_U32 left = u.u32Duration * kRate / 10000;
    uint64_t decoded = 0;
    tts_kx_Lookup_Init(l, u.u32Start * kRate / 10000, left);
    while (left > 0) {
      TAMR_U32 n = left < 320 ? left : 320;
      if (tts_kx_Lookup_Decode(l, &n, out.data()) != 0 || n == 0) break;
      benchmark::DoNotOptimize(out.data());
      left -= n;
      decoded += n;
    }
    tts_kx_Lookup_DeInit(l);
    return decoded;
  });
  tts_kx_Lookup_ObjClose(&l);
}
BENCHMARK_CAPTURE(BM_LookupDecode, vssq5, std::string("vssq5"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LookupDecode, sch1, std::string("sch1"))->Unit(benchmark::kMillisecond);

// Ten chunks of eight demi-units of 1000 samples (22050 Hz).
void BM_PolyphoneLoadUnitData(benchmark::State &state) {
  std::vector<kxtools::PolyVfntChunk> chunks;
  for (unsigned c = 0; c < 10; ++c) chunks.push_back(kxtest::polyfix::Chunk(std::vector<uint32_t>(8, 1000), c));
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env(heap, 3, nullptr, "", true);
  env.Open();
  env.AddVoice("synth/poly", kxtools::BuildPolyVfnt(kxtest::polyfix::Font(chunks)));
  KxRhelp2Lookup *l = nullptr;
  if (tts_kx_Rhelp2_Lookup_ObjOpen(env.Handle(), "synth/poly", &l) != 0) {
    state.SkipWithError("open");
    return;
  }
  TAMR_U32 units = 0;
  tts_kx_Rhelp2_Lookup_NrUnits(l, &units);
  std::vector<TAMR_S16> out(4000);
  DecodeEveryUnit(state, heap, units, 22050, [&](TAMR_U32 i) {
    TAMR_S32 lead = 400, tail = 400;
    TAMR_U32 n = 0;
    tts_kx_Rhelp2_LoadUnitData(l, i, &lead, &tail, &n, out.data(), (TAMR_U32)out.size());
    benchmark::DoNotOptimize(out.data());
    return (uint64_t)n;
  });
  tts_kx_Rhelp2_Lookup_ObjClose(&l);
}
BENCHMARK(BM_PolyphoneLoadUnitData)->Unit(benchmark::kMillisecond);

}  // namespace
