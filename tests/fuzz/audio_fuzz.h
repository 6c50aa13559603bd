// The body of the audio readers' fuzz targets: one reader over the input
// as a whole file, on a counting heap. An accepted file must come back
// with a content type that ParseAudioMimeType reads without the file-format
// flag and a payload block of the length reported; every block must come
// back to the heap.
#ifndef KX_TESTS_FUZZ_AUDIO_FUZZ_H
#define KX_TESTS_FUZZ_AUDIO_FUZZ_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "backend/waveform/audioinsertion/audioread.h"
#include "fuzz_heap.h"
#include "platform/rsrc.h"

namespace kxfuzz {

typedef TAMR_ERROR (*AudioReaderFn)(KX_HRESOURCE, const char *, const void *, TAMR_U32, char *, void **,
                                    TAMR_U32 *);

// Over the resource `h`, whose heap is the counting one.
// `fromFile`: the payload is bytes of the file, so no longer than it.
inline void RunAudioReaderOn(KX_HRESOURCE h, AudioReaderFn reader, const uint8_t *data, size_t size,
                             bool fromFile) {
  RsrcRecord *rec = nullptr;
  tts_kx_InitRsrcFunction(h, &rec);
  const long before = g_live;
  char type[KX_AUDIO_TYPE_SIZE];
  std::memset(type, 'x', sizeof type);
  void *payload = nullptr;
  TAMR_U32 length = 0;
  const TAMR_ERROR e = reader(h, "fuzz", data, (TAMR_U32)size, type, &payload, &length);
  if (e == 0) {
    if (payload == nullptr || std::memchr(type, 0, sizeof type) == nullptr) std::abort();
    TAMR_U32 encoding = 0;
    TAMR_U16 rate = 0, bytes = 0;
    if (!ParseAudioMimeType(type, &encoding, &rate, &bytes, nullptr) || (fromFile && length > size)) std::abort();
    // Every byte of the payload is readable.
    volatile uint8_t sum = 0;
    for (TAMR_U32 i = 0; i < length; ++i) sum = sum + static_cast<const uint8_t *>(payload)[i];
    tts_kx_heap_Free(rec->pHeap, payload);
  } else if (payload != nullptr || length != 0 || type[0] != 0) {
    std::abort();
  }
  if (g_live != before) std::abort();
}

inline int RunAudioReader(AudioReaderFn reader, const uint8_t *data, size_t size) {
  if (size > 0xffffffffu) return 0;
  KxHeap heap = {&kCountingTable, nullptr};
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  RunAudioReaderOn(h, reader, data, size, true);
  tts_kx_rsrc_Close(h);
  return 0;
}

}  // namespace kxfuzz

#endif
