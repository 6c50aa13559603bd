// Fuzz target of the QBAR archive object: parses the input as a block stream
// in stream and memory mode, and once more with the input as the archive
// section's payload of a well-formed stream; every entry of an archive that
// parses is read whole and in windows. Leaks abort.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "binblock_builder.h"
#include "platform/clcarchive.h"
#include "platform/rsrc.h"
#include "tools/qbar_builder.h"

namespace {

long live = 0;
void *FuzzMalloc(void *, size_t n) {
  void *p = std::malloc(n);
  if (p) ++live;
  return p;
}
void *FuzzCalloc(void *, size_t c, size_t n) {
  void *p = std::calloc(c, n);
  if (p) ++live;
  return p;
}
void *FuzzRealloc(void *, void *p, size_t n) {
  void *q = std::realloc(p, n);
  if (q && !p) ++live;
  return q;
}
void FuzzFree(void *, void *p) {
  if (p) --live;
  std::free(p);
}
const KxHeapTable fuzzTable = {FuzzMalloc, FuzzCalloc, FuzzRealloc, FuzzFree, nullptr, nullptr, nullptr};

void ReadEntries(KxBrkArchive *a, KxHeap *heap, uint32_t salt) {
  for (TAMR_U32 i = 0; i < a->entryCount && i < 256; ++i) {
    TAMR_U32 size = a->entries[i].size;
    TAMR_U32 at = size ? (salt * 2654435761u + i) % size : 0;
    const TAMR_U32 windows[][2] = {{0, size}, {at, size - at}, {at, (size - at) / 2}, {size, 0}, {at, size}};
    for (const auto &w : windows) {
      void *buffer = nullptr;
      if (tts_kx_clcarchive_GetData(a, i, w[0], w[1], &buffer) == 0) {
        volatile unsigned char sink = static_cast<unsigned char *>(buffer)[w[1] + 2];
        (void)sink;
        tts_kx_heap_Free(heap, buffer);
      }
    }
  }
}

void ParseBoth(KX_HRESOURCE res, KxHeap *heap, const std::vector<uint8_t> &bytes, const char *brokerString,
               uint32_t salt) {
  for (TAMR_U32 mode : {KX_CLC_MODE_STREAM, KX_CLC_MODE_MEMORY}) {
    KxBrkArchive *a = nullptr;
    if (tts_kx_clcarchive_ObjOpen(res, brokerString, &a) != 0) std::abort();
    kxtest::BbsMemStream stream(bytes);
    KxClcMemReader mem{bytes.data(), (TAMR_U32)bytes.size(), 0};
    TAMR_ERROR rc =
        mode == KX_CLC_MODE_STREAM
            ? tts_kx_clcarchive_Parse(a, kxtest::BbsMemStream::ReaderCallbacks(), &stream, nullptr, mode)
            : tts_kx_clcarchive_Parse(a, &tts_kx_clcarchive_g_MemReaderCallbacks, &mem, nullptr, mode);
    if (rc != 0) continue;  // closed by the parse
    ReadEntries(a, heap, salt);
    tts_kx_clcarchive_ObjClose(a);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 22)) return 0;
  KxHeap heap = {&fuzzTable, nullptr};
  KX_HRESOURCE res{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &res) != 0) std::abort();
  const uint32_t salt = size ? data[size / 2] : 0u;
  // The broker string decides whether section version 0x60000 is read.
  const char *brokerString = (salt & 1) ? "lang/cfg4/voice_clc" : "lang/voice_clc";
  std::vector<uint8_t> bytes(data, data + size);
  ParseBoth(res, &heap, bytes, brokerString, salt);
  kxtools::QbarBuilder wrap;
  wrap.Checksums(salt & 2).SectionVersion((salt & 4) ? 0x60000 : 0xC0000);
  ParseBoth(res, &heap, wrap.BuildWithPayload(bytes), brokerString, salt);
  tts_kx_rsrc_Close(res);
  if (live != 0) std::abort();
  return 0;
}
