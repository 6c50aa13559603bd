// Fuzz target of the edct archive readers: the bytes are an archive body
// (or a scrambled archive with its prefix), opened as a read-only view and
// read into a modifiable store, each from a buffer of exactly that size.
// Every key the view iterates over is looked up in both; every allocation
// comes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/dictionaries/edct.h"
#include "fuzz_heap.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Walk(OOCAllocator *alloc, EdctDct *store, EdctDct *other) {
  EdctDctIt *it = nullptr;
  if (tts_kx_edct_DctItOpen(alloc, store, &it) != 0) return;
  TAMR_U32 ended = 0;
  while (tts_kx_edct_DctItHasEnded(it, &ended) == 0 && !ended) {
    const char *key = nullptr;
    EntryData *entries = nullptr;
    TAMR_U32 count = 0;
    if (tts_kx_edct_DctItCurrent(it, &key, &entries, &count, nullptr) != 0) break;
    for (EdctDct *s : {store, other}) {
      if (s == nullptr) continue;
      EntryData *found = nullptr;
      TAMR_U32 n = 0;
      if (tts_kx_edct_DctGetEntryData(s, key, nullptr, &found, &n) == 0) {
        // Every byte handed out is read, so the sanitizer sees one outside the buffer.
        unsigned sum = 0;
        for (TAMR_U32 i = 0; i < n; ++i) {
          for (TAMR_U32 b = 0; b < found[i].length; ++b) sum += static_cast<const unsigned char *>(found[i].data)[b];
        }
        volatile unsigned sink = sum;
        (void)sink;
        tts_kx_edct_DctFreeEntryData(s, found, n);
      }
    }
    if (tts_kx_edct_DctItIncrement(it) != 0) break;
  }
  tts_kx_edct_DctItClose(it);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  KxHeap heap{&kxfuzz::kCountingTable, nullptr};
  OOCAllocator alloc;
  tts_kx_OOCAllocator_ConOnHeap(&alloc, &heap);
  const long live = kxfuzz::g_live;
  {
    // Buffers of exactly the input's size, so that a read past them is seen.
    std::vector<uint8_t> forView(data, data + size), forCopy(data, data + size);
    EdctDct *view = nullptr, *copy = nullptr;
    tts_kx_edct_DctOpen(&alloc, forView.data(), (TAMR_U32)size, 1, &view);
    tts_kx_edct_DctOpen(&alloc, forCopy.data(), (TAMR_U32)size, 0, &copy);
    if (view) Walk(&alloc, view, copy);
    if (copy) {
      Walk(&alloc, copy, view);
      // A copy archives, and its archive opens again. (Equal UTF-16 keys of
      // one block become one key of several items, which may be too long
      // for their 16-bit lengths: the only refusal allowed.)
      TAMR_U32 n = 0;
      const int sized = tts_kx_edct_DctArchive(copy, nullptr, &n, 0);
      Check(sized == 0 || sized == KX_OOC_LIMIT);
      if (sized == 0) {
        std::vector<uint8_t> again(n);
        Check(tts_kx_edct_DctArchive(copy, again.data(), &n, 0) == 0);
        EdctDct *reopened = nullptr;
        Check(tts_kx_edct_DctOpen(&alloc, again.data(), n, 1, &reopened) == 0);
        tts_kx_edct_DctClose(reopened);
      }
    }
    tts_kx_edct_DctClose(view);
    tts_kx_edct_DctClose(copy);
  }
  Check(kxfuzz::g_live == live);
  return 0;
}
