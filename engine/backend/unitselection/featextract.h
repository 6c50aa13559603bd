// The pipeline component "be/featextract" at the head of the unit-selection
// back end: after the front end has finished a sentence in the linguistic
// database it runs the sentence feature extractor over it and writes the
// sentence's markers and one target record per position (featvector.h).
#ifndef KX_BACKEND_UNITSELECTION_FEATEXTRACT_H
#define KX_BACKEND_UNITSELECTION_FEATEXTRACT_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"

constexpr TAMR_U16 KX_MOD_FEATEXTRACT = 207;
extern const ModInfo tts_kx_modInfoFeatextract;  // "FEATEXTRACT", "5.0", 207

// Check words of the class and instance handles.
constexpr TAMR_U32 KX_FEATEXTRACT_CLASS_CHECK = 416;
constexpr TAMR_U32 KX_FEATEXTRACT_CHECK = 415;

constexpr TAMR_ERROR tts_kx_featextract_Err(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_FEATEXTRACT, 1, cause); }
constexpr TAMR_ERROR KX_FEATEXTRACT_ERR_NOT_SUPPORTED = tts_kx_featextract_Err(KX_ERR_NOT_SUPPORTED);    // 0x8cf02001
constexpr TAMR_ERROR KX_FEATEXTRACT_ERR_NO_VOICE = tts_kx_featextract_Err(KX_ERR_NULL_ARG);             // 0x8cf02006
constexpr TAMR_ERROR KX_FEATEXTRACT_ERR_INVALID_ARG = tts_kx_featextract_Err(KX_ERR_INVALID_ARG);       // 0x8cf02007
constexpr TAMR_ERROR KX_FEATEXTRACT_ERR_INVALID_HANDLE = tts_kx_featextract_Err(KX_ERR_INVALID_HANDLE); // 0x8cf02008
constexpr TAMR_ERROR KX_FEATEXTRACT_ERR_NO_MEMORY = tts_kx_featextract_Err(KX_ERR_NO_MEMORY);           // 0x8cf0200a
constexpr TAMR_ERROR KX_FEATEXTRACT_ERR_UNITS = tts_kx_featextract_Err(KX_ERR_OUT_OF_RANGE);            // 0x8cf0200f

enum : TAMR_U32 {
  KX_FEATEXTRACT_MSG_NO_MEMORY = 31000,
  KX_FEATEXTRACT_MSG_START = 55005,  // "wzError": the extraction could not start the sentence
  KX_FEATEXTRACT_MSG_WRITE = 55008,  // "contentType", "wzError": a stream write failed
};

// Class open and close, object open, close and reopen, process start,
// process and process end are filled; the resource slots are empty.
typedef IPipelineModule IFeatextract;

// IFeatextract for interface versions whose low byte is 0 or 1, else
// KX_FEATEXTRACT_ERR_NOT_SUPPORTED and a null table.
TAMR_ERROR tts_kx_featextract_GetInterface(TAMR_U32 version, const void **table);

#endif
