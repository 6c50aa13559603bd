// Fuzz target of compiled user dictionaries: the bytes are a dictionary's
// block stream (checksums not checked, so that mutations reach the
// tables). It is opened as a CDSObject; its information, its keys, the
// transcriptions of those keys and of a few fixed ones are fetched, and
// every key and value rank is unhashed. Every allocation comes back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "binblock_builder.h"
#include "frontend/dictionaries/cdct_object.h"
#include "fuzz_heap.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Lookup(CDSObject *obj, const char *key) {
  TranscriptionItem *list = nullptr;
  uint64_t count = 0;
  if (tts_kx_CDSObject_FetchTranscriptions(obj, key, &list, &count) != 0) {
    Check(list == nullptr);
    return;
  }
  unsigned sum = 0;
  for (uint64_t i = 0; i < count; ++i) {
    for (uint64_t b = 0; b < list[i].length; ++b) sum += (unsigned char)list[i].data[b];
  }
  volatile unsigned sink = sum;
  (void)sink;
  tts_kx_CDSObject_ReturnTranscriptions(obj, list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  KxHeap heap{&kxfuzz::kCountingTable, nullptr};
  OOCAllocator alloc;
  tts_kx_OOCAllocator_ConOnHeap(&alloc, &heap);
  const long live = kxfuzz::g_live;
  {
    kxtest::BbsMemStream stream(std::vector<uint8_t>(data, data + size));
    const BinBlockStreamParams unchecked{0};
    CDSObject *obj = nullptr;
    if (tts_kx_PNEW_CDSObject_Con(&alloc, kxtest::BbsMemStream::ReaderCallbacks(), stream.Instance(), &unchecked,
                                  &obj) == 0) {
      DctInfo *info = nullptr;
      if (tts_kx_CDSObject_FetchInfo(obj, &info) == 0) tts_kx_CDSObject_ReturnInfo(obj, info);
      const char **keys = nullptr;
      uint64_t count = 0;
      if (tts_kx_CDSObject_FetchKeys(obj, &keys, &count) == 0) {
        for (uint64_t i = 0; i < count && i < 64; ++i) Lookup(obj, keys[i]);
        tts_kx_CDSObject_ReturnKeys(obj, keys);
      }
      for (const char *key : {"a", "ab", "tomato", "\xc3\xa9t\xc3\xa9"}) Lookup(obj, key);
      const TAMR_U32 keyCount = tts_kx_CDSHash_GetNbrKeyEntries(&obj->base.hash);
      for (TAMR_U32 r = 0; r < keyCount && r < 4096; ++r) tts_kx_CDSHash_UnhashKey(&obj->base.hash, r, nullptr);
      const TAMR_U32 valueCount = tts_kx_CDSBase_GetNbrValueEntries(&obj->base);
      std::vector<TAMR_U16> symbols(64);
      for (TAMR_U32 r = 0; r < valueCount && r < 4096; ++r) {
        TAMR_U32 n = 0;
        tts_kx_EHashTableFSM_UnhashBounded(obj->base.values, r, symbols.data(), (TAMR_U32)symbols.size(), &n);
        Check(n < symbols.size());
      }
      tts_kx_RefCounted_DecRefCount(obj);
    }
  }
  Check(kxfuzz::g_live == live);
  return 0;
}
