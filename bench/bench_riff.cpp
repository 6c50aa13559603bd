// Chunk-file hot paths: a whole walk of a form's chunks (open, every chunk
// header, close) over a memory buffer and over a stream through the data
// class, a search for the last chunk, and string-map token lookups.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "platform/dataclass.h"
#include "platform/heap.h"
#include "platform/riffreader.h"
#include "platform/rsrc.h"
#include "platform/strmap.h"
#include "tools/riffwriter.h"
#include "tools/strmap_builder.h"

namespace {

// The first argument, which the heap table passes through, is ignored, so the four functions serve
// one process-wide heap and g_heap can carry a null pointer in its place.
void *HMalloc(void *, size_t n) { return std::malloc(n); }
void *HCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *HRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void HFree(void *, void *p) { std::free(p); }
KxHeapTable g_table{HMalloc, HCalloc, HRealloc, HFree, nullptr, nullptr, nullptr};
KxHeap g_heap{&g_table, nullptr};

// The file of the stream source: every name opens these bytes.
std::string g_file;

// A handle holds nothing but a position. The bytes stay in g_file, so g_file must not change while
// a stream is open; Walk sets it before it opens a reader.
struct MemStream {
  size_t pos;
};
// The names are ignored. Two opens get two objects with separate positions, and the caller owns
// the object until MClose deletes it.
TAMR_ERROR MOpen(void *, void *, const char *, const char *, void **out) {
  *out = new MemStream{0};
  return 0;
}
TAMR_ERROR MClose(void *h) {
  delete static_cast<MemStream *>(h);
  return 0;
}
size_t MRead(void *buf, size_t es, size_t n, void *h) {
  auto *s = static_cast<MemStream *>(h);
  // A seek may leave the position beyond the end. Without this test the unsigned subtraction would
  // wrap to a huge count and the copy would run past the buffer.
  const size_t avail = s->pos < g_file.size() ? g_file.size() - s->pos : 0;
  // Whole elements are delivered and a remainder stays unread: with 10 bytes left, es = 4 and n =
  // 5, the result is 2 elements, and the position moves by 8.
  const size_t elements = std::min(n, avail / es);
  std::memcpy(buf, g_file.data() + s->pos, elements * es);
  s->pos += elements * es;
  return elements;
}
// The offset is unsigned, so the direction comes separately: 8 backward from the end of a 100-byte
// file gives position 92.
TAMR_ERROR MSeek(void *h, size_t off, KX_STREAM_ORIGIN origin, KX_STREAM_DIRECTION dir) {
  auto *s = static_cast<MemStream *>(h);
  const size_t base = origin == KX_STREAM_SEEK_SET   ? 0
                      : origin == KX_STREAM_SEEK_CUR ? s->pos
                                                     : g_file.size();
  s->pos = dir == KX_STREAM_FORWARD ? base + off : base - off;
  return 0;
}
size_t MGetSize(void *) { return g_file.size(); }
// The source is read-only, so a write reports zero elements written.
size_t MWrite(const void *, size_t, size_t, void *) { return 0; }

// A form of `n` first-level chunks of 12 bytes each, after the version list.
std::string Form(int n) {
  kxtools::RiffWriter w("RIFF", "BNCH");
  w.Version("6.3.2");
  // The last chunk alone is named LAST, so a search for it has to pass the n - 1 ITEM chunks. Walk
  // expects to count exactly n chunks, which leaves no room for the version list in that count.
  for (int i = 0; i < n; ++i) w.Chunk(i == n - 1 ? "LAST" : "ITEM", "0123456789ab");
  return w.FinishString();
}

// Resource record over the malloc heap; with `streams`, a data class over
// the in-memory stream functions above.
struct Resource {
  KX_HRESOURCE h{};
  KxLockClass *locks = nullptr;
  KxDataClass *data = nullptr;
  // The lock interface and the stream functions are handed over by address. As members they
  // outlive the destructor's body, so they are still there while the classes close.
  KX_CRITSEC_INTERFACE noLocks{};
  KxDataAppFunctions app{MOpen,   MClose,  MRead,   MSeek,   MGetSize, MWrite,
                         nullptr, nullptr, nullptr, nullptr, nullptr};
  explicit Resource(bool streams) {
    tts_kx_critsec_cb_ClassOpen(&g_heap, nullptr, &noLocks, nullptr, &locks);
    tts_kx_rsrc_Open(&g_heap, locks, nullptr, nullptr, &h);
    if (streams) {
      tts_kx_osspi_cb_cache_ClassOpen(&g_heap, nullptr, locks, &app, nullptr, &data);
      // The resource was opened without a data class, so the class is put into its record
      // afterwards; this has to happen before a reader opens a file source.
      RsrcRecord *rec = nullptr;
      tts_kx_InitRsrcFunction(h, &rec);
      rec->pDataClass = data;
    }
  }
  // Closing runs against the order of opening: the resource refers to the data class and the
  // locks, and the data class was opened with the locks.
  ~Resource() {
    tts_kx_rsrc_Close(h);
    if (data) tts_kx_osspi_cb_cache_ClassClose(data);
    tts_kx_critsec_cb_ClassClose(&locks);
  }
};

// Gives null on failure; otherwise the caller closes the reader. With `file` set, `bytes` is not
// used: the content comes from g_file, and `res` must have been made with streams.
zmitriff_reader *Open(const Resource &res, const std::string &bytes, bool file) {
  char type[5] = "BNCH";
  zmitriff_reader *r = nullptr;
  TAMR_ERROR rc =
      file ? tts_kx_zmitriff_reader_ObjOpen(res.h, KX_RIFF_SOURCE_FILE, "bench", type, 0x00020306, &r)
           : tts_kx_zmitriff_reader_ObjOpenEx(res.h, KX_RIFF_SOURCE_MEMORY, "bench", bytes.data(),
                                              (TAMR_U32)bytes.size(), type, 0x00020306, &r);
  return rc == 0 ? r : nullptr;
}

void Walk(benchmark::State &state, bool file) {
  const int n = (int)state.range(0);
  const std::string bytes = Form(n);
  g_file = bytes;
  Resource res(file);
  for (auto _ : state) {
    // Opening and closing lie inside the timed loop, so their fixed cost weighs more per chunk at
    // 16 chunks than at 16384.
    zmitriff_reader *r = Open(res, bytes, file);
    if (r == nullptr) {
      state.SkipWithError("open failed");
      return;
    }
    char id[5];
    TAMR_U32 size = 0;
    const void *data = nullptr;
    int chunks = 0;
    // A non-zero return ends the walk, whether it means the end of the form or an error. The count
    // checked below tells the two apart.
    while (tts_kx_zmitriff_reader_OpenChunk(r, id, &size, &data) == 0) {
      benchmark::DoNotOptimize(data);
      tts_kx_zmitriff_reader_CloseChunk(r);
      ++chunks;
    }
    tts_kx_zmitriff_reader_ObjClose(r);
    if (chunks != n) state.SkipWithError("walk incomplete");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RiffWalkMemory(benchmark::State &state) { Walk(state, false); }
BENCHMARK(BM_RiffWalkMemory)->Arg(16)->Arg(1024)->Arg(16384);

void BM_RiffWalkStream(benchmark::State &state) { Walk(state, true); }
BENCHMARK(BM_RiffWalkStream)->Arg(16)->Arg(1024)->Arg(16384);

// FindChunk of the last of n first-level chunks, on an open reader.
void BM_RiffFindLast(benchmark::State &state) {
  const int n = (int)state.range(0);
  const std::string bytes = Form(n);
  Resource res(false);
  // The reader is opened once, outside the timing. KX_RIFF_FIND_FROM_FIRST makes an iteration
  // start at the first chunk again, although the preceding one ended at the last.
  zmitriff_reader *r = Open(res, bytes, false);
  for (auto _ : state) {
    TAMR_U32 size = 0;
    const void *data = nullptr;
    if (tts_kx_zmitriff_reader_FindChunk(r, "LAST", KX_RIFF_FIND_FROM_FIRST, &size, &data) != 0) {
      state.SkipWithError("not found");
      break;
    }
    benchmark::DoNotOptimize(data);
  }
  tts_kx_zmitriff_reader_ObjClose(r);
  // One search counts as n items, so the rate is in chunks passed and can be compared between
  // sizes.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RiffFindLast)->Arg(16)->Arg(1024);

// Longest-prefix lookups in a map of n keys, texts of 8 characters.
void BM_StringMapToken(benchmark::State &state) {
  const int n = (int)state.range(0);
  kxtools::StringMapBuilder b(false);
  std::vector<std::string> texts;
  // A fixed seed gives the same keys in each run, which keeps the timings comparable.
  unsigned seed = 12345;
  for (int i = 0; i < n; ++i) {
    std::string k;
    // The cast binds before the remainder: the shifted value is 0 to 65535, % 5 leaves 0 to 4, and
    // the length is 1 to 5. Letters run from 'a' to 't', so short keys can repeat, but a repeated
    // key brings the same value.
    const int len = 1 + (int)((seed = seed * 1103515245u + 12345u) >> 16) % 5;
    for (int c = 0; c < len; ++c) k += (char)('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 20);
    b.Add(k, "v" + k);
    // The text starts with its key, so a match exists. It may be a longer one, since q to t are
    // also key letters: for key "ab", another key "abq" would match further.
    texts.push_back(k + "qrstuvwx");
  }
  kxtools::RiffWriter w("RIFF", "BNCH");
  w.Begin("SMAP");
  b.WriteTo(w);
  w.End();
  const std::string bytes = w.FinishString();
  Resource res(false);
  char type[5] = "";
  zmitriff_reader *r = nullptr;
  tts_kx_zmitriff_reader_ObjOpenEx(res.h, KX_RIFF_SOURCE_MEMORY, "map", bytes.data(), (TAMR_U32)bytes.size(),
                                   type, 0, &r);
  TAMR_U32 size = 0;
  // The map is read from the chunk the reader stands in, so SMAP has to be opened before the map
  // reader. `type` serves here as the buffer for the chunk's name.
  tts_kx_zmitriff_reader_OpenChunk(r, type, &size, nullptr);
  stringmap_reader *m = nullptr;
  if (tts_kx_stringmap_reader_ObjOpen(res.h, "map", r, &m) != 0) state.SkipWithError("map open failed");
  // The lookups no longer need the chunk reader, while `bytes` stays in scope until the map is
  // closed.
  tts_kx_zmitriff_reader_ObjClose(r);
  size_t i = 0;
  for (auto _ : state) {
    TAMR_U16 len = 0;
    const char *value = nullptr;
    tts_kx_stringmap_reader_MapToken(m, texts[i].c_str(), &len, &value);
    benchmark::DoNotOptimize(value);
    if (++i == texts.size()) i = 0;
  }
  tts_kx_stringmap_reader_ObjClose(m);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringMapToken)->Arg(64)->Arg(4096);

}  // namespace
