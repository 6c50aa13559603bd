// fe/fe_global over a 20-word sentence with the morpho-syntax on (the toy
// language's sentence phonology, one rewrite per word) and an identity
// "global" grammar; and the word analyses of the entry points as the
// pronunciation component calls them (start, analyse, skip to the cheapest,
// one reading, finish). Counters: sentences and analyses per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/morphosyntax/mosynt.h"
#include "frontend/prosody/fe_global.h"
#include "mosynt_toylang.h"
#include "test_heap.h"

namespace {

// Times two levels of the language front end over a toy language. The sentence benchmark opens the
// component through its interface table and has it process a freshly built sentence in each
// iteration. The word benchmark goes below that component and calls the morpho-syntax entry points
// directly on loaded knowledge bases. Both finish their setup before the timed loop, and both
// count only the runs that succeeded.
void BM_FeGlobalPhonology20Words(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  kxtest::ToyLanguage lang;
  // Clearing every slot leaves the d to t rewrite as the only sentence phonology. This has to
  // happen before AddFiles hands the language to the environment, which in turn precedes opening
  // it.
  for (auto &s : lang.sentPhono) s.clear();
  lang.sentPhono[0] = {kxtest::ToyLanguage::Rewrite({{"d", "t"}})};
  lang.AddFiles(env.files);
  if (env.OpenStandard("mosynt_usemosynt\tyes\n") != 0) {
    state.SkipWithError("the surroundings do not open");
    return;
  }
  // Returns success without touching the layers, which makes the grammar an identity.
  env.depes.AddModule("global", [](kxtest::FakeDepes &) { return TAMR_ERROR{0}; });
  const void *table = nullptr;
  KX_HSAFE h{};
  // The table is used only if GetInterface succeeded, as the second operand is skipped otherwise.
  if (tts_kx_fe_global_GetInterface(1, &table) != 0 ||
      static_cast<const IFeGlobal *>(table)->pfObjOpen(KX_HSAFE{}, env.Handle(), &h) != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  const IFeGlobal *t = static_cast<const IFeGlobal *>(table);
  std::string text;
  std::vector<kxtest::FeWord> words;
  for (int i = 0; i < 20; ++i) {
    if (i > 0) text += ' ';
    kxtest::FeWord w;
    w.type = WORD_DCT;
    // Offsets are taken after the separating space and around the word, with the end exclusive:
    // the first dog is 0 to 3, the first cat 4 to 7.
    w.from = (TAMR_U16)text.size();
    text += i % 2 == 0 ? "dog" : "cat";
    w.to = (TAMR_U16)text.size();
    w.phon = i % 2 == 0 ? "dOg" : "kat";
    w.hasPhon = true;
    w.prm = "0";
    words.push_back(w);
  }
  long sentences = 0;
  for (auto _ : state) {
    // Each iteration needs a new sentence in the database; building it is kept out of the measured
    // time, which leaves pfProcess alone.
    state.PauseTiming();
    if (env.NewSentence(text) != 0 || env.AddWords(words) != 0) {
      state.SkipWithError("the sentence does not build");
      break;
    }
    state.ResumeTiming();
    TAMR_U32 result = 0;
    if (t->pfProcess(h, env.Db(), &result) != 0) {
      state.SkipWithError("the sentence failed");
      break;
    }
    ++sentences;
  }
  // Also reached after a failed sentence, and must come while env is still alive.
  t->pfObjClose(h);
  state.counters["sentences/s"] = benchmark::Counter((double)sentences, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeGlobalPhonology20Words);

void BM_FacadeWordAnalysis(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap, 0);
  kxtest::ToyLanguage().AddFiles(env.files);
  kxtest::ToyKnowledge kb;
  if (env.OpenStandard() != 0 || kb.Load(env.Handle()) != 0) {
    state.SkipWithError("the knowledge bases do not load");
    return;
  }
  MosyntContext context{};
  context.hOwner = env.Handle();
  MosyntWS ws{};
  MosyntWordAnaDesc d{};
  const char *const kWords[] = {"cats", "dog", "walk", "tri", "ab"};
  long analyses = 0;
  for (auto _ : state) {
    // The count of finished analyses doubles as the index that cycles through the five words.
    const char *word = kWords[analyses % 5];
    // The workspace is reset first, because its text buffers receive the strings of the reading
    // below.
    tts_kx_mosynt_ResetMosyntWS(&context, &ws);
    TAMR_U32 found = 0, ok = 0;
    TAMR_S32 lowest = 0, cost = 0;
    TAMR_ERROR e = tts_kx_mosynt_StartWordAnalysis(&context, kb.symtab, kb.lex[0], kb.lex[1], kb.lex[2], kb.wgram,
                                                   kb.fsts, &d);
    // Each step runs only if the ones before it succeeded, and the first error is kept in e for
    // the test after the finish.
    if (e == 0) e = tts_kx_mosynt_WordAnalysis(&context, &d, word, 0, 1, 1, &found, &lowest);
    if (e == 0) e = tts_kx_mosynt_SkipToFirstOptimalReading(&context, &d);
    if (e == 0)
      e = tts_kx_mosynt_GetReading(&context, &d, 0, &ok, ws.text[0], KX_MOSYNT_WS_STRING, ws.text[1],
                                   KX_MOSYNT_WS_STRING, &cost);
    // Runs whatever e says, so that a started analysis is also ended when a later step fails.
    tts_kx_mosynt_FinishWordAnalysis(&context, &d);
    // A call may succeed and still give no reading, so ok is tested as well.
    if (e != 0 || ok == 0) {
      state.SkipWithError("an analysis failed");
      break;
    }
    ++analyses;
  }
  // Needs the handle of env, so it cannot wait until env is destroyed.
  kb.Unload(env.Handle());
  state.counters["analyses/s"] = benchmark::Counter((double)analyses, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FacadeWordAnalysis);

}  // namespace
