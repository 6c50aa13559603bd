// The phrasing component on a 30-word sentence of one normalisation
// region with the DEPES method (a grammar module that makes every comma a
// boundary of 300 ms, compiled as tools/depes_builder does) and the
// silence passes: pause markers before two words. Counters: sentences per
// second and heap calls per sentence (the component's own).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_sentence.h"
#include "fe_env.h"
#include "frontend/prosody/phrasing.h"
#include "frontend/rules/depes.h"
#include "platform/objc.h"
#include "test_heap.h"
#include "tools/depes_builder.h"

namespace {

const char *const kGrammar = R"(layers 3
gram commapause
rule 5 "," | | | "#[300],"
module phrasing commapause
)";

MarkerT Marker(TAMR_U32 type, TAMR_U32 pos, TAMR_U32 number = 0) {
  MarkerT m = kxtest::FeMarker(type, pos);
  m.arg.number = number;
  return m;
}

void BM_PhrasingDepes30Words(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  std::string image, error;
  if (!kxtools::CompileDepesSource(kGrammar, &image, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  env.files.Add("depes/enu", image);
  KX_HSAFE hDepes{};
  const void *depesTable = nullptr;
  if (env.OpenStandard() != 0 || tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, env.Handle(), &hDepes) != 0 ||
      tts_kx_fe_depes_GetInterface(1, &depesTable) != 0) {
    state.SkipWithError("the surroundings do not open");
    return;
  }
  // The grammar service in place of the fake.
  KxObjc *objc = env.Record()->pObjc;
  const KxObjcObject object{KX_OBJC_KIND_INTERFACE, depesTable, hDepes, 0};
  // The name has to be free before the real service can take it.
  if (tts_kx_objc_UnregisterObject(objc, "FE_DEPES") != 0 ||
      tts_kx_objc_RegisterObject(objc, "FE_DEPES", &object) != 0) {
    state.SkipWithError("the grammar service does not register");
    return;
  }
  const void *table = nullptr;
  KX_HSAFE h{};
  if (tts_kx_fe_phrasing_GetInterface(1, &table) != 0 ||
      static_cast<const IFePhrasing *>(table)->pfObjOpen(KX_HSAFE{}, env.Handle(), &h) != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  const IFePhrasing *t = static_cast<const IFePhrasing *>(table);
  std::string text;
  // Record 0 is kept for the normalisation region, which is filled in once the full text length is
  // known.
  std::vector<kxtest::FeWord> words(1);
  for (int i = 0; i < 30; ++i) {
    // The separator goes in before the start offset is read, so commas stay outside the word
    // spans. They stand before words 6, 12, 18 and 24; word6 starts at 37.
    if (i > 0) text += i % 6 == 0 ? ", " : " ";
    kxtest::FeWord w;
    w.type = WORD_DCT;
    w.from = (TAMR_U16)text.size();
    text += "word" + std::to_string(i);
    w.to = (TAMR_U16)text.size();
    w.pos = "N";
    words.push_back(w);
  }
  text += ".";
  words[0].type = WORD_USER_TN;
  words[0].from = 0;
  words[0].to = (TAMR_U16)text.size();
  words[0].tntag = "normal";
  const std::vector<MarkerT> markers = {Marker(MARKER_SYNC, 0),
                                        Marker(MARKER_INSERT_PAUSE, words[10].from, 200),
                                        Marker(MARKER_INSERT_PAUSE, words[20].from, 400)};
  const TAMR_U32 one = 1;
  kxbench::RunSentences(
      state, heap,
      [&]() {
        TAMR_U16 n = 0;
        return env.NewSentence(text, markers) != 0 || env.AddWords(words) != 0 ||
                       env.Ld()->LD_writeField(env.Db(), 1, LD_SE_EOS, 1, &one, &n) != 0
                   ? 1
                   : 0;
      },
      [&]() {
        TAMR_U32 result = 0;
        return t->pfProcess(h, env.Db(), &result);
      },
      "phrasing failed");
  // The component goes first, since the grammar service it was opened over must outlast it.
  t->pfObjClose(h);
  tts_kx_fe_depes_ObjClose(hDepes);
}
BENCHMARK(BM_PhrasingDepes30Words);

}  // namespace
