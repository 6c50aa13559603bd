// The token normaliser over sentences of 30 tokens (15 words: letters and
// numbers, 14 blanks, a full stop) with 200 rules in the default domain:
// every rule is tried at each basic token its trigger admits, and each
// number becomes one expansion record. Counters: sentences per second and
// heap calls per sentence.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/normalisation/tokentn.h"
#include "test_heap.h"
#include "tools/tokn_builder.h"

namespace {

// 99 letter rules and 99 digit rules that fail after a candidate start,
// then NUMBER and WORD, which match.
std::string Source() {
  std::string s = "block 2\nrules r\n";
  for (int i = 0; i < 99; ++i) {
    // Each pattern wants its own number of trailing q's, so a2 needs "qqq". The sentence's only
    // letter word is "word", so the letters are consumed first and the match then fails at the
    // missing q. The digit patterns fail the same way at the missing slash.
    s += "pattern a" + std::to_string(i) + " ALPHA 1 ([a-z]+)q{" + std::to_string(i + 1) + "}(?C)\n";
    s += "pattern d" + std::to_string(i) + " DIGIT 1 ([0-9]+)/{" + std::to_string(i + 1) + "}(?C)\n";
  }
  s += "pattern number DIGIT 1 ([0-9]+)(?C)\npattern word ALPHA 0 zz(?C)\n";
  std::string list = "list";
  for (int i = 0; i < 99; ++i) {
    s += "rule A" + std::to_string(i) + " a" + std::to_string(i) + "\nexpand (_MATCH value=0)\n";
    s += "rule D" + std::to_string(i) + " d" + std::to_string(i) + "\nexpand (_MATCH value=0)\n";
    list += " r:A" + std::to_string(i) + " r:D" + std::to_string(i);
  }
  // The check admits every number in the sentence, since they run from 137 to 581.
  s += "rule NUMBER number\ncheck (LessThan value=1 arg=1000)\nexpand (none (_STRING_TTS arg=n) (_MATCH value=1))\n";
  s += "rule WORD word\nexpand (_MATCH value=0)\n";
  // These two go to the end of the list, behind the 198 rules that fail.
  list += " r:NUMBER r:WORD";
  s += "domains enu 1\ntable r\ndomain normal normal default list 0\n" + list + "\n";
  return s;
}

// Compiles the rules, opens the normaliser on them and then times one Process call per iteration
// on the same sentence, which is set up afresh each time.
void BM_TokenTnSentence(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 3);
  std::string image, error;
  if (!kxtools::CompileToknSource(Source(), &image, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  env.files.Add("tokentn/enu", image);
  const void *table = nullptr;
  KX_HSAFE h{};
  if (env.OpenStandard() != 0 || tts_kx_tokentn_GetInterface(1, &table) != 0) {
    state.SkipWithError("the surroundings do not open");
    return;
  }
  const ITokenizer *t = static_cast<const ITokenizer *>(table);
  if (t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h) != 0 || t->pfProcessStart(h, KX_HSAFE{}) != 0) {
    state.SkipWithError("fe/tokentn does not open");
    return;
  }
  std::string text;
  // Slot 0 is held for the token that spans the whole sentence. It is filled in last, when the
  // length of the text is known.
  std::vector<kxtest::FeToken> tokens(1);
  for (int w = 0; w < 15; ++w) {
    if (w != 0) {
      // Token ranges are half-open, and the start is the text's length before the blank is
      // appended, so the push has to come first.
      tokens.push_back({TOKEN_WSPACE, (TAMR_U16)text.size(), (TAMR_U16)(text.size() + 1), "", "", "", ""});
      text += " ";
    }
    // Even positions are letters and odd ones numbers: w = 1 gives 137 and w = 13 gives 581.
    const std::string word = w % 2 == 0 ? "word" : std::to_string(100 + 37 * w);
    tokens.push_back({w % 2 == 0 ? TOKEN_ALPHA : TOKEN_DIGIT, (TAMR_U16)text.size(),
                      (TAMR_U16)(text.size() + word.size()), "", "", "", ""});
    text += word;
  }
  tokens.push_back({TOKEN_PUNCT, (TAMR_U16)text.size(), (TAMR_U16)(text.size() + 1), "", "", "", ""});
  text += ".";
  // The text is 68 characters long: 8 words of 4, 7 numbers of 3, 14 blanks and the stop. The name
  // "normal" selects the domain declared in Source.
  tokens[0] = {TOKEN_USER_TN, 0, (TAMR_U16)text.size(), "normal", "", "", ""};
  long calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = env.NewSentence(text) == 0 && env.AddTokens(tokens) == 0;
    state.ResumeTiming();
    // Read after the sentence is in place, so that its own allocations stay out of the count.
    const long before = heap.AllocCalls();
    TAMR_U32 result = 0;
    if (!ready || t->pfProcess(h, env.Db(), &result) != 0) {
      state.SkipWithError("processing failed");
      break;
    }
    calls += heap.AllocCalls() - before;
  }
  // A failed iteration leaves the loop by break, so it reaches this teardown too. The object is
  // closed while env, whose handle it was opened with, still exists.
  t->pfProcessEnd(h);
  t->pfObjClose(h);
  const double n = static_cast<double>(state.iterations());
  state.counters["sentences_per_second"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["heap_calls_per_sentence"] = static_cast<double>(calls) / n;
}
BENCHMARK(BM_TokenTnSentence)->Unit(benchmark::kMicrosecond);

}  // namespace
