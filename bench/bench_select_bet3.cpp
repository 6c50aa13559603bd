// select/bet3 over a sentence of 30 words with the demo's synthetic
// parametric voice "demo-bet3" (built from its text source): sentences per
// second from the feature extraction to the last chunk, and heap calls per
// chunk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "backend/parametric/bet3select.h"
#include "feature_env.h"
#include "test_heap.h"
#include "tools/fix3_builder.h"

namespace {

kxtest::LdSentence Words(int count) {
  static const char *const kWords[] = {"bAb", "siz", "DV", "bIg", "dOg", "Qnd", "kQt", "ron"};
  kxtest::LdSentence s;
  std::string text;
  for (int w = 0; w < count; ++w) {
    // Marker and word take the same offset, read before the text grows. "word " has 5 characters,
    // so the third word lies at offset 10 and the thirtieth at 145.
    s.markers.push_back(kxtest::NumberMarker(MARKER_WORD, (TAMR_U32)text.size()));
    s.words.push_back(kxtest::Word(kWords[w % 8], (TAMR_U16)text.size()));
    text += "word ";
  }
  s.text = text;
  return s;
}

// The voice is built in memory during the set-up, so neither reading the source nor building is
// timed.
std::string Voice() {
  std::ifstream in(std::string(KX_DEMO_SOURCE_DIR) + "parametric/demo-bet3.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return kxtools::BuildFix3(kxtools::Fix3VoiceFromText(text));
}

void BM_SelectBet3Sentence(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::FeatureEnv env{heap, 0};
  if (env.Open() != 0 || env.env.SetParam("voicemodel", "demo-bet3") != 0 ||
      env.env.SetParam("frequencyhz", "22050") != 0 || env.env.SetParam("datapackagename", "") != 0)
    std::abort();
  env.env.AddVoice("select/anna/demo-bet3f22", Voice());
  const void *t = nullptr;
  tts_kx_select_bet3_GetInterface(1, &t);
  const auto *table = static_cast<const IPipelineModule *>(t);
  KX_HSAFE cls{}, obj{}, frames{}, markers{};
  // The order matters: later calls use the handles and the set that earlier ones filled in, and
  // the chain stops at the first failure. The two streams opened for reading are what `drain`
  // empties later.
  if (table->pfClassOpen(env.Handle(), &cls) != 0 || table->pfObjOpen(cls, env.Handle(), &obj) != 0 ||
      env.StartSet() != 0 || table->pfProcessStart(obj, env.set) != 0 || env.ss->SetPipelinePos(env.set, 2) != 0 ||
      env.ss->StreamOpen(env.set, 1, KX_CONTENT_TYPE_BET3_FRAMES, nullptr, KX_SYNTHSTREAM_READ, &frames) != 0 ||
      env.ss->StreamOpen(env.set, 1, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &markers) != 0) {
    state.SkipWithError("no component");
    return;
  }
  const kxtest::LdSentence sentence = Words((int)state.range(0));
  long calls = 0, chunks = 0;
  // Takes what the stream offers in one piece and reports the same length as consumed, without
  // looking at the data. If the read does not start, there is nothing to end.
  const auto drain = [&](KX_HSAFE h) {
    void *p = nullptr;
    TAMR_U32 n = 0;
    if (env.ss->ReadDirectStart(h, &p, &n) == 0) env.ss->ReadDirectEnd(h, n);
  };
  for (auto _ : state) {
    // Filling in the sentence is neither timed nor counted, because the heap calls are sampled
    // around pfProcess alone.
    state.PauseTiming();
    if (env.Fill(sentence) != 0) std::abort();
    state.ResumeTiming();
    TAMR_U32 result = 0;
    // The limit of 1000 calls keeps a component that never reports KX_RESULTS_FULL from hanging
    // the benchmark.
    for (int i = 0; i < 1000 && result != KX_RESULTS_FULL; ++i) {
      const long before = heap.AllocCalls();
      if (table->pfProcess(obj, env.db, &result) != 0) {
        state.SkipWithError("process failed");
        break;
      }
      // A call that merely asks for more time yields no chunk, and its heap calls are left out
      // too. Results of more time, partial, then full count as two chunks.
      if (result != KX_RESULTS_NONE_NEED_MORE_TIME) {
        calls += heap.AllocCalls() - before;
        ++chunks;
      }
    }
    // The output of a whole sentence gathers in the streams and is emptied here, so reading is not
    // timed and the next sentence starts with drained streams.
    state.PauseTiming();
    drain(frames);
    drain(markers);
    state.ResumeTiming();
  }
  state.counters["sentences/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["heap calls/chunk"] = chunks > 0 ? (double)calls / (double)chunks : 0.0;
  state.counters["chunks/sentence"] = (double)chunks / (double)state.iterations();
  // Processing ends before its streams close, then the set, the object and the class follow, the
  // reverse of their opening.
  table->pfProcessEnd(obj);
  env.ss->StreamClose(frames);
  env.ss->StreamClose(markers);
  env.EndSet();
  table->pfObjClose(obj);
  table->pfClassClose(cls);
}
BENCHMARK(BM_SelectBet3Sentence)->Arg(30)->Unit(benchmark::kMicrosecond);

}  // namespace
