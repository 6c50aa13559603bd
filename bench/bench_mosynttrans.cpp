// Phone-list transduction: phones per second through a chain of three
// transducers, the first of which forks every "a" into two paths that merge
// on the next symbol. Counters: heap calls per phone once the descriptor's
// free list is warm (the copies of the input and the output elements
// remain), and the peak of live heap bytes over a run, which stays bounded
// by the ambiguity window whatever the input length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "depes_env.h"
#include "frontend/morphosyntax/mosynttrans.h"
#include "mosynt_env.h"
#include "test_heap.h"
#include "tools/fsts_builder.h"

namespace {

using kxtools::FstsTransducer;

const std::vector<std::string> kPhones = {"a", "b", "c", "x", "&", "#", "{*}", ".", "_", "*", "+", "'"};
int16_t Id(const char *name) {
  for (size_t i = 0; i < kPhones.size(); ++i)
    if (kPhones[i] == name) return (int16_t)(i + 1);
  return 0;
}

FstsTransducer Rename(const char *from, const char *to) {
  FstsTransducer t;
  t.buckets = 4;
  t.pairs = {{Id("{*}"), Id("{*}"), 1}, {Id(from), Id(to), 1}};
  t.transitions = {1};
  return t;
}

void ChainOfThree(benchmark::State &state) {
  const auto phones = (size_t)state.range(0);
  kxtest::TestHeap heap;
  kxtest::DepesEnv env(heap, 0);
  if (env.Open(false) != 0 || env.SetParam("langcode", "enu") != 0) {
    state.SkipWithError("no environment");
    return;
  }
  FstsTransducer fork;
  fork.buckets = 4;
  fork.pairs = {{Id("a"), Id("a"), 1}, {Id("a"), Id("x"), 2}, {Id("{*}"), Id("{*}"), 3}, {Id("#"), Id("#"), 4}};
  fork.classes = 4;
  fork.transitions = {2, 3, 1, 1, 0, 0, 1, 0, 0, 0, 1, 0};
  env.files.Add("mosynt_fsts_enu", kxtools::BuildFstsFile({{1, {fork, Rename("x", "b"), Rename("c", "a")}}}));
  kxtools::SymbolTables tables;
  tables.phones = kPhones;
  tables.constituents = {"N"};
  tables.atoms = {"SG"};
  tables.graphemes = {"a"};
  kxtest::AddMosyntKnowledge(env.files, tables);
  KbSymTab *table = nullptr;
  FstSeqs *set = nullptr;
  if (tts_kx_kbsymtab_LoadData(env.Handle(), &table, 0) != 0 || tts_kx_fst_LoadData(env.Handle(), &set) != 0) {
    state.SkipWithError("no knowledge");
    return;
  }
  const FstSeq *seq = nullptr;
  tts_kx_fst_getFSTSeq(set, 1, &seq, nullptr);
  const Fst *fsts[KX_TRANS_MAX_FSTS] = {};
  for (TAMR_S32 i = 0; i < 3; ++i) tts_kx_fst_getFST(seq, i, &fsts[i]);
  MosyntContext context{};
  context.hOwner = env.Handle();
  std::string text;
  while (text.size() < phones) text += "abc.";
  text.resize(phones);
  PhonEle *input = nullptr;
  tts_kx_mosyntdata_StringToPhonoPhonList(&context, table, true, text.c_str(), (TAMR_S32)text.size(), "", 0, &input);
  TransDesc *desc = nullptr;
  tts_kx_mosynttrans_InitTransDesc(&context, 0, table, &desc);
  const auto run = [&] {
    PhonEle *out = nullptr;
    tts_kx_mosynttrans_SeqTransducePhonList(&context, desc, 3, input, &out, 0, 3, fsts, -1, -1, "", 0);
    benchmark::DoNotOptimize(out);
    tts_kx_mosyntdata_DisposePhonEleList(&context, &out);
  };
  run();  // warms the free list
  const long calls = heap.AllocCalls();
  long runs = 0;
  for (auto _ : state) {
    run();
    ++runs;
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)phones);
  state.counters["heap_calls_per_phone"] =
      runs > 0 ? (double)(heap.AllocCalls() - calls) / (double)(runs * (long)phones) : 0;
  size_t trellis = 0;
  for (const PosState *p = desc->freeStates; p != nullptr; p = p->next) trellis += sizeof(PosState);
  for (const Position *p = desc->freePositions; p != nullptr; p = p->next) trellis += sizeof(Position);
  state.counters["trellis_bytes"] = (double)trellis;
  tts_kx_mosynttrans_FinishTransDesc(&context, &desc);
  tts_kx_mosyntdata_DisposePhonEleList(&context, &input);
  tts_kx_fst_UnloadData(env.Handle(), &set);
  tts_kx_kbsymtab_UnloadData(&table);
}
BENCHMARK(ChainOfThree)->Arg(100)->Arg(2000)->ArgName("phones");

}  // namespace
