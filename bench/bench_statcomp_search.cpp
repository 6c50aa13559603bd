// Compound search in its worst case: a 30-word sentence, fifty open rules
// with word counts 2 to 16 (window 16) whose membership rules accept every
// word, and a lexicon filter that never finds the run, so every start word
// tries every run length against every rule of that length. Counter:
// sentences per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/tagging/statcomp.h"
#include "test_heap.h"
#include "tools/rulefile_builder.h"

namespace {

// Writes the rules as source text, compiles them, loads them next to one prepared sentence and
// then times processCompounds alone. The same model and sentence serve every iteration, so nothing
// is rebuilt inside the loop.
void BM_StatCompSearchWindow16Rules50(benchmark::State &state) {
  std::string source = "form SCMP\nregex any .\n";
  for (int i = 0; i < 50; ++i) {
    // Lengths cycle through 2 to 16. With 50 rules, lengths 2 to 6 get four rules each and the
    // others three; rule 17, for example, has 4 words.
    const int words = 2 + i % 15;
    source += "crule COMPOUND_" + std::to_string(i) + " lex\nctypes";
    // A rule of n words needs n entries on its ctypes line and n cword lines, so both loops run to
    // the same count.
    for (int k = 0; k < words; ++k) source += " 0";
    source += "\n";
    for (int k = 0; k < words; ++k) source += "cword | ORT=any |\n";
    source += "cfilter ALGO_INLEXICON NN\n";
  }
  std::string image, error;
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  std::string text;
  std::vector<kxtest::FeWord> words;
  for (int i = 0; i < 30; ++i) {
    kxtest::FeWord w;
    w.type = WORD_DCT;
    // from is the first byte and to is one past the last: word0 covers 0 to 5 and word1 starts at
    // 6, after the blank.
    w.from = (TAMR_U16)text.size();
    text += "word" + std::to_string(i);
    w.to = (TAMR_U16)text.size();
    w.nlu = "POS:NN";
    w.hasNlu = true;
    words.push_back(w);
    text += ' ';
  }
  // The loop leaves a blank after the last word too; it is dropped so that the text ends where
  // that word ends.
  text.pop_back();
  // The lexicon's one entry is "other words", which no run of word0 to word29 can spell, so the
  // filter has nothing to find.
  if (!kxtools::CompileRuleFileSource(source, &image, &error) ||
      env.OpenStandard("[lex]\nother words\tNN|SL|\n") != 0) {
    state.SkipWithError("the rule file or the surroundings do not build");
    return;
  }
  env.files.Add("enu/statcomp", image);
  StatCompModel model{};
  model.owner = env.Record();
  model.dct = env.Dct();
  model.hDct = env.DctHandle();
  // The pattern object sits inside model.rules and has to be open and initialised before the rules
  // load into the same structure. The sentence, its words and its end come before getSentenceData,
  // which collects them into the model.
  if (tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &model.rules.pcre) != 0 ||
      tts_kx_tamrek_pcre_Init(model.rules.pcre, 30, 50) != 0 ||
      tts_kx_statcomp_rules_load(env.Handle(), env.Record(), &model.rules, env.DctHandle(), env.Dct()) != 0 ||
      env.NewSentence(text) != 0 || env.AddWords(words) != 0 || env.SetEos() != 0 ||
      tts_kx_statcomp_getSentenceData(env.Ld(), env.Db(), &model) != 0) {
    state.SkipWithError("the rules or the sentence do not load");
    return;
  }
  long decided = 0;
  for (auto _ : state) {
    TAMR_U32 changed = 0;
    if (tts_kx_statcomp_processCompounds(&model, &changed) != 0) {
      state.SkipWithError("the search failed");
      // Breaking out instead of returning lets the releases after the loop run on failure as well.
      break;
    }
    decided += changed;
  }
  // Release runs against the order of setup: sentence data, then rules, then the pattern object
  // the rules were loaded with.
  tts_kx_statcomp_freeSentenceData(&model);
  tts_kx_statcomp_rules_unload(&model.rules);
  tts_kx_tamrek_pcre_DeInit(model.rules.pcre);
  tts_kx_tamrek_pcre_ObjClose(model.rules.pcre);
  state.counters["sentences/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["decided"] = (double)decided;
}
BENCHMARK(BM_StatCompSearchWindow16Rules50);

}  // namespace
