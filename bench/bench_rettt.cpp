// RETTT rewriting on its hot path: a rule set of 50 rules (words, numbers,
// abbreviations, caseless and grouped patterns) run as global substitutions
// over 1 MB of text, each rule's output buffer handed back as the next
// one's (MB per second), and the peak heap of a run over texts of 256 KB,
// 512 KB and 1 MB (bytes of peak per byte of text, which stays flat when the
// peak is linear in the text); and a whole request of 1 MB through the
// rewriting component "ttt/re" with the same rule set (time, and heap calls
// per request).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frontend/normalisation/resubst.h"
#include "frontend/normalisation/rettt.h"
#include "frontend/normalisation/ttteg.h"
#include "platform/heap.h"
#include "platform/rsrc.h"
#include "pp_env.h"
#include "test_heap.h"

namespace {

const char *const kWords[] = {"the",         "of",  "and",  "St.",  "Dr.",  "street", "road",
                              "caf\xc3\xa9", "km",  "kg",   "Mr.",  "Mrs.", "etc.",   "approx.",
                              "no.",         "vs.", "Jan.", "Feb.", "Ave.", "Blvd."};

std::string Rules() {
  std::string text = "[header]\nlanguage = enu\ntype = normal\n[data]\n";
  const char *fixed[] = {
      "/\\bSt\\./ --> Street",
      "/\\bDr\\./ --> Doctor",
      "/\\bMr\\./ --> Mister",
      "/\\bMrs\\./ --> Missus",
      "/\\betc\\./ --> \"et cetera\"",
      "/\\bapprox\\./ --> approximately",
      "/\\bno\\.\\s*(\\d+)/i --> \"number $1\"",
      "/\\bvs\\./ --> versus",
      "/\\bJan\\./ --> January",
      "/\\bFeb\\./ --> February",
      "/\\bAve\\./ --> Avenue",
      "/\\bBlvd\\./ --> Boulevard",
      "/(\\d+)\\s*km\\b/ --> \"$1 kilometres\"",
      "/(\\d+)\\s*kg\\b/ --> \"$1 kilograms\"",
      "/(\\d+)-(\\d+)/ --> \"$1 to $2\"",
      "/caf\xc3\xa9/i --> cafe",
      "/\\s{2,}/ --> \" \"",
      "/(\\d+)%/ --> \"$1 percent\"",
      "/&/ --> \" and \"",
      "/\\bROAD\\b/i --> road",
  };
  for (const char *r : fixed) text += std::string(r) + "\n";
  // Thirty word rules, most of which find little or nothing.
  for (int i = 0; i < 30; ++i)
    text += "/\\bword" + std::to_string(i) + "\\b/ --> W" + std::to_string(i) + "\n";
  return text;
}

std::string Text(size_t bytes) {
  std::mt19937 rng(57);
  std::string text;
  text.reserve(bytes + 32);
  while (text.size() < bytes) {
    const unsigned r = rng() % 40;
    if (r < 20) {
      text += kWords[r];
    } else if (r < 26) {
      text += std::to_string(rng() % 1000);
      if (r == 21) text += "-" + std::to_string(rng() % 1000);
      if (r == 22) text += " km";
      if (r == 23) text += "%";
    } else if (r < 28) {
      text += "word" + std::to_string(rng() % 60);
    } else {
      text += "text";
    }
    text += rng() % 12 == 0 ? ".\n" : " ";
  }
  text.resize(bytes);
  return text;
}

// The application's heap as a plain C library heap would be (a growing
// block is extended where it lies when it can).
void *Malloc(void *, size_t n) { return std::malloc(n ? n : 1); }
void *Calloc(void *, size_t c, size_t n) { return std::calloc(c ? c : 1, n ? n : 1); }
void *Realloc(void *, void *p, size_t n) { return std::realloc(p, n ? n : 1); }
void Free(void *, void *p) { std::free(p); }
constexpr KxHeapTable kPlainTable{Malloc, Calloc, Realloc, Free, nullptr, nullptr, nullptr};

// The rule set loaded over a resource of the given heap.
class RuleSet {
 public:
  explicit RuleSet(KxHeap *heap) : heap_(heap) {
    ok_ = tts_kx_rsrc_Open(heap_, nullptr, nullptr, nullptr, &rsrc_) == 0 &&
          tts_kx_sub_ObjOpen(rsrc_, &sub_) == 0 && tts_kx_ruleset_ObjOpen(rsrc_, sub_, &set_) == 0;
    const std::string rules = Rules();
    ok_ = ok_ &&
          tts_kx_ruleset_LoadRules(&set_, "bench", nullptr, "text/plain", rules.data(),
                                   (TAMR_U32)rules.size()) == 0 &&
          tts_kx_vector_GetSize(set_.rules) == 50;
  }
  ~RuleSet() {
    if (set_.rsrc != nullptr) tts_kx_ruleset_ObjClose(&set_);
    if (sub_ != nullptr) tts_kx_sub_ObjClose(sub_);
    tts_kx_rsrc_Close(rsrc_);
  }
  bool Ok() const { return ok_; }

  // Every rule over a heap copy of the text; the result's length, or -1.
  long Run(const std::string &text) {
    KxHeap *heap = heap_;
    char *current = static_cast<char *>(tts_kx_heap_Alloc(heap, text.size() + 1));
    std::memcpy(current, text.c_str(), text.size() + 1);
    char *spare = nullptr;
    long length = 0;
    for (TAMR_U32 i = 0; i < tts_kx_vector_GetSize(set_.rules) && length >= 0; ++i) {
      void *p = nullptr;
      tts_kx_vector_GetElemAt(set_.rules, i, &p);
      const RulesetRule *rule = static_cast<const RulesetRule *>(p);
      if (tts_kx_sub_GsubCompiledRe(sub_, rule->code, rule->translation, current, &spare) != 0) length = -1;
      std::swap(current, spare);
    }
    if (length == 0) length = (long)std::strlen(current);
    tts_kx_heap_Free(heap, current);
    tts_kx_heap_Free(heap, spare);
    return length;
  }

 private:
  KxHeap *heap_;
  KX_HRESOURCE rsrc_{};
  SubObject *sub_ = nullptr;
  Ruleset set_{};
  bool ok_ = false;
};

void BM_GlobalSubstitution(benchmark::State &state) {
  KxHeap heap{&kPlainTable, nullptr};
  RuleSet set(&heap);
  if (!set.Ok()) {
    state.SkipWithError("the rule set did not load");
    return;
  }
  const std::string text = Text(1 << 20);
  long out = 0;
  for (auto _ : state) {
    out = set.Run(text);
    if (out < 0) {
      state.SkipWithError("a substitution failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  state.counters["rules"] = 50;
  state.counters["out_bytes"] = (double)out;
}
BENCHMARK(BM_GlobalSubstitution)->Unit(benchmark::kMillisecond);

void BM_PeakHeap(benchmark::State &state) {
  const size_t bytes = (size_t)state.range(0);
  const std::string text = Text(bytes);
  double perByte = 0;
  for (auto _ : state) {
    kxtest::TestHeap heap;
    RuleSet set(heap.Engine());
    if (!set.Ok()) {
      state.SkipWithError("the rule set did not load");
      break;
    }
    heap.ResetPeak();
    const size_t before = heap.LiveBytes();
    if (set.Run(text) < 0) {
      state.SkipWithError("a substitution failed");
      break;
    }
    perByte = (double)(heap.PeakBytes() - before) / (double)bytes;
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
  state.counters["peak_per_text_byte"] = perByte;
}
BENCHMARK(BM_PeakHeap)
    ->Arg(256 << 10)
    ->Arg(512 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One request through the component: the text written and ended, one
// Process, the rewritten text read back.
void BM_WholeRequest(benchmark::State &state) {
  kxtest::TestHeap heap;
  // A log level that takes no trace records: a subscriber that does gets
  // several records for every match.
  kxtest::PpEnv env(heap, 1);
  const std::string rules = Rules();
  KX_HSAFE h{};
  if (env.Open() != 0 || env.AddComponent(&tts_kx_ttteg_GetInterface) != 0 ||
      env.Table(0)->pfResourceLoad(env.Object(0), KX_TTTEG_TEXT_TYPE, "bench", rules.data(), rules.size(), KX_HSAFE{},
                                   &h) != 0) {
    state.SkipWithError("the component or its rule set did not open");
    return;
  }
  const std::string text = Text(1 << 20);
  size_t out = 0;
  const long calls = heap.AllocCalls() + heap.FreeCalls();
  for (auto _ : state) {
    TAMR_U32 result = 0;
    if (env.Start({"text/plain;charset=utf-8"}) != 0 || env.Feed(text) != 0 || env.EndInput() != 0 ||
        env.Process(0, &result) != 0 || result != KX_RESULTS_FULL) {
      state.SkipWithError("the request failed");
      break;
    }
    out = env.TakeBytes(0).size();
    env.EndSynthesis();
  }
  const double requests = state.iterations() > 0 ? (double)state.iterations() : 1;
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  state.counters["rules"] = 50;
  state.counters["out_bytes"] = (double)out;
  state.counters["heap_calls_per_request"] = (double)(heap.AllocCalls() + heap.FreeCalls() - calls) / requests;
}
BENCHMARK(BM_WholeRequest)->Unit(benchmark::kMillisecond);

}  // namespace
