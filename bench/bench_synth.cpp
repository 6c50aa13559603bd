// The concatenative synthesiser "synth/bet1" in WSOLA mode on one phrase of
// about 10 s over a generated voice font (tones and noise, 16 kHz and
// 22.05 kHz): real-time factor, time from the Process call to the first
// buffer at the output sink, and heap calls per block, per output sample
// and per marker (the output chain included: joins, time-scale and volume
// stages, the push into the streams).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "synth_env.h"
#include "test_heap.h"
#include "tools/vfnt_builder.h"

namespace {

struct Voice {
  std::string font;
  std::vector<std::pair<uint32_t, uint32_t>> halves;  // per label: left and right unit id
};

// 40 phones of 60 to 140 ms in 4 utterances, each opening and closing with
// a pause; units numbered as the voice-font builder numbers them.
Voice MakeVoice(unsigned rate) {
  std::vector<int16_t> samples;
  std::vector<kxtools::UselLabel> labels;
  uint32_t seed = 9;
  for (unsigned u = 0; u < 4; ++u) {
    for (unsigned p = 0; p < 12; ++p) {
      const bool pause = p == 0 || p == 11;
      const uint8_t phone = pause ? '#' : (uint8_t)('a' + (u * 10 + p) % 20);
      const uint32_t start = (uint32_t)samples.size();
      const unsigned n = rate * (60 + 8 * ((u + p) % 11)) / 1000;
      const double hz = 100 + 15 * (phone - 'a');
      for (unsigned i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = ((seed >> 16) & 1023) / 512.0 - 1.0;
        const double v = pause ? 40 * noise : (phone % 3 == 0 ? 6000 * noise : 8000 * std::sin(6.2832 * hz * i / rate));
        samples.push_back((int16_t)v);
      }
      labels.push_back(kxtools::UselLabel{u, phone, start, (uint32_t)samples.size()});
    }
  }
  kxtools::VfntVoiceOptions o;
  kxtools::VfntSpec spec;
  std::string error;
  if (!kxtools::VfntFromRecording(samples, rate, labels, o, &spec, &error)) std::abort();
  Voice v;
  v.font = kxtools::BuildVfnt(spec);
  for (const auto &l : labels) {
    const uint32_t at = kxtools::VfntTenths(l.start, rate);
    uint32_t left = 0, right = 0;
    for (uint32_t i = 0; i < spec.units.size(); ++i)
      if (spec.units[i].start == at) left = i;
    for (uint32_t i = 0; i < spec.units.size(); ++i)
      if (i != left && spec.units[i].start >= spec.units[left].start + spec.units[left].duration - 3 &&
          spec.units[i].start <= spec.units[left].start + spec.units[left].duration + 3)
        right = i;
    v.halves.push_back({left, right});
  }
  return v;
}

// About 10 s: 100 phonemes taken in runs of three from the recording (so
// that both joined runs and joins occur), a pause every 20, a marker per
// phoneme.
kxtest::UnitPhrase TenSeconds(const Voice &v) {
  kxtest::UnitPhrase p;
  p.state = 5;
  auto add = [&](unsigned label, bool pause) {
    p.phonemes += pause ? '#' : 'a';
    p.ids.push_back(v.halves[label].first);
    p.ids.push_back(v.halves[label].second);
    p.pauses.push_back(pause ? 150 : 0);
    p.markerCounts.push_back(1);
    MarkerT m{};
    m.type = MARKER_WORD;
    p.markers.push_back(m);
  };
  add(0, true);
  for (unsigned k = 0; k < 98; ++k) {
    const unsigned utt = (k / 3) % 4, inner = 1 + (k / 3 * 7 + k % 3) % 10;
    add(utt * 12 + inner, k % 20 == 19);
  }
  add(11, true);
  return p;
}

void BM_SynthPhrase(benchmark::State &state) {
  const unsigned rate = (unsigned)state.range(0);
  static Voice voices[2] = {MakeVoice(16000), MakeVoice(22050)};
  const Voice &voice = voices[rate == 16000 ? 0 : 1];
  const kxtest::UnitPhrase phrase = TenSeconds(voice);
  kxtest::TestHeap heap;
  kxtest::SynthEnv env(heap);
  if (env.Open(rate) != 0) std::abort();
  env.AddFont("tone", voice.font, rate);
  if (env.OpenSynth() != 0) std::abort();
  double audioSeconds = 0, firstBuffer = 0, heapCalls = 0, samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (env.Start() != 0 || env.Write(phrase) != 0) std::abort();
    const long calls = heap.AllocCalls();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (env.Process() != 0) std::abort();
    state.PauseTiming();
    firstBuffer += std::chrono::duration<double>(env.FirstBufferAt() - t0).count();
    heapCalls += (double)(heap.AllocCalls() - calls);
    const size_t n = env.TakeAudio().size();
    samples += (double)n;
    audioSeconds += (double)n / rate;
    env.TakeMarkers();
    state.ResumeTiming();
  }
  state.counters["audio_s"] = benchmark::Counter(audioSeconds / (double)state.iterations());
  state.counters["rtf"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["first_buffer_ms"] = benchmark::Counter(1000 * firstBuffer / (double)state.iterations());
  state.counters["heap_calls_per_block"] = benchmark::Counter(heapCalls / (double)state.iterations());
  state.counters["heap_calls_per_ksample"] = benchmark::Counter(1000 * heapCalls / samples);
}
BENCHMARK(BM_SynthPhrase)->Arg(16000)->Arg(22050)->Unit(benchmark::kMillisecond);

}  // namespace
