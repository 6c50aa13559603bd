// The phoneme-marker component "phonmap/mrk": copies the marker stream of
// the front end's output and turns every PHONEME marker (argument: the
// voice's one-byte TTS phoneme) into a PHONEME_WZP marker whose argument
// points at the phoneme's W&Z+ symbol in the maps of the shared object
// "PHONMAP", so that the application's phoneme marks carry W&Z+ symbols.
//
// It works only when the application asks for phoneme marks: "markermode"
// has the bit KX_MRK_PHONEME and "phonmapmrkenabled" is absent or not 0
// (the engine instance sets it to 0 when it opens). Otherwise, and without
// a PHONMAP object, it opens no streams and reports every call as full.
#ifndef KX_FRONTEND_PRONUNCIATION_PHONMAPMRK_H
#define KX_FRONTEND_PRONUNCIATION_PHONMAPMRK_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"

// Module record "PHONMAP", "5.0", 167 (the phoneme-map service's module).
extern const ModInfo tts_kx_PhonmapmrkModule;

// Check word of the component handle.
constexpr TAMR_U32 KX_PHONMAPMRK_CHECK = 29349;

// Codes of module "PHONMAP" (0x8a702xxx).
constexpr TAMR_U32 KX_PHONMAPMRK_GROUP = 1;
constexpr TAMR_ERROR KX_PHONMAPMRK_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_PHONMAP, KX_PHONMAPMRK_GROUP, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_PHONMAPMRK_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_PHONMAP, KX_PHONMAPMRK_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_PHONMAPMRK_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_PHONMAP, KX_PHONMAPMRK_GROUP, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_PHONMAPMRK_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_PHONMAP, KX_PHONMAPMRK_GROUP, KX_ERR_NO_MEMORY);
static_assert(KX_PHONMAPMRK_ERR_NOT_SUPPORTED == 0x8a702001u && KX_PHONMAPMRK_ERR_INVALID_HANDLE == 0x8a702008u);

// Public messages (module "PHONMAP").
enum : TAMR_U32 {
  KX_PHONMAPMRK_MSG_NO_SYNTHSTREAM = 45101,  // no arguments; the open fails
  KX_PHONMAPMRK_MSG_NO_PHONMAP = 45102,      // no arguments; the open succeeds
  KX_PHONMAPMRK_MSG_READ_FAILED = 45105,     // "wzError"
  KX_PHONMAPMRK_MSG_WRITE_FAILED = 45106,    // "wzError"
  KX_PHONMAPMRK_MSG_NO_SYMBOL = 45107,       // "phonemeID", "wzError"
};

// Interface table: the pipeline-module layout with the object operations
// ObjOpen and ObjClose and the three process operations; no class,
// reopen or resource operations. Every operation but ObjOpen answers a
// handle that is not {object, KX_PHONMAPMRK_CHECK} with
// KX_PHONMAPMRK_ERR_INVALID_HANDLE.
typedef IPipelineModule IPhonmapmrk;

// Versions 0 and 1; others give KX_PHONMAPMRK_ERR_NOT_SUPPORTED and a null
// table.
TAMR_ERROR tts_kx_phonmapmrk_GetInterface(TAMR_U32 version, const void **table);

#endif
