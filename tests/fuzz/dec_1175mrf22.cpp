// Fuzz target of 1175mrf22 frames. Input: byte 0 holds silentLead (bits
// 0-1) and codecMode (bits 2-3), bytes 1-2 a little-endian decoding start;
// the rest is one chunk of coded frames, decoded from its start frame over
// the small codebook sets through the polyphone decoder up to the chunk's
// end. Nothing may be read outside the chunk or written outside the
// buffers, and every allocation must come back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/waveform/decoders/poly_decode.h"
#include "fuzz_heap.h"
#include "tools/vfnt_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 100000) return 0;
  const uint16_t lead = data[0] & 3, mode = (data[0] >> 2) & 3;
  const int32_t start = data[1] | (data[2] << 8);
  static const std::vector<kxtools::M1175CodebookSet> sets = kxtools::M1175SmallSets();
  const std::string coder = kxtools::M1175CoderData(lead, mode, sets);
  // An exact copy of the chunk, so that reads past it leave the allocation.
  std::vector<uint8_t> chunk(data + 3, data + size);
  KxHeap heap = {&kxfuzz::kCountingTable, nullptr};
  PolyCodecInfo info{};
  tts_kx_xi_CodecInfo__Default(&info);
  PolyDecoder d{};
  if (tts_kx_chi_DecodePolyphone__Create(&d, &heap, reinterpret_cast<const uint8_t *>(coder.data()),
                                         (TAMR_U32)coder.size(), &info) == 0) {
    PolySegment s{};
    tts_kx_xi_Segment__Init_for_psola(&s, &info);
    const PolyUnit unit{start, 4000, KX_POLY_JOIN_PLOSIVE | KX_POLY_PLOSIVE_END, 0};
    if (tts_kx_xi_Segment__InitPoly_withDur(&s, &unit, 0, (TAMR_U32)chunk.size(), chunk.data(), nullptr) == 0 &&
        tts_kx_chi_DecodePolyphone__InitPoly(&d, &s) == 0) {
      std::vector<TAMR_S16> out(4000 + 8, 0x5a5a);
      TAMR_U32 n = 4000;
      tts_kx_chi_DecodePolyphone__SmpRequested(&d, &s, &n, out.data());
      if (n > 4000) std::abort();
      for (size_t k = 4000; k < out.size(); ++k)
        if (out[k] != 0x5a5a) std::abort();
      tts_kx_chi_DecodePolyphone__DeinitPoly(&d);
    }
  }
  tts_kx_chi_DecodePolyphone__Delete(&d);
  if (kxfuzz::g_live != 0) std::abort();
  return 0;
}
