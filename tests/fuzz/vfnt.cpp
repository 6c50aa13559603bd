// Fuzz target of voice fonts: the input is read as a "VFNT" memory form;
// of a record that loads, every unit is read, and the decoder the font
// names is opened on its data and run over unit ranges of "SPCH" the way
// the unit lookup maps them. Nothing may be read outside the input and
// every allocation must come back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend/waveform/decoders/synth_lkp.h"
#include "fuzz_heap.h"
#include "platform/rsrc.h"

namespace {

const uint8_t *g_begin;
const uint8_t *g_end;
volatile uint32_t g_sink;

void Inside(const void *p, uint64_t n) {
  if (p == nullptr && n == 0) return;
  const uint8_t *b = static_cast<const uint8_t *>(p);
  if (b < g_begin || b > g_end || (uint64_t)(g_end - b) < n) std::abort();
}

using GetInterfaceFn = TAMR_ERROR (*)(TAMR_U32, const void **);

GetInterfaceFn Decoder(const char *name) {
  if (std::strcmp(name, "decoder/155mrf22") == 0) return &tts_kx_zjmc_155mrf22_GetInterface;
  if (std::strcmp(name, "decoder/vssq5") == 0) return &tts_kx_zjmc_vssq5_GetInterface;
  if (std::strcmp(name, "decoder/sch1") == 0) return &tts_kx_zjmc_sch1_GetInterface;
  return nullptr;
}

// Decodes up to 12 units (at most 4000 samples each) as the lookup would:
// the request's bytes cut at the end of "SPCH".
void DecodeUnits(KX_HRESOURCE h, const VfntVoice *voice, const VfntVoiceView &view, const uint8_t *speech) {
  const GetInterfaceFn get = Decoder(view.pszDecoderName);
  if (get == nullptr) return;
  const void *t = nullptr;
  get(1, &t);
  const dec_I *dec = static_cast<const dec_I *>(t);
  KX_HSAFE d{};
  if (dec->pfGenDecOpen(h, view.pCoderData, view.u32CoderBytes, &d) != 0) return;
  const TAMR_U32 rate = view.u16Freq == 0 ? 16000 : view.u16Freq;
  std::vector<TAMR_S16> out(4000);
  for (TAMR_U32 i = 0; i < view.u32UnitCount && i < 12; ++i) {
    KxLookupUnitData u{};
    if (tts_kx_lookup_VoiceUnit(voice, i, &u) != 0) std::abort();
    TAMR_U32 first = (TAMR_U32)((uint64_t)u.u32Start * rate / 10000);
    TAMR_U32 count = (TAMR_U32)((uint64_t)u.u32Duration * rate / 10000);
    if (count > out.size()) count = (TAMR_U32)out.size();
    TAMR_U32 offset = 0, bytes = 0;
    if (dec->pfGenDecGetInfo(d, &first, &count, nullptr, &offset, &bytes) != 0) continue;
    if (offset >= view.u32SpeechBytes)
      bytes = 0;
    else if (bytes > view.u32SpeechBytes - offset)
      bytes = view.u32SpeechBytes - offset;
    const uint8_t *window = bytes > 0 ? speech + offset : nullptr;
    Inside(window, bytes);
    TAMR_U32 n = (TAMR_U32)out.size();
    if (dec->pfGenDecProcess(d, window, &bytes, out.data(), &n) == 0)
      for (TAMR_U32 k = 0; k < n; k += 97) g_sink = g_sink + (TAMR_U16)out[k];
  }
  dec->pfGenDecClose(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 0xffffffffu) return 0;
  g_begin = data;
  g_end = data + size;
  KxHeap heap = {&kxfuzz::kCountingTable, nullptr};
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  VfntVoice *voice = nullptr;
  if (tts_kx_lookup_VoiceOpenMemory(h, data, (TAMR_U32)size, "fuzz", &voice) == 0) {
    VfntVoiceView view{};
    tts_kx_lookup_VoiceView(voice, &view);
    for (TAMR_U32 i = 0; i < view.u32UnitCount; ++i) {
      KxLookupUnitData u{};
      if (tts_kx_lookup_VoiceUnit(voice, i, &u) != 0) std::abort();
      g_sink = g_sink + u.u32Start + u.u32Duration;
    }
    KxLookupUnitData u{};
    if (tts_kx_lookup_VoiceUnit(voice, view.u32UnitCount, &u) == 0) std::abort();
    if (view.u32SpeechBytes > 0) {
      // The speech lies in the form.
      if ((uint64_t)view.u32SpeechOffset + view.u32SpeechBytes > size) std::abort();
      DecodeUnits(h, voice, view, data + view.u32SpeechOffset);
    }
    tts_kx_lookup_VoiceClose(&heap, voice);
  }
  tts_kx_rsrc_Close(h);
  if (kxfuzz::g_live != 0) std::abort();
  return 0;
}
