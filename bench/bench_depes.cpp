// Rewrite-grammar throughput: a module of 300 rules (literals, sets,
// lists, repetitions and contexts, simple and block types, two layers) over
// 1,000 characters of generated words. The counter heap_calls_per_run
// counts the heap calls of one module run; matching makes none.
// changed_chars tells how much of the text the rules rewrote.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "depes_env.h"
#include "frontend/rules/depes.h"
#include "test_heap.h"
#include "tools/depes_builder.h"

namespace {

using kxtools::DepesGrammarBuilder;

std::string Grammar() {
  DepesGrammarBuilder b(2);
  b.SetA("aeiou");
  b.SetA("bcdfghjklmnpqrstvwxyz");
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  uint32_t g1 = b.Gram(), g2 = b.Gram();
  int rules = 0;
  // Bigram rules with contexts: rarely applying, mostly rejected by the
  // first-character test, the prefilter or the contexts.
  for (size_t i = 0; i < letters.size() && rules < 200; ++i) {
    for (size_t j = 0; j < letters.size() && rules < 200; j += 3) {
      std::string m = "\"" + letters.substr(i, 1) + letters.substr(j, 1) + "\"";
      auto &r = b.Rule(g1, (rules % 3 == 0) ? 1 : 5, m.c_str(), (rules % 2) ? "A1" : "", "A2 ?(A1) !=\"q\"",
                       "\"" + std::string(1, (char)('A' + i)) + std::string(1, letters[j]) + "\"");
      r.required1 = (uint8_t)letters[i];
      r.required2 = (uint8_t)letters[j];
      ++rules;
    }
  }
  // Set, list and repetition rules writing both layers.
  for (int k = 0; k < 60; ++k, ++rules) {
    std::string left = k % 2 ? "*[A2]{1,3} (\"x\" ; \"y\" ; #31)" : "[A1]{0,2} \"z\"";
    b.Rule(g2, 5, "A1 A1", left.c_str(), "", "\"V\" @2 \"v\"");
  }
  // Blocks of four rules.
  for (int k = 0; k < 10; ++k) {
    for (int q = 0; q < 4; ++q, ++rules) {
      std::string m = "\"" + letters.substr((size_t)(k * 2 + q) % 26, 1) + "\" *{1,4}A2";
      auto &r = b.Rule(g2, 13, m.c_str(), "", "#31", "\"_\"");
      if (q == 0) {
        r.blockSize = 3;
        r.skipCount = 3;
      }
    }
  }
  b.Module("main", {(uint8_t)g1, (uint8_t)g2});
  benchmark::DoNotOptimize(rules);
  return kxtools::DepesFile(b.Section());
}

std::string Text(size_t n) {
  std::mt19937 rng(7);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  std::string t;
  while (t.size() < n) {
    size_t word = 2 + rng() % 8;
    for (size_t i = 0; i < word && t.size() < n; ++i) t.push_back(letters[rng() % letters.size()]);
    if (t.size() < n) t.push_back(' ');
  }
  return t;
}

void BM_DepesModule(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::DepesEnv env(heap, 0);
  if (env.Open() != 0) {
    state.SkipWithError("environment");
    return;
  }
  env.files.Add("depes/eng", Grammar());
  KX_HSAFE h{};
  if (tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, env.Handle(), &h) != 0) {
    state.SkipWithError("open");
    return;
  }
  const std::string text = Text(1000);
  long calls = 0, runs = 0;
  for (auto _ : state) {
    tts_kx_fe_depes_SetLayerUtf8(h, 0, text.data(), (TAMR_U32)text.size());
    const long before = heap.AllocCalls() + heap.FreeCalls();
    TAMR_ERROR e = tts_kx_fe_depes_ExecModule(h, "main");
    calls += heap.AllocCalls() + heap.FreeCalls() - before;
    ++runs;
    if (e != 0) {
      state.SkipWithError("run");
      break;
    }
  }
  // How much the module rewrote, to show the rules do apply.
  char *out = nullptr;
  TAMR_S16 n = 0;
  tts_kx_fe_depes_GetLayerUtf8(h, 0, &out, &n);
  long changed = 0;
  for (TAMR_S16 i = 0; i < n && (size_t)i < text.size(); ++i) changed += out[i] != text[(size_t)i];
  state.counters["changed_chars"] = (double)changed;
  state.counters["heap_calls_per_run"] = runs ? (double)calls / (double)runs : 0;
  state.counters["chars_per_second"] = benchmark::Counter((double)text.size(), benchmark::Counter::kIsIterationInvariantRate);
  tts_kx_fe_depes_ObjClose(h);
}
BENCHMARK(BM_DepesModule)->Unit(benchmark::kMicrosecond);

}  // namespace
