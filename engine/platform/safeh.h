// Safe handles: a record pointer paired with the check word of its kind,
// compared by the receiving module before it touches the pointer.
#ifndef KX_PLATFORM_SAFEH_H
#define KX_PLATFORM_SAFEH_H

#include "kx_tts.h"
#include "platform/errcodes.h"

constexpr TAMR_U32 KX_SAFEH_GROUP = 3;
constexpr TAMR_ERROR KX_SAFEH_ERR_INVALID_HANDLE = tts_kx_err_Make(KX_MOD_SAFEH, KX_SAFEH_GROUP, KX_ERR_INVALID_HANDLE);

// 0 when the check word equals `expectedCheck` and, with a nonzero
// `pointerRequired`, the pointer is not null; else KX_SAFEH_ERR_INVALID_HANDLE.
TAMR_ERROR tts_kx_safeh_HandleCheck(KX_HSAFE handle, TAMR_U32 expectedCheck, int pointerRequired);

// Nonzero when pointer and check word are both equal.
int tts_kx_safeh_HandlesEqual(KX_HSAFE a, KX_HSAFE b);

// {null, 0}.
KX_HSAFE tts_kx_safeh_GetNullHandle();

#endif
