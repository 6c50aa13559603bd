// Shared body of the decoder fuzz targets: the input opens a decoder and
// is decoded through dec_I the way the unit lookup drives one.
//   0  u16  n, bytes of initialisation data
//   2  n    initialisation data
//      u32  first sample of the request
//      u16  sample count
//      u8   output room a call (0 taken as 1)
//      ...  the coded stream
// Every call must stay inside the bytes and the room it was given, and
// every allocation must come back.
#ifndef KX_TESTS_FUZZ_DEC_FUZZ_H
#define KX_TESTS_FUZZ_DEC_FUZZ_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "backend/waveform/decoders/dec_i.h"
#include "fuzz_heap.h"
#include "platform/rsrc.h"

namespace kxfuzz {

inline int DecodeInput(TAMR_ERROR (*getInterface)(TAMR_U32, const void **), const uint8_t *data,
                       size_t size) {
  if (size < 2 || size > 0xffffff) return 0;
  const size_t n = data[0] | data[1] << 8;
  if (size < 2 + n + 7) return 0;
  // The decoder may keep pointers into its data: a copy of its own.
  const std::vector<uint8_t> init(data + 2, data + 2 + n);
  const uint8_t *p = data + 2 + n;
  TAMR_U32 first = p[0] | p[1] << 8 | p[2] << 16 | (TAMR_U32)p[3] << 24;
  TAMR_U32 count = p[4] | p[5] << 8;
  const TAMR_U32 room = p[6] == 0 ? 1 : p[6];
  const uint8_t *stream = p + 7;
  const size_t streamBytes = size - (2 + n + 7);
  KxHeap heap = {&kCountingTable, nullptr};
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  const void *t = nullptr;
  getInterface(1, &t);
  const dec_I *dec = static_cast<const dec_I *>(t);
  KX_HSAFE d{};
  if (dec->pfGenDecOpen(h, init.empty() ? nullptr : init.data(), (TAMR_U32)init.size(), &d) == 0) {
    TAMR_U32 offset = 0, bytes = 0;
    if (dec->pfGenDecGetInfo(d, &first, &count, nullptr, &offset, &bytes) == 0 && offset <= streamBytes) {
      const size_t window = bytes < streamBytes - offset ? bytes : streamBytes - offset;
      std::vector<TAMR_S16> out(room + 1);
      size_t used = 0, produced = 0;
      for (int calls = 0; calls < 100000; ++calls) {
        TAMR_U32 b = (TAMR_U32)(window - used), s = room;
        out[room] = 0x5a5a;
        const TAMR_ERROR e = dec->pfGenDecProcess(d, stream + offset + used, &b, out.data(), &s);
        if (b > window - used || s > room || out[room] != 0x5a5a) std::abort();
        used += b;
        produced += s;
        if (e != 0 || s == 0) break;
      }
      if (produced > count) std::abort();
    }
    dec->pfGenDecClose(d);
  }
  tts_kx_rsrc_Close(h);
  if (g_live != 0) std::abort();
  return 0;
}

}  // namespace kxfuzz

#endif
