// Lookups through the dictionary service: first-entry and all-entry
// lookups of a few thousand keys, configuration values and canonical word
// forms, over broker-mapped dictionaries. Cached lookups must not call the
// heap once the buffers have grown; the counter heap_calls shows it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "tools/dctcompile.h"

namespace {

// Times the dictionary service over dictionaries compiled in memory. Env compiles a set of
// generated keys into images, files them under broker names, and opens the parameter, object and
// database layers before the service itself. Each benchmark builds its own Env over one shared key
// list, and all but the canonical-word one go through Env::Lookup. The two g2p benchmarks first
// look up every key untimed, and a heap call after that fails the run. Syllables contain no
// digits, so the running number at the end makes each key distinct.
std::vector<std::string> MakeKeys(size_t n) {
  static const char *syl[] = {"ka", "ri", "mo", "ta", "sel", "un", "be", "dor", "i", "str", "ing", "ver"};
  std::mt19937 rng(7);
  std::vector<std::string> keys;
  while (keys.size() < n) {
    std::string k;
    for (size_t i = 0, m = 2 + rng() % 4; i < m; ++i) k += syl[rng() % (sizeof syl / sizeof *syl)];
    keys.push_back(k + std::to_string(keys.size()));
  }
  return keys;
}

std::string Compile(const std::vector<kxtools::DctItem> &items) {
  std::string image, error;
  if (!kxtools::CompileDct(items, &image, &error)) std::abort();
  return image;
}

// The service over a language with a g2p dictionary of `keys` (every third
// key with three entries) and a canonical map.
struct Env {
  // Works from the bottom up: files before the broker that serves them, parameters before the
  // database, and the database registered as LINGDB before the service opens. A failure aborts, so
  // the other members use t, db and the handles unchecked.
  explicit Env(const std::vector<std::string> &keys) {
    kxtools::DctItem cfg, g2p;
    cfg.name = "fecfg";
    // The escapes are UTF-8 bytes: the punctuation list ends in the two guillemets, and the
    // canonical map pairs a capital A umlaut with ae.
    cfg.entries = {{"punc", ".,;:!?\"\xc2\xab\xc2\xbb"}, {"canonmap", "\xc3\x84|ae"}, {"canonmapusage", "all"}};
    g2p.name = "g2p";
    for (size_t i = 0; i < keys.size(); ++i) {
      // Key 0 gets the values "#0", "#1" and "#2" after its own text, key 1 just "#0". With 5000
      // keys that makes 8334 entries, so a full pass over all entries averages about 1.67 results
      // per lookup.
      for (int e = 0; e < (i % 3 == 0 ? 3 : 1); ++e) g2p.entries.push_back({keys[i], keys[i] + " #" + std::to_string(e) + "|N"});
    }
    // The last two parts of this name match the langcode and fecfg parameters set below; change
    // them together.
    files.Add("sysdct/enu/std", Compile({cfg, g2p}));
    kxtools::DctItem empty;
    empty.name = "none";
    empty.entries = {{"x", "y"}};
    files.Add("sysdct", Compile({empty}));
    files.Add("lid", Compile({empty}));
    broker = std::make_unique<kxtest::TestBroker>(heap, files, true);
    RsrcRecord *r = broker->Record();
    const KX_HRESOURCE hr = broker->Handle();
    bool ok = broker->rc() == 0 && tts_kx_paramc_ObjOpen(nullptr, hr, &r->pParamc) == 0 &&
              tts_kx_objc_ObjOpen(nullptr, hr, &r->pObjc) == 0 &&
              tts_kx_paramc_ParamSetStr(r->pParamc, "langcode", "enu") == 0 &&
              tts_kx_paramc_ParamSetStr(r->pParamc, "fecfg", "std") == 0;
    const void *table = nullptr;
    ok = ok && tts_kx_lingdb_GetInterface(1, &table) == 0;
    db = static_cast<const iLingDB *>(table);
    ok = ok && db->LD_objOpen(KX_HSAFE{}, hr, &hDb) == 0;
    KxObjcObject rec{KX_OBJC_KIND_INTERFACE, db, hDb, 0};
    ok = ok && tts_kx_objc_RegisterObject(r->pObjc, "LINGDB", &rec) == 0;
    ok = ok && tts_kx_fe_dctlkp_GetInterface(1, &table) == 0;
    t = static_cast<const IFeDctLkp *>(table);
    ok = ok && t->ObjOpen(KX_HSAFE{}, hr, &h) == 0;
    if (!ok) std::abort();
  }
  // Undoes the set-up in reverse: the service goes before the database, and the database leaves
  // the registry before it is closed. The record belongs to the broker, which is destroyed only
  // after this body, so its closed pointers are cleared.
  ~Env() {
    RsrcRecord *r = broker->Record();
    t->ObjClose(h);
    tts_kx_objc_UnregisterObject(r->pObjc, "LINGDB");
    db->LD_objClose(hDb);
    tts_kx_objc_ObjClose(r->pObjc);
    r->pObjc = nullptr;
    tts_kx_paramc_ObjClose(r->pParamc);
    r->pParamc = nullptr;
  }
  // The selector goes in by address and comes back as the number of results, which is what the
  // callers add up. Going in, 0xFFFF asks for the first entry and 0 for all of them.
  TAMR_U16 Lookup(const char *name, const char *key, TAMR_U16 sel) {
    char **results = nullptr;
    uint8_t sep = 0;
    if (t->LookupUtf(h, name, key, &results, &sel, &sep) != 0) std::abort();
    benchmark::DoNotOptimize(results);
    return sel;
  }
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  std::unique_ptr<kxtest::TestBroker> broker;
  const iLingDB *db = nullptr;
  KX_HSAFE hDb{};
  const IFeDctLkp *t = nullptr;
  KX_HSAFE h{};
};

const std::vector<std::string> &Keys() {
  static const std::vector<std::string> keys = MakeKeys(5000);
  return keys;
}

void BM_Lookup(benchmark::State &state, TAMR_U16 selector) {
  const auto &keys = Keys();
  Env env(keys);
  // Every key is visited, not just a few, so that the buffers have already met the largest result
  // before counting starts.
  for (const std::string &k : keys) env.Lookup("g2p", k.c_str(), selector);  // warm-up: buffers grown
  const long before = env.heap.AllocCalls() + env.heap.FreeCalls();
  size_t i = 0, results = 0;
  for (auto _ : state) {
    results += env.Lookup("g2p", keys[i].c_str(), selector);
    if (++i == keys.size()) i = 0;
  }
  const long calls = env.heap.AllocCalls() + env.heap.FreeCalls() - before;
  state.counters["heap_calls"] = (double)calls;
  state.counters["results_per_lookup"] = benchmark::Counter((double)results / (double)state.iterations());
  state.SetItemsProcessed((int64_t)state.iterations());
  // Turns the no-heap rule into a check: one allocation or free in the whole timed loop marks the
  // run as failed.
  if (calls != 0) state.SkipWithError("a cached lookup called the heap");
}

void BM_LookupFirstEntry(benchmark::State &state) { BM_Lookup(state, 0xFFFF); }
void BM_LookupAllEntries(benchmark::State &state) { BM_Lookup(state, 0); }

// Every generated key ends in a digit, so neither word can exist, although kariqqq starts with
// real syllables. The untimed lookup of zzz takes first-use costs out of the loop.
void BM_LookupMissingKey(benchmark::State &state) {
  Env env(Keys());
  env.Lookup("g2p", "zzz", 0);
  for (auto _ : state) benchmark::DoNotOptimize(env.Lookup("g2p", "kariqqq", 0));
  state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_ConfigValue(benchmark::State &state) {
  Env env(Keys());
  // Reads the value once untimed, so the loop measures repeated reads only.
  env.Lookup("fecfg", "punc", 0xFFFF);
  for (auto _ : state) benchmark::DoNotOptimize(env.Lookup("fecfg", "punc", 0xFFFF));
  state.SetItemsProcessed((int64_t)state.iterations());
}

void BM_CanonicalWord(benchmark::State &state) {
  Env env(Keys());
  char word[64];
  // In UTF-8 this is ÄRGERLICH between guillemets, so it exercises both the punctuation list and
  // the canonical map of the configuration.
  const char *in = "\xc2\xab\xc3\x84RGERLICH\xc2\xbb";
  for (auto _ : state) {
    // The conversion works on the caller's buffer, so the original word, 15 bytes with its zero,
    // is copied back before each call.
    std::strcpy(word, in);
    if (env.t->ConvertToCanonicalWordUtf(env.h, "normal", word, sizeof word) != 0) std::abort();
    benchmark::DoNotOptimize(word);
  }
  state.SetItemsProcessed((int64_t)state.iterations());
}

BENCHMARK(BM_LookupFirstEntry);
BENCHMARK(BM_LookupAllEntries);
BENCHMARK(BM_LookupMissingKey);
BENCHMARK(BM_ConfigValue);
BENCHMARK(BM_CanonicalWord);

}  // namespace
