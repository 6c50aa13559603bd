// Layer sets: up to eight growable NUL-terminated UTF-8 texts that a
// component builds word by word before it hands each one to the rewrite
// service. All layers in use grow to one common capacity; '~' is the
// padding character, so the escaping writers store an input '~' as U+00A1.
// Logs under "COM_DEPES" and returns the service's codes (KX_DEPES_ERR_*).
#ifndef KX_FRONTEND_RULES_DEPES_LAYERSET_H
#define KX_FRONTEND_RULES_DEPES_LAYERSET_H

#include "frontend/rules/depes.h"
#include "kx_tts.h"
#include "platform/rsrc.h"

constexpr unsigned KX_DEPES_SET_LAYERS = 8;

extern const ModInfo tts_kx_modInfoComDepes;  // "COM_DEPES", "5.0", 226

// Embedded in the owner's object. The owner sets u16LayerCount (at most 8;
// larger values act as 8) after InitLayers.
struct DepesLayerSet {
  RsrcRecord *rsrc;
  TAMR_U16 u16LayerCount;
  char *buffers[KX_DEPES_SET_LAYERS];          // null until first needed
  TAMR_U16 capacities[KX_DEPES_SET_LAYERS];    // allocated bytes
  TAMR_U16 byteLengths[KX_DEPES_SET_LAYERS];   // without the NUL
  TAMR_U16 charLengths[KX_DEPES_SET_LAYERS];   // UTF-8 characters
};

TAMR_ERROR tts_kx_com_depes_InitLayers(RsrcRecord *rsrc, DepesLayerSet *set);
// Frees the buffers and clears capacities and lengths; the count stays.
TAMR_ERROR tts_kx_com_depes_FreeLayers(RsrcRecord *rsrc, DepesLayerSet *set);
// Every layer in use holds at least length + 1 bytes afterwards.
TAMR_ERROR tts_kx_com_depes_PrepareLayersForLen(DepesLayerSet *set, TAMR_U16 length);
// Empties the texts (lengths are left to the owner).
TAMR_ERROR tts_kx_com_depes_StartWritingToLayers(DepesLayerSet *set);
TAMR_ERROR tts_kx_com_depes_GetMaxLayerLenBytes(const DepesLayerSet *set, TAMR_U16 first, TAMR_U16 last,
                                                TAMR_U16 *max);
// Appends min(strlen(text), maxBytes) bytes (a negative maximum counts as
// 0); with `escape` each '~' becomes U+00A1.
TAMR_ERROR tts_kx_com_depes_AddToLayerGen(DepesLayerSet *set, TAMR_U16 layer, const char *text, TAMR_S32 maxBytes,
                                          int escape);
TAMR_ERROR tts_kx_com_depes_AddToLayerN(DepesLayerSet *set, TAMR_U16 layer, const char *text, TAMR_S32 maxBytes);
TAMR_ERROR tts_kx_com_depes_AddToLayer(DepesLayerSet *set, TAMR_U16 layer, const char *text);
// Inserts the whole text before the last n bytes (n clipped to 0 ...
// byte length); no escaping.
TAMR_ERROR tts_kx_com_depes_InsertBeforeEnd(DepesLayerSet *set, TAMR_U16 layer, const char *text, TAMR_S32 n);
// Pads every layer whose flag is 1 to the largest character length among
// the flagged layers with its fill character; a NUL fill repeats the
// layer's last byte ('~' for an empty layer).
TAMR_ERROR tts_kx_com_depes_FillToMaxLayerSet(DepesLayerSet *set, const TAMR_S32 *flags, const char *fill);
TAMR_ERROR tts_kx_com_depes_FillToMaxLayerRange(DepesLayerSet *set, TAMR_U16 first, TAMR_U16 last, const char *fill);
TAMR_ERROR tts_kx_com_depes_FillToMaxAllLayers(DepesLayerSet *set, const char *fill);

#endif
