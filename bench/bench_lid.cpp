// Language identification over the demo's models: 10 KB of English and
// German sentences (the held-out sentences the trainer listed, alternating)
// split into script segments and scored through the dictionary service.
// Counters: characters per second and dictionary lookups per word.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "frontend/wordparsers/lid.h"
#include "lid_env.h"
#include "test_heap.h"
#include "tools/source_text.h"

namespace {

// About `bytes` of text: English and German lines in turn, one span.
std::string MixedText(const std::string &heldout, size_t bytes) {
  std::istringstream lines(heldout);
  std::string line, en, de;
  std::vector<std::string> english, german;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    (line.compare(0, tab, "enx") == 0 ? english : german).push_back(line.substr(tab + 1) + ". ");
  }
  std::string text;
  for (size_t i = 0; text.size() < bytes && !english.empty() && !german.empty(); ++i) {
    text += (i % 2 == 0 ? english[i / 2 % english.size()] : german[i / 2 % german.size()]);
  }
  return text;
}

void BM_LidIdentifyMixed(benchmark::State &state) {
  std::string image, heldout;
  if (!kxtools::ReadWholeFile(std::string(KX_DEMO_DIR) + "/common/lid.dat", &image) ||
      !kxtools::ReadWholeFile(KX_DEMO_LID_HELDOUT, &heldout)) {
    state.SkipWithError("the demo's lid data is missing: build kx_demo first");
    return;
  }
  const std::string text = MixedText(heldout, 10 * 1024);
  kxtest::TestHeap heap;
  kxtest::LidEnv env(heap, 0);
  env.SetSources("", "");
  env.SetCommonImage(image);
  TAMR_U32 enabled = 0;
  if (env.Open({{"mlset", "enu,ged"}}) != 0 || env.OpenModels(&enabled) != 0 || enabled == 0 ||
      tts_kx_lid_ChooseModelSet(&env.o) != 0) {
    state.SkipWithError("the models do not load");
    return;
  }
  size_t words = 0, lookups = 0;
  for (auto _ : state) {
    env.ResetLookups();
    if (tts_kx_lid_Identify(&env.o, text.data(), static_cast<TAMR_U32>(text.size())) != 0) {
      state.SkipWithError("identification failed");
      return;
    }
    for (TAMR_U32 i = 0; i < env.o.u16SegmentCount; ++i) words += env.o.pSegments[i].stats.u16Words;
    lookups += env.lookups.size();
  }
  state.counters["chars_per_second"] =
      benchmark::Counter(static_cast<double>(text.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["lookups_per_word"] = words != 0 ? static_cast<double>(lookups) / static_cast<double>(words) : 0;
  state.counters["words"] = static_cast<double>(words) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LidIdentifyMixed)->Unit(benchmark::kMillisecond);

}  // namespace
