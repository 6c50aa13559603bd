// Feature extraction over sentences of the rich builder voice: positions per
// second and heap calls of the extractor alone on a sentence that stays in
// the database, and the "be/featextract" component per sentence
// (extraction, markers and target records, stream growth included), for 10
// and 30 words.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "backend/unitselection/featextract.h"
#include "backend/unitselection/usextract.h"
#include "feature_env.h"
#include "platform/objc.h"
#include "test_heap.h"
#include "tools/usel_builder.h"

namespace {

// Words of the rich voice's phones ("#aeinst") with stress marks, syllable
// boundaries, a phrase record after every fifth word and a silence after
// every tenth; one word marker per word.
kxtest::LdSentence Words(int count) {
  // Eight spellings used in rotation, so sentences of 10 and 30 words repeat them.
  static const char *const kWords[] = {"a-\"ni", "'ste", "in-sa", "te", "\"na-ti-se", "es", "ni-'ta", "sat"};
  kxtest::LdSentence s;
  std::string text;
  for (int w = 0; w < count; ++w) {
    // The word record and its marker carry the same byte offset. Each word adds the five bytes of
    // "word " to the text, so word 3 starts at 15.
    kxtest::LdWord word = kxtest::Word(kWords[w % 8], (TAMR_U16)text.size());
    word.nlu = "EMPH:yes";
    if (w % 10 == 9) word.silence = 150;
    s.markers.push_back(kxtest::NumberMarker(MARKER_WORD, (TAMR_U32)text.size()));
    s.words.push_back(word);
    // In every ten words, the fifth is followed by a phrase record of type 2. The tenth has the
    // silence and is followed by one of type 1.
    if (w % 5 == 4) s.words.push_back(kxtest::Phrase(w % 10 == 9 ? 1 : 2));
    text += "word ";
  }
  s.text = text;
  return s;
}

// The heap is declared before the environment that refers to it, so it is built first and
// destroyed last. Keep this order.
struct Bench {
  kxtest::TestHeap heap;
  kxtest::FeatureEnv env{heap, 0};
  Bench() {
    if (env.Open() != 0) std::abort();
    env.UseVoice("rich", kxtools::BuildUsel(kxtools::UselRichVoice()));
  }
};

void BM_ExtractSentence(benchmark::State &state) {
  Bench b;
  KxObjcEntry *entry = nullptr;
  // Takes a counted reference to the voice object, which the release under the same key gives back
  // after the loop. The sentence is filled in once, here.
  if (tts_kx_objc_GetAddRefCountedObject(b.env.Record()->pObjc, "uselect/rich/full", &tts_kx_uselect_ObjcVoiceOpen,
                                         &tts_kx_uselect_ObjcVoiceClose, b.env.Record(), &entry) != 0 ||
      b.env.Fill(Words((int)state.range(0))) != 0)
    std::abort();
  const ModInfo caller = {"FEATEXTRACT", "5.0", 207};
  RsrcRecord *r = b.env.Record();
  int64_t positions = 0;
  long calls = 0;
  for (auto _ : state) {
    const long before = b.heap.AllocCalls();
    // The context starts from zero in every iteration, with only the voice set.
    UsFeatureContext ctx{};
    ctx.pVoice = tts_kx_uselect_EntryVoice(entry);
    TAMR_ERROR e = tts_kx_usextract_ProcessStart(r, &caller, b.env.ld, b.env.db, &ctx, nullptr);
    // ProcessStart has to come first, because the layer size is computed from the position and
    // word counts it leaves in the context. A failed step skips the later ones.
    if (e == 0) e = tts_kx_usextract_allocateLayers(r, &caller, &ctx, ctx.s16Positions + 4 * ctx.s16PromptWords);
    if (e == 0) e = tts_kx_usextract_Process(r, &caller, b.env.ld, b.env.db, &ctx);
    if (e != 0) state.SkipWithError("extraction failed");
    positions += ctx.s16Positions;
    // Layers and context are released inside the counted span, also after a failed step, so
    // nothing carries over into the next iteration.
    tts_kx_usextract_freeLayers(r, &caller, &ctx);
    tts_kx_usextract_ProcessEnd(r, &caller, &ctx);
    calls += b.heap.AllocCalls() - before;
  }
  state.counters["heap calls/sentence"] = (double)calls / (double)state.iterations();
  state.counters["positions/s"] = benchmark::Counter((double)positions, benchmark::Counter::kIsRate);
  state.counters["positions"] = (double)positions / (double)state.iterations();
  tts_kx_objc_ReleaseObject(r->pObjc, "uselect/rich/full");
}
BENCHMARK(BM_ExtractSentence)->Arg(10)->Arg(30)->Unit(benchmark::kMicrosecond);

void BM_ComponentSentence(benchmark::State &state) {
  Bench b;
  const void *t = nullptr;
  tts_kx_featextract_GetInterface(1, &t);
  const auto *table = static_cast<const IPipelineModule *>(t);
  KX_HSAFE obj{};
  // The chain stops at the first failure. The component is opened, then started on the set, and
  // only then are the readers opened.
  if (table->pfObjOpen(KX_HSAFE{}, b.env.Handle(), &obj) != 0 || b.env.StartSet() != 0 ||
      table->pfProcessStart(obj, b.env.set) != 0 || b.env.OpenReaders() != 0)
    std::abort();
  const kxtest::LdSentence sentence = Words((int)state.range(0));
  long calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (b.env.Fill(sentence) != 0) std::abort();
    state.ResumeTiming();
    // Pausing the timer does not stop the heap counter, so the count is read after the sentence is
    // filled in and the difference is added before the results are taken out.
    const long before = b.heap.AllocCalls();
    TAMR_U32 result = 0;
    if (table->pfProcess(obj, b.env.db, &result) != 0) state.SkipWithError("process failed");
    calls += b.heap.AllocCalls() - before;
    state.PauseTiming();
    // Output is taken out after every sentence, untimed, so that it does not pile up over the
    // iterations.
    b.env.TakeRecords();
    b.env.TakeMarkers();
    state.ResumeTiming();
  }
  state.counters["heap calls/sentence"] = (double)calls / (double)state.iterations();
  // Processing ends before the set it ran on, and the object is closed last.
  table->pfProcessEnd(obj);
  b.env.EndSet();
  table->pfObjClose(obj);
}
BENCHMARK(BM_ComponentSentence)->Arg(10)->Arg(30)->Unit(benchmark::kMicrosecond);

}  // namespace
