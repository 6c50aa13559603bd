// Statistical homograph disambiguation by the homograph component: a
// sentence of 20 characters with five ambiguous words (two readings of 中
// each), every one classified by a MaxEnt and an IGTree model. Counters:
// sentences per second and heap calls per sentence (the component's own).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_sentence.h"
#include "fe_env.h"
#include "frontend/tagging/hmogrph.h"
#include "test_heap.h"
#include "tools/hmgr_builder.h"

namespace {

kxtest::FeWord Reading(TAMR_U16 from, TAMR_U16 to, const char *phon, int priority) {
  kxtest::FeWord w;
  w.type = WORD_DCT;
  w.from = from;
  w.to = to;
  w.phon = phon;
  w.pos = "n";
  w.priority = priority;
  return w;
}

void BM_HmgrStatistical20Characters(benchmark::State &state) {
  std::vector<uint8_t> file;
  for (const auto &seed : kxtools::HmgrSeeds())
    if (seed.first == "both_models") file = seed.second;
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  env.files.Add("stathmogrph_enu_cjk", file.data(), file.size());
  if (env.OpenStandard("stathmogrph_4e2d\t\xE4\xB8\xAD\n", {{"fecfg", "cjk"}}) != 0) {
    state.SkipWithError("the surroundings do not open");
    return;
  }
  const void *table = nullptr;
  KX_HSAFE h{};
  if (tts_kx_fe_hmogrph_GetInterface(1, &table) != 0 ||
      static_cast<const IFeHmogrph *>(table)->pfObjOpen(KX_HSAFE{}, env.Handle(), &h) != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  const IFeHmogrph *t = static_cast<const IFeHmogrph *>(table);
  // Five times 要中心人: 要, 中 (zhong1 or zhong4), 心, 人.
  std::string text;
  std::vector<kxtest::FeWord> words;
  const char *chars[] = {"\xE8\xA6\x81", "\xE4\xB8\xAD", "\xE5\xBF\x83", "\xE4\xBA\xBA"};
  const char *phons[] = {"yao4", "zhong1", "xin1", "ren2"};
  for (int i = 0; i < 20; ++i) {
    const TAMR_U16 from = (TAMR_U16)text.size();
    text += chars[i % 4];
    words.push_back(Reading(from, (TAMR_U16)text.size(), phons[i % 4], 1));
    if (i % 4 == 1) words.push_back(Reading(from, (TAMR_U16)text.size(), "zhong4", 2));
  }
  kxbench::RunSentences(
      state, heap, [&]() { return env.NewSentence(text) != 0 || env.AddWords(words) != 0 ? 1 : 0; },
      [&]() {
        TAMR_U32 result = 0;
        return t->pfProcess(h, env.Db(), &result);
      },
      "disambiguation failed");
  t->pfObjClose(h);
}
BENCHMARK(BM_HmgrStatistical20Characters);

}  // namespace
