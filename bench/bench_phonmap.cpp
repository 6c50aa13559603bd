// The phoneme-map service on its hot paths: a W&Z+ transcription of 10,000
// symbols, many with duration and pitch brackets, converted to the
// voice's phonemes in one call (symbols per second, heap calls per call),
// and the one-symbol reverse lookup that lip sync and phoneme marks make.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frontend/pronunciation/notation/phonmap.h"
#include "platform/paramc.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "tools/phmp_builder.h"

namespace {

// Forty symbols of one voice; the joined ones have three or two phonemes
// with their shares.
const kxtools::PhmpPairs &Inventory() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const kxtools::PhmpPairs pairs = [] {
    kxtools::PhmpPairs p;
    const char *single = "AabdDEfghIijklmnNOprsStTUuvwzZ";
    for (const char *c = single; *c != 0; ++c) p.push_back({std::string(1, *c), std::string(1, *c)});
    p.push_back({"a&I", "aIj|30:40:30"});
    p.push_back({"a&U", "aU|50:50"});
    p.push_back({"e&I", "eI|60:40"});
    p.push_back({"o&U", "oU|60:40"});
    p.push_back({"O&I", "OI|55:45"});
    // Here a joined symbol becomes a single phoneme, so there are no shares to give.
    p.push_back({"t&S", "C"});
    p.push_back({"d&Z", "J"});
    p.push_back({"@", "x"});
    p.push_back({"@`", "R"});
    p.push_back({"#", "#"});
    return p;
  }();
  return pairs;
}

// Every fourth symbol carries a duration, every tenth also breakpoints.
std::string Transcription(size_t symbols, size_t *specs) {
  // The fixed seed yields the same text in every run, which keeps figures comparable.
  std::mt19937 rng(11);
  const auto &inv = Inventory();
  std::string text;
  *specs = 0;
  for (size_t i = 0; i < symbols; ++i) {
    text += inv[rng() % inv.size()].first;
    if (i % 4 == 0) {
      text += "[" + std::to_string(40 + rng() % 80);
      // This test sits inside the one for multiples of four, so breakpoints appear where i is a
      // multiple of 20. Of 10,000 symbols 2,500 get a duration, from 40 to 119, and 500 of those
      // get breakpoints too.
      if (i % 10 == 0) text += " (10," + std::to_string(90 + rng() % 60) + ") (35,110)";
      text += "]";
      ++*specs;
    }
    text += ' ';
  }
  return text;
}

// Holds an opened phoneme-map object and all it stands on. The heap and the files are declared
// before the broker, so they are destroyed after it. A failed step aborts the program, which lets
// the benchmarks use t and h unchecked.
struct Env {
  Env() {
    kxtools::PhmpBuilder b;
    b.Info("VINF", {{"language", "enu"}});
    b.Map("VOIC", Inventory());
    files.Add("phonmap/enu/anna", b.Build());
    broker = std::make_unique<kxtest::TestBroker>(heap, files, true);
    RsrcRecord *r = broker->Record();
    // The parameter store, with language and voice set, has to be in the record before the map
    // object is opened.
    bool ok = broker->rc() == 0 && tts_kx_paramc_ObjOpen(nullptr, broker->Handle(), &r->pParamc) == 0 &&
              tts_kx_paramc_ParamSetStr(r->pParamc, "langcode", "enu") == 0 &&
              tts_kx_paramc_ParamSetStr(r->pParamc, "voice", "anna") == 0;
    const void *table = nullptr;
    ok = ok && tts_kx_phonmap_GetInterface(2, &table) == 0;
    t = static_cast<const IPhonmap *>(table);
    ok = ok && t->pfObjOpen(KX_HSAFE{}, broker->Handle(), &h) == 0;
    if (!ok) std::abort();
  }
  ~Env() {
    // Closes in reverse order of opening. The pointer in the record is then cleared, so the
    // broker, destroyed later, does not find a closed store.
    t->pfObjClose(h);
    RsrcRecord *r = broker->Record();
    tts_kx_paramc_ObjClose(r->pParamc);
    r->pParamc = nullptr;
  }
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  std::unique_ptr<kxtest::TestBroker> broker;
  const IPhonmap *t = nullptr;
  KX_HSAFE h{};
};

void BM_SequenceOf10000Symbols(benchmark::State &state) {
  Env env;
  size_t specs = 0;
  const std::string text = Transcription(10000, &specs);
  // 0xFFFF is the largest size that survives the cast to 16 bits in the call.
  std::vector<char> out(0xFFFF);
  const long before = env.heap.AllocCalls() + env.heap.FreeCalls();
  size_t length = 0;
  for (auto _ : state) {
    if (env.t->pfWzPToWzTtsSequence(env.h, 0, text.c_str(), (TAMR_U16)out.size(), out.data(), nullptr) != 0)
      std::abort();
    length = std::strlen(out.data());
    benchmark::DoNotOptimize(out.data());
  }
  const long calls = env.heap.AllocCalls() + env.heap.FreeCalls() - before;
  state.counters["heap_calls_per_call"] = (double)calls / (double)state.iterations();
  state.counters["output_bytes"] = (double)length;
  state.counters["units_with_spec"] = (double)specs;
  state.SetItemsProcessed((int64_t)state.iterations() * 10000);
  state.SetBytesProcessed((int64_t)(state.iterations() * text.size()));
  // The whole transcription must have fitted, or the figure means little.
  if (length + 64 >= out.size()) state.SkipWithError("output cut");
}

// Cycles through six phonemes. C and x come from symbols spelt differently, t&S and @, while q is
// not in the inventory, so the cost of a miss is part of the figure and the return code is not
// checked.
void BM_ReverseLookup(benchmark::State &state) {
  Env env;
  const char *phones[] = {"a", "C", "x", "#", "N", "q"};
  size_t i = 0;
  const long before = env.heap.AllocCalls() + env.heap.FreeCalls();
  for (auto _ : state) {
    const char *wzp = nullptr;
    env.t->pfWzTtsToWzPSym(env.h, 0, phones[i], &wzp, nullptr);
    benchmark::DoNotOptimize(wzp);
    if (++i == sizeof phones / sizeof *phones) i = 0;
  }
  // This is the total over all rounds, not a figure per lookup.
  state.counters["heap_calls"] = (double)(env.heap.AllocCalls() + env.heap.FreeCalls() - before);
  state.SetItemsProcessed((int64_t)state.iterations());
}

BENCHMARK(BM_SequenceOf10000Symbols)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReverseLookup);

}  // namespace
