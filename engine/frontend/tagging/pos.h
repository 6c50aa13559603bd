// The part-of-speech component "fe/fe_pos": it leaves each word of the
// current sentence in the linguistic database with one part of speech,
// chosen by the morpho-syntax parse or by the rule grammar "partofspeech"
// (or, with their data, by the statistical tagger). No streams; it works on
// word and sentence fields and always reports FULL.
#ifndef KX_FRONTEND_TAGGING_POS_H
#define KX_FRONTEND_TAGGING_POS_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"

constexpr TAMR_U16 KX_MOD_FE_POS = 158;
extern const ModInfo tts_kx_modInfoFePos;  // "FE_POS", "5.0", 158

constexpr TAMR_U32 KX_POS_CHECK = 62341;

constexpr TAMR_ERROR tts_kx_pos_Code(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_FE_POS, 1, cause); }
constexpr TAMR_ERROR KX_POS_ERR_NOT_SUPPORTED = tts_kx_pos_Code(KX_ERR_NOT_SUPPORTED);
// Reopen of a handle without an object.
constexpr TAMR_ERROR KX_POS_ERR_NULL_ARG = tts_kx_pos_Code(KX_ERR_NULL_ARG);
// Open without a place for the handle.
constexpr TAMR_ERROR KX_POS_ERR_INVALID_ARG = tts_kx_pos_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_POS_ERR_INVALID_HANDLE = tts_kx_pos_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_POS_ERR_NO_MEMORY = tts_kx_pos_Code(KX_ERR_NO_MEMORY);
// A word of the rule grammar whose start lies behind its end.
constexpr TAMR_ERROR KX_POS_ERR_WORD_SPAN = tts_kx_pos_Code(0x1eb1);
static_assert(KX_POS_ERR_NOT_SUPPORTED == 0x89e02001u && KX_POS_ERR_NULL_ARG == 0x89e02006u &&
              KX_POS_ERR_INVALID_ARG == 0x89e02007u && KX_POS_ERR_INVALID_HANDLE == 0x89e02008u &&
              KX_POS_ERR_NO_MEMORY == 0x89e0200au && KX_POS_ERR_WORD_SPAN == 0x89e03eb1u);

// Public message of an allocation failure (no arguments).
constexpr TAMR_U32 KX_POS_MSG_NO_MEMORY = 35000;

// ObjOpen, ObjClose, ObjReopen, ProcessStart, Process and ProcessEnd are
// filled; every other slot is empty.
typedef IPipelineModule IFePos;

// Versions 0 and 1; any other gives KX_POS_ERR_NOT_SUPPORTED and no table.
TAMR_ERROR tts_kx_fe_pos_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR tts_kx_fe_pos_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hOwner, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_fe_pos_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_pos_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_pos_ProcessStart(KX_HSAFE hObj, KX_HSAFE hStreamSet);
// Tags the current sentence; *result is always KX_RESULTS_FULL.
TAMR_ERROR tts_kx_fe_pos_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_pos_ProcessEnd(KX_HSAFE hObj);

#endif
