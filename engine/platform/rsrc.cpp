// Resource records: open, resolution from a handle, close.
#include "platform/rsrc.h"

#include "platform/safeh.h"

// Constant-initialised, so it is placed in read-only data.
extern const RsrcRecord tts_kx_g_NullResource = {KX_RSRC_CHECK, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr,       nullptr, nullptr, {}};

namespace {

RsrcRecord *rsrc_loc_NullRecord() {
  // Handed out as writable because every module stores its record pointer
  // that way; nothing may write through it (see the header).
  return const_cast<RsrcRecord *>(&tts_kx_g_NullResource);
}

}  // namespace

TAMR_ERROR tts_kx_rsrc_Open(KxHeap *heapObject, KxLockClass *lockClass, KxBroker *brokerObject, KxLog *logObject,
                            KX_HRESOURCE *handle) {
  if (handle == nullptr) return KX_RSRC_ERR_NULL_ARG;
  *handle = tts_kx_safeh_GetNullHandle();
  RsrcRecord *rec = tts_kx_heap_New<RsrcRecord>(heapObject);
  if (rec == nullptr) return KX_RSRC_ERR_NO_MEMORY;
  rec->u16Check = KX_RSRC_CHECK;
  rec->pHeap = heapObject;
  rec->pCritSecClass = lockClass;
  rec->pBroker = brokerObject;
  rec->pLog = logObject;
  handle->pHandleData = rec;
  handle->u32Check = KX_RSRC_CHECK;
  return 0;
}

TAMR_ERROR tts_kx_InitRsrcFunction(KX_HRESOURCE handle, RsrcRecord **record) {
  if (record == nullptr) return KX_RSRC_ERR_NULL_ARG;
  *record = rsrc_loc_NullRecord();
  if (tts_kx_safeh_HandlesEqual(handle, tts_kx_safeh_GetNullHandle())) return 0;
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(handle, KX_RSRC_CHECK, 1);
  if (tts_kx_err_Failed(e)) {
    return tts_kx_err_Cause(e) == KX_ERR_INVALID_HANDLE ? KX_RSRC_ERR_INVALID_HANDLE : e;
  }
  RsrcRecord *rec = static_cast<RsrcRecord *>(handle.pHandleData);
  if (rec->u16Check != KX_RSRC_CHECK) return KX_RSRC_ERR_INVALID_HANDLE;
  *record = rec;
  return 0;
}

TAMR_ERROR tts_kx_rsrc_Close(KX_HRESOURCE handle) {
  RsrcRecord *rec = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(handle, &rec);
  if (tts_kx_err_Failed(e)) return e;
  // The null record is read-only and owned by nobody.
  if (rec == &tts_kx_g_NullResource) return 0;
  KxHeap *heap = rec->pHeap;
  *rec = RsrcRecord{};
  tts_kx_heap_Free(heap, rec);
  return 0;
}
