// CRF labelling of a 60-token sentence with 40 labels and six feature
// patterns, dense and sparse weights; reports the heap calls of one call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frontend/rules/crf.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"
#include "test_heap.h"
#include "tools/crf_writer.h"

namespace {

// Times a CRF model, generated in memory, as it labels a random sentence. Spec describes the
// model, and Loaded turns that into file bytes, opens a RIFF reader on them and initialises the
// model, whose Label member runs one labelling and frees the result. BM_CrfLabel loads the model
// twice: on a counting heap to get the allocations of a single labelling, then on a malloc heap
// for the timed loop. Fixed random seeds repeat the same model and sentence from run to run.
constexpr int kTokens = 60;
constexpr int kLabels = 40;
constexpr int kWords = 300;

std::string Word(int i) { return "w" + std::to_string(i); }

// Builds the model description. Each observation string must equal what a pattern expands to,
// prefix included: for token w137 the first pattern gives u:w=w137 and the suffix pattern u:s=7.
// Words end in a digit, so ten suffix observations cover them all.
kxtools::CrfSpec Spec(bool sparse) {
  kxtools::CrfSpec s;
  for (int y = 0; y < kLabels; ++y) s.labels.push_back("L" + std::to_string(y));
  s.patterns = {"u:w=%x[0,0]", "u:p=%x[-1,0]", "u:n=%x[1,0]", "u:s=%m[0,0,\".$\"]", "*:t=%x[0,1]", "b:"};
  s.columns = 2;
  for (int i = 0; i < kWords; ++i) {
    s.observations.push_back("u:w=" + Word(i));
    s.observations.push_back("u:p=" + Word(i));
    s.observations.push_back("u:n=" + Word(i));
  }
  for (int d = 0; d < 10; ++d) s.observations.push_back("u:s=" + std::to_string(d));
  for (int t = 0; t < 12; ++t) s.observations.push_back("*:t=T" + std::to_string(t));
  s.observations.push_back("b:");
  std::mt19937 rng(1);
  // The feature count is derived from the description, so labels, patterns and observations have
  // to be complete by now.
  const uint64_t F = kxtools::CrfLayoutOf(s).features;
  for (uint32_t i = 0; i < F; ++i) {
    // Keeps about one feature in ten for the sparse form. The dense form skips this draw
    // altogether, so the two forms get different weights from the same seed.
    if (sparse && rng() % 10 != 0) continue;
    // Weights run from -65536 to 65535. The cast comes before the subtraction, so a draw of 0
    // gives -65536 instead of wrapping around in unsigned arithmetic.
    s.weights.emplace_back(i, static_cast<int32_t>(rng() % 131072) - 65536);
  }
  s.sparse = sparse;
  return s;
}

void *HMalloc(void *, size_t n) { return std::malloc(n); }
void *HCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *HRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void HFree(void *, void *p) { std::free(p); }

// The file bytes are a member because the reader is opened on that memory directly; they last
// until the model has been deinitialised.
struct Loaded {
  KX_HRESOURCE h{};
  CrfModel model{};
  std::vector<uint8_t> file;
  bool ok = false;
  Loaded(KxHeap *heap, bool sparse) : file(kxtools::WriteCrf(Spec(sparse), true)) {
    tts_kx_rsrc_Open(heap, nullptr, nullptr, nullptr, &h);
    char form[5] = "CRPH";
    zmitriff_reader *reader = nullptr;
    ok = tts_kx_zmitriff_reader_ObjOpenEx(h, KX_RIFF_SOURCE_MEMORY, "bench", file.data(), (TAMR_U32)file.size(),
                                          form, 0x00020306, &reader) == 0 &&
         tts_kx_crf_Init(h, reader, &model) == 0;
    // The reader is needed only while the model is initialised. It is closed even if that step
    // failed, and is still null if it never opened.
    if (reader) tts_kx_zmitriff_reader_ObjClose(reader);
  }
  ~Loaded() {
    tts_kx_crf_Deinit(&model);
    tts_kx_rsrc_Close(h);
  }
  // The heap must be the one the model was loaded on, since the label strings and their array are
  // returned to it. These frees are part of the timed work.
  TAMR_ERROR Label(KxHeap *heap, const std::vector<const char *> &lines) {
    char **labels = nullptr;
    TAMR_U32 n = 0;
    TAMR_ERROR e = tts_kx_crf_Process(&model, lines.data(), (TAMR_U32)lines.size(), &labels, &n);
    for (TAMR_U32 i = 0; i < n; ++i) tts_kx_heap_Free(heap, labels[i]);
    tts_kx_heap_Free(heap, labels);
    return e;
  }
};

std::vector<std::string> Sentence() {
  std::mt19937 rng(2);
  std::vector<std::string> lines;
  // Word numbers stay below kWords and tags below 12, the same limits as in Spec, so each word and
  // tag has its observation in the model.
  for (int t = 0; t < kTokens; ++t) lines.push_back(Word(rng() % kWords) + " T" + std::to_string(rng() % 12));
  return lines;
}

void BM_CrfLabel(benchmark::State &state) {
  const bool sparse = state.range(0) != 0;
  static KxHeapTable table{HMalloc, HCalloc, HRealloc, HFree, nullptr, nullptr, nullptr};
  static KxHeap heap{&table, nullptr};
  const std::vector<std::string> text = Sentence();
  std::vector<const char *> lines;
  for (const std::string &s : text) lines.push_back(s.c_str());
  {
    // Heap calls of one labelling, counted on the test heap.
    kxtest::TestHeap counting;
    Loaded m(counting.Engine(), sparse);
    // Read after loading, so the allocations that build the model are left out; frees are not
    // counted.
    const long before = counting.AllocCalls();
    if (!m.ok || m.Label(counting.Engine(), lines) != 0) {
      state.SkipWithError("labelling failed");
      return;
    }
    state.counters["heap_calls"] = (double)(counting.AllocCalls() - before);
  }
  Loaded m(&heap, sparse);
  for (auto _ : state) benchmark::DoNotOptimize(m.Label(&heap, lines));
  state.counters["tokens_per_s"] = benchmark::Counter((double)kTokens * state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(sparse ? "sparse" : "dense");
}
BENCHMARK(BM_CrfLabel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
