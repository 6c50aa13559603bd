// Fuzz target of the mixed-excitation vocoder's excitation tables: the input
// is read as an "HMEX" memory form and a synthesiser is created over it; one
// that is created synthesises a voiced and an unvoiced frame and is
// released. Every block allocated must come back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "backend/parametric/mfvsyn.h"
#include "fuzz_heap.h"
#include "platform/rsrc.h"

namespace {
volatile int32_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 0xffffffffu) return 0;
  const long live = kxfuzz::g_live;
  KxHeap heap = {&kxfuzz::kCountingTable, nullptr};
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  RsrcRecord *rsrc = nullptr;
  zmitriff_reader *reader = nullptr;
  char form[5] = "HMEX";
  if (tts_kx_InitRsrcFunction(h, &rsrc) == 0 &&
      tts_kx_zmitriff_reader_ObjOpenEx(h, KX_RIFF_SOURCE_MEMORY, "fuzz", data, (TAMR_U32)size, form, 0x00020306,
                                       &reader) == 0) {
    const MFVSynSettings settings{22, 400, 0x10000, 0x4000, 0x4000, 0x4000};
    MFVSyn *syn = nullptr;
    if (tts_kx_MFVSyn__init__MVF_Synthesis(&syn, rsrc, &settings, reader, 5, 12, 0, 16000, 3, "") == 0) {
      std::vector<TAMR_S32> c(13, 0);
      c[0] = 6 << 22;
      c[1] = 1 << 21;
      TAMR_S32 n = 0;
      const TAMR_S16 *pcm = nullptr;
      for (TAMR_S32 f0 : {6400, 0, 12800}) {
        tts_kx_MFVSyn__SynthesisOneFrame(syn, f0, c.data(), f0 ? 3000 : 0, &n, &pcm);
        for (TAMR_S32 i = 0; i < n; ++i) g_sink = g_sink + pcm[i];
      }
      tts_kx_MFVSyn__denit__MVF_Synthesis(&syn);
    }
    tts_kx_zmitriff_reader_ObjClose(reader);
  }
  tts_kx_rsrc_Close(h);
  if (kxfuzz::g_live != live) std::abort();
  return 0;
}
