// Symbol-table name lookups of the morpho-syntax: name-to-id and id-to-name
// lookups per second over a grapheme table of 2,000 names (the one-character
// names of the printable ASCII codes below 100 and longer names), with the
// grapheme caches on and off.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "depes_env.h"
#include "frontend/morphosyntax/kbsymtab.h"
#include "mosynt_env.h"
#include "test_heap.h"
#include "tools/mosynt_lex_builder.h"

namespace {

std::vector<std::string> Graphemes() {
  std::vector<std::string> names;
  for (int c = 33; c < 100; ++c) names.push_back(std::string(1, (char)c));
  for (int i = 0; names.size() < 2000; ++i) names.push_back("g" + std::to_string(i));
  return names;
}

void NameLookups(benchmark::State &state) {
  const bool cache = state.range(0) != 0;
  kxtest::TestHeap heap;
  kxtest::DepesEnv env(heap, 0);
  if (env.Open(false) != 0 || env.SetParam("langcode", "enu") != 0) {
    state.SkipWithError("no environment");
    return;
  }
  kxtools::SymbolTables tables;
  tables.graphemes = Graphemes();
  tables.phones = {"a"};
  kxtest::AddMosyntKnowledge(env.files, tables);
  KbSymTab *table = nullptr;
  if (tts_kx_kbsymtab_LoadData(env.Handle(), &table, cache ? 1 : 0) != 0) {
    state.SkipWithError("no symbol table");
    return;
  }
  // What word analysis asks most: single letters by name, short names by id.
  const std::vector<std::string> names = {"a", "b", "c", "e", "n", "s", "t", "#", "g12", "Z"};
  char buffer[32];
  TAMR_S32 sum = 0;
  for (auto _ : state) {
    for (const std::string &n : names) sum += tts_kx_kbsymtab_KnownGraphId(table, n.c_str());
    for (TAMR_S32 id = 1; id <= 10; ++id) {
      tts_kx_kbsymtab_GraphSymString(table, id * 37, buffer, sizeof buffer);
      sum += buffer[0];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 20);
  tts_kx_kbsymtab_UnloadData(&table);
}
BENCHMARK(NameLookups)->Arg(0)->Arg(1)->ArgName("cache");

}  // namespace
