// The phrasing component "fe/fe_phrasing": it decides, sentence by
// sentence in the linguistic database, where the sentence breaks into
// prosodic phrases and how long the silence after each word is. It has no
// streams; its results are word fields (LD_W_SILDUR, LD_W_SILTYPE) and
// phrase records (words of type WORD_PHRASE).
#ifndef KX_FRONTEND_PROSODY_PHRASING_H
#define KX_FRONTEND_PROSODY_PHRASING_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"

constexpr TAMR_U16 KX_MOD_FE_PHRASING = 160;
extern const ModInfo tts_kx_modInfoFePhrasing;  // "FE_PHRASING", "5.0", 160

// Check word of the component's handle.
constexpr TAMR_U32 KX_PHRASING_CHECK = 62343;

// Codes of module "FE_PHRASING"; they read 0x8a002xxx or 0x8a003exx.
constexpr TAMR_U32 KX_PHRASING_GROUP = 1;
constexpr TAMR_ERROR tts_kx_phrasing_Code(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_FE_PHRASING, KX_PHRASING_GROUP, cause);
}
constexpr TAMR_ERROR KX_PHRASING_ERR_NOT_SUPPORTED = tts_kx_phrasing_Code(KX_ERR_NOT_SUPPORTED);
// Reopen of a handle without an object.
constexpr TAMR_ERROR KX_PHRASING_ERR_NULL_ARG = tts_kx_phrasing_Code(KX_ERR_NULL_ARG);
// Open without a place for the handle.
constexpr TAMR_ERROR KX_PHRASING_ERR_INVALID_ARG = tts_kx_phrasing_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_PHRASING_ERR_INVALID_HANDLE = tts_kx_phrasing_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_PHRASING_ERR_NO_MEMORY = tts_kx_phrasing_Code(KX_ERR_NO_MEMORY);
// A split word whose NLU string has no "POS" item.
constexpr TAMR_ERROR KX_PHRASING_ERR_FAILED = tts_kx_phrasing_Code(KX_ERR_FAILED);
// A word whose end lies before its start.
constexpr TAMR_ERROR KX_PHRASING_ERR_WORD_SPAN = tts_kx_phrasing_Code(0x1eb1);
static_assert(KX_PHRASING_ERR_FAILED == 0x8a002000u && KX_PHRASING_ERR_NOT_SUPPORTED == 0x8a002001u && KX_PHRASING_ERR_NULL_ARG == 0x8a002006u &&
              KX_PHRASING_ERR_INVALID_ARG == 0x8a002007u && KX_PHRASING_ERR_INVALID_HANDLE == 0x8a002008u &&
              KX_PHRASING_ERR_NO_MEMORY == 0x8a00200au && KX_PHRASING_ERR_WORD_SPAN == 0x8a003eb1u);

// Public message of an allocation failure (no arguments).
constexpr TAMR_U32 KX_PHRASING_MSG_NO_MEMORY = 37000;

// ObjOpen, ObjClose, ObjReopen, ProcessStart, Process and ProcessEnd are
// filled; the class slots and the five resource slots are empty.
typedef IPipelineModule IFePhrasing;

// Versions 0 and 1; any other gives KX_PHRASING_ERR_NOT_SUPPORTED and no table.
TAMR_ERROR tts_kx_fe_phrasing_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR tts_kx_fe_phrasing_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hOwner, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_fe_phrasing_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_phrasing_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_phrasing_ProcessStart(KX_HSAFE hObj, KX_HSAFE hStreamSet);
// Phrases the current sentence; *result is always KX_RESULTS_FULL.
TAMR_ERROR tts_kx_fe_phrasing_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_phrasing_ProcessEnd(KX_HSAFE hObj);

#endif
