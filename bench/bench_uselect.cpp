// Unit search over a synthetic voice of about 100,000 half-phone units
// (recorded as chained utterances of random phones, with pitch, duration
// and both phone contexts as preselection features): time per 30-position
// phrase with 40 candidates per half-phone, and heap calls per phrase once
// the search memory is sized; the component over the same voice per input;
// a voice of 30,000 units with and without an extra-successor list for
// every unit (the list is indexed at load: the two should cost about the
// same).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "backend/unitselection/uselect.h"
#include "backend/unitselection/uselect_search.h"
#include "test_heap.h"
#include "tools/usel_builder.h"
#include "unitstream_env.h"
#include "voice_env.h"

namespace {

constexpr const char *kPhones = "#abdefiklmnostu";

// `nonSuccessor`: the non-successor cost that extra successors reduce;
// `extraSuccessors`: two of them for every unit.
kxtools::UselVoiceSpec SyntheticVoice(size_t units, bool nonSuccessor = false, bool extraSuccessors = false) {
  kxtools::UselVoiceSpec spec = kxtools::UselMinimalVoice();
  spec.alphabet = kPhones;
  spec.voicing = "-vvvvvv-vvvv-vv";
  spec.consonantVowel = "-V--VV----VV-V-";
  spec.plosive = "--pp-----------";
  spec.safe = "S-------------S";
  spec.sonorant = "-S--SS--SSSS-SS";
  spec.vbop[13] = 40;
  spec.vbop[19] = spec.vbop[20] = 30;
  spec.pref = {kxtools::UselPreselSpec{26, 0, 100, 255, 0, 0, 8}, kxtools::UselPreselSpec{27, 0, 100, 255, 1, 0, 8},
               kxtools::UselPreselSpec{5, 0, 40, 255, 2, 0, 8}, kxtools::UselPreselSpec{6, 0, 20, 255, 3, 0, 8}};
  std::mt19937 random(7);
  const std::string phones = kPhones;
  std::vector<kxtools::UselUnitSpec> list;
  while (list.size() < units) {
    std::string u = "#";
    for (int k = 0; k < 20; ++k) u += phones[1 + random() % (phones.size() - 1)];
    u += "#";
    const int32_t start = (int32_t)list.size();
    for (size_t i = 0; i < u.size(); ++i) {
      for (int half = 0; half < 2; ++half) {
        kxtools::UselUnitSpec x;
        const int32_t self = (int32_t)list.size();
        x.phone = (uint8_t)u[i];
        x.right = half == 1;
        x.previous = self == start ? -1 : self - 1;
        x.next = self + 1 < start + (int32_t)(2 * u.size()) ? self + 1 : -1;
        const char left = i == 0 ? '#' : u[i - 1], right = i + 1 < u.size() ? u[i + 1] : '#';
        const char pitch = (char)(u[i] == '#' ? 0 : 100 + random() % 40);
        x.features = std::string{left, right, pitch, (char)(60 + random() % 60)};
        x.record = std::string{pitch, pitch, (char)(random() % 128), (char)(random() % 128)};
        list.push_back(x);
      }
    }
  }
  kxtools::UselLayOutUnits(spec, list);
  if (nonSuccessor) {
    spec.vbop[30] = 500;
    spec.vbop[33] = spec.vbop[34] = 50;
  }
  if (extraSuccessors) {
    // Two extra successors for every laid-out unit.
    const uint32_t n = (uint32_t)list.size();
    for (uint32_t u = 0; u < n; ++u) {
      uint32_t a = (u + 7) % n, b = (u + 13) % n;
      if (a > b) std::swap(a, b);
      spec.xtnu.insert(spec.xtnu.end(), {u, 2, a, b});
    }
  }
  return spec;
}

struct Bench {
  kxtest::TestHeap heap;
  kxtest::UnitStreamEnv env{heap, 0};
  UselVoiceList voices{};
  UselVoicePart *parts[1]{};
  TAMR_U32 offsets[1]{};
  UselSearch s{};
  std::vector<FeatVectorRecord> records;
  std::vector<TAMR_S32> ids;
  std::vector<TAMR_U16> pitch, factors;

  explicit Bench(size_t units = 100000, bool nonSuccessor = false, bool extraSuccessors = false) {
    if (env.Open() != 0) std::abort();
    env.UseVoice("synthetic", kxtools::BuildUsel(SyntheticVoice(units, nonSuccessor, extraSuccessors)));
    const UselVoice *v = env.Voice();
    if (v == nullptr) std::abort();
    voices.pVoice = const_cast<UselVoice *>(v);
    parts[0] = const_cast<UselVoicePart *>(&v->Part);
    voices.ppParts = parts;
    voices.pu32Offsets = offsets;
    voices.u32Parts = 1;
    tts_kx_uselect_SearchInit(&s, env.Record()->pHeap, env.Record()->pLog, &voices);
    s.useTriCache = false;
    if (tts_kx_uselect_SearchAlloc(&s, 40) != 0) std::abort();
    // A phrase of 30 positions between pauses, with pitch and duration
    // targets.
    std::mt19937 random(11);
    const std::string phones = kPhones;
    std::string phrase = "#";
    while (phrase.size() < 29) phrase += phones[1 + random() % (phones.size() - 1)];
    phrase += "#";
    records = kxtest::UselTargets(v, phrase);
    for (FeatVectorRecord &r : records) {
      FeatVectorByte(r, 22) = (uint8_t)(100 + random() % 40);
      FeatVectorByte(r, 23) = 10;
      FeatVectorByte(r, 24) = (uint8_t)(60 + random() % 60);
      FeatVectorByte(r, 25) = 10;
    }
    ids.assign(2 * records.size(), -1);
    pitch.assign(4 * records.size(), 0);
    factors.assign(4 * records.size(), 0);
    s.pRecords = records.data();
    s.s32Phonemes = (TAMR_S32)records.size();
    s.ps32Ids = ids.data();
    s.pu16Pitch = pitch.data();
  }
  ~Bench() { tts_kx_uselect_SearchFree(&s); }
};

void SearchPhrase(benchmark::State &state, Bench &b) {
  const TAMR_S32 last = (TAMR_S32)b.records.size() - 1;
  // The first phrase sizes the tables.
  if (tts_kx_uselect_ProcessUnitSelector(&b.s, 0, last) != 0) std::abort();
  long calls = 0;
  for (auto _ : state) {
    const long before = b.heap.AllocCalls();
    if (tts_kx_uselect_ProcessUnitSelector(&b.s, 0, last) != 0) state.SkipWithError("search failed");
    if (tts_kx_uselect_PitchFactors(&b.s, 0, last, b.factors.data()) != 0) state.SkipWithError("factors failed");
    calls += b.heap.AllocCalls() - before;
    benchmark::DoNotOptimize(b.ids.data());
  }
  state.counters["units"] = (double)b.parts[0]->u32UnitCount;
  state.counters["heap calls/phrase"] = (double)calls / (double)state.iterations();
  state.counters["phrases/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SearchPhrase(benchmark::State &state) {
  Bench b;
  SearchPhrase(state, b);
}
BENCHMARK(BM_SearchPhrase)->Unit(benchmark::kMillisecond);

// With the non-successor cost; argument 1: every unit has an
// extra-successor list.
void BM_SearchPhrase30k(benchmark::State &state) {
  Bench b(30000, true, state.range(0) != 0);
  SearchPhrase(state, b);
}
BENCHMARK(BM_SearchPhrase30k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The component over the same voice, 40 candidates: one 30-position input
// per call (records copied in, the search, the pitch factors and the six
// unit streams), heap calls per input.
void BM_ComponentPhrase(benchmark::State &state) {
  Bench b;
  const void *table = nullptr;
  tts_kx_uselect_GetInterface(1, &table);
  const auto *t = static_cast<const IUselect *>(table);
  KX_HSAFE obj{};
  if (b.env.env.SetParam("uselectmaxcandspruning", "40") != 0 || b.env.env.SetParam("minphrase", "0") != 0 ||
      t->pipe.pfObjOpen(KX_HSAFE{}, b.env.Handle(), &obj) != 0 || b.env.StartSet() != 0 ||
      t->pipe.pfProcessStart(obj, b.env.set) != 0 || b.env.OpenReaders() != 0)
    std::abort();
  long calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (b.env.WriteRecords(b.records) != 0) std::abort();
    state.ResumeTiming();
    const long before = b.heap.AllocCalls();
    TAMR_U32 result = 0;
    if (t->pipe.pfProcess(obj, KX_HSAFE{}, &result) != 0 || result != KX_RESULTS_FULL)
      state.SkipWithError("process failed");
    calls += b.heap.AllocCalls() - before;
    state.PauseTiming();
    b.env.TakePhrases();
    state.ResumeTiming();
  }
  state.counters["heap calls/input"] = (double)calls / (double)state.iterations();
  t->pipe.pfProcessEnd(obj);
  b.env.EndSet();
  t->pipe.pfObjClose(obj);
}
BENCHMARK(BM_ComponentPhrase)->Unit(benchmark::kMillisecond);

}  // namespace
