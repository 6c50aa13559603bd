// The broker's interface table and its data layer. Data opened through the
// broker is served once the archive and data readers are in place; until
// then every data operation answers "not supported".
#include "platform/broker.h"

TAMR_ERROR tts_kx_engbrk_DataReplace(KxBroker *obj, const char *brokerString, void *, size_t) {
  if (obj == nullptr || brokerString == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return KX_BRK_ERR_NOT_SUPPORTED;
}

TAMR_ERROR tts_kx_engbrk_DataOpen(KxBroker *obj, const char *brokerString, KxBrkData **data) {
  return tts_kx_engbrk_DataOpenEx(obj, brokerString, 0, data);
}

TAMR_ERROR tts_kx_engbrk_DataOpenEx(KxBroker *obj, const char *brokerString, TAMR_U16, KxBrkData **data) {
  if (data) *data = nullptr;
  if (obj == nullptr || brokerString == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return KX_BRK_ERR_NOT_SUPPORTED;
}

TAMR_ERROR tts_kx_engbrk_DataClose(KxBroker *obj, KxBrkData *data) {
  if (obj == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return KX_BRK_ERR_NOT_SUPPORTED;
}

TAMR_ERROR tts_kx_engbrk_DataMap(KxBroker *obj, KxBrkData *data, TAMR_U32, TAMR_U32, const void **ptr) {
  if (ptr) *ptr = nullptr;
  if (obj == nullptr || data == nullptr || ptr == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return KX_BRK_ERR_NOT_SUPPORTED;
}

TAMR_ERROR tts_kx_engbrk_DataMapEx(KxBroker *obj, KxBrkData *data, TAMR_U32, TAMR_U32 *size, const void **ptr) {
  if (ptr) *ptr = nullptr;
  if (obj == nullptr || data == nullptr || size == nullptr || ptr == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return KX_BRK_ERR_NOT_SUPPORTED;
}

TAMR_ERROR tts_kx_engbrk_DataUnmap(KxBroker *obj, KxBrkData *data, const void *) {
  if (obj == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return KX_BRK_ERR_NOT_SUPPORTED;
}

TAMR_ERROR tts_kx_engbrk_DataFreeze(KxBroker *obj, KxBrkData *data) {
  if (obj == nullptr || data == nullptr) return KX_BRK_ERR_INVALID_ARG;
  return KX_BRK_ERR_NOT_SUPPORTED;
}

namespace {

const IBroker IBrokerTable = {
    nullptr,
    nullptr,
    tts_kx_engbrk_ClassOpen,
    tts_kx_engbrk_ClassClose,
    tts_kx_engbrk_ClassUpdate,
    tts_kx_engbrk_ObjOpen,
    tts_kx_engbrk_ObjClose,
    tts_kx_engbrk_ObjGetClass,
    tts_kx_engbrk_SetLog,
    tts_kx_engbrk_TagQuery,
    tts_kx_engbrk_TagQueryEx,
    tts_kx_engbrk_TagRelease,
    tts_kx_engbrk_AddSystemInfo,
    tts_kx_engbrk_GetSystemInfo,
    tts_kx_engbrk_FreeSystemInfo,
    tts_kx_engbrk_TagIteratorOpen,
    tts_kx_engbrk_TagIteratorNext,
    tts_kx_engbrk_TagIteratorClose,
    tts_kx_engbrk_ComponentPathQuery,
    tts_kx_engbrk_ComponentPathRelease,
    tts_kx_engbrk_ComponentTableIteratorOpen,
    tts_kx_engbrk_ComponentTableIteratorNext,
    tts_kx_engbrk_ComponentTableIteratorClose,
    tts_kx_engbrk_InterfaceQuery,
    tts_kx_engbrk_InterfaceQueryEx,
    tts_kx_engbrk_InterfaceRelease,
    tts_kx_engbrk_DataReplace,
    tts_kx_engbrk_DataOpen,
    tts_kx_engbrk_DataOpenEx,
    tts_kx_engbrk_DataClose,
    tts_kx_engbrk_DataMap,
    tts_kx_engbrk_DataMapEx,
    tts_kx_engbrk_DataUnmap,
    tts_kx_engbrk_DataFreeze,
};

}  // namespace

TAMR_ERROR tts_kx_engbrk_GetInterface(TAMR_U32 version, const IBroker **table) {
  if (table) *table = nullptr;
  if (table == nullptr || version > 1) return KX_BRK_ERR_NOT_SUPPORTED;
  *table = &IBrokerTable;
  return 0;
}
