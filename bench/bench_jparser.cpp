// Japanese parser: the dictionary step over regions of 60 hiragana against
// a 5,000-word dictionary (every word that can start at every character,
// hint lists included), and the step-wise parse with the built-in settings
// over a path of 60 words. Reports characters per second, dictionary
// lookups and heap calls per character. The whole analysis of 200-character
// regions (dictionary step, lattice, backward search and parse) against a
// 2,000-word dictionary reports regions per second and heap calls per region.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "frontend/wordparsers/jp_cyk.h"
#include "frontend/wordparsers/jp_lattice.h"
#include "frontend/wordparsers/wp_jparser.h"
#include "platform/heap.h"
#include "pp_env.h"
#include "test_heap.h"

namespace {

constexpr int kRegionChars = 60;

// Shift-JIS: lead byte 0x82, second byte 0x9F to 0xF1, which are the 83 hiragana. Index 1 gives 82
// A0.
std::string Hiragana(unsigned i) { return {(char)0x82, (char)(0x9F + i % 83)}; }

// Words of one to four characters over 40 hiragana; the one-character
// words carry the hint list of the longer ones from the same start.
std::string Dictionary(int words = 5000) {
  // The fixed seed yields the same dictionary on every run.
  std::string out = "[word]\n";
  unsigned seed = 5;
  // The comma expression first advances the seed, then returns a value from its upper bits, which
  // vary better than the lowest ones in this kind of generator.
  auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 40; };
  // The regions draw from the same 40 characters, so every position has at least its one-character
  // word.
  for (unsigned c = 0; c < 40; ++c) out += Hiragana(c) + "\t|002,234|p|100\n";
  for (int i = 0; i < words; ++i) {
    std::string w;
    // Lengths cycle through 2, 3 and 4. Keys may repeat: 5,000 words include 1,667 of two
    // characters, but only 1,600 such pairs exist.
    const int n = 2 + i % 3;
    for (int k = 0; k < n; ++k) w += Hiragana(next());
    out += w + "\t|011|w" + std::to_string(i) + "|" + std::to_string(50 + i % 97) + "\n";
  }
  return out;
}

// File-level state, because the lookup signature has no room for a user pointer. g_real must be
// set before the counting table is used.
const IFeDctLkp *g_real = nullptr;
long g_lookups = 0;
// Counts the call and passes every argument and the result through unchanged, so the parser
// behaves as with the real service.
TAMR_ERROR CountingPart(KX_HSAFE h, const char *name, const char *key, char ***results, TAMR_U16 *selector,
                        uint8_t *separator, uint8_t parts) {
  ++g_lookups;
  return g_real->PartLookupUtf(h, name, key, results, selector, separator, parts);
}

void BM_JpDictionaryStep(benchmark::State &state) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap, 0);
  kxtest::AddDctLkpFiles(env.files, "[sys]\na\tb\n", Dictionary());
  kxtest::DctLkpShared service;
  if (env.Open() != 0 || service.Open(env.Handle()) != 0) {
    state.SkipWithError("environment");
    return;
  }
  g_real = service.Table();
  // A copy of the service's table with one entry replaced. The other functions stay the real ones,
  // and the handle passed beside it is still the service's own.
  IFeDctLkp counting = *service.Table();
  counting.PartLookupUtf = &CountingPart;
  const WparserDictRecord dict{&counting, service.Handle(), 1, 1, 0};
  tts_kx_jparser_obj parser{};
  parser.heap = heap.Engine();
  std::vector<std::string> regions;
  unsigned seed = 9;
  for (int r = 0; r < 20; ++r) {
    std::string text;
    // 60 characters of two bytes make a region of 120 bytes. The seed differs from the
    // dictionary's, so the text is not a replay of its words.
    for (int i = 0; i < kRegionChars; ++i) text += Hiragana((seed = seed * 1103515245u + 12345u, (seed >> 16) % 40));
    regions.push_back(text);
  }
  auto table = std::make_unique<tts_kx_BoxTable>();
  // The table is cleared only here. After that, the free call at the end of each region has to
  // leave it ready for the next one.
  tts_kx_box_hash_clear(table.get());
  const tts_kx_JpMarkerArgs args{nullptr, 0};
  TAMR_ERROR e = 0;
  long lookups = 0, heapCalls = 0;
  for (auto _ : state) {
    // Lookups and heap calls are measured afresh in each iteration, so the reported values come
    // from the last one. The regions never change, so one pass is representative.
    g_lookups = 0;
    const long calls = heap.AllocCalls();
    for (const std::string &r : regions) {
      // Starts out empty, so the free call below gets defined values even when the conversion
      // fails.
      mbs cells{nullptr, 0};
      int success = 0;
      e = tts_kx_mbs_create(&cells, 0, r.c_str(), heap.Engine());
      if (e == 0)
        e = tts_kx_look_up_dictionary(&parser, &cells, &tts_kx_Inifile_global, 20, tts_kx_jp_tables()->symbols,
                                      table.get(), heap.Engine(), &dict, nullptr, 0, nullptr, &args, 0, &success);
      tts_kx_box_hash_free(table.get(), heap.Engine());
      tts_kx_mbs_free(&cells, heap.Engine());
      if (e != 0 || success != 1) break;
    }
    lookups = g_lookups;
    heapCalls = heap.AllocCalls() - calls;
  }
  if (e != 0) state.SkipWithError("dictionary step failed");
  const double chars = (double)regions.size() * kRegionChars;
  // This counter kind multiplies by the iteration count itself, so it takes the characters of one
  // pass: 20 regions of 60, or 1,200.
  state.counters["chars/s"] = benchmark::Counter(chars, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lookups/char"] = (double)lookups / chars;
  state.counters["allocs/char"] = (double)heapCalls / chars;
  // The service was opened on the environment's handle, so it is closed first.
  service.Close();
  env.Close();
}

// Measures the parse without dictionary or lattice: the chart is filled by hand with a start
// marker and 60 copies of one word.
void BM_JpStepParse(benchmark::State &state) {
  kxtest::TestHeap heap;
  tts_kx_jparser_obj parser{};
  parser.heap = heap.Engine();
  if (tts_kx_jparser_set_symbols(&parser, &tts_kx_Inifile_global) != 0) {
    state.SkipWithError("symbols");
    return;
  }
  // Both word records are created once and shared by all terminals in all iterations. They remain
  // the benchmark's own, and are freed only after the last chart is gone.
  tts_kx_WordInfo *begin = tts_kx_unknown_info_create("", "_begin", " ", "0", heap.Engine());
  tts_kx_WordInfo *word = tts_kx_unknown_info_create("\x82\xA0", "002", "a", "1", heap.Engine());
  auto chart = std::make_unique<tts_kx_Chart>();
  int status = 0;
  for (auto _ : state) {
    tts_kx_cyk_clear(chart.get());
    // Position 0 holds the start marker and 1 to 60 the words, 61 terminals in all, which is why
    // the parser is given kRegionChars + 1.
    for (int p = 0; p <= kRegionChars; ++p) {
      tts_kx_ChartTree *t = tts_kx_cyk_terminal_create(p == 0 ? parser.begin : 0, p == 0 ? begin : word, 0, nullptr,
                                                       p, 0, heap.Engine());
      tts_kx_add_partial_tree_checking_FI(chart.get(), t, p, 0, 0, heap.Engine());
    }
    tts_kx_ParseResult *r =
        tts_kx_parse_cyk_as_step(&parser, chart.get(), kRegionChars + 1, &tts_kx_Inifile_global, heap.Engine());
    // The status is copied before the result is freed. A null result counts as failure.
    status = r != nullptr ? r->status : 0;
    tts_kx_parser_result_free(r, heap.Engine());
    tts_kx_cyk_free_all(chart.get(), heap.Engine());
  }
  if (status != 1) state.SkipWithError("no parse");
  state.counters["words/s"] = benchmark::Counter(kRegionChars, benchmark::Counter::kIsIterationInvariantRate);
  tts_kx_free_information(begin, heap.Engine());
  tts_kx_free_information(word, heap.Engine());
}

void BM_JpRegion(benchmark::State &state) {
  constexpr int kChars = 200;
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap, 0);
  kxtest::AddDctLkpFiles(env.files, "[sys]\na\tb\n", Dictionary(2000));
  kxtest::DctLkpShared service;
  if (env.Open() != 0 || service.Open(env.Handle()) != 0) {
    state.SkipWithError("environment");
    return;
  }
  // The service's own table is used here, without the counting wrapper.
  const WparserDictRecord dict{service.Table(), service.Handle(), 1, 1, 0};
  tts_kx_JpHandle *handle = nullptr;
  if (tts_kx_JpCreate(env.Record(), &dict, &handle, "WPARSER_IMPL") != 0) {
    state.SkipWithError("parser");
    return;
  }
  std::vector<std::string> regions;
  unsigned seed = 11;
  for (int r = 0; r < 5; ++r) {
    std::string text;
    for (int i = 0; i < kChars; ++i) text += Hiragana((seed = seed * 1103515245u + 12345u, (seed >> 16) % 40));
    regions.push_back(text);
  }
  const tts_kx_JpMarkerArgs args{nullptr, 0};
  // Starts at success and can only drop to 0, so one failed region in any iteration fails the
  // whole benchmark.
  int status = 1;
  long heapCalls = 0;
  for (auto _ : state) {
    const long calls = heap.AllocCalls();
    for (const std::string &r : regions) {
      mbs cells{nullptr, 0};
      // Starts as null, so if the conversion fails and the parse is skipped, the check below sees
      // a missing result and not an undefined pointer.
      tts_kx_ParseResult *result = nullptr;
      TAMR_ERROR e = tts_kx_mbs_create(&cells, 0, r.c_str(), heap.Engine());
      if (e == 0)
        e = tts_kx_iso_parse_fdp_bas(handle->parser, &tts_kx_Inifile_global, &cells, &tts_kx_CT_connection_table, 0,
                                     &result, nullptr, 0, nullptr, &args, 0);
      if (e != 0 || result == nullptr || result->status != 1) status = 0;
      tts_kx_parser_result_free(result, heap.Engine());
      tts_kx_mbs_free(&cells, heap.Engine());
    }
    // Overwritten in each iteration: the count of the last pass over the five regions, divided by
    // five below.
    heapCalls = heap.AllocCalls() - calls;
  }
  if (status != 1) state.SkipWithError("no parse");
  state.counters["regions/s"] =
      benchmark::Counter((double)regions.size(), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["allocs/region"] = (double)heapCalls / (double)regions.size();
  // The parser was created with the dictionary record, which refers to the service, so it goes
  // first, then the service, then the environment.
  tts_kx_JpRemove(handle);
  service.Close();
  env.Close();
}

}  // namespace

BENCHMARK(BM_JpRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpDictionaryStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpStepParse)->Unit(benchmark::kMicrosecond);
