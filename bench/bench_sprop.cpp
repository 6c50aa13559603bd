// The sentence-properties component "fe/fe_sprop" over one piece of 30
// words with a document-class model (full catalogue, a feature list of 40
// entries) and a named-entity model. Counters: pieces per second, heap
// calls per piece.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "frontend/tagging/fe_sprop.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "test_heap.h"
#include "tools/crf_writer.h"

namespace {

// Unit of weight for both models below: a feature weighs one or two of these, 0x10000 or 0x20000.
constexpr int32_t kOne = 0x10000;

// Fills the spec step by step and returns the written model as bytes. CrfUnigram is handed the
// spec itself, so labels and observations are assigned before the weights that refer to them.
std::vector<uint8_t> ClassModel() {
  kxtools::CrfSpec s;
  s.labels = {"other", "news", "sport"};
  s.autoUnigrams = true;
  std::string features = "NUMERAL=0 NUMERAL=1 SENTLEN=4 SENTLEN=5 WORDLEN=4 WORDLEN=5 CAPS=0 CAPS=1 PUNC=0";
  // Each added entry brings its own leading blank, which keeps the list separated. word0 to word29
  // use the spelling of the piece built below, where the words not spelled "Name" match them.
  for (int i = 0; i < 30; ++i) features += " word" + std::to_string(i);
  s.params = {"features", features, "threshold", "0.5"};
  s.observations = {"unm0", "usl4", "ukwword3"};
  s.weights = {{kxtools::CrfUnigram(s, 0, 1), kOne}, {kxtools::CrfUnigram(s, 2, 2), 2 * kOne}};
  return kxtools::WriteCrf(s, true);
}

// The first pattern joins columns 2 and 3 with a slash, which is the shape of the two
// observations: "ic" and "0" give u:c=ic/0. Columns count from zero, so reading column 3 needs
// columns to be 4.
std::vector<uint8_t> EntityModel() {
  kxtools::CrfSpec s;
  s.labels = {"O", "B-PER", "I-PER"};
  s.observations = {"u:c=ic/0", "u:c=lc/0"};
  s.patterns = {"u:c=%x[0,2]/%x[0,3]", "u:w=%x[0,1]"};
  s.columns = 4;
  s.weights = {{kxtools::CrfUnigram(s, 0, 1), kOne}, {kxtools::CrfUnigram(s, 1, 0), kOne}};
  return kxtools::WriteCrf(s, true);
}

void BM_SpropPiece(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap, 0);
  // Add gets a pointer and a size, so the images stay in locals that live through the whole
  // measured loop.
  const std::vector<uint8_t> dcme = ClassModel(), ne = EntityModel();
  env.files.Add("crf/dcls/enu/bvoice/bcfg/default", dcme.data(), dcme.size());
  env.files.Add("crf/ne/enu/bvoice/bcfg/ne", ne.data(), ne.size());
  KX_HSAFE cls{};
  // The chain stops at the first failure and its order matters: the class handle must be filled
  // before AddComponent takes it. The values bvoice and bcfg are the same strings as the path
  // parts of the two files above.
  if (env.Open() != 0 || env.SetParam("voice", "bvoice") != 0 || env.SetParam("fecfg", "bcfg") != 0 ||
      tts_kx_fe_sprop_ClassOpen(env.Handle(), &cls) != 0 ||
      env.AddComponent(&tts_kx_fe_sprop_GetInterface, cls) != 0) {
    state.SkipWithError("the component does not open");
    return;
  }
  env.AddInput(KX_CONTENT_TYPE_MARKERS);
  if (env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS}) != 0) {
    state.SkipWithError("the streams do not open");
    return;
  }
  std::string text;
  std::vector<MarkerT> markers(1);
  markers[0].type = MARKER_SYNC;
  for (int i = 0; i < 30; ++i) {
    // The blank goes in before the position is taken, so a marker covers just its word: word0 is
    // at 0 with length 5, word1 at 6, Name2 at 12.
    if (!text.empty()) text += ' ';
    MarkerT w{};
    w.type = MARKER_WORD;
    w.curPos = w.refPos = (TAMR_U32)text.size();
    text += i % 5 == 2 ? "Name" + std::to_string(i) : "word" + std::to_string(i);
    w.curLen = w.refLen = (TAMR_U32)text.size() - w.curPos;
    markers.push_back(w);
  }
  text += '.';
  // The sync marker gets its length last because it spans the whole piece, final period included:
  // 200 bytes. No word marker covers the period.
  markers[0].curLen = (TAMR_U32)text.size();
  long calls = 0;
  for (auto _ : state) {
    const long before = heap.AllocCalls();
    TAMR_U32 result = 0;
    TAMR_ERROR e = env.Feed(text);
    if (e == 0) e = env.FeedInput(0, markers.data(), (TAMR_U32)(markers.size() * sizeof(MarkerT)));
    if (e == 0) e = env.Process(0, &result);
    // Outputs are taken in each iteration, inside the timed part; index 0 is the text stream and
    // index 1 the marker stream, in the order given to Start.
    benchmark::DoNotOptimize(env.TakeBytes(0));
    benchmark::DoNotOptimize(env.TakeMarkerTs(1));
    if (e != 0) {
      state.SkipWithError("processing failed");
      return;
    }
    calls += heap.AllocCalls() - before;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pieces_per_second"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["heap_calls_per_piece"] = static_cast<double>(calls) / n;
  // The components were opened on the class, so they are closed before it.
  env.CloseComponents();
  tts_kx_fe_sprop_ClassClose(cls);
}
BENCHMARK(BM_SpropPiece)->Unit(benchmark::kMicrosecond);

}  // namespace
