// fe/fe_prmfx on a 30-word sentence of three phrases: the consistency
// repair, the 23 features of every word and the model's prediction with the
// consistency pass of mode 2 over a model testing six features. Counters:
// sentences per second and heap calls per sentence (the sentence is written
// anew, untimed, each round).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/prosody/fe_prmfx.h"
#include "test_heap.h"
#include "tools/igtree_build.h"

namespace {

void BM_PrmFx30Words(benchmark::State &state) {
  kxtools::IgtreeRows in;
  // Each row below gives its seven values in this order. The order list names the first six as
  // tests, which leaves prm as the value to predict.
  in.names = {"accentable", "pos_current_word", "position", "phrase_length", "word_length", "prm_previous_word",
              "prm"};
  in.order = {0, 1, 2, 3, 4, 5};
  in.version = "5.0.0";
  in.params = {{"accentable_pos", " NN VB JJ "}, {"consistency_check", "prm2"}};
  const char *acc[] = {"A", "L", "F"};
  const char *pos[] = {"NN", "VB", "JJ", "DT"};
  // Makes 3 * 4 * 4 = 48 rows. The outcome depends on the accent alone, "2" for "L" and "1"
  // otherwise: a = 1, p = 2, q = 3 gives L, JJ, 3, 1, 0, 1 and 2.
  for (int a = 0; a < 3; ++a)
    for (int p = 0; p < 4; ++p)
      for (int q = 0; q < 4; ++q)
        in.rows.push_back({acc[a], pos[p], std::to_string(q), "1", "0", q % 2 ? "1" : "0", a == 1 ? "2" : "1"});
  std::vector<uint8_t> model;
  std::string error;
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  if (!kxtools::BuildIgtree(in, &model, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The model has to be among the files before the component opens.
  env.files.Add("igtree", std::string(model.begin(), model.end()));
  const void *t = nullptr;
  KX_HSAFE cls{}, obj{};
  if (env.OpenStandard("", {{"prmigactive", "1"}}) != 0 || tts_kx_fe_prmfx_GetInterface(1, &t) != 0) {
    state.SkipWithError("the surroundings do not open");
    return;
  }
  const IPrmFx *table = static_cast<const IPrmFx *>(t);
  // The object is opened from the class, so the two are closed in the reverse order at the end.
  if (table->pfClassOpen(env.Handle(), &cls) != 0 || table->pfObjOpen(cls, env.Handle(), &obj) != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  std::string text;
  std::vector<kxtest::FeWord> words;
  for (int i = 0; i < 30; ++i) {
    // The blank goes in before any offset is taken, so from is the word's first byte: word10 spans
    // 60 to 66.
    if (i) text += ' ';
    const std::string w = "word" + std::to_string(i);
    // Words 0, 10 and 20 are each preceded by an empty phrase record (from equals to) at the
    // word's own offset.
    if (i % 10 == 0) {
      kxtest::FeWord phrase;
      phrase.type = WORD_PHRASE;
      phrase.from = (TAMR_U16)text.size();
      phrase.to = phrase.from;
      phrase.tntag = "P";
      phrase.hasTag = true;
      phrase.priority = 1;
      words.push_back(phrase);
    }
    kxtest::FeWord x;
    x.type = WORD_DCT;
    x.from = (TAMR_U16)text.size();
    x.to = (TAMR_U16)(text.size() + w.size());
    x.pos = pos[i % 4];
    x.hasPos = true;
    x.phon = "a.b.c";
    x.hasPhon = true;
    // Word 5, for example, gets "POS:VB;PHR:B-NP", as every fifth word begins a new noun phrase.
    x.nlu = std::string("POS:") + pos[i % 4] + ";PHR:" + (i % 5 == 0 ? "B-NP" : "I-NP");
    x.hasNlu = true;
    x.prm = "1";
    words.push_back(x);
    text += w;
  }
  long calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool fresh = env.NewSentence(text) == 0 && env.AddWords(words) == 0;
    state.ResumeTiming();
    // Read after the sentence is written, so the set-up's heap calls stay out of the count.
    const long before = heap.AllocCalls();
    TAMR_U32 result = 0;
    // A sentence that could not be written counts as an error without running the component.
    const TAMR_ERROR e = fresh ? table->pfProcess(obj, env.Db(), &result) : 1;
    calls += heap.AllocCalls() - before;
    if (e != 0) {
      state.SkipWithError("Process failed");
      // Leaves the loop rather than the function, so the object and class are still closed.
      break;
    }
  }
  table->pfObjClose(obj);
  table->pfClassClose(cls);
  const double done = (double)state.iterations();
  state.counters["sentences/s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
  state.counters["heap_calls/sentence"] = done > 0 ? (double)calls / done : 0;
}
BENCHMARK(BM_PrmFx30Words);

}  // namespace
