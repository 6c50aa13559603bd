// The homograph component "fe/fe_hmogrph": where the dictionary left a
// word in several readings (word records with the same LD_W_FROMPOS), it
// keeps one: each reading's tag is checked against the words around it by
// the grammar module "disambiguate_homographs" (a failing reading gets
// priority 0), then the reading of highest priority stays and the others
// are deleted (or retyped WORD_VAR). No streams; it always reports FULL.
#ifndef KX_FRONTEND_TAGGING_HMOGRPH_H
#define KX_FRONTEND_TAGGING_HMOGRPH_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"

constexpr TAMR_U16 KX_MOD_FE_HMOGRPH = 159;
extern const ModInfo tts_kx_modInfoFeHmogrph;  // "FE_HMOGRPH", "5.0", 159

constexpr TAMR_U32 KX_HMOGRPH_CHECK = 62342;

constexpr TAMR_ERROR tts_kx_hmogrph_Code(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_FE_HMOGRPH, 1, cause); }
constexpr TAMR_ERROR KX_HMOGRPH_ERR_NOT_SUPPORTED = tts_kx_hmogrph_Code(KX_ERR_NOT_SUPPORTED);
// Open without a place for the handle.
constexpr TAMR_ERROR KX_HMOGRPH_ERR_INVALID_ARG = tts_kx_hmogrph_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_HMOGRPH_ERR_INVALID_HANDLE = tts_kx_hmogrph_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_HMOGRPH_ERR_NO_MEMORY = tts_kx_hmogrph_Code(KX_ERR_NO_MEMORY);
static_assert(KX_HMOGRPH_ERR_NOT_SUPPORTED == 0x89f02001u && KX_HMOGRPH_ERR_INVALID_ARG == 0x89f02007u &&
              KX_HMOGRPH_ERR_INVALID_HANDLE == 0x89f02008u && KX_HMOGRPH_ERR_NO_MEMORY == 0x89f0200au);

// Public message of an allocation failure (no arguments).
constexpr TAMR_U32 KX_HMOGRPH_MSG_NO_MEMORY = 36000;

typedef IPipelineModule IFeHmogrph;

// Versions 0 and 1; any other gives KX_HMOGRPH_ERR_NOT_SUPPORTED and no table.
TAMR_ERROR tts_kx_fe_hmogrph_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR tts_kx_fe_hmogrph_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hOwner, KX_HSAFE *phObj);
// The null handle is a bad handle here.
TAMR_ERROR tts_kx_fe_hmogrph_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_hmogrph_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_hmogrph_ProcessStart(KX_HSAFE hObj, KX_HSAFE hStreamSet);
// Chooses the readings of the current sentence; *result is always KX_RESULTS_FULL.
TAMR_ERROR tts_kx_fe_hmogrph_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_hmogrph_ProcessEnd(KX_HSAFE hObj);

#endif
