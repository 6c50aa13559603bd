// Decision-tree transcription of one word: words per second and peak heap
// of a word of 10 graphemes over a tree whose leaves offer 3 to 5
// candidates, with the search pruned (beam and histogram) and unpruned.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/pronunciation/decisiontrees/dtlex.h"
#include "tools/detr_builder.h"

namespace {

// An allocator over malloc that keeps the current and the peak size.
struct Tracked {
  // Both sizes count the bytes asked for, without the 16-byte header that Realloc puts in front of
  // each block.
  size_t current = 0, peak = 0;
  long calls = 0;
  static void *Malloc(void *h, size_t n) { return Realloc(h, nullptr, n); }
  static void *Calloc(void *h, size_t c, size_t n) {
    void *p = Realloc(h, nullptr, c * n);
    if (p) std::memset(p, 0, c * n);
    return p;
  }
  // Malloc and Calloc also come through here, so this is where all allocations are counted. The
  // requested size sits in the header before the returned pointer, where Free and a later Realloc
  // read it back; a header of 16 bytes keeps the 16-byte alignment of a malloc that gives one.
  static void *Realloc(void *h, void *p, size_t n) {
    auto *t = static_cast<Tracked *>(h);
    ++t->calls;
    size_t old = 0;
    char *base = nullptr;
    if (p) {
      base = static_cast<char *>(p) - 16;
      std::memcpy(&old, base, sizeof old);
    }
    char *q = static_cast<char *>(std::realloc(base, n + 16));
    // The old block is still valid after a failed realloc, so current must go on counting it.
    if (q == nullptr) return nullptr;
    std::memcpy(q, &n, sizeof n);
    // Shrinking relies on unsigned wrap-around: going from 100 to 40 bytes adds 40 - 100 and
    // leaves current 60 lower.
    t->current += n - old;
    if (t->current > t->peak) t->peak = t->current;
    return q + 16;
  }
  static void Free(void *h, void *p) {
    if (p == nullptr) return;
    auto *t = static_cast<Tracked *>(h);
    ++t->calls;
    char *base = static_cast<char *>(p) - 16;
    size_t n = 0;
    std::memcpy(&n, base, sizeof n);
    t->current -= n;
    std::free(base);
  }
};
const OOCAllocatorFunctions kTracked = {Tracked::Malloc, Tracked::Calloc, Tracked::Realloc, Tracked::Free};

// Ten letters; under each a question on the next letter, then leaves of
// 3 + (letter % 3) candidates whose scores spread over 0 to 60.
std::string Tree(bool pruned) {
  kxtools::DtTreeBuilder b;
  const std::string letters = "abcdefghij";
  std::vector<uint16_t> pp;
  for (char c : letters) {
    b.Grapheme(std::string(1, c));
    // Two entries per letter: 2 * i is the plain one of letter i, 2 * i + 1 the one with @.
    pp.push_back(b.PseudoPhoneme({std::string(1, c)}));
    pp.push_back(b.PseudoPhoneme({std::string(1, c), "@"}));
  }
  int tree = b.NoCandidateLeaf();
  // Children must exist before the question that refers to them, so the chain grows from its end:
  // letter 9 is wrapped first and letter 0 becomes the root.
  for (int i = 9; i >= 0; --i) {
    auto leaf = [&](int shift) {
      std::vector<kxtools::DtCandidate> c;
      const int n = 3 + i % 3;
      // For i = 9 and shift 0 this gives three candidates scored 0, 15 and 30, from pp entries 18,
      // 19 and, wrapping round, 0.
      for (int k = 0; k < n; ++k) c.push_back({(uint8_t)(k * 15 + shift), pp[(2 * i + k) % pp.size()]});
      return b.Leaf(c);
    };
    const int sub = b.Ask(kxtools::DtQuestion::SG(1, (uint8_t)((i + 1) % 10)), leaf(0), leaf(5));
    tree = b.Ask(kxtools::DtQuestion::TG((uint8_t)i), sub, tree);
  }
  b.SetRoot(tree);
  // Only the first four values differ between the two settings.
  b.params = pruned ? std::array<uint32_t, 11>{30, 20, 10, 60, 0, 0, 6, 0, 0, 1000, 0}
                    : std::array<uint32_t, 11>{0, 0, 0, 0, 0, 0, 6, 0, 0, 1000, 0};
  return b.Build();
}

void BM_DtreeWord(benchmark::State &state) {
  const std::string bytes = Tree(state.range(0) != 0);
  // Words instead of bytes give the tree 32-bit alignment; the extra word covers a size that is
  // not a multiple of 4.
  std::vector<uint32_t> buffer(bytes.size() / 4 + 1);
  std::memcpy(buffer.data(), bytes.data(), bytes.size());
  Tracked tracked;
  OOCAllocator alloc{};
  tts_kx_OOCAllocator_Con(&alloc, &kTracked, &tracked);
  LexDT *lex = nullptr;
  if (tts_kx_PNEW_LexDT_Con(&alloc, &alloc, nullptr, buffer.data(), nullptr, &lex) != 0) {
    state.SkipWithError("tree refused");
    return;
  }
  const char *word = "abcdefghij";
  Transcription w{};
  tts_kx_Transcription_Con(&w, &alloc, word, std::strlen(word), KX_TRANS_ORTHOGRAPHIC, 1);
  PtrQueue q{};
  tts_kx_PtrQueue_Con(&q, &alloc, 5, 5);
  // Taken after the tree, word and queue exist, so that word_heap_bytes shows only what the
  // searches add on top.
  const size_t before = tracked.current;
  tracked.peak = before;
  long calls = tracked.calls;
  for (auto _ : state) {
    tts_kx__LexDT_FindWord(lex, &w, &q);
    while (!tts_kx_PtrQueue_IsEmpty(&q)) {
      // The caller owns the queued results: each is deleted before its entry is removed, and the
      // queue is empty again for the next word.
      tts_kx_PDELETE_Transcription(&alloc, static_cast<Transcription *>(tts_kx_PtrQueue_Item(&q)));
      tts_kx_PtrQueue_Remove(&q);
    }
  }
  state.counters["words_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_heap_bytes"] = (double)tracked.peak;
  state.counters["word_heap_bytes"] = (double)(tracked.peak - before);
  state.counters["heap_calls_per_word"] = (double)(tracked.calls - calls) / (double)state.iterations();
  // Describes the last word searched, and must be read before lex is deleted.
  state.counters["hypotheses"] = (double)tts_kx_DTHypothesisList_Count(lex->search->current);
  tts_kx_PtrQueue_Des(&q);
  tts_kx_Transcription_Des(&w);
  tts_kx_OOC_PlacementDeleteObject(&alloc, lex);
}

}  // namespace

BENCHMARK(BM_DtreeWord)->Arg(1)->ArgName("pruned");
BENCHMARK(BM_DtreeWord)->Arg(0)->ArgName("pruned")->Unit(benchmark::kMillisecond);
