// Fuzz target of pitch-mark files: the input is read as a "PIMK" memory
// form; of a record that loads, every unit (up to 64) is located and its
// period record decoded from the input, as the lookup maps it. Nothing may
// be read outside the input, no count may pass the period record's room,
// and every allocation must come back.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "backend/waveform/decoders/pmk_lkp.h"
#include "fuzz_heap.h"
#include "platform/rsrc.h"

namespace {

// Keeps the decoded periods alive; unsigned, so the sum over many runs
// wraps instead of overflowing.
volatile uint32_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 0xffffffffu) return 0;
  static PeriInfo *info = new PeriInfo;
  KxHeap heap = {&kxfuzz::kCountingTable, nullptr};
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  PmkRecord *record = nullptr;
  if (tts_kx_pmk_RecordOpenMemory(h, data, (TAMR_U32)size, "fuzz", &record) == 0) {
    PmkRecordView view{};
    tts_kx_pmk_RecordView(record, &view);
    if ((uint64_t)view.u32DataOffset + view.u32DataBytes > size) std::abort();
    for (TAMR_U32 u = 0; u < view.u32UnitCount && u < 64; ++u) {
      TAMR_U32 offset = 0, bytes = 0;
      if (tts_kx_pmk_RecordUnitRange(record, u, &offset, &bytes) != 0) continue;
      if (bytes == 0) continue;
      if (offset < view.u32DataOffset || (uint64_t)offset + bytes > (uint64_t)view.u32DataOffset + view.u32DataBytes)
        std::abort();
      // A copy of exactly the record, so that a read past it is caught.
      std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes]);
      for (TAMR_U32 i = 0; i < bytes; ++i) copy[i] = data[offset + i];
      if (tts_kx_pmk_DecodeRecord(record, copy.get(), bytes, info) != 0) continue;
      if (info->s16BegCnt < 0 || info->s16BegCnt > (TAMR_S16)KX_PERI_MAX || info->s16NomCnt != 0 ||
          info->s16EndCnt != 0)
        std::abort();
      for (TAMR_S16 k = 0; k < info->s16BegCnt; ++k)
        g_sink = g_sink + (uint32_t)info->as16Len[k] + (uint32_t)info->as16Pos[k];
    }
    tts_kx_pmk_RecordClose(&heap, record);
  }
  tts_kx_rsrc_Close(h);
  if (kxfuzz::g_live != 0) std::abort();
  return 0;
}
