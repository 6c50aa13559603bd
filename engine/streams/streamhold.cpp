// The stream interface a component holds while open, and closing its
// stream handles.
#include "streams/streamhold.h"

#include "platform/safeh.h"

// Lends a component the shared stream interface and closes the handles it keeps. CloseHandle calls
// StreamClose through the table that Hold handed out, so handles have to be closed before Unhold
// clears that pointer.
TAMR_ERROR tts_kx_synthstream_Hold(KxObjc *objc, TAMR_ERROR noInterface, const ISynthStream **ss) {
  if (ss == nullptr) return noInterface;
  *ss = nullptr;
  const void *table = nullptr;
  const TAMR_ERROR e = tts_kx_objc_GetInterface(objc, "SYNTHSTREAM", noInterface, &table, nullptr);
  if (e == 0) *ss = static_cast<const ISynthStream *>(table);
  return e;
}

TAMR_ERROR tts_kx_synthstream_Unhold(KxObjc *objc, const ISynthStream **ss) {
  // A pointer that is already null gives 0 without releasing, so a second Unhold cannot drop the
  // reference twice.
  if (ss == nullptr || *ss == nullptr) return 0;
  *ss = nullptr;
  return tts_kx_objc_ReleaseObject(objc, "SYNTHSTREAM");
}

TAMR_ERROR tts_kx_synthstream_CloseHandle(const ISynthStream *ss, KX_HSAFE *h, TAMR_U32 flags) {
  if (h == nullptr || h->pHandleData == nullptr) return 0;
  const TAMR_ERROR e = ss->StreamClose(*h);
  if (e == 0 || (flags & KX_STREAMCLOSE_KEEP_FAILED) == 0) *h = tts_kx_safeh_GetNullHandle();
  return e;
}

TAMR_ERROR tts_kx_synthstream_CloseHandles(const ISynthStream *ss, std::initializer_list<KX_HSAFE *> handles,
                                           TAMR_U32 flags) {
  TAMR_ERROR first = 0;
  for (KX_HSAFE *h : handles) {
    const TAMR_ERROR e = tts_kx_synthstream_CloseHandle(ss, h, flags);
    // Null or unopened handles in the list also give 0 and are passed over, so they never count as
    // the first failure.
    if (e == 0) continue;
    if (first == 0) first = e;
    if ((flags & KX_STREAMCLOSE_STOP_AT_FAILURE) != 0) break;
  }
  return first;
}
