// Entry functions of built-in components that live in libraries above the
// platform layer; the built-in component table names them, and every
// program that links the table also links the library defining them.
#ifndef KX_PLATFORM_BUILTIN_COMPONENTS_H
#define KX_PLATFORM_BUILTIN_COMPONENTS_H

#include "kx_tts.h"

// kx_core: "xcoder" and "xcoder/mrksync".
TAMR_ERROR tts_kx_xcoder_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_xcoder_mrksync_GetInterface(TAMR_U32 version, const void **table);

#endif
