// The cross-language converter on its hot path: a German word of twelve
// phonemes converted into English phonemes through twenty rules of the
// four rule sets and a map of twenty-five phonemes (conversions per
// second, heap calls per conversion), and the inventory check alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/pronunciation/crosslanguage/clm.h"
#include "test_heap.h"
#include "test_rsrc.h"
#include "tools/clmp_builder.h"

namespace {

using kxtools::ClmpSection;

// Twenty rules: some rewrite the word, the others find nothing in it.
std::string Settings() {
  kxtools::ClmpSettings s("enu");
  // In each pair the source phoneme stands left and its English replacement right. The affricates
  // p&f and t&s have no single counterpart in the English inventory below, so they turn into the
  // plain letter pairs pf and ts, and ? is mapped to nothing. Of the benchmark word's phonemes
  // only a and a: are listed here; the others are spelled alike in both inventories.
  const char *maps[][2] = {{"a", "A"},   {"a:", "A"},  {"e:", "e&I"}, {"E:", "E"},  {"i:", "i"},
                           {"o:", "o&U"}, {"u:", "u"},  {"Y", "I"},    {"y:", "i"},  {"9", "@`"},
                           {"O&Y", "O&I"}, {"C", "S"},  {"x", "k"},    {"R", "r"},   {"p&f", "pf"},
                           {"t&s", "ts"}, {"?", ""},    {"j", "j"},    {"Z", "Z"},   {"a&I", "a&I"},
                           {"a&U", "a&U"}, {"I", "I"},  {"U", "U"},    {"O", "O"},   {"E", "E"}};
  for (const auto &m : maps) s.Map("GED", m[0], m[1]);
  const ClmpSection pre1 = ClmpSection::kPre1, pre2 = ClmpSection::kPre2, post1 = ClmpSection::kPost1,
                    post2 = ClmpSection::kPost2;
  // The four sets hold 10, 4, 4 and 2 rules, so adding or dropping one changes the workload that
  // the benchmark's name promises. Several rules put back just what they match, such as S$1 for
  // ^S(t|p) or $1$2 for (n)(v): they cost a match and a replacement but leave the transcription as
  // it was.
  s.Rule(pre1, "GED", "@R$", "@");
  s.Rule(pre1, "GED", "([aeiouy]:)R", "$1");
  s.Rule(pre1, "GED", "^S(t|p)", "S$1");
  s.Rule(pre1, "GED", "ts", "t&s");
  s.Rule(pre1, "GED", "(n)(v)", "$1$2");
  s.Rule(pre1, "GED", "Nk$", "N");
  s.Rule(pre1, "GED", "lt@", "lt@");
  s.Rule(pre1, "GED", "C$", "x");
  s.Rule(pre1, "ANY", "''", "'");
  s.Rule(pre1, "ANY", "\\.\\.", ".");
  s.Rule(pre2, "GED", "@n$", "n");
  s.Rule(pre2, "GED", "^\\?", "");
  s.Rule(pre2, "GED", "v", "v");
  s.Rule(pre2, "GED", "b$", "p");
  s.Rule(post1, "GED", "^pf", "f");
  s.Rule(post1, "GED", "ks", "x");
  s.Rule(post1, "GED", "(A)(t)", "$1$2");
  s.Rule(post1, "ANY", "\\.+$", "");
  s.Rule(post2, "GED", "kk", "k");
  s.Rule(post2, "GED", "ts$", "t s");
  s.Inventory("enu", {"A", "a", "^", "O", "a&U", "@", "a&I", "b", "t&S", "d", "D", "E", "@`", "e&I", "f", "g",
                      "h", "I", "i", "d&Z", "k", "l", "m", "n", "N", "o&U", "O&I", "p", "r", "s", "S", "t", "T",
                      "U", "u", "v", "w", "j", "z", "Z", "#", "'", "."});
  // Every phoneme on the left of the map must also stand in this source inventory, and so must
  // every phoneme of kWord.
  s.Inventory("GED", {"a", "a:", "e:", "E", "E:", "I", "i:", "O", "o:", "U", "u:", "Y", "y:", "9", "@", "a&I",
                      "a&U", "O&Y", "p", "b", "t", "d", "k", "g", "f", "v", "s", "z", "S", "Z", "C", "x", "j", "h",
                      "m", "n", "N", "l", "R", "p&f", "t&s", "t&S", "?", "'", "."});
  return s.Build();
}

// "Staatsanwalt" with a final schwa: twelve phonemes.
const char kWord[] = "S t a: t s a n v a l t @";

// Owns an opened converter with its settings loaded. The heap is declared first because the
// resource is built on it; members are destroyed in reverse order, so the heap goes last.
struct Env {
  Env() : resource(heap), settings(Settings()) {
    const void *table = nullptr;
    bool ok = resource.Open() == 0 && tts_kx_CLM_GetInterface(1, &table) == 0;
    t = static_cast<const ICLM *>(table);
    // The settings go in as pointer and length; keeping the text as a member makes those bytes
    // outlive the handle.
    ok = ok && t->pfObjOpen(KX_HSAFE{}, resource.Handle(), &h) == 0 &&
         t->pfLoadSettings(h, settings.data(), (TAMR_U32)settings.size()) == 0;
    // Neither the benchmarks nor the destructor check t or h, so a failed set-up has to end the
    // program here.
    if (!ok) std::abort();
  }
  ~Env() {
    // Unloading needs the handle still open, so it comes before the close.
    t->pfUnloadSettings(h);
    t->pfObjClose(h);
  }
  kxtest::TestHeap heap;
  kxtest::TestResource resource;
  std::string settings;
  const ICLM *t = nullptr;
  KX_HSAFE h{};
};

// Converts once before the loop to check the return code and to keep the output as the run's
// label. The return codes inside the loop are not checked.
void BM_ConvertWordThrough20Rules(benchmark::State &state) {
  Env env;
  char out[256];
  // Counts the terminating zero: 13 phoneme characters, 11 spaces and the zero make 25.
  const TAMR_U32 length = sizeof kWord;
  if (env.t->pfConvertTranscription(env.h, "GED", kWord, length, out, sizeof out) != 0) std::abort();
  const std::string first = out;
  // Taken after the first conversion, so whatever that one allocates stays out of the count.
  const long before = env.heap.AllocCalls() + env.heap.FreeCalls();
  for (auto _ : state) {
    env.t->pfConvertTranscription(env.h, "GED", kWord, length, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  // Allocations and frees are added up, so one buffer obtained and released within a conversion
  // counts as two calls.
  const long calls = env.heap.AllocCalls() + env.heap.FreeCalls() - before;
  state.counters["heap_calls_per_conversion"] = (double)calls / (double)state.iterations();
  state.counters["output_bytes"] = (double)std::strlen(out);
  state.SetItemsProcessed((int64_t)state.iterations());
  state.SetLabel(first);
}

// Unlike the conversion benchmark this one makes no call ahead of the loop, so the heap count
// includes the first call.
void BM_RemoveInvalidPhonemes(benchmark::State &state) {
  Env env;
  std::vector<char> text(sizeof kWord);
  const long before = env.heap.AllocCalls() + env.heap.FreeCalls();
  for (auto _ : state) {
    // The check gets a writable buffer, so the word is restored each round to give every call the
    // same input. This 25-byte copy is part of the measured time.
    std::memcpy(text.data(), kWord, sizeof kWord);
    env.t->pfRemoveInvalidPhonemes(env.h, "GED", text.data(), (TAMR_U32)text.size());
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["heap_calls_per_call"] =
      (double)(env.heap.AllocCalls() + env.heap.FreeCalls() - before) / (double)state.iterations();
  state.SetItemsProcessed((int64_t)state.iterations());
}

BENCHMARK(BM_ConvertWordThrough20Rules);
BENCHMARK(BM_RemoveInvalidPhonemes);

}  // namespace
