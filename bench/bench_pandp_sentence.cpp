// The PandP sentence build: a 30-word sentence with NLU chunk labels copied
// out of the linguistic database, PHR repair, then 300 retagging and 100
// subtagging rules (none firing, so every rule runs its pattern), phrase
// types and phrase lists. Counters: sentences per second and heap calls
// per sentence.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/prosody/pandp_sentence.h"
#include "test_heap.h"
#include "tools/rulefile_builder_pandp.h"

namespace {

// Loads a rule file once, writes one sentence into the linguistic database once, and then
// repeatedly copies that sentence into d and releases it. Nothing here writes results back to the
// database, so the same stored sentence serves every round. The rules stay in d.rules throughout
// and are released after the loop.
void BM_PandPSentence30Words400Rules(benchmark::State &state) {
  kxtools::PandPFile f;
  std::string error;
  bool ok = true;
  for (int k = 0; k < 30; ++k) ok = ok && f.builder.Regex("r" + std::to_string(k), "^T" + std::to_string(k) + "$", &error);
  // This pattern fits a plain word such as word12, so ORT=w is not what stops a retagging rule;
  // the POS pattern, for example ^T12$, cannot match NN.
  ok = ok && f.builder.Regex("w", "^[a-z]+[0-9]*$", &error);
  for (int i = 0; i < 300 && ok; ++i)
    ok = f.builder.Rule("RTAG", "X" + std::to_string(i) + " | | ORT=w POS=r" + std::to_string(i % 30) + " | ", &error);
  for (int i = 0; i < 100 && ok; ++i)
    ok = f.builder.Rule("STAG", "Y" + std::to_string(i) + " | | POS=r" + std::to_string(i % 30) + " | ", &error);
  kxtools::RuleSpec q;
  ok = ok && f.Rule(" | ORT=r1 | ", &q, &error);
  f.pandp.hasPhrt = true;
  f.pandp.phraseTypes = {{f.builder.String("Q"), {q}}, {f.builder.String("D"), {}}};
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  PandPData d{};
  if (!ok || env.OpenStandard() != 0) {
    state.SkipWithError("the rule file or the surroundings do not build");
    return;
  }
  env.files.Add("pandp/enu/anna", f.Write());
  d.rsrc = env.Record();
  if (tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &d.rules.hPcre) != 0 || tts_kx_tamrek_pcre_Init(d.rules.hPcre, 30, 50) != 0 ||
      tts_kx_readPandPRules(env.Handle(), env.Record(), &d.rules) != 0) {
    state.SkipWithError("the rules do not load");
    return;
  }
  std::string text;
  std::vector<kxtest::FeWord> words;
  for (int i = 0; i < 30; ++i) {
    if (i) text += ' ';
    // Words 6, 13, 20 and 27 carry a comma inside their own span: "word6," runs from 36 to 42.
    const std::string w = "word" + std::to_string(i) + (i % 7 == 6 ? "," : "");
    kxtest::FeWord x;
    x.type = WORD_DCT;
    x.from = (TAMR_U16)text.size();
    x.to = (TAMR_U16)(text.size() + w.size());
    x.pos = "NN";
    x.hasPos = true;
    x.phon = "a.b";
    x.hasPhon = true;
    // Only words 0, 5, 10 and so on get a label; the four after each are left without one, which
    // gives the PHR repair gaps to deal with.
    if (i % 5 == 0) {
      x.nlu = "PHR:B-NP";
      x.hasNlu = true;
    }
    words.push_back(x);
    text += w;
  }
  if (env.NewSentence(text) != 0 || env.AddWords(words) != 0) {
    state.SkipWithError("the sentence does not build");
    return;
  }
  long calls = 0;
  for (auto _ : state) {
    const long before = heap.AllocCalls();
    // The word count is checked too, so a build that reports success but drops words cannot pass
    // as a fast one.
    if (tts_kx_getSentenceData(nullptr, env.Ld(), env.Db(), &d, nullptr) != 0 || d.sent.numWords != 30) {
      state.SkipWithError("the build failed");
      break;
    }
    tts_kx_freeSentenceData(&d);
    calls += heap.AllocCalls() - before;
  }
  // A break leaves that round's sentence unreleased, so it is freed here; after a normal finish
  // the loop has already released it.
  tts_kx_freeSentenceData(&d);
  tts_kx_freePandPRules(&d.rules);
  const double done = (double)state.iterations();
  state.counters["sentences/s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
  state.counters["heap_calls/sentence"] = done > 0 ? (double)calls / done : 0;
}
BENCHMARK(BM_PandPSentence30Words400Rules);

}  // namespace
