// Compiled user dictionary lookups: key-to-value-text lookups per second on
// a 10,000-key dictionary whose automata use relative links (each a walk
// over the skipped states) or absolute links, and FetchTranscriptions of
// the object over the same tables.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "binblock_builder.h"
#include "frontend/dictionaries/cdct_object.h"
#include "tools/cdct_builder.h"

namespace {

// Plain C allocation behind the heap table's signatures. The first parameter is ignored, as these
// functions need no state.
void *Malloc(void *, size_t n) { return std::malloc(n); }
void *Calloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *Realloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void Free(void *, void *p) { std::free(p); }

KxHeapTable g_table{Malloc, Calloc, Realloc, Free, nullptr, nullptr, nullptr};
KxHeap g_heap{&g_table, nullptr};

// A generated dictionary opened as an object, with its keys in UTF-16 and UTF-8 at matching
// indexes. The destructor's body releases obj before the members go, so the stream and allocator
// still exist at that point.
struct Fixture {
  OOCAllocator alloc{};
  std::unique_ptr<kxtest::BbsMemStream> stream;
  CDSObject *obj = nullptr;
  std::vector<std::u16string> keys;
  std::vector<std::string> utf8Keys;
  size_t bytes = 0;

  explicit Fixture(kxtools::CdctLinks links) {
    tts_kx_OOCAllocator_ConOnHeap(&alloc, &g_heap);
    // The fixed seed gives both fixtures the same keys and transcriptions, so only the kind of
    // link differs between them.
    std::mt19937 rng(11);
    const char *phones[] = {"p", "t", "k", "'a", "E", "i", "O", "u", "s", "m", "n", "l"};
    std::vector<kxtools::CdctEntry> entries;
    std::set<std::string> seen;
    while (entries.size() < 10000) {
      std::string w;
      for (size_t i = 0, n = 3 + rng() % 8; i < n; ++i) w += (char)('a' + rng() % 26);
      // A repeated word is dropped before any phones are drawn, so the loop runs until there are
      // 10,000 distinct keys of 3 to 10 letters.
      if (!seen.insert(w).second) continue;
      std::string t;
      for (size_t i = 0, n = 2 + rng() % 5; i < n; ++i) t += std::string(i ? " " : "") + phones[rng() % 12];
      // About one entry in ten gets a second, tab-separated transcription: "p t" becomes "p t", a
      // tab, then "p t z".
      if (rng() % 10 == 0) t += "\t" + t + " z";
      // Copying char by char is a valid widening here because the words hold only the letters a to
      // z.
      entries.push_back({std::u16string(w.begin(), w.end()), t});
      keys.push_back(entries.back().key);
      utf8Keys.push_back(w);
    }
    kxtools::CdctDictOptions o;
    // Key and value automata get the same kind of link.
    o.keys.links = o.values.links = links;
    const auto data = kxtools::BuildCdctDictionary(entries, o);
    bytes = data.size();
    stream = std::make_unique<kxtest::BbsMemStream>(data);
    tts_kx_PNEW_CDSObject_Con(&alloc, kxtest::BbsMemStream::ReaderCallbacks(), stream->Instance(), nullptr,
                              &obj);
  }
  ~Fixture() {
    if (obj) tts_kx_RefCounted_DecRefCount(obj);
  }
};

// The first call builds both dictionaries, whichever is asked for, and later calls reuse them. The
// benchmarks call this ahead of their loops, so building is not timed.
Fixture &Get(int absolute) {
  static Fixture relative(kxtools::CdctLinks::Relative);
  static Fixture abs(kxtools::CdctLinks::Absolute);
  return absolute ? abs : relative;
}

void BM_CdctValueLookup(benchmark::State &state) {
  Fixture &f = Get((int)state.range(0));
  if (f.obj == nullptr) {
    state.SkipWithError("dictionary did not open");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    char *text = nullptr;
    TAMR_U32 length = 0, fields = 0, found = 0;
    tts_kx_CDSBase_GetOutputString(&f.obj->base, (const TAMR_U16 *)f.keys[i].c_str(), 0, &text, &length,
                                   &fields, &found);
    benchmark::DoNotOptimize(text);
    // The text comes from the dictionary's allocator and goes back to it on every pass, so the
    // time includes this free.
    tts_kx_OOCAllocator_Free(&f.alloc, text);
    // 7919 shares no factor with 10,000, so every key is looked up once before any repeats, in a
    // scattered order: 0, 7919, 5838, 3757.
    i = (i + 7919) % f.keys.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["dictionary_bytes"] = (double)f.bytes;
  state.SetLabel(state.range(0) ? "absolute links" : "relative links");
}
BENCHMARK(BM_CdctValueLookup)->Arg(0)->Arg(1);

void BM_CdctFetchTranscriptions(benchmark::State &state) {
  Fixture &f = Get((int)state.range(0));
  if (f.obj == nullptr) {
    state.SkipWithError("dictionary did not open");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    TranscriptionItem *list = nullptr;
    uint64_t count = 0;
    tts_kx_CDSObject_FetchTranscriptions(f.obj, f.utf8Keys[i].c_str(), &list, &count);
    benchmark::DoNotOptimize(list);
    // The list goes back to the object that handed it out, inside the timed loop.
    tts_kx_CDSObject_ReturnTranscriptions(f.obj, list);
    i = (i + 7919) % f.keys.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "absolute links" : "relative links");
}
BENCHMARK(BM_CdctFetchTranscriptions)->Arg(0)->Arg(1);

}  // namespace
