// User-dictionary result hot paths: the transcription tokenizer's item lists
// (expansion of phonetic multiples) and W&Z+ splitting with stress moves.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "frontend/dictionaries/transtok.h"

namespace {

// Plain forwards to the C library; the leading user pointer is ignored, which is why the table can
// carry null for it.
void *Malloc(void *, size_t n) { return std::malloc(n); }
void *Calloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *Realloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void Free(void *, void *p) { std::free(p); }

KxHeapTable g_table{Malloc, Calloc, Realloc, Free, nullptr, nullptr, nullptr};
KxHeap g_heap{&g_table, nullptr};

// Three stored transcriptions of one entry, the first with two groups.
void BM_FetchTranscriptions(benchmark::State &state) {
  // The allocator lives on the stack and must outlast the tokenizer created through it, which is
  // deleted through the same allocator at the end.
  OOCAllocator alloc;
  tts_kx_OOCAllocator_ConOnHeap(&alloc, &g_heap);
  TranscriptionTokenizer *tok = nullptr;
  tts_kx_PNEW_TranscriptionTokenizer_Con(&alloc, &alloc, &tok);
  // Each group of alternatives doubles the forms: a has (@|o) and (3`|@`) and gives 2 x 2 = 4,
  // while b and c have no group and give one each, which makes the 6 checked below.
  char a[] = "'hE.l(@|o)U.w(3`|@`)ld", b[] = "'hE.loU", c[] = "hello world";
  // The sizes come from sizeof and so include the terminating zero.
  const TranscriptionItem items[] = {{1, a, sizeof a}, {1, b, sizeof b}, {4, c, sizeof c}};
  TranscriptionItem *check = nullptr;
  uint64_t expected = 0;
  tts_kx_TranscriptionTokenizer_FetchTranscriptions(tok, items, 3, &check, &expected);
  tts_kx_TranscriptionTokenizer_ReturnTranscriptions(tok, check);
  if (expected != 6) state.SkipWithError("unexpected item count");
  for (auto _ : state) {
    TranscriptionItem *list = nullptr;
    uint64_t count = 0;
    tts_kx_TranscriptionTokenizer_FetchTranscriptions(tok, items, 3, &list, &count);
    benchmark::DoNotOptimize(list);
    // Every fetched list goes back before the next fetch, so lists don't pile up over the
    // iterations.
    tts_kx_TranscriptionTokenizer_ReturnTranscriptions(tok, list);
  }
  tts_kx_OOC_PlacementDeleteObject(&alloc, tok);
}
BENCHMARK(BM_FetchTranscriptions);

void BM_TokenizeWZString(benchmark::State &state) {
  OOCAllocator alloc;
  tts_kx_OOCAllocator_ConOnHeap(&alloc, &g_heap);
  StringTokenizer *st = nullptr;
  tts_kx_PNEW_StringTokenizer_Con(&alloc, &alloc, &st);
  const std::string text = "'2in.t@r.'nE.S@.n@l 'kOm.pju.t6 ";
  const char *check = nullptr;
  // One untimed call checks that the text yields a result before the loop measures it.
  tts_kx_StringTokenizer_TokenizeWZString(st, text.c_str(), &check);
  if (check == nullptr) state.SkipWithError("the text gives no symbols");
  for (auto _ : state) {
    const char *result = nullptr;
    // The result is only looked at and never released here; the tokenizer object is the one thing
    // this function deletes.
    tts_kx_StringTokenizer_TokenizeWZString(st, text.c_str(), &result);
    benchmark::DoNotOptimize(result);
  }
  tts_kx_OOC_PlacementDeleteObject(&alloc, st);
}
BENCHMARK(BM_TokenizeWZString);

}  // namespace
