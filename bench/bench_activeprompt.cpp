// Prompt matching and insertion: a 40-word sentence against a database of
// 1,000 text prompts, without a match (every prompt tried at every word
// start) and with one prompt matching near the end. Counters: sentences per
// second and heap calls per sentence.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "activeprompt_env.h"
#include "bench_sentence.h"

namespace {

void BM_ActivePrompt40Words1000Prompts(benchmark::State &state) {
  const bool match = state.range(0) != 0;
  aptest::Sentence st(3);
  kxtools::ApdbSpec spec = aptest::BaseSpec();
  spec.attributes.emplace_back("AllPunctuation", ".,");
  kxtools::ApdbGroup group;
  for (int i = 0; i < 1000; ++i) {
    kxtools::ApdbPrompt p;
    p.name = "p" + std::to_string(i);
    p.system = "word" + std::to_string(i + 100) + " word" + std::to_string(i + 101);
    p.user = p.system;
    p.phonetic = "";
    p.units = {1, 2};
    p.words = {{"a", 0, 1, 0xFFFF, {}}, {"b", 1, 1, 0xFFFF, {}}};
    group.prompts.push_back(p);
  }
  spec.groups.push_back(group);
  if (st.OpenDb(spec) != 0) {
    state.SkipWithError("the database does not open");
    return;
  }
  std::string text;
  std::vector<kxtest::LdWord> words;
  for (int i = 0; i < 40; ++i) {
    if (i > 0) text += ' ';
    // With a match, words 37 and 38 read like prompt 0's text.
    const int n = match && i >= 37 && i <= 38 ? 100 + (i - 37) : 2000 + i;
    kxtest::LdWord w = kxtest::Word("w", (TAMR_U16)text.size());
    text += "word" + std::to_string(n);
    w.to = (TAMR_U16)text.size();
    words.push_back(w);
  }
  text += '.';
  kxbench::RunSentences(
      state, st.heap,
      [&]() {
        st.Set(text, {}, words);
        return 0;
      },
      [&]() { return st.Consult(); }, "consultation failed");
}
BENCHMARK(BM_ActivePrompt40Words1000Prompts)->Arg(0)->Arg(1);

}  // namespace
