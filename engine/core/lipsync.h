// Lip-sync information: mouth positions of W&Z+ phoneme symbols.
#ifndef KX_CORE_LIPSYNC_H
#define KX_CORE_LIPSYNC_H

#include "kx_tts.h"
#include "platform/heap.h"

constexpr TAMR_ERROR KX_LIPSYNC_ERR_NULL_ARG = 0x87f66006;
constexpr TAMR_ERROR KX_LIPSYNC_ERR_NO_MEMORY = 0x87f6600a;
constexpr TAMR_ERROR KX_LIPSYNC_ERR_NO_POSITION = 0x87f6600f;

// Holds nothing but the last request.
struct KxLipSync {
  TAMR_U16 lastPhoneme;
  TAMR_U16 requests;
  KxHeap *heap;
};

TAMR_ERROR tts_kx_lipsync_ObjOpen(KxHeap *heap, KxLipSync **object);
TAMR_ERROR tts_kx_lipsync_ObjClose(KxLipSync *object);
// Writes the eight mouth values of `symbol`'s row.
TAMR_ERROR tts_kx_lipsync_GetSyncInfo(KxLipSync *object, TAMR_U16 phoneme, const char *symbol, TAMR_U16 mouth[8]);

#endif
