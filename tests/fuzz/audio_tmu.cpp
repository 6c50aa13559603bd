// Fuzz target of the tmu reader: the input as a tmu file, decoded through
// the built-in decoders that a broker over the built-in component table
// hands out (opened once, on the counting heap).
#include "audio_fuzz.h"
#include <initializer_list>

#include "platform/brkcalls.h"

namespace {

TAMR_ERROR TmuReader(KX_HRESOURCE h, const char *uri, const void *bytes, TAMR_U32 size, char *type, void **payload,
                     TAMR_U32 *length) {
  return tts_kx_TamrekAudio2PCM(h, uri, bytes, size, type, KX_AUDIO_TYPE_SIZE, payload, length);
}

KxHeap g_heap = {&kxfuzz::kCountingTable, nullptr};
const char kHeader[] =
    "<?xml version=\"1.0\"?><TAMREK><VERSION>TAMR_1.0</VERSION><HEADER><BROKERSTRING>fuzz/none"
    "</BROKERSTRING></HEADER></TAMREK>";

// A resource record with a broker, made at the first input and kept.
KX_HRESOURCE Resource() {
  static KX_HRESOURCE h{};
  static bool tried = false;
  if (tried) return h;
  tried = true;
  static KX_CRITSEC_INTERFACE noLocks{};
  KxLockClass *locks = nullptr;
  RsrcRecord *rec = nullptr;
  KxBrokerClass *cls = nullptr;
  KxBroker *broker = nullptr;
  const IBroker *table = nullptr;
  KxBrokerInstallInfo info{3, nullptr, 0, nullptr, kHeader};
  if (tts_kx_critsec_cb_ClassOpen(&g_heap, nullptr, &noLocks, nullptr, &locks) != 0 ||
      tts_kx_rsrc_Open(&g_heap, locks, nullptr, nullptr, &h) != 0 || tts_kx_InitRsrcFunction(h, &rec) != 0 ||
      tts_kx_engbrk_GetInterface(1, &table) != 0 || tts_kx_brk_ClassOpen(h, table, &info, &cls) != 0 ||
      tts_kx_brk_ObjOpen("fuzz", cls, &broker) != 0)
    std::abort();
  rec->pBroker = broker;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xffffffffu) return 0;
  const KX_HRESOURCE h = Resource();
  // Decoders are looked up on first use and kept by the broker: warm them
  // up, so that the heap balance of one input counts only its own blocks.
  static bool warm = false;
  if (!warm) {
    warm = true;
    for (const char *name : {"decoder/vssq5", "decoder/155mrf22"}) {
      RsrcRecord *rec = nullptr;
      tts_kx_InitRsrcFunction(h, &rec);
      const void *t = nullptr;
      KX_HSAFE c{};
      if (tts_kx_brk_InterfaceQuery(rec->pBroker, name, 1, &c, &t) == 0) tts_kx_brk_InterfaceRelease(rec->pBroker, t);
    }
  }
  kxfuzz::RunAudioReaderOn(h, TmuReader, data, size, false);
  return 0;
}
