// Many small reads through the read cache, against the same reads sent to
// the application's stream functions each time (no block cache), over an
// in-memory stream and over a real file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "platform/dataclass.h"
#include "platform/heap.h"

namespace {

// ---- Application functions ----

void *HMalloc(void *, size_t n) { return std::malloc(n); }
void *HCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *HRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void HFree(void *, void *p) { std::free(p); }

// Counts calls to MRead and FRead, the reads that reach the application.
long g_appReads = 0;
std::vector<unsigned char> g_data;  // the in-memory data item
std::string g_path;                 // the same bytes in a real file

// Holds a position only, since the bytes are shared in g_data. MOpen allocates it and MClose frees
// it.
struct MemStream {
  size_t pos;
};

TAMR_ERROR MOpen(void *, void *, const char *, const char *, void **out) {
  *out = new MemStream{0};
  return 0;
}
TAMR_ERROR MClose(void *h) {
  delete static_cast<MemStream *>(h);
  return 0;
}
// Returns whole elements, as fread does: with 10 bytes left, es = 4 and n = 5 it copies 8 bytes
// and returns 2. A position past the end returns 0. es must not be zero.
size_t MRead(void *buf, size_t es, size_t n, void *h) {
  ++g_appReads;
  auto *s = static_cast<MemStream *>(h);
  size_t avail = s->pos < g_data.size() ? g_data.size() - s->pos : 0;
  size_t elements = std::min(n, avail / es);
  std::memcpy(buf, g_data.data() + s->pos, elements * es);
  s->pos += elements * es;
  return elements;
}
// Does no range check, so a backward offset must not exceed the base. From the end, 16 backward
// gives 1048576 - 16 = 1048560.
TAMR_ERROR MSeek(void *h, size_t off, KX_STREAM_ORIGIN origin, KX_STREAM_DIRECTION dir) {
  auto *s = static_cast<MemStream *>(h);
  size_t base = origin == KX_STREAM_SEEK_SET ? 0 : origin == KX_STREAM_SEEK_CUR ? s->pos : g_data.size();
  s->pos = dir == KX_STREAM_FORWARD ? base + off : base - off;
  return 0;
}
size_t MGetSize(void *) { return g_data.size(); }

TAMR_ERROR FOpen(void *, void *, const char *, const char *, void **out) {
  std::FILE *fp = std::fopen(g_path.c_str(), "rb");
  *out = fp;
  return fp ? 0 : 0x80000003;
}
TAMR_ERROR FClose(void *h) { return std::fclose(static_cast<std::FILE *>(h)) == 0 ? 0 : 0x80000103; }
size_t FRead(void *buf, size_t es, size_t n, void *h) {
  ++g_appReads;
  return std::fread(buf, es, n, static_cast<std::FILE *>(h));
}
// fseek takes one signed offset, so the direction becomes its sign.
TAMR_ERROR FSeek(void *h, size_t off, KX_STREAM_ORIGIN origin, KX_STREAM_DIRECTION dir) {
  int whence = origin == KX_STREAM_SEEK_SET ? SEEK_SET : origin == KX_STREAM_SEEK_CUR ? SEEK_CUR : SEEK_END;
  long o = dir == KX_STREAM_FORWARD ? (long)off : -(long)off;
  return std::fseek(static_cast<std::FILE *>(h), o, whence) == 0 ? 0 : 0x80000104;
}
// The file is written from g_data, so both have the same size.
size_t FGetSize(void *) { return g_data.size(); }

// Fills the data on the first call; later set-ups find g_data filled and share it and the file.
void PrepareData() {
  if (!g_data.empty()) return;
  g_data.resize(1 << 20);
  // i * 7 alone repeats every 256 bytes; i >> 9 shifts each 512-byte stretch by one, so byte 0 is
  // 0 and byte 512 is 1.
  for (size_t i = 0; i < g_data.size(); ++i) g_data[i] = (unsigned char)(i * 7 + (i >> 9));
  char templ[] = "/tmp/kxbench-readcache-XXXXXX";
  int fd = mkstemp(templ);
  if (fd < 0) return;
  g_path = templ;
  std::FILE *fp = fdopen(fd, "wb");
  std::fwrite(g_data.data(), 1, g_data.size(), fp);
  std::fclose(fp);
  std::atexit([] { std::remove(g_path.c_str()); });
}

// A cache over one kind of application stream, with or without blocks.
class Setup {
 public:
  Setup(bool realFile, bool blocks) {
    PrepareData();
    KX_HEAP_INTERFACE heapIf = {&HMalloc, &HCalloc, &HRealloc, &HFree};
    tts_kx_heap_TableFromInterface(&heapIf, &heapTable_);
    // heap_ points into this same object, so a Setup must stay where it was built.
    heap_ = {&heapTable_, nullptr};
    KX_DATA_STREAM_INTERFACE streams{};
    if (realFile) {
      streams = {&FOpen, &FClose, &FRead, &FSeek, &FGetSize, nullptr, nullptr};
    } else {
      streams = {&MOpen, &MClose, &MRead, &MSeek, &MGetSize, nullptr, nullptr};
    }
    tts_kx_osspi_AppFunctionsFromInstall(&streams, nullptr, &app_);
    tts_kx_critsec_cb_ClassOpen(&heap_, nullptr, &noLocks_, nullptr, &lockClass_);
    tts_kx_cache_ClassOpen(&heap_, lockClass_, &app_, nullptr, &cacheClass_);
    if (blocks) {
      tts_kx_cache_ObjOpen(cacheClass_, KX_CACHE_BLOCK_COUNT, KX_CACHE_BLOCK_SIZE, KX_CACHE_LARGEST_READ, &cache_);
    } else {
      // Zero blocks turn the block cache off, while the reads still take the same path through the
      // stream calls.
      tts_kx_cache_ObjOpen(cacheClass_, 0, 0, 0, &cache_);
    }
    ok_ = cache_ != nullptr && tts_kx_cache_datastream_Open(cache_, nullptr, "lang/data", "rb", &stream_) == 0;
  }
  // Closes in the reverse order of opening; the null tests let a set-up that stopped part way be
  // cleaned up too.
  ~Setup() {
    if (stream_) tts_kx_cache_datastream_Close(stream_);
    if (cache_) tts_kx_cache_ObjClose(cache_);
    if (cacheClass_) tts_kx_cache_ClassClose(cacheClass_);
    if (lockClass_) tts_kx_critsec_cb_ClassClose(&lockClass_);
  }
  bool ok() const { return ok_; }
  void *stream() const { return stream_; }

 private:
  KxHeapTable heapTable_{};
  KxHeap heap_{};
  KxDataAppFunctions app_{};
  KX_CRITSEC_INTERFACE noLocks_{};
  KxLockClass *lockClass_ = nullptr;
  KxCacheClass *cacheClass_ = nullptr;
  KxCacheObj *cache_ = nullptr;
  void *stream_ = nullptr;
  bool ok_ = false;
};

// Args: read size, real file (0/1), block cache (0/1), pattern (0 sequential,
// 1 random offsets inside a 6 KB region, as a reader walking table entries).
void BM_SmallReads(benchmark::State &state) {
  const size_t n = (size_t)state.range(0);
  Setup setup(state.range(1) != 0, state.range(2) != 0);
  if (!setup.ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  const bool random = state.range(3) != 0;
  // The fixed seed gives the runs with and without the cache the same offsets.
  std::mt19937 rng(42);
  std::vector<size_t> offsets(4096);
  size_t pos = 0;
  for (size_t &o : offsets) {
    if (random) {
      // Subtracting n keeps the whole read inside the region: for n = 256 the last offset is
      // 105887 and the read ends at 106143.
      o = 100000 + rng() % (6144 - n);
    } else {
      o = pos;
      // Wraps early enough for a full read to fit. With n = 256 the last of the 4096 offsets would
      // be 1048320 and wraps to 0.
      pos = (pos + n) % (g_data.size() - n);
    }
  }
  // Must hold the largest read size in Args, now 256.
  unsigned char buf[512];
  long reads = 0;
  // Reset after the set-up, so reads made while opening are not counted.
  g_appReads = 0;
  size_t i = 0;
  for (auto _ : state) {
    tts_kx_cache_datastream_Seek(setup.stream(), offsets[i], KX_STREAM_SEEK_SET, KX_STREAM_FORWARD);
    size_t got = tts_kx_cache_datastream_Read(buf, 1, n, setup.stream());
    benchmark::DoNotOptimize(got);
    benchmark::ClobberMemory();
    // The mask works as a wrap because the table has 4096 entries, a power of two; the two must
    // change together.
    i = (i + 1) & 4095;
    ++reads;
  }
  state.SetBytesProcessed((int64_t)(reads * n));
  // If 64 application reads serve 4096 small ones, this is about 0.016.
  state.counters["app_reads_per_read"] = reads ? (double)g_appReads / reads : 0.0;
}

// Gives 32 runs, the cached and uncached ones side by side. The order of the four values must
// match state.range(0) to range(3) and the names below.
void Args(benchmark::internal::Benchmark *b) {
  for (int file : {0, 1})
    for (int pattern : {0, 1})
      for (int blocks : {1, 0})
        for (int n : {4, 16, 64, 256}) b->Args({n, file, blocks, pattern});
  b->ArgNames({"bytes", "file", "cache", "random"});
}

BENCHMARK(BM_SmallReads)->Apply(Args);

}  // namespace
