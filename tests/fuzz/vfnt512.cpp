// Fuzz target of polyphone voice fonts ("VFNT" 5.1.2): the input is opened
// as a memory form by the unit lookup; of a font that opens, the first
// demi-units are looked up along their chains and loaded with context
// (decoded from their chunks), and the ids past the table are refused.
// Nothing may be read outside the input and every allocation must come
// back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "backend/waveform/decoders/rhelp2_lkp.h"
#include "fuzz_heap.h"
#include "platform/rsrc.h"

namespace {
volatile uint32_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 0xffffffffu) return 0;
  KxHeap heap = {&kxfuzz::kCountingTable, nullptr};
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  KxRhelp2Lookup *l = nullptr;
  if (tts_kx_Rhelp2_Lookup_ObjOpenMemory(h, data, (TAMR_U32)size, "fuzz", &l) == 0) {
    TAMR_U32 units = 0;
    tts_kx_Rhelp2_Lookup_NrUnits(l, &units);
    std::vector<TAMR_S16> out(6000);
    for (TAMR_U32 id = 0; id < units && id < 8; ++id) {
      TAMR_S32 before = (TAMR_S32)(id * 300), after = (TAMR_S32)(id * 250);
      TAMR_U32 count = 0;
      if (tts_kx_Rhelp2_LoadUnitData(l, id, &before, &after, &count, out.data(), (TAMR_U32)out.size()) == 0) {
        if (count > out.size()) std::abort();
        for (TAMR_U32 k = 0; k < count; k += 31) g_sink = g_sink + (TAMR_U16)out[k];
      }
    }
    TAMR_S32 before = 0, after = 0;
    TAMR_U32 count = 0;
    if (tts_kx_Rhelp2_LoadUnitData(l, units, &before, &after, &count, out.data(), (TAMR_U32)out.size()) == 0)
      std::abort();
    tts_kx_Rhelp2_Lookup_ObjClose(&l);
  }
  tts_kx_rsrc_Close(h);
  if (kxfuzz::g_live != 0) std::abort();
  return 0;
}
