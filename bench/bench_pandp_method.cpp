// The whole PandP method on a 30-word sentence of six chunks: the sentence
// build, the prosodic structure with its boundary loop, prominence and the
// write-back into the database, over 200 general rules, 100 POS weight
// rules and a prominence list. Counters: sentences per second and heap
// calls per sentence (the sentence is written anew, untimed, each round).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/prosody/pandp_phrasing.h"
#include "test_heap.h"
#include "tools/rulefile_builder_pandp.h"

namespace {

// Fills an in-memory rule file, loads it once through the normal reader, and then takes one
// PandPData through the four stages in each round: sentence data, prosodic structure, prominence,
// write-back. Each stage works on what the earlier ones left in d, so their order is fixed. The
// rules in d.rules live across all rounds, while the sentence and the structure are released at
// the end of each.
void BM_PandPMethod30Words300Rules(benchmark::State &state) {
  kxtools::PandPFile f;
  std::string error;
  bool ok = true;
  for (int k = 0; k < 30; ++k) ok = ok && f.builder.Regex("r" + std::to_string(k), "^T" + std::to_string(k) + "$", &error);
  ok = ok && f.builder.Regex("np", "^NP", &error);
  // Together with the np rule pushed after the loop this makes 200 general rules. Their patterns,
  // such as ^T7$, cannot match the tag NN that the words carry.
  for (int i = 0; i < 199 && ok; ++i) {
    kxtools::PandPNumRuleSpec r;
    ok = f.Rule(" | POS=r" + std::to_string(i % 30) + " | ", &r.rule, &error);
    r.value = {1, 5};
    f.pandp.genr.push_back(r);
  }
  kxtools::PandPNumRuleSpec np;
  ok = ok && f.Rule(" | PHR=np | ", &np.rule, &error);
  np.value = {3, 0};
  f.pandp.genr.push_back(np);
  f.pandp.hasPwgt = true;
  for (int i = 0; i < 100; ++i)
    f.pandp.posWeights.push_back({{f.Def("POS"), (uint16_t)(i % 30), 0}, {0, 5}});
  f.pandp.hasProm = true;
  f.pandp.promPos = {f.builder.String("NN")};
  f.pandp.paud = {{f.builder.String("normal"), {200, 0}}};
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  PandPData d{};
  if (!ok || env.OpenStandard() != 0) {
    state.SkipWithError("the rule file or the surroundings do not build");
    return;
  }
  env.files.Add("pandp/enu/anna", f.Write());
  d.rsrc = env.Record();
  // The order matters: Init needs the handle that ObjOpen stores, and the rules are read last into
  // the same d.rules.
  if (tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &d.rules.hPcre) != 0 || tts_kx_tamrek_pcre_Init(d.rules.hPcre, 30, 50) != 0 ||
      tts_kx_readPandPRules(env.Handle(), env.Record(), &d.rules) != 0) {
    state.SkipWithError("the rules do not load");
    return;
  }
  std::string text;
  std::vector<kxtest::FeWord> words;
  for (int i = 0; i < 30; ++i) {
    if (i) text += ' ';
    const std::string w = "word" + std::to_string(i);
    kxtest::FeWord x;
    x.type = WORD_DCT;
    // The space is already appended, so spans leave it out: word0 is 0 to 5 and word1 is 6 to 11.
    x.from = (TAMR_U16)text.size();
    x.to = (TAMR_U16)(text.size() + w.size());
    x.pos = "NN";
    x.hasPos = true;
    x.phon = "a.b";
    x.hasPhon = true;
    x.nlu = i % 5 == 0 ? "PHR:B-NP" : "PHR:I-NP";
    x.hasNlu = true;
    words.push_back(x);
    text += w;
  }
  long calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The last stage writes into the database, so a reused sentence would carry the previous
    // round's results.
    const bool fresh = env.NewSentence(text) == 0 && env.AddWords(words) == 0;
    state.ResumeTiming();
    const long before = heap.AllocCalls();
    // A failed rebuild gives 1, which skips every stage but still reaches the two frees.
    TAMR_ERROR e = fresh ? tts_kx_getSentenceData(nullptr, env.Ld(), env.Db(), &d, nullptr) : 1;
    if (e == 0) e = tts_kx_getProsodicStructure(&d);
    if (e == 0) e = tts_kx_getProminence(&d);
    if (e == 0) e = tts_kx_updateLingdb(env.Ld(), env.Db(), &d);
    tts_kx_freeSentenceData(&d);
    tts_kx_freeProsodicStructure(&d);
    calls += heap.AllocCalls() - before;
    if (e != 0) {
      state.SkipWithError("the method failed");
      break;
    }
  }
  tts_kx_freePandPRules(&d.rules);
  const double done = (double)state.iterations();
  state.counters["sentences/s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
  state.counters["heap_calls/sentence"] = done > 0 ? (double)calls / done : 0;
}
BENCHMARK(BM_PandPMethod30Words300Rules);

}  // namespace
