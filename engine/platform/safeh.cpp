// Safe-handle checks and comparison.
#include "platform/safeh.h"

// Judges a handle by its two fields alone and never follows the pointer; the null handle {null, 0}
// equals only itself and fails any check for a nonzero word.
TAMR_ERROR tts_kx_safeh_HandleCheck(KX_HSAFE handle, TAMR_U32 expectedCheck, int pointerRequired) {
  if (handle.u32Check != expectedCheck) return KX_SAFEH_ERR_INVALID_HANDLE;
  if (pointerRequired != 0 && handle.pHandleData == nullptr) return KX_SAFEH_ERR_INVALID_HANDLE;
  return 0;
}

int tts_kx_safeh_HandlesEqual(KX_HSAFE a, KX_HSAFE b) {
  return a.pHandleData == b.pHandleData && a.u32Check == b.u32Check ? 1 : 0;
}

KX_HSAFE tts_kx_safeh_GetNullHandle() {
  KX_HSAFE h;
  h.pHandleData = nullptr;
  h.u32Check = 0;
  return h;
}
