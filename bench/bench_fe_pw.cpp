// fe/fe_pw over sentences of 10 to 80 one-character words with 300 rules
// in 100 key groups (a noun before, a verb after, or both): the rule graph,
// the corrections and the write-back once per sentence. Counter: sentences
// per second; the time per sentence should grow linearly with the length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/prosody/fe_pw.h"
#include "test_heap.h"
#include "tools/dstr_builder.h"

namespace {

// The three-byte form holds only for codes from 0x0800 to 0xFFFF. 0x4E00 gives E4 B8 80.
std::string Utf8(unsigned code) {
  return {(char)(0xE0 | (code >> 12)), (char)(0x80 | ((code >> 6) & 0x3F)), (char)(0x80 | (code & 0x3F))};
}

// Each group holds the three rules of one key character. For k = 3 their numbers are 13 (noun
// before), 23 (verb after) and 203 (both).
std::string RuleFile() {
  std::vector<std::vector<std::string>> groups;
  for (unsigned k = 0; k < 100; ++k) {
    const std::string c = Utf8(0x4E00 + k);
    groups.push_back({"n-" + c + "\t" + std::to_string(10 + k), c + "-v\t" + std::to_string(20 + k),
                      "n-" + c + "-v\t" + std::to_string(200 + k)});
  }
  kxtools::DstrBuilder b;
  b.formType = "PWDT";
  b.version = "5.0.0";
  b.lines = kxtools::DstrBuilder::PwdtLines(Utf8(0x4E86), groups);
  return b.Form();
}

void BM_FePwSentence(benchmark::State &state) {
  const int length = (int)state.range(0);
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  env.files.Add("prosodyword", RuleFile());
  KX_HSAFE h{};
  if (env.OpenStandard() != 0 || tts_kx_fe_pw_ObjOpen(KX_HSAFE{}, env.Handle(), &h) != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  std::string text;
  std::vector<kxtest::FeWord> words;
  for (int i = 0; i < length; ++i) {
    if (i > 0) text += ' ';
    kxtest::FeWord w;
    w.type = WORD_DCT;
    // Offsets count bytes. A word takes three and the space one, so word i covers 4i to 4i + 3,
    // and the 80th word ends at 319.
    w.from = (TAMR_U16)text.size();
    // 7 and 100 share no factor, so up to 100 words get distinct characters, each the key of one
    // of the groups.
    text += Utf8(0x4E00 + (unsigned)(i * 7 % 100));
    w.to = (TAMR_U16)text.size();
    w.phon = "p a 1";
    // Tags cycle n, x, v, so an x word has a noun before it and, unless it ends the sentence, a
    // verb after it. That is the context of all three rules of its group.
    w.nlu = i % 3 == 0 ? "POS:n" : i % 3 == 1 ? "POS:x" : "POS:v";
    w.hasNlu = true;
    w.lng = "mnc";
    words.push_back(w);
  }
  const std::vector<MarkerT> markers = {kxtest::FeMarker(MARKER_SENTENCE_BOUNDARY, 0)};
  long sentences = 0;
  for (auto _ : state) {
    // Processing writes its corrections back into the sentence, so each iteration builds a fresh
    // one outside the measured time.
    state.PauseTiming();
    if (env.NewSentence(text, markers) != 0 || env.AddWords(words) != 0) {
      state.SkipWithError("the sentence does not build");
      break;
    }
    state.ResumeTiming();
    TAMR_U32 result = 0;
    if (fe_pw_Process(h, env.Db(), &result) != 0) {
      state.SkipWithError("the sentence failed");
      break;
    }
    ++sentences;
  }
  tts_kx_fe_pw_ObjClose(h);
  state.counters["sentences/s"] = benchmark::Counter((double)sentences, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FePwSentence)->Arg(10)->Arg(20)->Arg(40)->Arg(80);

}  // namespace
