// Public result codes: the reduction of internal TAMR_ERROR codes to the
// public set, and the codes the public layer makes and returns itself.
#ifndef KX_CORE_ERRMAP_H
#define KX_CORE_ERRMAP_H

#include "kx_tts.h"
#include "platform/errcodes.h"

// Causes of the public set beyond the generic ones of errcodes.h.
enum : TAMR_U32 {
  KX_ERR_STOPPED = 0x807,      // the synthesis was stopped
  KX_ERR_NO_CALLBACK = 0x880,  // no output callback set
};

// A public code: bit 31 and the cause, nothing else.
constexpr TAMR_ERROR tts_kx_zmit_PublicCode(TAMR_U32 cause) { return 0x80000000u | (cause & 0x1fff); }

// Codes the public layer makes itself carry module id 0 and code group 1
// before the reduction (0x80002000 plus the cause).
constexpr TAMR_U32 KX_ZMIT_GROUP = 1;
constexpr TAMR_ERROR tts_kx_zmit_Err(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_UNKNOWN, KX_ZMIT_GROUP, cause); }

constexpr TAMR_ERROR KX_ZMIT_ERR_FAILED = tts_kx_zmit_Err(KX_ERR_FAILED);
constexpr TAMR_ERROR KX_ZMIT_ERR_NOT_SUPPORTED = tts_kx_zmit_Err(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_ZMIT_ERR_NULL_ARG = tts_kx_zmit_Err(KX_ERR_NULL_ARG);
constexpr TAMR_ERROR KX_ZMIT_ERR_INVALID_ARG = tts_kx_zmit_Err(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_ZMIT_ERR_BUFFER_TOO_SMALL = tts_kx_zmit_Err(KX_ERR_BUFFER_TOO_SMALL);
constexpr TAMR_ERROR KX_ZMIT_ERR_NO_MEMORY = tts_kx_zmit_Err(KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_ZMIT_ERR_OUT_OF_RANGE = tts_kx_zmit_Err(KX_ERR_OUT_OF_RANGE);
constexpr TAMR_ERROR KX_ZMIT_ERR_INVALID_STATE = tts_kx_zmit_Err(KX_ERR_INVALID_STATE);
constexpr TAMR_ERROR KX_ZMIT_ERR_INVALID_PARAM_VALUE = tts_kx_zmit_Err(KX_ERR_INVALID_PARAM_VALUE);
constexpr TAMR_ERROR KX_ZMIT_ERR_NOT_FOUND = tts_kx_zmit_Err(KX_ERR_NOT_FOUND);
constexpr TAMR_ERROR KX_ZMIT_ERR_OS_CALL = tts_kx_zmit_Err(KX_ERR_OS_CALL);
constexpr TAMR_ERROR KX_ZMIT_ERR_STOPPED = tts_kx_zmit_Err(KX_ERR_STOPPED);

// Public codes that the public functions return directly (handle checks
// and a few argument checks), and the public form of the stopped result.
constexpr TAMR_ERROR KX_API_ERR_FAILED = tts_kx_zmit_PublicCode(KX_ERR_FAILED);                  // 0x80000000
constexpr TAMR_ERROR KX_API_ERR_NULL_ARG = tts_kx_zmit_PublicCode(KX_ERR_NULL_ARG);              // 0x80000006
constexpr TAMR_ERROR KX_API_ERR_INVALID_ARG = tts_kx_zmit_PublicCode(KX_ERR_INVALID_ARG);        // 0x80000007
constexpr TAMR_ERROR KX_API_ERR_INVALID_HANDLE = tts_kx_zmit_PublicCode(KX_ERR_INVALID_HANDLE);  // 0x80000008
constexpr TAMR_ERROR KX_API_ERR_NO_MEMORY = tts_kx_zmit_PublicCode(KX_ERR_NO_MEMORY);            // 0x8000000a
constexpr TAMR_ERROR KX_API_ERR_INVALID_STATE = tts_kx_zmit_PublicCode(KX_ERR_INVALID_STATE);    // 0x80000011
constexpr TAMR_ERROR KX_API_ERR_INVALID_PARAM_VALUE = tts_kx_zmit_PublicCode(KX_ERR_INVALID_PARAM_VALUE);  // 0x80000012
constexpr TAMR_ERROR KX_API_ERR_RECORD_VERSION = tts_kx_zmit_PublicCode(KX_ERR_RECORD_VERSION);  // 0x80000300
constexpr TAMR_ERROR KX_API_ERR_STOPPED = tts_kx_zmit_PublicCode(KX_ERR_STOPPED);                // 0x80000807
constexpr TAMR_ERROR KX_API_ERR_NO_CALLBACK = tts_kx_zmit_PublicCode(KX_ERR_NO_CALLBACK);        // 0x80000880

// Whether a cause is one the reduction keeps.
bool tts_kx_zmit_IsPublicCause(TAMR_U32 cause);

// The public code of any result: 0 for a code without bit 31; bit 31 and
// the cause when the cause is kept; otherwise 0x80000000. Every public
// function applies it to its result.
TAMR_ERROR tts_kx_zmit_MapTtsegErrToAPI(TAMR_ERROR code);

#endif
